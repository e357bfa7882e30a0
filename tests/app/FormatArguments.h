// The stand-in programs' data, given on their command line as FORMAT=TEXT,
// with \n and \r for line ends. text/x-moz-url goes as UTF-16 in the
// machine's order, as browsers put it; every other text as UTF-8.
#pragma once

#include <QByteArray>
#include <QMimeData>
#include <QStringList>

#include <memory>

inline QString UnescapeArgument(const QString& text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\\') && i + 1 < text.size()) {
            const QChar next = text[++i];
            out += next == QLatin1Char('n') ? QChar('\n') : next == QLatin1Char('r') ? QChar('\r') : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The data; the bytes of text/x-moz-url also into *mozUrl, to be carried past
// Qt's X11 code, which would send the URL alone.
inline std::unique_ptr<QMimeData> MimeDataOfArguments(const QStringList& formats, QByteArray* mozUrl)
{
    auto data = std::make_unique<QMimeData>();
    for (const QString& arg : formats) {
        const qsizetype eq = arg.indexOf(QLatin1Char('='));
        const QString format = arg.left(eq);
        const QString text = UnescapeArgument(arg.mid(eq + 1));
        if (format == QLatin1String("text/x-moz-url")) {
            *mozUrl = QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
            data->setData(format, *mozUrl);
        } else {
            data->setData(format, text.toUtf8());
        }
    }
    return data;
}
