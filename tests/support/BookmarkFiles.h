// A bookmark file as a browser exports it, for the tests that import one.
#pragma once

#include "tests/support/TestSupport.h"

#include <string>

// Writes `name` in `dir`: the file's frame around `links`, its <DT> lines.
// Gives the file's path.
inline std::string BookmarksFile(const TempDir& dir, const std::string& name, const std::string& links)
{
    const std::string path = dir.File(name);
    const std::string page = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<TITLE>Bookmarks</TITLE>\n<DL><p>\n" + links +
                             "</DL><p>\n";
    WriteFileBytes(path, Bytes(page.begin(), page.end()));
    return path;
}
