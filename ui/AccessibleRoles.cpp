#include "ui/AccessibleRoles.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QString>
#include <QWidget>

namespace {

// Qt asks for each class of the object's class chain, most derived first.
QAccessibleInterface* RoleOf(const QString& className, QObject* object)
{
    QWidget* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    // The three windows: a frame named by its title.
    if (className == QLatin1String("TForm1") || className == QLatin1String("TEntryWindow"))
        return new QAccessibleWidget(widget, QAccessible::Window);
    // The banner and any other picture: named by its accessible name.
    if (className == QLatin1String("TImage"))
        return new QAccessibleWidget(widget, QAccessible::Graphic);
    return nullptr;
}

} // namespace

void InstallAccessibleRoles()
{
    static const bool installed = [] {
        QAccessible::installFactory(RoleOf);
        return true;
    }();
    (void)installed;
}
