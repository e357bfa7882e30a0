#include "platform/FileStream.h"

#include "platform/Exceptions.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <unistd.h>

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

} // namespace

TFileStream::TFileStream(const std::string& path, TFileMode mode) : path_(path)
{
    FileSystem& fs = CurrentFileSystem();
    if (mode == TFileMode::OpenReadShareDenyWrite) {
        fd_ = fs.Open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
        if (fd_ < 0)
            throw MakeFOpenError(path, errno);
        if (fs.Flock(fd_, LOCK_SH | LOCK_NB) != 0) {
            const int error = errno;
            CloseKeepingErrno(fd_);
            fd_ = -1;
            throw MakeFOpenError(path, error);
        }
        return;
    }

    // Truncating only once the lock is held: a file that another stream has
    // open must not lose its contents to a create that then fails.
    fd_ = fs.Open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0)
        throw MakeFCreateError(path, errno);
    if (fs.Flock(fd_, LOCK_EX | LOCK_NB) != 0 || fs.Ftruncate(fd_, 0) != 0) {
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

// ".<name><tag>XXXXXX" in the folder. The name part is cut where needed so
// that a long file name still gets a side file the folder can hold.
std::string SideFileName(const SplitPath& target, const char* tag)
{
    static std::mt19937_64 random{std::random_device{}()};
    static const char digits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string suffix(6, '0');
    for (char& c : suffix)
        c = digits[random() % (sizeof digits - 1)];
    const std::string tagText(tag);
    const std::size_t room = kMaxNameLength - 1 - tagText.size() - suffix.size();
    return Join(target.folder, "." + target.name.substr(0, room) + tagText + suffix);
}

constexpr int kMaxNameAttempts = 100;

} // namespace

TAtomicFileStream::TAtomicFileStream(const std::string& path)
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

    // A new file is made 0666 and the umask cuts it, as any created file;
    // a replacement starts private and then takes the old file's bits.
    const mode_t createMode = targetExists ? 0600 : 0666;
    for (int attempt = 0; fd_ < 0; ++attempt) {
        tempPath_ = SideFileName(target, ".tmp-");
        fd_ = fs.Open(tempPath_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
        if (fd_ < 0 && (errno != EEXIST || attempt + 1 >= kMaxNameAttempts)) {
            const int error = errno;
            tempPath_.clear();
            throw MakeFCreateError(path, error);
        }
    }
    if (fs.Flock(fd_, LOCK_EX | LOCK_NB) != 0 ||
        (targetExists && fs.Fchmod(fd_, st.st_mode & 07777) != 0)) {
        const int error = errno;
        Discard();
        throw MakeFCreateError(path, error);
    }
}

TAtomicFileStream::~TAtomicFileStream()
{
    if (!committed_)
        Discard();
}

void TAtomicFileStream::Discard() noexcept
{
    const int saved = errno;
    FileSystem& fs = CurrentFileSystem();
    if (fd_ >= 0) {
        fs.Close(fd_);
        fd_ = -1;
    }
    if (!tempPath_.empty()) {
        fs.Unlink(tempPath_.c_str());
        tempPath_.clear();
    }
    errno = saved;
}

void TAtomicFileStream::Commit()
{
    if (committed_)
        return;
    if (fd_ < 0) // discarded by an earlier failure
        throw EWriteError(SWriteError);
    FileSystem& fs = CurrentFileSystem();

    if (fs.Fsync(fd_) != 0) {
        Discard();
        throw EWriteError(SWriteError);
    }
    const int closed = fs.Close(fd_);
    fd_ = -1; // the descriptor is gone even when close() reports an error
    if (closed != 0) {
        Discard();
        throw EWriteError(SWriteError);
    }

    // A second name for the old file, so that it can be put back should the
    // new one fail to become durable. Without one the save still goes on.
    const SplitPath target = Split(targetPath_);
    struct stat st;
    const bool targetExisted = fs.Lstat(targetPath_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    std::string rollback;
    if (targetExisted) {
        for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
            std::string name = SideFileName(target, ".old-");
            if (fs.Link(targetPath_.c_str(), name.c_str()) == 0) {
                rollback = std::move(name);
                break;
            }
            if (errno != EEXIST)
                break;
        }
    }
    auto dropRollback = [&] {
        if (!rollback.empty())
            fs.Unlink(rollback.c_str());
    };

    if (fs.Rename(tempPath_.c_str(), targetPath_.c_str()) != 0) {
        const int error = errno;
        Discard();
        dropRollback();
        throw MakeFCreateError(path_, error);
    }
    tempPath_.clear(); // it is the target now

    bool durable = false;
    const int dir = fs.Open(target.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dir >= 0) {
        durable = fs.Fsync(dir) == 0;
        fs.Close(dir);
    }
    if (!durable) {
        // Put the old state back: the old file under its name, or no file.
        // Should the rollback fail to move back, its name is left in place,
        // being the only copy of the old data.
        if (!rollback.empty())
            fs.Rename(rollback.c_str(), targetPath_.c_str());
        else if (!targetExisted)
            fs.Unlink(targetPath_.c_str());
        throw EWriteError(SWriteError);
    }
    dropRollback();
    committed_ = true;
}
