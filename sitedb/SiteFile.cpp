#include "sitedb/SiteFile.h"

#include "platform/Exceptions.h"
#include "platform/ExecutablePath.h"
#include "platform/FileStream.h"
#include "platform/FileSystem.h"
#include "platform/LongWork.h"
#include "sitedb/TListViewExUnit.h"

#include <sys/stat.h>
#include <vector>

std::string SiteDatabaseFolder()
{
    std::string path = ExecutablePath();
    const std::size_t slash = path.rfind('/');
    path.erase(slash == std::string::npos ? 0 : slash + 1);
    return path;
}

std::string SiteDatabasePathIn(const std::string& folder) { return folder + "/sitedb.dat"; }

std::string SiteDatabasePath() { return SiteDatabasePathIn(SiteDatabaseFolder()); }

void TSiteFile::Load()
{
    const std::string path = SiteDatabasePath();
    if (!FileExists(path))
        return;
    TLongWork work;
    try {
        ListViewLoadFromFile(&sites_, path, kDefaultLoadMemoryLimit, &known_);
    } catch (...) {
        damagedPending_ = true;
        throw;
    }
}

void TSiteFile::Save()
{
    const std::string path = SiteDatabasePath();
    TLongWork work;
    KeepWhatTheSaveReplaces(path);
    ListViewSaveToFile(&sites_, path, true, &known_);
}

// A file that did not load is kept as the damaged copy. One that another
// program changed, replaced or made since this copy last read or wrote it is
// kept as the changed copy: a sync tool, an editor or a second copy of the
// program may have put there what the user wants. A damaged file that was
// replaced meanwhile is no longer the damaged one, so it too counts as
// changed. A file that has gone needs no keeping.
void TSiteFile::KeepWhatTheSaveReplaces(const std::string& path)
{
    const std::optional<FileIdentity> now = RegularFileIdentity(path);
    if (!now) {
        damagedPending_ = false;
        return;
    }
    const bool unchanged = known_ && *known_ == *now;
    const char* tag = nullptr;
    if (damagedPending_ && (unchanged || !known_))
        tag = kDamagedCopyTag; // not known: the load could not even open it
    else if (!unchanged)
        tag = kChangedCopyTag;
    if (tag)
        KeepFileCopy(path, tag, &known_);
    damagedPending_ = false;
}

std::string KeepFileCopy(const std::string& path, const std::string& tag, std::optional<FileIdentity>* copied)
{
    std::vector<std::uint8_t> bytes;
    struct stat st;
    {
        TFileStream in(path, TFileMode::OpenReadShareDenyWrite);
        const std::optional<struct stat> status = in.Status();
        if (!status)
            throw EReadError(SReadError);
        st = *status;
        bytes.resize(static_cast<std::size_t>(st.st_size));
        in.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    }
    std::string copy = path + tag;
    struct stat taken;
    for (int n = 2; CurrentFileSystem().Lstat(copy.c_str(), &taken) == 0; ++n)
        copy = path + tag + "." + std::to_string(n);
    TAtomicFileStream out(copy, st.st_mode & 07777);
    out.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    out.Commit();
    if (copied)
        *copied = IdentityOf(st);
    return copy;
}
