#include "import/DroppedFile.h"

#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "platform/FileSystem.h"

#include <cerrno>
#include <sys/stat.h>

std::unique_ptr<TStream> OpenDroppedFile(const std::string& path)
{
    // Opening a FIFO would wait for a writer, and a directory opens but does
    // not read: neither is a file to import.
    struct stat st;
    if (CurrentFileSystem().Stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw MakeFOpenError(path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    return std::make_unique<TFileStream>(path, TFileMode::OpenReadShareDenyWrite);
}
