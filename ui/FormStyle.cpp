#include "ui/FormStyle.h"

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QWidget>

QFont FormFont()
{
    QFont font;
    // Where "MS Sans Serif" is missing, Liberation Sans keeps the texts of
    // the fixed layout inside their controls; DejaVu Sans, the usual system
    // sans serif, is wider and would cut them.
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans")});
    font.setPixelSize(11);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

void ApplyFormStyle(QWidget* form, QSize client)
{
    form->setFont(FormFont());

    QPalette palette = form->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Window, palette.color(group, QPalette::Button));
    form->setPalette(palette);
    form->setAutoFillBackground(true);

    form->setFixedSize(client);
}

void CenterOnDesktop(QWidget* window)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect desktop = screen->virtualGeometry();
    // Before the first showing the frame is not known yet; the client size
    // is the best measure then.
    const QSize outer = window->frameGeometry().size().expandedTo(window->size());
    window->move(desktop.x() + (desktop.width() - outer.width()) / 2,
                 desktop.y() + (desktop.height() - outer.height()) / 2);
}
