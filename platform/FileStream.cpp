#include "platform/FileStream.h"

#include "platform/Exceptions.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <dirent.h>
#include <random>
#include <sys/file.h>
#include <unistd.h>
#include <utility>
#include <vector>

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit");

namespace {

// One system call moves at most this much; larger transfers loop.
constexpr std::int64_t kMaxTransfer = std::int64_t{1} << 30;

// The longest name one folder entry may have (NAME_MAX on Linux).
constexpr std::size_t kMaxNameLength = 255;

// Closes without letting close() disturb the errno that is being reported.
void CloseKeepingErrno(int fd) noexcept
{
    const int saved = errno;
    CurrentFileSystem().Close(fd);
    errno = saved;
}

// Opens path and takes a lock without waiting: the descriptor, or -1 with
// errno set and nothing left open.
int OpenLocked(const std::string& path, int flags, mode_t mode, int lock)
{
    FileSystem& fs = CurrentFileSystem();
    const int fd = fs.Open(path.c_str(), flags, mode);
    if (fd < 0)
        return -1;
    if (fs.Flock(fd, lock | LOCK_NB) != 0) {
        CloseKeepingErrno(fd);
        return -1;
    }
    return fd;
}

} // namespace

TFileStream::TFileStream(const std::string& path, TFileMode mode) : path_(path)
{
    if (mode == TFileMode::OpenReadShareDenyWrite) {
        fd_ = OpenLocked(path, O_RDONLY | O_CLOEXEC, 0, LOCK_SH);
        if (fd_ < 0)
            throw MakeFOpenError(path, errno);
        return;
    }

    // Truncating only once the lock is held: a file that another stream has
    // open must not lose its contents to a create that then fails.
    fd_ = OpenLocked(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666, LOCK_EX);
    if (fd_ < 0)
        throw MakeFCreateError(path, errno);
    if (CurrentFileSystem().Ftruncate(fd_, 0) != 0) {
        const int error = errno;
        CloseKeepingErrno(fd_);
        fd_ = -1;
        throw MakeFCreateError(path, error);
    }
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

struct SplitPath {
    std::string folder; // without a trailing separator, "/" for the root
    std::string name;
};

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

constexpr char kTemporaryTag[] = ".tmp-";
constexpr char kRollbackTag[] = ".old-";
constexpr char kNameDigits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kRandomLength = 6;
constexpr int kMaxNameAttempts = 100;

// ".<name><tag>": the name part is cut where needed so that a long file name
// still gets side files the folder can hold.
std::string SideFilePrefix(const SplitPath& target, const std::string& tag)
{
    const std::size_t room = kMaxNameLength - 1 - tag.size() - kRandomLength;
    return "." + target.name.substr(0, room) + tag;
}

// The prefix and six random characters, in the target's folder.
std::string SideFileName(const SplitPath& target, const char* tag)
{
    static std::mt19937_64 random{std::random_device{}()};
    std::string suffix(kRandomLength, '0');
    for (char& c : suffix)
        c = kNameDigits[random() % (sizeof kNameDigits - 1)];
    return Join(target.folder, SideFilePrefix(target, tag) + suffix);
}

// True for exactly the names that SideFileName makes for this target.
bool IsSideFileName(const SplitPath& target, const std::string& name)
{
    for (const char* tag : {kTemporaryTag, kRollbackTag}) {
        const std::string prefix = SideFilePrefix(target, tag);
        if (name.size() == prefix.size() + kRandomLength && name.compare(0, prefix.size(), prefix) == 0 &&
            name.find_first_not_of(kNameDigits, prefix.size()) == std::string::npos)
            return true;
    }
    return false;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True while path still names the file that is open as fd.
bool StillNamed(const std::string& path, const struct stat& opened)
{
    struct stat named;
    return CurrentFileSystem().Lstat(path.c_str(), &named) == 0 && SameFile(named, opened);
}

// A descriptor that is closed when it goes (errors ignored: nothing was
// written through it).
class HeldDescriptor {
public:
    HeldDescriptor() = default;
    explicit HeldDescriptor(int fd) : fd_(fd) {}
    ~HeldDescriptor() { Reset(); }
    HeldDescriptor(HeldDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    HeldDescriptor& operator=(HeldDescriptor&&) = delete;
    int Get() const { return fd_; }
    void Reset() noexcept
    {
        if (fd_ >= 0)
            CloseKeepingErrno(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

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
    Rollback rollback{{}, HeldDescriptor(OpenLocked(targetPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0, LOCK_SH))};
    struct stat locked;
    if (rollback.lock.Get() < 0 || fs.Fstat(rollback.lock.Get(), &locked) != 0)
        return {};
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        std::string name = SideFileName(target, kRollbackTag);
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

// Removes the side file at path when it is a regular file that no running
// save holds: this process gets the exclusive lock at once and the name still
// names the file it locked.
void RemoveIfAbandoned(const std::string& path)
{
    FileSystem& fs = CurrentFileSystem();
    struct stat named;
    if (fs.Lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode))
        return;
    // Non-blocking, so that a FIFO put there meanwhile cannot hold the save up.
    const HeldDescriptor fd(fs.Open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
    struct stat opened;
    if (fd.Get() >= 0 && fs.Fstat(fd.Get(), &opened) == 0 && SameFile(named, opened) &&
        fs.Flock(fd.Get(), LOCK_EX | LOCK_NB) == 0 && StillNamed(path, opened))
        fs.Unlink(path.c_str());
}

// The side files that killed saves of this target left behind. Nothing here
// can fail the save that has just succeeded.
void RemoveLeftovers(const SplitPath& target)
{
    FileSystem& fs = CurrentFileSystem();
    const int dir = fs.Open(target.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dir < 0)
        return;
    DIR* listing = fs.Fdopendir(dir);
    if (!listing) {
        fs.Close(dir);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = fs.Readdir(listing))
        if (IsSideFileName(target, entry->d_name))
            names.emplace_back(entry->d_name);
    fs.Closedir(listing);
    for (const std::string& name : names)
        RemoveIfAbandoned(Join(target.folder, name));
}

} // namespace

TAtomicFileStream::TAtomicFileStream(const std::string& path, std::optional<mode_t> newFileBits)
{
    path_ = path;
    FileSystem& fs = CurrentFileSystem();
    targetPath_ = ResolveLinks(path);
    const SplitPath target = Split(targetPath_);
    if (targetPath_.empty())
        throw MakeFCreateError(path, ENOENT);
    if (target.name.empty() || target.name == "." || target.name == "..")
        throw MakeFCreateError(path, EISDIR);

    struct stat st;
    bool targetExists = false;
    if (fs.Lstat(targetPath_.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode))
            throw MakeFCreateError(path, ELOOP);
        if (S_ISDIR(st.st_mode))
            throw MakeFCreateError(path, EISDIR);
        if (!S_ISREG(st.st_mode))
            throw MakeFCreateError(path, EINVAL);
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
        OpenInPlace();
        return;
    }
    if (bits && fs.Fchmod(fd_, *bits) != 0) {
        const int error = errno;
        Discard();
        throw MakeFCreateError(path, error);
    }
}

// Makes the temporary file and takes its lock. Gives 0, or the errno with
// which the folder refuses the file (EACCES, EPERM); raises the rest.
int TAtomicFileStream::CreateTemporary(mode_t createMode)
{
    FileSystem& fs = CurrentFileSystem();
    const SplitPath target = Split(targetPath_);
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        tempPath_ = SideFileName(target, kTemporaryTag);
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

void TAtomicFileStream::OpenInPlace()
{
    fd_ = OpenLocked(targetPath_, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0, LOCK_EX);
    if (fd_ < 0)
        throw MakeFCreateError(path_, errno);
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

void TAtomicFileStream::Discard() noexcept
{
    const int saved = errno;
    FileSystem& fs = CurrentFileSystem();
    if (fd_ >= 0) {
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
    const int closed = fs.Close(fd_);
    fd_ = -1;
    if (closed != 0)
        throw EWriteError(SWriteError);
    committed_ = true;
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
