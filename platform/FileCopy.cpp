#include "platform/FileCopy.h"

#include "platform/Exceptions.h"
#include "platform/FileAccess.h"
#include "platform/FileSystem.h"
#include "platform/LongWork.h"

#include <algorithm>
#include <dirent.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace {

// What one read or write moves at most; the only memory a copy takes.
constexpr std::size_t kBlockSize = std::size_t{1} << 20;
constexpr std::size_t kMaxNameLength = 255; // NAME_MAX on Linux
constexpr char kTemporaryTag[] = ".quorvel-copy-";
constexpr char kNameDigits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kRandomLength = 6;
constexpr int kMaxAttempts = 10000;
// What of the final name a temporary file's name holds.
constexpr std::size_t kStemRoom = kMaxNameLength - 1 - (sizeof kTemporaryTag - 1) - kRandomLength;

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The copy while it is written: a hidden file beside its final name, removed
// again unless it got that name.
class Temporary {
public:
    explicit Temporary(const std::string& finalName) : failName_(finalName)
    {
        FileSystem& fs = CurrentFileSystem();
        static std::mt19937_64 random{std::random_device{}()};
        const std::string folder = FolderOf(finalName);
        const std::string prefix = "." + NameOf(finalName).substr(0, kStemRoom) + kTemporaryTag;
        for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
            std::string suffix(kRandomLength, '0');
            for (char& c : suffix)
                c = kNameDigits[random() % (sizeof kNameDigits - 1)];
            path_ = (folder == "/" ? "/" : folder + "/") + prefix + suffix;
            // Private until it is complete; its bits come last. Held while
            // it is written, so that no clean-up takes it.
            fd_ = fs.Open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd_ >= 0 && fs.Flock(fd_, LOCK_SH | LOCK_NB) == 0)
                return;
            if (fd_ >= 0) {
                const int error = errno;
                fs.Close(fd_);
                fd_ = -1;
                fs.Unlink(path_.c_str());
                path_.clear();
                throw MakeFCreateError(failName_, error);
            }
            if (errno != EEXIST)
                break;
        }
        const int error = errno;
        path_.clear();
        throw MakeFCreateError(failName_, error);
    }
    ~Temporary()
    {
        FileSystem& fs = CurrentFileSystem();
        if (fd_ >= 0)
            fs.Close(fd_);
        if (!path_.empty())
            fs.Unlink(path_.c_str());
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    int Fd() const { return fd_; }
    const std::string& Path() const { return path_; }
    [[noreturn]] void Fail(int error) const { throw MakeFCreateError(failName_, error); }
    // The file has its final name now: nothing to remove.
    void Named() { path_.clear(); }

private:
    std::string failName_;
    std::string path_;
    int fd_ = -1;
};

// Gives the temporary file its final name unless an entry has that name
// already: 0, or the errno (EEXIST for a taken name). Where the file system
// has no such rename, a second link does the same, and the temporary name
// then goes.
int NameWithoutReplacing(const std::string& from, const std::string& to)
{
    FileSystem& fs = CurrentFileSystem();
    if (fs.Renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    if (fs.Link(from.c_str(), to.c_str()) != 0)
        return errno;
    fs.Unlink(from.c_str());
    return 0;
}

} // namespace

TFileCopySource::TFileCopySource(const std::string& path) : TFileStream(path, TFileMode::OpenReadShareDenyWrite) {}

