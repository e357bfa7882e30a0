// The three windows made as the program makes them, beside a database in a
// temporary folder, with every box answered by the test.
#pragma once

#include "platform/ExecutablePath.h"
#include "tests/sitedb/CheckedModel.h"
#include "tests/sitedb/ListFixtures.h"
#include "tests/support/TestSupport.h"
#include "ui/ApplicationTitle.h"
#include "ui/ProgramWindows.h"
#include "ui/MessageBoxes.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/Unit3.h"

#include <QPoint>
#include <QTimer>
#include <deque>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

class WindowsTest : public ::testing::Test {
protected:
    void TearDown() override;

    // Starts the windows over `items` (saved compressed) and shows the main window.
    void Start(const PlainList& items = {});

    // Real input.
    void Click(QWidget* button);
    void ClickRow(int row);
    void Type(QWidget* field, const QString& text);
    void ClearAndType(QWidget* field, const QString& text);

    // Whether the display gives the program a clipboard (a headless Wayland
    // compositor has no seat, and gives none); it is left empty.
    static bool ClipboardWorks();

    PlainList ModelList() const;
    PlainList FileList() const;
    QString Label() const;

    TempDir dir;
    ScopedExecutablePath exe{dir.File("quorvel")};
    ScopedApplicationTitle title{QStringLiteral("Quorvel")};
    std::string db = dir.Path() + "//sitedb.dat"; // as the program names it
    std::vector<MessageBoxInfo> boxes;
    std::deque<int> answers; // the next boxes' answers; OK when empty
    ScopedMessageBoxHook boxHook{[this](const MessageBoxInfo& info) {
        boxes.push_back(info);
        if (answers.empty())
            return kAnswerOk;
        const int a = answers.front();
        answers.pop_front();
        return a;
    }};
    std::optional<TProgramWindows> forms; // made by Start()
    std::optional<CheckedModel> checked; // on the main window's list, from Start()
};

// The user who clicks Cancel in a progress dialog once it shows, with the
// busy pointer, while this object lives: it looks every 20 ms, in the events
// that the shown dialog handles while the work goes on, and keeps what it saw.
class CancelWhenProgressShows {
public:
    CancelWhenProgressShows();
    void Stop() { timer_.stop(); }

    QString label; // empty: no dialog seen
    bool modal = false;
    std::optional<Qt::CursorShape> pointer;

private:
    QTimer timer_;
};
