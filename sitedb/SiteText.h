// Texts are kept as the bytes the site database holds. These convert them for
// the screen and bring typed text into that form.
#pragma once

#include <QString>
#include <string>
#include <string_view>

// Valid UTF-8 is shown as UTF-8; anything else as Windows-1252, the code page
// of files written on Windows.
QString DisplayText(std::string_view bytes);

// Typed text as stored: UTF-8, ending at a first NUL, cut to at most 255 bytes
// on a character boundary, so the list shows what the file will hold.
std::string StoredText(const QString& text);
