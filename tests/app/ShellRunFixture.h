// Runs the whole program in-process and headless, beside a database in a
// temporary folder, with every box answered by the test and remembered.
#pragma once

#include "app/Application.h"
#include "platform/ApplicationState.h"
#include "platform/ExecutablePath.h"
#include "ui/MessageBoxes.h"
#include "platform/StartupInfo.h"
#include "tests/support/TestSupport.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/Unit3.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

struct SeenBox {
    MessageBoxInfo info;
    bool mainWindowVisible;
    bool windowsMade; // any of the three windows exists
};

class ShellRunFixture : public ::testing::Test {
protected:
    // Runs the program; `during` runs once the event loop is up. A program
    // still running after `seconds` is ended, and the test fails.
    int Run(std::function<void()> during, int seconds = 20)
    {
        bool timedOut = false;
        QTimer::singleShot(0, qApp, during);
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, qApp, [&] {
            timedOut = true;
            QCoreApplication::exit(99);
        });
        guard.start(seconds * 1000);
        const int code = static_cast<TApplication*>(qApp)->Run();
        EXPECT_FALSE(timedOut);
        return code;
    }

    TempDir dir;
    ScopedExecutablePath exe{dir.File("quorvel")};
    // A run that ended the session leaves it ending; the next test starts anew.
    ScopedSessionEnding session{false};
    std::string db = dir.Path() + "//sitedb.dat"; // as the program names it
    std::vector<SeenBox> boxes;
    ScopedMessageBoxHook boxHook{[this](const MessageBoxInfo& info) {
        boxes.push_back({info, Form1 && Form1->isVisible(), Form1 || Form2 || Form3});
        return info.answers.isEmpty() ? kAnswerOk : info.answers.first();
    }};
};
