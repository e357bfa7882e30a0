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

// What a field was filled with from an entry: the entry's bytes and the text
// the field showed for them.
struct FilledText {
    std::string bytes;
    QString shown;
};

// The bytes to store for a field's text in the entry that receives it, whose
// text is `current` now. A field still showing what it was filled with keeps
// those bytes untouched. Other text goes into an entry that is shown as
// Windows-1252 as Windows-1252, when it has a byte for every character and
// reads back as typed; otherwise, and for every other entry, as StoredText.
std::string TextToStore(const QString& text, const FilledText* filled, std::string_view current);
