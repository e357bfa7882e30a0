/*
 * Passes file operations to the C library and answers questions about paths on top of them. The
 * path helpers reach the system through CurrentFileSystem(), so a ScopedFileSystem that puts
 * another object in g_current changes what they see; StartReadingAhead alone calls the system
 * directly. ResolveLinks walks a chain of links one hop at a time, and before each hop MayFollow
 * and StickyFolderTrusts decide whether the link's owner may lead us on.
 */
#include "platform/FileSystem.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

// These forwards add no retries and no error handling: short counts, EINTR and errno reach the
// caller as the system left them.
int FileSystem::Open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int FileSystem::Openat(int dirFd, const char* path, int flags, mode_t mode) { return ::openat(dirFd, path, flags, mode); }
int FileSystem::Mkdirat(int dirFd, const char* path, mode_t mode) { return ::mkdirat(dirFd, path, mode); }
ssize_t FileSystem::Read(int fd, void* buffer, size_t count) { return ::read(fd, buffer, count); }
ssize_t FileSystem::Write(int fd, const void* buffer, size_t count) { return ::write(fd, buffer, count); }
off_t FileSystem::Seek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
int FileSystem::Fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int FileSystem::Stat(const char* path, struct stat* st) { return ::stat(path, st); }
int FileSystem::Lstat(const char* path, struct stat* st) { return ::lstat(path, st); }
int FileSystem::Fstatat(int dirFd, const char* path, struct stat* st, int flags)
{
    return ::fstatat(dirFd, path, st, flags);
}
ssize_t FileSystem::Readlink(const char* path, char* buffer, size_t size) { return ::readlink(path, buffer, size); }
int FileSystem::Flock(int fd, int operation) { return ::flock(fd, operation); }
int FileSystem::Ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int FileSystem::Fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int FileSystem::Fchown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }
ssize_t FileSystem::CopyFileRange(int in, off_t* inOffset, int out, off_t* outOffset, size_t count)
{
    return ::copy_file_range(in, inOffset, out, outOffset, count, 0);
}
int FileSystem::Fsync(int fd) { return ::fsync(fd); }
int FileSystem::Fallocate(int fd, int mode, off_t offset, off_t length)
{
    return ::fallocate(fd, mode, offset, length);
}
int FileSystem::Close(int fd) { return ::close(fd); }
int FileSystem::Rename(const char* from, const char* to) { return ::rename(from, to); }
int FileSystem::Renameat2(int fromDirFd, const char* from, int toDirFd, const char* to, unsigned flags)
{
    return ::renameat2(fromDirFd, from, toDirFd, to, flags);
}
int FileSystem::Link(const char* from, const char* to) { return ::link(from, to); }
int FileSystem::Unlink(const char* path) { return ::unlink(path); }
int FileSystem::Faccessat(int dirFd, const char* path, int mode, int flags) { return ::faccessat(dirFd, path, mode, flags); }
// A plain dup() would clear close-on-exec and let the copy leak into started programs. The copy
// shares its file offset and flock lock with the original.
int FileSystem::Dup(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }
// On success the DIR owns fd, and Closedir closes it; a separate Close would hit a descriptor
// number that may already be reused.
DIR* FileSystem::Fdopendir(int fd) { return ::fdopendir(fd); }
struct dirent* FileSystem::Readdir(DIR* dir) { return ::readdir(dir); }
int FileSystem::Closedir(DIR* dir) { return ::closedir(dir); }

namespace {

FileSystem& RealFileSystem()
{
    static FileSystem real;
    return real;
}

// Not owned; null selects the real file system. The object given to ScopedFileSystem must live as
// long as it is installed here.
FileSystem* g_current = nullptr;

// Linux gives up after 40 links in one lookup; so do we.
constexpr int kMaxLinkHops = 40;

} // namespace

FileSystem& CurrentFileSystem()
{
    return g_current ? *g_current : RealFileSystem();
}

ScopedFileSystem::ScopedFileSystem(FileSystem& fs) : ScopedValue(g_current, &fs) {}

FileIdentity IdentityOf(const struct stat& st)
{
    // Device and inode tell which file it is; size and modification time also tell apart two
    // states of one file written in place.
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

std::optional<FileIdentity> RegularFileIdentity(const std::string& path)
{
    struct stat st;
    // Stat follows links, so a link to a regular file counts, while a dangling link or a failing
    // lookup gives nothing.
    if (CurrentFileSystem().Stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return IdentityOf(st);
}

bool FileExists(const std::string& path)
{
    // False does not mean that the name is free: a folder, a FIFO or a dangling link gives false
    // too.
    return RegularFileIdentity(path).has_value();
}

void StartReadingAhead(const std::string& path)
{
    // Checked before the open, so that no device is ever opened; and the
    // open does not wait for a writer should a FIFO take the file's place.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    // Checked again on the descriptor, since the name may have changed hands after the first
    // check. Length 0 means up to the end of the file.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
    ::close(fd);
}

namespace {

// The link's text, or nothing when it cannot be read. Some links (in /proc)
// report a size of 0, so the buffer grows until the text fits.
bool ReadLinkText(const char* path, std::size_t sizeHint, std::string& text)
{
    // readlink cuts long text without an error, so only a result shorter than the buffer is known
    // to be whole. A size of 11 gets 12 bytes and passes at once; a size of 0 with 300 bytes of
    // text fills 256, then fits in 512.
    std::vector<char> buffer(sizeHint > 0 ? sizeHint + 1 : 256);
    for (;;) {
        const ssize_t n = CurrentFileSystem().Readlink(path, buffer.data(), buffer.size());
        if (n < 0)
            return false;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            text.assign(buffer.data(), static_cast<std::size_t>(n));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace

bool StickyFolderTrusts(const struct stat& folder, uid_t owner)
{
    const mode_t shared = S_ISVTX | S_IWOTH;
    // Both bits must be set for the owner to matter: in a folder of mode 1777 a third user's file
    // is refused, in one of mode 0755 it is accepted.
    return (folder.st_mode & shared) != shared || owner == ::geteuid() || owner == folder.st_uid;
}

namespace {

// The rule of fs.protected_symlinks for a link in folder.
bool MayFollow(const std::string& folder, const struct stat& link)
{
    struct stat st;
    // A folder that cannot be examined counts as one whose links are not followed.
    if (CurrentFileSystem().Stat(folder.c_str(), &st) != 0)
        return false;
    return StickyFolderTrusts(st, link.st_uid);
}

} // namespace

// Nothing is returned only for a link that may not be followed. Only the last name of the path is
// resolved here; links among its folders are left to the kernel.
std::optional<std::string> ResolveLinks(const std::string& path)
{
    std::string current = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st;
        if (CurrentFileSystem().Lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current; // a missing name is where the data would land
        const std::size_t slash = current.rfind('/');
        // "link" gives ".", "/link" gives "/", and "/a/link" gives "/a".
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : current.substr(0, slash);
        if (!MayFollow(folder, st))
            return std::nullopt;
        std::string target;
        // An unreadable link is handed back as it stands, so the caller meets it as a link.
        if (!ReadLinkText(current.c_str(), static_cast<std::size_t>(st.st_size), target) || target.empty())
            return current;
        // The joined path is not tidied: "a/b/link" pointing to "../c" becomes "a/b/../c", which
        // the next hop looks up as it is.
        if (target.front() == '/') {
            current = target;
        } else {
            // A relative link is read from the folder that holds it.
            if (slash == std::string::npos)
                current = target;
            else
                current = current.substr(0, slash + 1) + target;
        }
    }
    return current; // still a link: the caller sees it and reports the loop
}
