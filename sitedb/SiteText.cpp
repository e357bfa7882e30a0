#include "SiteText.h"

#include "TextBytes.h"

#include <QStringDecoder>

namespace {

bool IsAscii(std::string_view bytes)
{
    for (unsigned char c : bytes)
        if (c >= 0x80)
            return false;
    return true;
}

} // namespace

QString DisplayText(std::string_view bytes)
{
    if (IsAscii(bytes))
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (!utf8.hasError())
        return text;
    text.clear();
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (unsigned char c : bytes)
        text.append(c >= 0x80 && c < 0xA0 ? QChar(Cp1252HighChar(c)) : QChar(c));
    return text;
}

std::string StoredText(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return std::string(CutStoredText(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size()))));
}
