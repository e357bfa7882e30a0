#include "sitedb/SiteText.h"

#include "listfile/TListViewExUnit.h"
#include "platform/TextBytes.h"

#include <QStringDecoder>
#include <optional>

namespace {

bool IsAscii(std::string_view bytes)
{
    for (unsigned char c : bytes)
        if (c >= 0x80)
            return false;
    return true;
}

// The text shown for the bytes; `windows1252` tells which reading was taken.
QString Decode(std::string_view bytes, bool& windows1252)
{
    windows1252 = false;
    if (IsAscii(bytes))
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (!utf8.hasError())
        return text;
    windows1252 = true;
    text.clear();
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (unsigned char c : bytes)
        text.append(c >= 0x80 && c < 0xA0 ? QChar(Cp1252HighChar(c)) : QChar(c));
    return text;
}

bool ShownAsWindows1252(std::string_view bytes)
{
    bool windows1252;
    Decode(bytes, windows1252);
    return windows1252;
}

// The Windows-1252 bytes of the text, the exact reverse of Decode's reading;
// none when a character has no byte there.
std::optional<std::string> Windows1252Bytes(const QString& text)
{
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            bytes += static_cast<char>(u);
            continue;
        }
        const unsigned char high = Cp1252HighByte(u);
        if (high == 0)
            return std::nullopt;
        bytes += static_cast<char>(high);
    }
    return bytes;
}

QString UpToNul(const QString& text)
{
    const qsizetype nul = text.indexOf(QChar(0));
    return nul < 0 ? text : text.left(nul);
}

} // namespace

QString DisplayText(std::string_view bytes)
{
    bool windows1252;
    return Decode(bytes, windows1252);
}

std::string StoredText(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return std::string(CutStoredText(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size()))));
}

std::string TextToStore(const QString& text, const FilledText* filled, std::string_view current)
{
    // The user typed nothing: a long or foreign text stays as the file had it.
    if (filled && text == filled->shown)
        return filled->bytes;
    if (!ShownAsWindows1252(current))
        return StoredText(text);
    const QString kept = UpToNul(text);
    std::optional<std::string> bytes = Windows1252Bytes(kept);
    if (!bytes)
        return StoredText(text);
    // One byte a character, so any cut is on a character boundary.
    if (bytes->size() > static_cast<std::size_t>(kMaxStoredText))
        bytes->resize(static_cast<std::size_t>(kMaxStoredText));
    // Bytes that happen to be valid UTF-8 (typed "Ã©") would read back as
    // another text.
    if (DisplayText(*bytes) != kept.left(static_cast<qsizetype>(bytes->size())))
        return StoredText(text);
    return *bytes;
}
