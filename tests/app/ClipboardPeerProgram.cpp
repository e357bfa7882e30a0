// A stand-in for another program on the clipboard in the real-window tests.
//   set FORMAT=TEXT...  puts the formats on the clipboard (as the drag source
//                       takes them: FormatArguments.h), then shows a small
//                       window and holds the clipboard until it is killed.
//   read FOLDER         writes what the clipboard holds into FOLDER, one file
//                       per format: uri-list, text, x-moz-url and
//                       x-bookmark-entries (Chromium's), each read past Qt as
//                       the program's paste reads it; a format not there
//                       gives no file. "offered" lists every format, one a
//                       line, and offered.N holds the bytes of the Nth.
//   hold HOW [URL]      holds the clipboard as a program that misbehaves,
//                       speaking X11 itself, until it is killed:
//                         silent      never answers a request
//                         targets     answers the list of formats only
//                         incr-stall  starts an incremental transfer of the
//                                     URI list and never sends a part
//                         huge URL    gives a URI list of URL and then over a
//                                     megabyte of other lines, at once
//                         incr-endless URL  a URI list of URL and other lines
//                                     without end, in 16 KiB parts, each
//                                     after the last was taken, as owners
//                                     send what is too long to go at once
//                         incr-never  answers the list of formats, then
//                                     starts an incremental transfer of
//                                     100,000,000 bytes for each format asked
//                                     for, and never sends a part; it holds
//                                     the primary selection too
//                         moz-stall URL  gives text/x-moz-url as URL alone
//                                     (no title), and never answers a
//                                     request for another format
//                         files PREFIX  gives, at once, a URI list of files
//                                     PREFIX-N.html, far longer than a
//                                     paste reads, where the line that a
//                                     read of 64 KiB cuts is
//                                     PREFIX-cut.html, cut to PREFIX-cut
#include "tests/app/FormatArguments.h"
#include "ui/X11DragData.h"
#include "ui/X11Selection.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QWidget>

#include <chrono>
#include <cstring>
#include <map>
#include <string>

namespace {

int Set(const QStringList& formats)
{
    QByteArray mozUrl;
    QGuiApplication::clipboard()->setMimeData(MimeDataOfArguments(formats, &mozUrl).release());
    if (!mozUrl.isEmpty())
        OfferClipboardFormatBytes("text/x-moz-url", mozUrl);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Clipboard Peer"));
    window.resize(160, 100);
    window.show();
    return QApplication::exec();
}

bool Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

int Read(const QDir& folder)
{
    const std::unique_ptr<TForeignSelection> data =
        TForeignSelection::OpenClipboard(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    if (!data)
        return 1;
    bool written = true;
    const std::pair<const char*, const char*> files[] = {{"text/uri-list", "uri-list"},
                                                         {"text/x-moz-url", "x-moz-url"},
                                                         {"chromium/x-bookmark-entries", "x-bookmark-entries"}};
    for (const auto& [format, file] : files)
        if (data->hasFormat(QString::fromLatin1(format)))
            written &= Write(folder.filePath(QString::fromLatin1(file)), data->data(QString::fromLatin1(format)));
    if (data->hasText())
        written &= Write(folder.filePath(QStringLiteral("text")), data->text().toUtf8());
    QByteArray names;
    int n = 0;
    for (const QString& format : data->formats()) {
        names += format.toUtf8() + '\n';
        written &= Write(folder.filePath(QStringLiteral("offered.%1").arg(n++)), data->data(format));
    }
    written &= Write(folder.filePath(QStringLiteral("offered")), names);
    return written && !data->Late() ? 0 : 1;
}

// ---- An owner that speaks X11 itself ----

class Owner {
public:
    Owner(std::string how, const std::string& url) : how_(std::move(how))
    {
        c_ = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        const std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_PROPERTY_CHANGE};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 160, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                          values);
        const std::string title = "Clipboard Peer";
        const std::pair<xcb_atom_t, xcb_atom_t> names[] = {
            {XCB_ATOM_WM_NAME, XCB_ATOM_STRING}, {InternAtom(c_, "_NET_WM_NAME"), InternAtom(c_, "UTF8_STRING")}};
        for (const auto& [name, type] : names)
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, name, type, 8,
                                static_cast<std::uint32_t>(title.size()), title.data());
        xcb_map_window(c_, window_);
        xcb_set_selection_owner(c_, window_, InternAtom(c_, "CLIPBOARD"), XCB_CURRENT_TIME);
        if (how_ == "incr-never") // and the primary selection too, in the same way
            xcb_set_selection_owner(c_, window_, XCB_ATOM_PRIMARY, XCB_CURRENT_TIME);
        xcb_flush(c_);
        if (how_ == "files")
            list_ = FileList(url);
        else if (how_ == "moz-stall")
            list_ = Utf16(url);
        else {
            // A list as long as no clipboard holds: the URL, then more lines.
            list_ = url + "\r\n";
            while (list_.size() < 1536 * 1024)
                list_ += MoreLine();
        }
    }

    int Run()
    {
        while (xcb_generic_event_t* event = xcb_wait_for_event(c_)) {
            const std::uint8_t type = event->response_type & 0x7F;
            if (type == XCB_SELECTION_REQUEST)
                Request(*reinterpret_cast<xcb_selection_request_event_t*>(event));
            else if (type == XCB_PROPERTY_NOTIFY)
                PropertyChanged(*reinterpret_cast<xcb_property_notify_event_t*>(event));
            std::free(event);
            xcb_flush(c_);
        }
        return 0;
    }

