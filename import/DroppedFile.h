// A file dropped on the window (or pasted) for import, whatever it turns out
// to hold: a bookmarks file, a browser's store, a list file, or neither.
#pragma once

#include <memory>
#include <string>

class TStream;

struct DroppedFile {
    std::unique_ptr<TStream> stream;
    std::string path; // the file opened: in a browser's profile folder, its store
};

// The browser's store in a profile folder, by the name each browser gives
// it: Chromium's (and every browser made from it) first, then Firefox's.
inline constexpr const char* kProfileStores[] = {"Bookmarks", "places.sqlite"};

// The file at path opened to be read; a folder that holds one of
// kProfileStores opens that. EFOpenError "Cannot open file "%s". %s" when it
// cannot be opened or is no regular file (any other folder, a FIFO).
DroppedFile OpenDroppedFile(const std::string& path);
