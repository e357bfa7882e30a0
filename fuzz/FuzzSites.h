// The checks every bookmarks reader's output must pass, whatever the file:
// - every name and URL is 1 to 255 bytes of valid UTF-8 without NUL (and
//   without the stand-in that carries a NUL through the parser);
// - a name has its blanks collapsed and trimmed, unless it is the URL;
// - no URL is a place: query, and none comes twice.
#pragma once

#include "import/ImportTypes.h"

void CheckImportedSites(const ImportedSites& result);
