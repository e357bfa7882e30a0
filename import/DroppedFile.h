// A file dropped on the window (or pasted) for import, whatever it turns out
// to hold: a bookmarks file, a list file, or neither.
#pragma once

#include <memory>
#include <string>

class TStream;

// The file at path opened to be read: EFOpenError "Cannot open file "%s". %s"
// when it cannot be opened or is no regular file (a directory, a FIFO).
std::unique_ptr<TStream> OpenDroppedFile(const std::string& path);
