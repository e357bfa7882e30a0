// The whole program in a process of its own, for the close cases that must
// run as another user: it starts as the program does (headless), beside the
// given folder's stand-in executable, changes the list as asked, closes the
// main window once and tells what came of it.
//   close_driver <folder> none|add|rename
// prints "box <text>" for each box, in order (line ends as "\n"), then "open"
// or "ended" for the main window after the close.
#include "app/Application.h"
#include "platform/ApplicationState.h"
#include "platform/ExecutablePath.h"
#include "ui/MessageBoxes.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"

#include <QTimer>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <folder> none|add|rename\n", argv[0]);
        return 2;
    }
    const std::string change = argv[2];
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    ScopedExecutablePath exe(std::string(argv[1]) + "/quorvel");
    ScopedMessageBoxHook boxes([](const MessageBoxInfo& info) {
        QString text = info.text;
        text.replace(QLatin1Char('\n'), QLatin1String("\\n")); // one line a box
        std::printf("box %s\n", text.toUtf8().constData());
        std::fflush(stdout);
        return info.answers.isEmpty() ? kAnswerOk : info.answers.first();
    });
    QTimer::singleShot(0, qApp, [&change] {
        if (change == "add") {
            Form2->SetFieldText(TEntryWindowAccess::Edit1, QStringLiteral("New"));
            Form2->SetFieldText(TEntryWindowAccess::Edit2, QStringLiteral("http://new.example/"));
            RunCommand([] { Form2->SpeedButton1Click(); });
        } else if (change == "rename") {
            TSiteList& sites = Form1->Sites();
            sites.setData(sites.index(0, TSiteList::NameColumn), QStringLiteral("Renamed"), Qt::EditRole);
        }
        Form1->close();
        const bool open = Form1->isVisible();
        std::printf("%s\n", open ? "open" : "ended");
        std::fflush(stdout);
        if (open)
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    });
    // Bounded: a close that neither ends nor answers must not hang the test.
    QTimer::singleShot(20000, qApp, [] {
        std::printf("timed out\n");
        QCoreApplication::exit(1);
    });
    return app.Run();
}
