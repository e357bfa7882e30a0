#include "platform/FileStream.h"

#include "platform/Exceptions.h"
#include "platform/FileAccess.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <dirent.h>
#include <map>
#include <random>
#include <sys/file.h>
#include <unistd.h>
#include <utility>
#include <vector>

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit");

namespace {

// One system call moves at most this much; larger transfers loop.
constexpr std::int64_t kMaxTransfer = std::int64_t{1} << 30;

} // namespace

void CloseKeepingErrno(int fd) noexcept
{
    const int saved = errno;
    CurrentFileSystem().Close(fd);
    errno = saved;
}

int KindError(const struct stat& st)
{
    if (S_ISREG(st.st_mode))
        return 0;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    return S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
}

namespace {

// The checks of OpenLocked on a descriptor just opened, which they close
// when they refuse it.
int CheckAndLock(int fd, int lock, const struct stat* expected, struct stat* opened)
{
    FileSystem& fs = CurrentFileSystem();
    if (fd < 0)
        return -1;
    struct stat st;
    if (fs.Fstat(fd, &st) != 0) {
        CloseKeepingErrno(fd);
        return -1;
    }
    int error = KindError(st);
    if (error == 0 && expected && (st.st_dev != expected->st_dev || st.st_ino != expected->st_ino))
        error = EAGAIN; // replaced since it was looked at: another try may do
    if (error == 0 && fs.Flock(fd, lock | LOCK_NB) != 0)
        error = errno;
    if (error != 0) {
        CloseKeepingErrno(fd);
        errno = error;
        return -1;
    }
    if (opened)
        *opened = st;
    return fd;
}

} // namespace

int OpenLocked(const std::string& path, int flags, mode_t mode, int lock, const struct stat* expected,
               struct stat* opened)
{
    return CheckAndLock(CurrentFileSystem().Open(path.c_str(), flags | kNamedFileFlags, mode), lock, expected,
                        opened);
}

