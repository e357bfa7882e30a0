#include "sitedb/SiteFile.h"

#include "platform/Exceptions.h"
#include "platform/ExecutablePath.h"
#include "platform/FileCopy.h"
#include "platform/FileStream.h"
#include "platform/FileSystem.h"
#include "platform/LongWork.h"
#include "sitedb/TListViewExUnit.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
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
    TByteBlocks read;
    if (FileExists(path)) {
        TLongWork work;
        try {
            ListViewLoadFromFile(&sites_, path, kDefaultLoadMemoryLimit, &known_, &read);
        } catch (...) {
            damagedPending_ = true;
            throw;
        }
    }
    // The zlib stream read serves the saves until the first change; the
    // body and the compressor's copies that a change needs are built anew in
    // idle time.
    body_.Changed(sites_.TakeFirstChange());
    body_.KeepLoaded(std::move(read), sites_.Count());
    idle_.Start();
}

void TSiteFile::Save()
{
    const std::string path = SiteDatabasePath();
    TLongWork work;
    KeepWhatTheSaveReplaces(path);
    body_.Changed(sites_.TakeFirstChange());
    ListViewSaveToFile(&sites_, body_, path, &known_);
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

std::string KeptCopiesFolder()
{
    std::string base;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        std::string homeText = home && home[0] == '/' ? home : "";
        if (homeText.empty()) {
            struct passwd entry;
            struct passwd* found = nullptr;
            std::vector<char> buffer(16384);
            if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
                found->pw_dir && found->pw_dir[0] == '/')
                homeText = found->pw_dir;
        }
        if (homeText.empty())
            throw EOSError("Cannot find the folder for kept copies: neither XDG_DATA_HOME nor HOME is set");
        base = homeText + "/.local/share";
    }
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + "/quorvel/kept";
}

namespace {

constexpr std::size_t kMaxNameLength = 255; // NAME_MAX on Linux

// Makes every missing folder of path, each 0700, as the user's data folders
// are made; gives 0 or the errno of the first that could not be made.
int MakeFolders(const std::string& path)
{
    for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
        if (at == std::string::npos)
            return 0;
    }
}

// "<folder as a name>_<file name><tag>.<UTC time>": the folder's parts joined
// with '_', its start cut off should the name be too long for a folder entry.
std::string KeptCopyName(const std::string& path, const std::string& tag)
{
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string folder;
    if (slash != std::string::npos) {
        for (std::size_t at = 0; at < slash;) {
            const std::size_t next = std::min(path.find('/', at), slash);
            if (next > at)
                folder += path.substr(at, next - at) + "_";
            at = next + 1;
        }
    }
    char time[32];
    const std::time_t now = std::time(nullptr);
    struct tm utc;
    ::gmtime_r(&now, &utc);
    std::strftime(time, sizeof time, "%Y%m%dT%H%M%SZ", &utc);
    const std::string rest = name + tag + "." + time;
    // Room for ".NNNNN" after it.
    const std::size_t room = kMaxNameLength - std::min(kMaxNameLength, rest.size() + 6);
    if (folder.size() > room)
        folder.erase(0, folder.size() - room);
    return folder + rest;
}

// "<first>", then "<first>.2", "<first>.3" ...
std::function<std::string(int)> NumberedFrom(const std::string& first)
{
    return [first](int n) { return n == 1 ? first : first + "." + std::to_string(n); };
}

} // namespace

std::string KeepFileCopy(const std::string& path, const std::string& tag, std::optional<FileIdentity>* copied)
{
    TFileCopySource in(path);
    const std::optional<struct stat> st = in.Status();
    if (!st)
        throw EReadError(SReadError);
    const mode_t bits = st->st_mode & 07777;
    std::string copy;
    try {
        copy = in.CopyToNewName(NumberedFrom(path + tag), bits);
    } catch (const EFCreateError& beside) {
        // The folder refuses the copy (not writable, full, read-only): the
        // save must not fail for it while the user's own folder can take it.
        try {
            const std::string folder = KeptCopiesFolder();
            const std::string kept = folder + "/" + KeptCopyName(path, tag);
            if (const int error = MakeFolders(folder); error != 0)
                throw MakeFCreateError(kept, error);
            copy = in.CopyToNewName(NumberedFrom(kept), bits);
        } catch (const Exception& elsewhere) {
            throw EFCreateError("Cannot keep a copy of \"" + path + "\" before saving over it. " +
                                beside.Message() + ". " + elsewhere.Message());
        }
    }
    if (copied)
        *copied = IdentityOf(*st);
    return copy;
}
