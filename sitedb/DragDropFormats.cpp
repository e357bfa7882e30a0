#include "sitedb/DragDropFormats.h"

#include "platform/Shell.h"
#include "sitedb/SiteText.h"

#include <QMimeData>
#include <QStringList>
#include <QUrl>

#include <cstdint>

namespace {

// An RFC 3986 scheme and its colon at the start of the text; "" for none. One
// letter is a Windows drive ("C:\..."), not a scheme.
QString SchemeOf(const QString& text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon < 2)
        return {};
    for (qsizetype i = 0; i < colon; ++i) {
        const QChar c = text[i];
        const bool letter = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                            (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
        const bool other = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+') ||
                           c == QLatin1Char('-') || c == QLatin1Char('.');
        if (!letter && (i == 0 || !other))
            return {};
    }
    return text.left(colon).toLower();
}

bool HasBlank(const QString& text)
{
    for (QChar c : text)
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return true;
    return false;
}

bool StartsWithWww(const QString& text)
{
    return text.size() > 4 && text.startsWith(QLatin1String("www."), Qt::CaseInsensitive);
}

// A text that a format declares to be a URL: one word with a scheme, or an
// address that starts with "www.".
bool IsDeclaredUrl(const QString& text)
{
    if (text.isEmpty() || HasBlank(text))
        return false;
    const QString scheme = SchemeOf(text);
    return (!scheme.isEmpty() && text.size() > scheme.size() + 1) || StartsWithWww(text);
}

// Plain text is anything at all, so it counts as a URL only in the forms that
// ordinary words never take: "scheme://...", one of the schemes that have no
// "//" ("mailto:..."), or "www....".
bool IsPlainTextUrl(const QString& text)
{
    if (!IsDeclaredUrl(text))
        return false;
    if (StartsWithWww(text))
        return true;
    const QString scheme = SchemeOf(text);
    const QString rest = text.mid(scheme.size() + 1);
    if (rest.startsWith(QLatin1String("//")))
        return rest.size() > 2;
    static const QStringList opaque = {QStringLiteral("mailto"), QStringLiteral("news"),
                                       QStringLiteral("tel"), QStringLiteral("urn")};
    return opaque.contains(scheme);
}

QString UpToNul(QString text)
{
    const qsizetype nul = text.indexOf(QChar(0));
    if (nul >= 0)
        text.truncate(nul);
    return text;
}

// Browsers write text/x-moz-url as UTF-16 in the machine's order without a
// byte-order mark; a mark, or the zero half of the URL's first ASCII
// character, tells the order. Anything else is read as UTF-8.
QString DecodeMozUrl(const QByteArray& bytes)
{
    if (bytes.size() < 2)
        return UpToNul(QString::fromUtf8(bytes));
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    const auto b1 = static_cast<unsigned char>(bytes[1]);
    bool bigEndian = false;
    qsizetype start = 0;
    if (b0 == 0xFF && b1 == 0xFE) {
        start = 2;
    } else if (b0 == 0xFE && b1 == 0xFF) {
        bigEndian = true;
        start = 2;
    } else if (b0 == 0 && b1 != 0) {
        bigEndian = true;
    } else if (!(b0 != 0 && b1 == 0)) {
        return UpToNul(QString::fromUtf8(bytes));
    }
    QString text;
    text.reserve((bytes.size() - start) / 2);
    for (qsizetype i = start; i + 1 < bytes.size(); i += 2) {
        const auto lo = static_cast<unsigned char>(bytes[bigEndian ? i + 1 : i]);
        const auto hi = static_cast<unsigned char>(bytes[bigEndian ? i : i + 1]);
        text.append(QChar(static_cast<char16_t>(hi << 8 | lo)));
    }
    return UpToNul(text);
}

// The lines of a text, LF or CR LF at their ends.
QStringList Lines(const QString& text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    return lines;
}

struct Found {
    QString url;
    std::optional<QString> title; // only text/x-moz-url has one
};

// "URL\nTitle", perhaps more pairs for more links: the first pair. Qt's X11
// code makes this format of a URI list too, the URL alone, so a file
// manager's files can come as this format without a title.
std::optional<Found> FromMozUrl(const QByteArray& bytes)
{
    const QStringList lines = Lines(DecodeMozUrl(bytes));
    const QString url = lines.value(0).trimmed();
    if (!IsDeclaredUrl(url))
        return std::nullopt;
    Found found{url, std::nullopt};
    const QString title = lines.value(1).trimmed();
    if (!title.isEmpty())
        found.title = title;
    return found;
}

// The lines of a URI list that are neither blank nor a comment.
QStringList UriListEntries(const QByteArray& bytes)
{
    QStringList entries;
    for (const QString& raw : Lines(UpToNul(QString::fromUtf8(bytes)))) {
        const QString line = raw.trimmed();
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
            entries.append(line);
    }
    return entries;
}

// The first entry; it carries no title.
std::optional<Found> FromUriList(const QByteArray& bytes)
{
    const QStringList entries = UriListEntries(bytes);
    if (entries.isEmpty() || !IsDeclaredUrl(entries.first()))
        return std::nullopt;
    return Found{entries.first(), std::nullopt};
}

// The files of a drop whose first URL is a file: URL, as local paths, in the
// order given: every file: URL of its URI list, else that one URL. A file:
// URL of another host names no file here and is left out.
QStringList LocalFiles(const QMimeData& data, const QString& firstUrl)
{
    QStringList urls = UriListEntries(data.data(QString::fromLatin1(kUriListMime)));
    if (urls.isEmpty())
        urls.append(firstUrl);
    QStringList files;
    for (const QString& text : urls) {
        const QUrl url(text);
        const bool here = url.host().isEmpty() || url.host() == QLatin1String("localhost");
        if (url.isLocalFile() && here && !url.path(QUrl::FullyDecoded).isEmpty())
            files.append(url.path(QUrl::FullyDecoded));
    }
    return files;
}

std::optional<Found> FromPlainText(const QString& text)
{
    const QString line = UpToNul(text).trimmed();
    if (!IsPlainTextUrl(line))
        return std::nullopt;
    return Found{line, std::nullopt};
}

std::optional<Found> FirstUrl(const QMimeData& data, const std::optional<QByteArray>& mozUrl)
{
    // data() rather than hasFormat(): a platform may not list a format that
    // it still delivers.
    const QByteArray moz = mozUrl && !mozUrl->isEmpty() ? *mozUrl : data.data(QString::fromLatin1(kMozUrlMime));
    if (std::optional<Found> found = FromMozUrl(moz))
        return found;
    if (std::optional<Found> found = FromUriList(data.data(QString::fromLatin1(kUriListMime))))
        return found;
    // Not hasText(), which also counts a URI list; text() then renders that.
    if (data.hasFormat(QString::fromLatin1(kPlainTextMime)))
        return FromPlainText(data.text());
    return std::nullopt;
}

// Texts up to a first line break, for the formats whose lines are their
// structure: a stored text with a break must not add a line of its own.
QString FirstLine(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text[i] == QLatin1Char('\r') || text[i] == QLatin1Char('\n'))
            return text.left(i);
    return text;
}

