// The drag-and-drop formats of a site, as links between programs (the
// clipboard carries the same): what a drop from a browser, a file manager or
// any text carries in, and the data of a site dragged out of the list. Plain functions over QMimeData, so that they work without a window.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string_view>

class QMimeData;

// The formats of a link, as browsers and file managers put them.
inline constexpr const char* kMozUrlMime = "text/x-moz-url";  // UTF-16 "URL\nTitle"
inline constexpr const char* kUriListMime = "text/uri-list";  // URLs, CR LF after each
inline constexpr const char* kPlainTextMime = "text/plain";
// Chromium's own bookmark format: the one from which its bookmarks bar and
// bookmark manager take a dropped or pasted link's title (they read the
// title of text/x-moz-url only when no text/uri-list is there as well).
inline constexpr const char* kChromiumBookmarkMime = "chromium/x-bookmark-entries";

// What a drop carries, read from text/x-moz-url, text/uri-list and plain text
// that is one URL, in that order of preference; the first of them that holds
// a URL decides. A link with a title in text/x-moz-url is a browser's link
// (a link, a tab, the address of a page), whatever its scheme; file: URLs
// without one are files, as a file manager gives them.
struct DroppedLink {
    enum Kind {
        Nothing, // no URL: the drop is refused
        Link,    // a web link: url, and the page's title when the drop has one
        Files,   // local files, as a file manager drags them: files
    };
    Kind kind = Nothing;
    QString url;
    std::optional<QString> title;
    QStringList files; // their paths, in the order given
};

DroppedLink ReadDroppedLink(const QMimeData& data);
// The same, with the bytes of text/x-moz-url as read past QMimeData, where
// the platform cannot hand that format over (X11); none or empty: the data's.
DroppedLink ReadDroppedLink(const QMimeData& data, const std::optional<QByteArray>& mozUrl);

// A site dragged out of the list or copied from it: its URL as
// text/uri-list, URL and name as text/x-moz-url and, for a URL with a scheme,
// in Chromium's bookmark format, the URL's first line as a browser's address
// bar opens it (BrowserAddress: "www.debian.org" as "http://www.debian.org");
// its URL as plain text, as stored. Each text as the list shows the stored
// bytes. Null for an entry with an empty URL, which is no link to carry.
std::unique_ptr<QMimeData> SiteDragData(std::string_view name, std::string_view url);
