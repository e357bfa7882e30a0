// A small window whose pointer is Qt's busy pointer, so that a test learns
// what that pointer looks like on its display (the cursor theme decides).
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Cursor Probe"));
    window.setCursor(Qt::WaitCursor);
    window.resize(160, 120);
    window.show();
    return app.exec();
}