// The address that the link formats carry: the stored URL's first line as a
// browser's address bar opens it, as Visit Site does, so that a site stored
// as "www.debian.org" is a link to "http://www.debian.org" there too.
QString LinkAddress(std::string_view url)
{
    const std::size_t lineEnd = url.find_first_of("\r\n");
    return DisplayText(BrowserAddress(std::string(url.substr(0, lineEnd))));
}

// A URL that Chromium takes for a bookmark: a scheme and, after "//", a host
// or path. Chromium checks nothing more of what it reads in its own format.
bool IsBookmarkUrl(const QString& url)
{
    const QString scheme = SchemeOf(url);
    if (scheme.isEmpty())
        return false;
    const QString rest = url.mid(scheme.size() + 1);
    return rest.startsWith(QLatin1String("//")) ? rest.size() > 2 : !rest.isEmpty();
}

// Chromium's pickle: a 32-bit payload size, then the fields, each in the
// machine's order and padded with zeros to 4 bytes; a text is its length
// (UTF-16 units for a 16-bit text) and its units.
class Pickle {
public:
    void UInt32(std::uint32_t value) { Append(&value, sizeof value); }
    void Int64(std::int64_t value) { Append(&value, sizeof value); }
    void String(const QByteArray& utf8)
    {
        UInt32(static_cast<std::uint32_t>(utf8.size()));
        Append(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    }
    void String16(const QString& text)
    {
        UInt32(static_cast<std::uint32_t>(text.size()));
        Append(text.utf16(), static_cast<std::size_t>(text.size()) * 2);
    }
    QByteArray Bytes() const
    {
        const auto size = static_cast<std::uint32_t>(payload_.size());
        return QByteArray(reinterpret_cast<const char*>(&size), sizeof size) + payload_;
    }

private:
    void Append(const void* bytes, std::size_t n)
    {
        payload_.append(static_cast<const char*>(bytes), static_cast<qsizetype>(n));
        while (payload_.size() % 4 != 0)
            payload_.append('\0');
    }
    QByteArray payload_;
};

// One bookmark as Chromium puts it on the clipboard: no profile (so a drop
// copies it), one element, a URL with its title, id 0, no meta data.
QByteArray ChromiumBookmark(const QString& url, const QString& title)
{
    Pickle pickle;
    pickle.String({}); // the profile's path
    pickle.UInt32(1);  // elements
    pickle.UInt32(1);  // a URL, not a folder
    pickle.String(url.toUtf8());
    pickle.String16(title);
    pickle.Int64(0);  // id
    pickle.UInt32(0); // meta data entries
    return pickle.Bytes();
}

} // namespace

DroppedLink ReadDroppedLink(const QMimeData& data) { return ReadDroppedLink(data, std::nullopt); }

DroppedLink ReadDroppedLink(const QMimeData& data, const std::optional<QByteArray>& mozUrl)
{
    std::optional<Found> found = FirstUrl(data, mozUrl);
    if (!found)
        return {};
    // A browser's link with its title is the page, even a local one: its
    // address is what the user dragged, not a file to import.
    if (SchemeOf(found->url) == QLatin1String("file") && !found->title) {
        DroppedLink files{DroppedLink::Files, {}, std::nullopt, LocalFiles(data, found->url)};
        if (files.files.isEmpty())
            return {};
        return files;
    }
    return {DroppedLink::Link, found->url, found->title, {}};
}

std::unique_ptr<QMimeData> SiteDragData(std::string_view name, std::string_view url)
{
    const QString shownUrl = DisplayText(url);
    if (shownUrl.isEmpty())
        return nullptr;
    const QString lineUrl = LinkAddress(url);
    auto data = std::make_unique<QMimeData>();
    data->setData(QString::fromLatin1(kUriListMime), (lineUrl + QLatin1String("\r\n")).toUtf8());
    data->setText(shownUrl);
    const QString lineName = FirstLine(DisplayText(name));
    const QString moz = lineUrl + QLatin1Char('\n') + lineName;
    data->setData(QString::fromLatin1(kMozUrlMime),
                  QByteArray(reinterpret_cast<const char*>(moz.utf16()), moz.size() * 2));
    if (IsBookmarkUrl(lineUrl))
        data->setData(QString::fromLatin1(kChromiumBookmarkMime), ChromiumBookmark(lineUrl, lineName));
    return data;
}
