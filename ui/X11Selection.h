// Reading what another program holds in an X11 selection (the clipboard, or
// the data of a drop), past Qt: Qt's own reads wait up to 5 s each on an
// owner that does not answer, one after the other. Here every request of one
// read shares a single deadline, an incremental transfer (INCR) included, and
// no answer is taken beyond a size bound.
#pragma once

#include "ui/X11Connection.h"

#include <QByteArray>
#include <QClipboard>
#include <QMimeData>
#include <QStringList>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using SelectionDeadline = std::chrono::steady_clock::time_point;

// How long the program waits on another program for what a paste or a drop
// carries, all of its requests together: a program that hangs, or answers
// part of the way, never holds the window longer.
inline constexpr std::chrono::milliseconds kForeignAnswerLimit{1000};

// Data in a drop or on the clipboard is a link or two, never this much; a
// longer answer is cut here.
inline constexpr int kMaxSelectionBytes = 64 * 1024;

// One selection as its owner gives it at `time`, asked through a connection
// of our own (Qt reads its connection in a thread of its own: an answer must
// not be taken from it) by a window that only waits.
class TSelectionReader {
public:
    TSelectionReader(const char* selection, xcb_timestamp_t time, SelectionDeadline deadline);
    ~TSelectionReader();
    TSelectionReader(const TSelectionReader&) = delete;
    TSelectionReader& operator=(const TSelectionReader&) = delete;

    struct Answer {
        enum Kind { Given, Refused, Late };
        Answer(Kind k = Refused) : kind(k) {}
        Kind kind;
        QByteArray bytes;       // at most kMaxSelectionBytes
        bool truncated = false; // there was more
    };
    // The bytes of `target` (a format's atom).
    Answer Read(xcb_atom_t target);

    // No one holds the selection (or no X server could be reached).
    bool Unowned() const { return owner_ == XCB_NONE; }
    // A request went unanswered until the deadline; all later ones are late too.
    bool Late() const { return late_; }
    xcb_atom_t Atom(const char* name);
    QString AtomName(xcb_atom_t atom);

private:
    // The next event of our window that `wanted` takes, or null when the
    // deadline passes or the connection breaks first.
    template <typename Wanted>
    ReplyPtr<xcb_generic_event_t> NextEvent(Wanted wanted);
    Answer TakeIncrementally(xcb_atom_t property);

    xcb_connection_t* c_ = nullptr;
    xcb_window_t window_ = XCB_NONE;
    xcb_window_t owner_ = XCB_NONE;
    xcb_atom_t selection_ = XCB_NONE;
    xcb_atom_t property_ = XCB_NONE;
    xcb_timestamp_t time_;
    SelectionDeadline deadline_;
    bool late_ = false;
    std::map<std::string, xcb_atom_t> atoms_;
};

// What another program holds in a selection (the clipboard, the primary
// selection, or the data of a drop), as QMimeData readers read it: each
// format is asked for only when first read, so that a reader asks no more
// than it needs, and all of it within one deadline. Formats are the owner's
// target names; "text/plain" stands for whichever text it offers.
class TForeignSelection : public QMimeData {
public:
    // The clipboard (or the primary selection) of another program. Null
    // when there is no X11 connection (other platforms hand the clipboard
    // over as it is) or when this program holds it (Qt has it whole then,
    // and asks no one).
    static std::unique_ptr<TForeignSelection> OpenClipboard(SelectionDeadline deadline,
                                                            QClipboard::Mode mode = QClipboard::Clipboard);
    // `selection` as its owner gives it at `time`; the formats it offers are
    // `targets`, or when none are given, those its owner lists when asked.
    TForeignSelection(const char* selection, xcb_timestamp_t time, SelectionDeadline deadline,
                      std::optional<std::vector<xcb_atom_t>> targets = std::nullopt);

    // A request to the owner went unanswered until the deadline: what was
    // read may lack what was not.
    bool Late() const { return reader_.Late(); }

    bool hasFormat(const QString& mimeType) const override;
    QStringList formats() const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    bool Offers(xcb_atom_t target) const;
    std::optional<QByteArray> Bytes(const QString& format) const;

    mutable TSelectionReader reader_;
    std::optional<std::vector<xcb_atom_t>> targets_; // none: the owner gave no list
    mutable std::map<QString, std::optional<QByteArray>> read_;
};
