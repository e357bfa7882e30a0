#include "import/DroppedFile.h"

#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "platform/FileSystem.h"

#include <cerrno>
#include <sys/stat.h>

DroppedFile OpenDroppedFile(const std::string& path)
{
    // Opening a FIFO would wait for a writer, and a directory opens but does
    // not read: neither is a file to import.
    struct stat st;
    if (CurrentFileSystem().Stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            for (const char* store : kProfileStores) {
                const std::string inside = path + (path.ends_with('/') ? "" : "/") + store;
                struct stat in;
                if (CurrentFileSystem().Stat(inside.c_str(), &in) == 0 && S_ISREG(in.st_mode))
                    return {std::make_unique<TFileStream>(inside, TFileMode::OpenReadShareDenyWrite), inside};
            }
        }
        throw MakeFOpenError(path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    return {std::make_unique<TFileStream>(path, TFileMode::OpenReadShareDenyWrite), path};
}