private:
    void Notify(const xcb_selection_request_event_t& r, xcb_atom_t property)
    {
        NotifySelectionRequestor(c_, r, property);
    }

    void Request(const xcb_selection_request_event_t& r)
    {
        if (how_ == "silent")
            return;
        const xcb_atom_t uriList = InternAtom(c_, "text/uri-list");
        if (r.target == InternAtom(c_, "TARGETS")) {
            const xcb_atom_t targets[] = {InternAtom(c_, "TARGETS"), uriList, InternAtom(c_, "text/x-moz-url"),
                                          InternAtom(c_, "UTF8_STRING")};
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r.requestor, r.property, XCB_ATOM_ATOM, 32,
                                std::size(targets), targets);
            Notify(r, r.property);
            return;
        }
        if (how_ == "targets")
            return;
        if (how_ == "moz-stall") {
            if (r.target == InternAtom(c_, "text/x-moz-url")) {
                xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r.requestor, r.property, r.target, 8,
                                    static_cast<std::uint32_t>(list_.size()), list_.data());
                Notify(r, r.property);
            }
            return;
        }
        if (how_ == "incr-never") {
            const std::uint32_t announced = 100'000'000;
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r.requestor, r.property, InternAtom(c_, "INCR"), 32, 1,
                                &announced);
            Notify(r, r.property);
            return;
        }
        if (r.target != uriList) {
            Notify(r, XCB_ATOM_NONE);
            return;
        }
        if (how_ == "huge" || how_ == "files") {
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r.requestor, r.property, uriList, 8,
                                static_cast<std::uint32_t>(list_.size()), list_.data());
            Notify(r, r.property);
            return;
        }
        // Incremental: the total size under INCR; the parts follow each
        // deletion of the property by the requestor.
        const std::uint32_t size = static_cast<std::uint32_t>(list_.size());
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c_, r.requestor, XCB_CW_EVENT_MASK, &events);
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r.requestor, r.property, InternAtom(c_, "INCR"), 32, 1, &size);
        Notify(r, r.property);
        if (how_ == "incr-endless")
            transfers_[{r.requestor, r.property}] = Transfer{r.target, true};
    }

    // The URL in the machine's UTF-16, as browsers put text/x-moz-url.
    static std::string Utf16(const std::string& ascii)
    {
        std::string units;
        for (char ch : ascii) {
            const char16_t unit = static_cast<unsigned char>(ch);
            units.append(reinterpret_cast<const char*>(&unit), sizeof unit);
        }
        return units;
    }

    static std::string FileList(const std::string& prefix)
    {
        const std::size_t read = 64 * 1024; // what a paste takes at most
        const std::string cut = "file://" + prefix + "-cut.html\r\n";
        const std::size_t cutAt = read - (cut.size() - std::strlen(".html\r\n"));
        std::string list;
        for (int n = 0;; ++n) {
            const std::string line = "file://" + prefix + "-" + std::to_string(n) + ".html\r\n";
            if (list.size() + line.size() + std::strlen("#\r\n") > cutAt)
                break;
            list += line;
        }
        // A comment, which a URI list may hold, puts the cut where wanted.
        list += "#" + std::string(cutAt - list.size() - std::strlen("#\r\n"), 'x') + "\r\n";
        list += cut;
        for (int n = 0; list.size() < 4 * read; ++n)
            list += "file://" + prefix + "-after-" + std::to_string(n) + ".html\r\n";
        return list;
    }

    std::string MoreLine() { return "https://more.example/" + std::to_string(lines_++) + "\r\n"; }

    void PropertyChanged(const xcb_property_notify_event_t& p)
    {
        const auto it = transfers_.find({p.window, p.atom});
        if (p.state != XCB_PROPERTY_DELETE || it == transfers_.end())
            return;
        Transfer& t = it->second;
        std::string part = t.first ? list_.substr(0, list_.find('\n') + 1) : std::string();
        t.first = false;
        while (part.size() < 16 * 1024)
            part += MoreLine();
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, p.window, p.atom, t.type, 8,
                            static_cast<std::uint32_t>(part.size()), part.data());
    }

    struct Transfer {
        xcb_atom_t type;
        bool first;
    };
    std::string how_;
    xcb_connection_t* c_;
    xcb_window_t window_;
    std::string list_;
    long lines_ = 0;
    std::map<std::pair<xcb_window_t, xcb_atom_t>, Transfer> transfers_;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QStringList args = QApplication::arguments();
    args.removeFirst();
    const QString mode = args.isEmpty() ? QString() : args.takeFirst();
    if (mode == QLatin1String("set"))
        return Set(args);
    if (mode == QLatin1String("read") && args.size() == 1)
        return Read(QDir(args.first()));
    if (mode == QLatin1String("hold") && !args.isEmpty())
        return Owner(args.value(0).toStdString(), args.value(1).toStdString()).Run();
    return 2;
}