std::string TFileCopySource::CopyToNewName(const std::function<std::string(int)>& nameFor, mode_t bits,
                                           const CopyProgress& progress)
{
    FileSystem& fs = CurrentFileSystem();
    const std::optional<struct stat> status = Status();
    if (!status)
        throw EReadError(SReadError);
    const off_t size = status->st_size;
    Temporary copy(nameFor(1));

    // Only the parts that hold data are read; the holes between them stay
    // holes in the copy, and the last one comes from the cut to length.
    std::vector<char> block(kBlockSize);
    off_t end = size;
    for (off_t at = 0; at < end;) {
        off_t data = fs.Seek(fd_, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break; // a hole up to the end
        if (data < 0)
            data = at; // no way to tell holes: read it all
        off_t hole = fs.Seek(fd_, data, SEEK_HOLE);
        if (hole < 0)
            hole = end;
        hole = std::min(hole, end);
        if (fs.Seek(fd_, data, SEEK_SET) != data)
            throw EReadError(SReadError);
        if (fs.Seek(copy.Fd(), data, SEEK_SET) != data)
            copy.Fail(errno);
        for (at = data; at < hole;) {
            const auto want = static_cast<std::size_t>(std::min<off_t>(hole - at, static_cast<off_t>(kBlockSize)));
            const ssize_t n = fs.Read(fd_, block.data(), want);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw EReadError(SReadError);
            if (n == 0) {
                end = at; // cut short meanwhile: the copy ends where the file did
                break;
            }
            if (!WriteAll(copy.Fd(), block.data(), static_cast<std::size_t>(n)))
                copy.Fail(errno);
            at += n;
            // A block counts as the records it could hold, so that each one
            // looks at the clock: the busy pointer comes within a moment.
            TLongWork::Tick(static_cast<int>(kBlockSize / 512));
            if (progress && !progress(at, size))
                throw EAbort("Operation aborted"); // the temporary file goes with `copy`
        }
    }
    if (fs.Ftruncate(copy.Fd(), end) != 0 || fs.Fchmod(copy.Fd(), bits) != 0 || fs.Fsync(copy.Fd()) != 0)
        copy.Fail(errno);

    for (int n = 1; n <= kMaxAttempts; ++n) {
        std::string name = nameFor(n);
        const int error = NameWithoutReplacing(copy.Path(), name);
        if (error == EEXIST)
            continue;
        if (error != 0)
            copy.Fail(error);
        copy.Named();
        // The new name made durable; a folder that cannot be read is not
        // flushed, and the copy is there all the same.
        const int dir = fs.Open(FolderOf(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (dir >= 0) {
            fs.Fsync(dir);
            fs.Close(dir);
        }
        return name;
    }
    copy.Fail(EEXIST);
}

bool TFileCopySource::IsWholeCopyAt(const std::string& path)
{
    FileSystem& fs = CurrentFileSystem();
    const std::optional<struct stat> mine = Status();
    const HeldDescriptor other(fs.Open(path.c_str(), O_RDONLY | O_NOFOLLOW | kNamedFileFlags, 0));
    struct stat st;
    if (!mine || other.Get() < 0 || fs.Fstat(other.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid() || st.st_nlink != 1 || st.st_size != mine->st_size ||
        fs.Seek(fd_, 0, SEEK_SET) != 0)
        return false;
    std::vector<char> a(kBlockSize), b(kBlockSize);
    for (off_t at = 0; at < st.st_size;) {
        const auto want = static_cast<std::size_t>(std::min<off_t>(st.st_size - at, static_cast<off_t>(kBlockSize)));
        const auto readAll = [&](int fd, char* into) {
            std::size_t done = 0;
            while (done < want) {
                const ssize_t n = fs.Read(fd, into + done, want - done);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return false;
                done += static_cast<std::size_t>(n);
            }
            return true;
        };
        if (!readAll(fd_, a.data()) || !readAll(other.Get(), b.data()) || std::memcmp(a.data(), b.data(), want) != 0)
            return false;
        at += static_cast<off_t>(want);
    }
    return true;
}

std::string CopyTemporaryStem(const std::string& finalName) { return finalName.substr(0, kStemRoom); }

std::optional<std::string> CopyTemporaryFor(const std::string& name)
{
    const std::size_t tag = sizeof kTemporaryTag - 1;
    if (name.size() < 2 + tag + kRandomLength || name[0] != '.' ||
        name.compare(name.size() - kRandomLength - tag, tag, kTemporaryTag) != 0 ||
        name.find_first_not_of(kNameDigits, name.size() - kRandomLength) != std::string::npos)
        return std::nullopt;
    return name.substr(1, name.size() - 1 - tag - kRandomLength);
}

void RemoveCopyLeftovers(const std::string& folder, const std::function<bool(const std::string&)>& ours)
{
    FileSystem& fs = CurrentFileSystem();
    std::vector<std::string> found;
    const int dir = fs.Open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dir < 0)
        return;
    DIR* listing = fs.Fdopendir(dir);
    if (!listing) {
        fs.Close(dir);
        return;
    }
    while (const dirent* entry = fs.Readdir(listing))
        if (const std::optional<std::string> stem = CopyTemporaryFor(entry->d_name); stem && ours(*stem))
            found.push_back(Join(folder, entry->d_name));
    fs.Closedir(listing);
    for (const std::string& path : found) {
        const HeldDescriptor fd(fs.Open(path.c_str(), O_RDONLY | O_NOFOLLOW | kNamedFileFlags, 0));
        struct stat st;
        if (fd.Get() < 0 || fs.Fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
            st.st_nlink != 1 || fs.Flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        if (StillNamed(path, st))
            fs.Unlink(path.c_str());
    }
}
