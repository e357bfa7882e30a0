// What the drop and clipboard tests hand the window: MIME data made format by
// format, as other programs offer it.
#pragma once

#include <QByteArray>
#include <QMimeData>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

// A text's UTF-16 bytes, as text/x-moz-url carries them.
inline QByteArray Utf16(const QString& text)
{
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

// Data holding these formats' bytes, and nothing else.
inline std::unique_ptr<QMimeData> Formats(const std::vector<std::pair<const char*, QByteArray>>& formats)
{
    auto data = std::make_unique<QMimeData>();
    for (const auto& [format, bytes] : formats)
        data->setData(QString::fromLatin1(format), bytes);
    return data;
}

inline std::unique_ptr<QMimeData> Format(const char* format, const QByteArray& bytes)
{
    return Formats({{format, bytes}});
}
