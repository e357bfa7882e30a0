// Writes a picture of the main window holding a few sites: the real windows,
// grabbed offscreen. Usage: quorvel_screenshot OUT.png
#include "platform/ExecutablePath.h"
#include "ui/ApplicationTitle.h"
#include "ui/ProgramWindows.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    ScopedExecutablePath exe(QDir(dir.path()).filePath("quorvel").toStdString());
    ScopedApplicationTitle title(QStringLiteral("Quorvel"));
    // No database beside the stand-in path: nothing loads, nothing can fail.
    TProgramWindows forms([](const std::exception&) {});
    const std::pair<const char*, const char*> sites[] = {
        {"Debian", "https://www.debian.org/"},
        {"Qt documentation", "https://doc.qt.io/"},
        {"zlib", "https://zlib.net/"},
        {"Wikipedia", "https://en.wikipedia.org/"},
    };
    for (const auto& [name, url] : sites)
        Form1->Sites().AppendEntries({{name, url}});
    Form1->Database().RefreshCountLabel();
    Form1->show();
    QApplication::processEvents();
    return Form1->grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