SplitPath Split(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string Join(const std::string& folder, const std::string& name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string HiddenName(const std::string& name, const std::string& tag, std::size_t extra)
{
    const std::size_t room = kMaxNameLength - 1 - tag.size() - extra;
    return "." + name.substr(0, room) + tag;
}

bool WriteAll(int fd, const void* data, std::size_t count)
{
    FileSystem& fs = CurrentFileSystem();
    const char* at = static_cast<const char*>(data);
    while (count > 0) {
        const ssize_t n = fs.Write(fd, at, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        at += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool FlushFolder(const std::string& path) noexcept
{
    FileSystem& fs = CurrentFileSystem();
    const int dir = fs.Open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dir < 0)
        return false;
    const bool flushed = fs.Fsync(dir) == 0;
    fs.Close(dir);
    return flushed;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool StillNamed(const std::string& path, const struct stat& opened)
{
    struct stat named;
    return CurrentFileSystem().Lstat(path.c_str(), &named) == 0 && SameFile(named, opened);
}

namespace {

// Why a link is not followed, or a file not written, in the words of the
// open's error.
constexpr char kForeignLinkReason[] =
    "It is a symbolic link in a folder that others may write, made by another user, and is not followed";
constexpr char kForeignFileReason[] =
    "It is another user's file in a folder that others may write, and is not written over";

std::string RefusalText(const char* what, const std::string& path, const char* reason = kForeignLinkReason)
{
    return std::string(what) + " \"" + path + "\". " + reason;
}

// How often a create looks again when the name it has resolved changes
// under it (a link or another file put there since).
constexpr int kMaxCreateAttempts = 40;

} // namespace

TFileStream::TFileStream(const std::string& path, TFileMode mode) : path_(path)
{
    FileSystem& fs = CurrentFileSystem();
    if (mode == TFileMode::OpenReadShareDenyWrite) {
        const std::optional<std::string> resolved = ResolveLinks(path);
        if (!resolved)
            throw EFOpenError(RefusalText("Cannot open file", path));
        // Looked at before the open too, so that no device is ever opened
        // when none is there from the start.
        struct stat st;
        if (fs.Lstat(resolved->c_str(), &st) == 0 && KindError(st) != 0)
            throw MakeFOpenError(path, KindError(st));
        fd_ = OpenLocked(*resolved, O_RDONLY | O_NOFOLLOW, 0, LOCK_SH);
        if (fd_ < 0)
            throw MakeFOpenError(path, errno);
        return;
    }

    OpenForCreate({});
}

std::unique_ptr<TFileStream> TFileStream::CreateIf(const std::string& path,
                                                   const std::function<bool(const struct stat&)>& mayReplace)
{
    std::unique_ptr<TFileStream> file(new TFileStream);
    file->path_ = path;
    if (!file->OpenForCreate(mayReplace))
        return nullptr;
    return file;
}

bool TFileStream::OpenForCreate(const std::function<bool(const struct stat&)>& mayReplace)
{
    FileSystem& fs = CurrentFileSystem();
    struct stat opened;
    int lastError = ELOOP; // what the last look that gave way met
    for (int attempt = 0;; ++attempt) {
        if (attempt == kMaxCreateAttempts)
            throw MakeFCreateError(path_, lastError);
        // Links are followed only as the kernel's rule for sticky folders
        // would; what is left is one name in one folder, held by its
        // descriptor, so that what is checked is what is opened.
        const std::optional<std::string> resolved = ResolveLinks(path_);
        if (!resolved)
            throw EFCreateError(RefusalText("Cannot create file", path_));
        const SplitPath target = Split(*resolved);
        if (target.name.empty() || target.name == "." || target.name == "..")
            throw MakeFCreateError(path_, EISDIR);
        const HeldDescriptor folder(fs.Open(target.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
        struct stat folderStatus;
        if (folder.Get() < 0 || fs.Fstat(folder.Get(), &folderStatus) != 0)
            throw MakeFCreateError(path_, errno);
        // Looked at before the open, so that neither a device nor another
        // user's file is ever opened to be written when it is there from the
        // start.
        struct stat found;
        const bool exists = fs.Fstatat(folder.Get(), target.name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0;
        if (!exists && errno != ENOENT)
            throw MakeFCreateError(path_, errno);
        if (exists && S_ISLNK(found.st_mode)) {
            lastError = ELOOP;
            continue; // made a link since its links were followed
        }
        if (exists && KindError(found) != 0)
            throw MakeFCreateError(path_, KindError(found));
        if (exists && !StickyFolderTrusts(folderStatus, found.st_uid))
            throw EFCreateError(RefusalText("Cannot create file", path_, kForeignFileReason));
        // Truncating only once the lock is held: a file that another stream
        // has open must not lose its contents to a create that then fails.
        fd_ = CheckAndLock(fs.Openat(folder.Get(), target.name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | kNamedFileFlags,
                                     0666),
                           LOCK_EX, nullptr, &opened);
        if (fd_ < 0) {
            // A link put at the name since the look gives ELOOP, or EACCES
            // where the kernel refuses another user's link in a sticky
            // folder; it may be gone again already. Another look tells.
            lastError = errno;
            struct stat now;
            const bool there = fs.Fstatat(folder.Get(), target.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
            if ((lastError == ELOOP || lastError == EACCES) && (!there || S_ISLNK(now.st_mode)))
                continue;
            throw MakeFCreateError(path_, lastError);
        }
        // The file the open reached, which a swap since the look may have
        // put there: the same rule, on the descriptor.
        if (!StickyFolderTrusts(folderStatus, opened.st_uid)) {
            fs.Close(fd_);
            fd_ = -1;
            throw EFCreateError(RefusalText("Cannot create file", path_, kForeignFileReason));
        }
        if (!exists || SameFile(found, opened))
            break;
        fs.Close(fd_); // another file put at the name since the look
        fd_ = -1;
    }
    if (mayReplace && !mayReplace(opened)) {
        fs.Close(fd_);
        fd_ = -1;
        return false;
    }
    if (fs.Ftruncate(fd_, 0) != 0) {
        const int error = errno;
        CloseKeepingErrno(fd_);
        fd_ = -1;
        throw MakeFCreateError(path_, error);
    }
    return true;
}

TFileStream::~TFileStream()
{
    if (fd_ >= 0)
        CurrentFileSystem().Close(fd_);
}

std::optional<struct stat> TFileStream::Status()
{
    struct stat st;
    if (CurrentFileSystem().Fstat(fd_, &st) != 0)
        return std::nullopt;
    return st;
}

void TFileStream::Close()
{
    if (fd_ < 0)
        return;
    const int closed = CurrentFileSystem().Close(fd_);
    fd_ = -1;
    if (closed != 0)
        throw EWriteError(SWriteError);
}

std::int64_t TFileStream::Size()
{
    struct stat st;
    if (CurrentFileSystem().Fstat(fd_, &st) != 0)
        return -1;
    return st.st_size;
}

std::int64_t TFileStream::Position()
{
    return CurrentFileSystem().Seek(fd_, 0, SEEK_CUR);
}

std::int64_t TFileStream::Seek(std::int64_t offset)
{
    return CurrentFileSystem().Seek(fd_, static_cast<off_t>(offset), SEEK_SET);
}

namespace {
// Moves count bytes with as many calls as the system needs, retrying
// interrupted ones; gives what was moved when a call fails or moves nothing.
template <typename Byte, typename Call>
std::int64_t TransferAll(Byte* at, std::int64_t count, Call call)
{
    std::int64_t moved = 0;
    while (moved < count) {
        const auto chunk = static_cast<size_t>(std::min(count - moved, kMaxTransfer));
        const ssize_t n = call(at + moved, chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        moved += n;
    }
    return moved;
}
} // namespace

std::int64_t TFileStream::Read(void* buffer, std::int64_t count)
{
    FileSystem& fs = CurrentFileSystem();
    return TransferAll(static_cast<char*>(buffer), count,
                       [&](char* at, size_t n) { return fs.Read(fd_, at, n); });
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count)
{
    FileSystem& fs = CurrentFileSystem();
    return TransferAll(static_cast<const char*>(buffer), count,
                       [&](const char* at, size_t n) { return fs.Write(fd_, at, n); });
}

// ---------------------------------------------------------------------------

namespace {

// Temporary files and rollback links: a name that no person would choose, so
// that the clean-up never meets a file of someone's own.
constexpr char kSideFileTag[] = ".quorvel-save-";
constexpr char kNameDigits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kRandomLength = 6;
constexpr int kMaxNameAttempts = 100;

// ".<name>.quorvel-save-": the name part is cut where needed so that a long
// file name still gets side files the folder can hold.
std::string SideFilePrefix(const SplitPath& target)
{
    return HiddenName(target.name, kSideFileTag, kRandomLength);
}

// The prefix and six random characters, in the target's folder.
std::string SideFileName(const SplitPath& target)
{
    static std::mt19937_64 random{std::random_device{}()};
    std::string suffix(kRandomLength, '0');
    for (char& c : suffix)
        c = kNameDigits[random() % (sizeof kNameDigits - 1)];
    return Join(target.folder, SideFilePrefix(target) + suffix);
}

// True for exactly the names that SideFileName makes for this target's
// temporary files and rollback links.
bool IsSideFileName(const SplitPath& target, const std::string& name)
{
    const std::string prefix = SideFilePrefix(target);
    return name.size() == prefix.size() + kRandomLength && name.compare(0, prefix.size(), prefix) == 0 &&
           name.find_first_not_of(kNameDigits, prefix.size()) == std::string::npos;
}

// A second name for the old file, so that it can be put back should the new
// one fail to become durable, and the shared lock that keeps other saves'
// clean-up off it. The lock is taken on the file before the name is made, so
// the name is never unheld. Without either the save goes on with no rollback.
struct Rollback {
    std::string name;
    HeldDescriptor lock;
};

Rollback LinkRollback(const SplitPath& target, const std::string& targetPath)
{
    FileSystem& fs = CurrentFileSystem();
    struct stat locked;
    Rollback rollback{{}, HeldDescriptor(OpenLocked(targetPath, O_RDONLY | O_NOFOLLOW, 0, LOCK_SH, nullptr, &locked))};
    if (rollback.lock.Get() < 0)
        return {};
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        std::string name = SideFileName(target);
        if (fs.Link(targetPath.c_str(), name.c_str()) == 0) {
            if (StillNamed(name, locked)) {
                rollback.name = std::move(name);
                return rollback;
            }
            // The target was replaced between the lock and the link: this
            // name is of a file that is not held, so it goes again.
            fs.Unlink(name.c_str());
            return {};
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

// A side file that a save of this user made, and no one else's file or link.
bool IsOwnSideFile(const struct stat& st)
{
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

// Removes the names of one file, all of them side files of this user's, when
// they are every link the file has (a file with a name elsewhere is someone's)
// and no running save holds it: this process gets the exclusive lock at once
// and each name still names the file it locked. Killed saves can leave one
// file under several such names: rollback links of saves that each died
// before their rename.
void RemoveIfAbandoned(const std::vector<std::string>& names)
{
    FileSystem& fs = CurrentFileSystem();
    struct stat named;
    if (fs.Lstat(names.front().c_str(), &named) != 0 || !IsOwnSideFile(named))
        return;
    const HeldDescriptor fd(fs.Open(names.front().c_str(), O_RDONLY | O_NOFOLLOW | kNamedFileFlags, 0));
    struct stat opened;
    if (fd.Get() < 0 || fs.Fstat(fd.Get(), &opened) != 0 || !SameFile(named, opened) || !IsOwnSideFile(opened) ||
        opened.st_nlink != names.size() || fs.Flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
        return;
    for (const std::string& path : names)
        if (StillNamed(path, opened))
            fs.Unlink(path.c_str());
}

// The names in the target's folder that have the shape of its side files;
// nothing when the folder cannot be listed.
std::vector<std::string> SideFileNames(const SplitPath& target)
{
    FileSystem& fs = CurrentFileSystem();
    std::vector<std::string> names;
    const int dir = fs.Open(target.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dir < 0)
        return names;
    DIR* listing = fs.Fdopendir(dir);
    if (!listing) {
        fs.Close(dir);
        return names;
    }
    while (const dirent* entry = fs.Readdir(listing))
        if (IsSideFileName(target, entry->d_name))
            names.emplace_back(entry->d_name);
    fs.Closedir(listing);
    return names;
}

// The side files that killed saves of this target left behind, by the file
// they name. Nothing here can fail the save that has just succeeded.
void RemoveLeftovers(const SplitPath& target)
{
    std::map<std::pair<dev_t, ino_t>, std::vector<std::string>> files;
    for (const std::string& name : SideFileNames(target)) {
        const std::string path = Join(target.folder, name);
        struct stat st;
        if (CurrentFileSystem().Lstat(path.c_str(), &st) == 0 && IsOwnSideFile(st))
            files[{st.st_dev, st.st_ino}].push_back(path);
    }
    for (const auto& [file, names] : files)
        RemoveIfAbandoned(names);
}

// The names of the file `old` other than the rollback links of saves (a
// running one's, or one that was killed before its rename).
nlink_t OtherLinks(const SplitPath& target, const struct stat& old)
{
    nlink_t links = old.st_nlink;
    if (links <= 1)
        return links;
    for (const std::string& name : SideFileNames(target)) {
        struct stat st;
        if (links > 1 && CurrentFileSystem().Lstat(Join(target.folder, name).c_str(), &st) == 0 && SameFile(st, old))
            --links;
    }
    return links;
}

} // namespace

TAtomicFileStream::TAtomicFileStream(const std::string& path, std::optional<mode_t> newFileBits)
{
    path_ = path;
    FileSystem& fs = CurrentFileSystem();
    const std::optional<std::string> resolved = ResolveLinks(path);
    if (!resolved)
        throw EFCreateError(RefusalText("Cannot create file", path));
    targetPath_ = *resolved;
    const SplitPath target = Split(targetPath_);
    if (targetPath_.empty())
        throw MakeFCreateError(path, ENOENT);
    if (target.name.empty() || target.name == "." || target.name == "..")
        throw MakeFCreateError(path, EISDIR);

    struct stat st;
    bool targetExists = false;
    if (fs.Lstat(targetPath_.c_str(), &st) == 0) {
        if (const int error = KindError(st))
            throw MakeFCreateError(path, error);
        targetExists = true;
    } else if (errno != ENOENT) {
        throw MakeFCreateError(path, errno);
    }
    // The rename needs only the folder: a file that the user may not write
    // must not be replaced behind its back.
    if (targetExists && fs.Faccessat(AT_FDCWD, targetPath_.c_str(), W_OK, AT_EACCESS) != 0)
        throw MakeFCreateError(path, errno);

    // The temporary file starts private and then takes its bits, so that no
    // one else can open it in between; only a new file with no bits given
    // follows the umask.
    const std::optional<mode_t> bits = targetExists ? std::optional<mode_t>(st.st_mode & 07777) : newFileBits;
    const int refused = CreateTemporary(bits ? 0600 : 0666);
    if (refused != 0) {
        if (!targetExists)
            throw MakeFCreateError(path, refused);
        OpenInPlace(st);
        return;
    }
    if (targetExists && !TemporaryCanStandIn(st)) {
        Discard(); // the temporary file: the bytes go into the target itself
        OpenInPlace(st);
        return;
    }
    if (bits && fs.Fchmod(fd_, *bits) != 0) {
        const int error = errno;
        Discard();
        throw MakeFCreateError(path, error);
    }
}

// A rename would put another file in the old one's place: right only when the
// new one can have its owner and group, and no other name shares the old one.
bool TAtomicFileStream::TemporaryCanStandIn(const struct stat& old)
{
    if (OtherLinks(Split(targetPath_), old) > 1)
        return false;
    FileSystem& fs = CurrentFileSystem();
    struct stat made;
    if (fs.Fstat(fd_, &made) != 0) {
        const int error = errno;
        Discard();
        throw MakeFCreateError(path_, error);
    }
    if (made.st_uid == old.st_uid && made.st_gid == old.st_gid)
        return true;
    const uid_t owner = made.st_uid == old.st_uid ? static_cast<uid_t>(-1) : old.st_uid;
    const gid_t group = made.st_gid == old.st_gid ? static_cast<gid_t>(-1) : old.st_gid;
    if (fs.Fchown(fd_, owner, group) != 0 || fs.Fstat(fd_, &made) != 0) {
        const int error = errno;
        if (error == EPERM) // another user's file, or a group this user is not in
            return false;
        Discard();
        throw MakeFCreateError(path_, error);
    }
    // Some file systems take the change and ignore it.
    return made.st_uid == old.st_uid && made.st_gid == old.st_gid;
}

// Makes the temporary file and takes its lock. Gives 0, or the errno with
// which the folder refuses the file (EACCES, EPERM); raises the rest.
int TAtomicFileStream::CreateTemporary(mode_t createMode)
{
    FileSystem& fs = CurrentFileSystem();
    const SplitPath target = Split(targetPath_);
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        tempPath_ = SideFileName(target);
        fd_ = fs.Open(tempPath_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
        if (fd_ < 0) {
            const int error = errno;
            tempPath_.clear();
            if (error == EEXIST)
                continue;
            if (error == EACCES || error == EPERM)
                return error;
            throw MakeFCreateError(path_, error);
        }
        struct stat made;
        if (fs.Flock(fd_, LOCK_SH | LOCK_NB) != 0 || fs.Fstat(fd_, &made) != 0) {
            const int error = errno;
            Discard();
            throw MakeFCreateError(path_, error);
        }
        if (StillNamed(tempPath_, made))
            return 0;
        // Another save's clean-up took the file before it was locked: the
        // name is gone, or no longer ours, so only the descriptor goes.
        CloseKeepingErrno(fd_);
        fd_ = -1;
        tempPath_.clear();
    }
    throw MakeFCreateError(path_, EEXIST);
}

// The new bytes go into the file itself, under the lock that TFileMode::Create
// takes, once the journal holds the old ones.
void TAtomicFileStream::OpenInPlace(const struct stat& old)
{
    struct stat opened;
    fd_ = OpenLocked(targetPath_, O_RDWR | O_NOFOLLOW, 0, LOCK_EX, &old, &opened);
    if (fd_ < 0)
        throw MakeFCreateError(path_, errno);
    try {
        journal_.Begin(targetPath_, path_, fd_, opened);
    } catch (...) {
        Discard();
        throw;
    }
    inPlace_ = true;
}

TAtomicFileStream::~TAtomicFileStream()
{
    if (!committed_)
        Discard();
}

std::int64_t TAtomicFileStream::Size()
{
    // In place the old file's tail is not part of the new contents.
    return inPlace_ ? end_ : TFileStream::Size();
}

std::int64_t TAtomicFileStream::Write(const void* buffer, std::int64_t count)
{
    const std::int64_t written = TFileStream::Write(buffer, count);
    if (inPlace_) {
        touched_ = touched_ || written > 0;
        end_ = std::max(end_, Position());
    }
    return written;
}

std::optional<FileIdentity> TAtomicFileStream::LeftAtTarget()
{
    if (inPlace_ && touched_ && fd_ >= 0)
        if (const std::optional<struct stat> st = Status())
            return IdentityOf(*st);
    return left_;
}

void TAtomicFileStream::Abandon() noexcept
{
    if (!committed_)
        Discard();
}

void TAtomicFileStream::Discard() noexcept
{
    const int saved = errno;
    FileSystem& fs = CurrentFileSystem();
    if (fd_ >= 0) {
        // The journal goes while the file is still locked, and only once the
        // old bytes are back: otherwise it stays for the next start (or
        // save) to put them back.
        if (journal_.Active() && (!touched_ || journal_.PutBack(fd_)))
            journal_.Remove();
        left_ = LeftAtTarget();
        fs.Close(fd_);
        fd_ = -1;
    }
    if (!tempPath_.empty()) {
        fs.Unlink(tempPath_.c_str());
        tempPath_.clear();
    }
    errno = saved;
}

void TAtomicFileStream::CommitInPlace()
{
    FileSystem& fs = CurrentFileSystem();
    touched_ = true; // the cut changes the file even when nothing was written
    struct stat written;
    if (fs.Ftruncate(fd_, static_cast<off_t>(end_)) != 0 || fs.Fsync(fd_) != 0 || fs.Fstat(fd_, &written) != 0) {
        Discard();
        throw EWriteError(SWriteError);
    }
    left_ = IdentityOf(written);
    // The new bytes are durable: the journal goes, while the lock still keeps
    // any other start from putting its old bytes back over them. Should it
    // stay, the next start would do just that, so the save is not done.
    const bool dropped = journal_.Remove();
    const int closed = fs.Close(fd_);
    fd_ = -1;
    if (!dropped || closed != 0)
        throw EWriteError(SWriteError);
    committed_ = true;
    RemoveLeftovers(Split(targetPath_));
}

void TAtomicFileStream::Commit()
{
    if (committed_)
        return;
    if (fd_ < 0) // discarded by an earlier failure
        throw EWriteError(SWriteError);
    if (inPlace_) {
        CommitInPlace();
        return;
    }
    FileSystem& fs = CurrentFileSystem();

    struct stat written;
    if (fs.Fsync(fd_) != 0 || fs.Fstat(fd_, &written) != 0) {
        Discard();
        throw EWriteError(SWriteError);
    }
    // The close comes before the rename, since it may report a late write
    // error; a second descriptor keeps the lock on the file until the rename
    // is done, so that no other save's clean-up takes it in between.
    HeldDescriptor hold(fs.Dup(fd_));
    const int closed = fs.Close(fd_);
    fd_ = -1; // the descriptor is gone even when close() reports an error
    if (closed != 0) {
        hold.Reset();
        Discard();
        throw EWriteError(SWriteError);
    }

    const SplitPath target = Split(targetPath_);
    struct stat st;
    const bool targetExisted = fs.Lstat(targetPath_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    Rollback rollback = targetExisted ? LinkRollback(target, targetPath_) : Rollback{};
    auto dropRollback = [&] {
        if (!rollback.name.empty())
            fs.Unlink(rollback.name.c_str());
    };

    if (fs.Rename(tempPath_.c_str(), targetPath_.c_str()) != 0) {
        const int error = errno;
        hold.Reset();
        Discard();
        dropRollback();
        throw MakeFCreateError(path_, error);
    }
    tempPath_.clear(); // it is the target now
    hold.Reset();

    // A folder that cannot be opened (write and search only) cannot be
    // flushed; the rename has happened, and undoing it would not be durable
    // either.
    bool durable = true;
    const int dir = fs.Open(target.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dir >= 0) {
        durable = fs.Fsync(dir) == 0;
        fs.Close(dir);
    }
    if (!durable) {
        // Put the old state back: the old file under its name, or no file.
        // Should the rollback fail to move back, its name is left in place,
        // being the only copy of the old data.
        bool restored = false;
        if (!rollback.name.empty())
            restored = fs.Rename(rollback.name.c_str(), targetPath_.c_str()) == 0;
        else if (!targetExisted)
            restored = fs.Unlink(targetPath_.c_str()) == 0;
        if (!restored)
            left_ = IdentityOf(written);
        throw EWriteError(SWriteError);
    }
    dropRollback();
    rollback.lock.Reset();
    left_ = IdentityOf(written);
    committed_ = true;
    RemoveLeftovers(target);
}

bool SaveFileAtomically(const std::string& path, std::optional<FileIdentity>* left,
                        const std::function<bool(TStream&)>& write)
{
    // The old file stays whole until the new one is complete and on disk.
    TAtomicFileStream file(path);
    const auto report = [&] {
        if (left)
            if (std::optional<FileIdentity> identity = file.LeftAtTarget())
                *left = identity;
    };
    try {
        file.Seek(0);
        const bool result = write(file);
        file.Commit();
        report();
        return result;
    } catch (...) {
        // Written in place, even a failed save has changed the file, if only
        // by putting the old bytes back: what it leaves is known once that
        // is done.
        file.Abandon();
        report();
        throw;
    }
}
