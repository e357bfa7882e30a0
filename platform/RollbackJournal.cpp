#include "platform/RollbackJournal.h"

#include "platform/DataFolder.h"
#include "platform/Exceptions.h"
#include "platform/FileAccess.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/file.h>
#include <unistd.h>
#include <zlib.h>

namespace {

constexpr char kMagic[8] = {'Q', 'V', 'J', 'R', 'N', 'L', '0', '1'};
constexpr char kBesideTag[] = ".quorvel-journal";
constexpr char kOldBytesTag[] = ".quorvel-old-";
constexpr char kNameDigits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kRandomLength = 6;
// What one read or write of a copy moves at most.
constexpr std::size_t kBlockSize = std::size_t{1} << 20;

void PutLE(unsigned char* at, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint64_t GetLE(const unsigned char* at, int bytes)
{
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}

std::uint32_t Crc(std::uint32_t crc, const void* data, std::size_t n)
{
    return static_cast<std::uint32_t>(::crc32(crc, static_cast<const Bytef*>(data), static_cast<uInt>(n)));
}

// The path as the journal names it: no doubled separators, so that the same
// file is named the same however its path was formed.
std::string Normalized(const std::string& path)
{
    std::string out;
    for (char c : path)
        if (c != '/' || out.empty() || out.back() != '/')
            out += c;
    return out;
}

// Up to count bytes (fewer only at the end of the file); -1 on failure.
ssize_t ReadUpTo(int fd, void* data, std::size_t count)
{
    FileSystem& fs = CurrentFileSystem();
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = fs.Read(fd, static_cast<char*>(data) + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Copies from `from` (from its start) over the start of `to`: `length` bytes,
// or all of `from` when length is negative. Gives the bytes copied and their
// CRC-32, or -1 with errno set. A `from` that ends before `length` is an
// error (EIO).
std::int64_t CopyFromStart(int from, int to, std::int64_t length, std::uint32_t& crc)
{
    FileSystem& fs = CurrentFileSystem();
    if (fs.Seek(from, 0, SEEK_SET) != 0 || fs.Seek(to, 0, SEEK_SET) != 0)
        return -1;
    std::vector<char> block(kBlockSize);
    crc = Crc(0, nullptr, 0);
    std::int64_t copied = 0;
    while (length < 0 || copied < length) {
        const std::size_t want =
            length < 0 ? kBlockSize : static_cast<std::size_t>(std::min<std::int64_t>(length - copied, kBlockSize));
        const ssize_t n = ReadUpTo(from, block.data(), want);
        if (n < 0)
            return -1;
        if (n == 0) {
            if (length < 0)
                break;
            errno = EIO;
            return -1;
        }
        if (!WriteAll(to, block.data(), static_cast<std::size_t>(n)))
            return -1;
        crc = Crc(crc, block.data(), static_cast<std::size_t>(n));
        copied += n;
    }
    return copied;
}

std::string FolderOf(const std::string& path) { return Split(path).folder; }

// The journal's name in the user's data folder, there or not.
std::string DataFolderName(const std::string& target)
{
    const std::string named = Normalized(target);
    char hash[16];
    std::snprintf(hash, sizeof hash, "%08x", static_cast<unsigned>(Crc(Crc(0, nullptr, 0), named.data(), named.size())));
    return KeptNameFor(named, std::string(".journal-") + hash, 0);
}

// The user's data folder for journals, checked, without making it: -1 where
// there is none that may be used.
int OpenDataFolderIfThere()
{
    try {
        return OpenKeptCopiesFolder(false);
    } catch (const EOSError&) {
        errno = ENOENT;
        return -1;
    }
}

// The places where a journal of target may lie now: beside it, and in the
// user's data folder where something lies at its name there and that folder
// may be used (the folder is looked at only then: a save must not pay for a
// walk down it each time).
std::vector<std::string> PlacesThere(const std::string& target)
{
    std::vector<std::string> places = {JournalBeside(target)};
    const std::string elsewhere = JournalInDataFolder(target);
    struct stat st;
    if (!elsewhere.empty() && CurrentFileSystem().Lstat(elsewhere.c_str(), &st) == 0) {
        const HeldDescriptor data(OpenDataFolderIfThere());
        if (data.Get() >= 0)
            places.push_back(elsewhere);
    }
    return places;
}

// A journal at place tells whose it is: beside the file its place says so;
// in the data folder, which many files share, the path it names.
bool Belongs(const TJournalFile& journal, const std::string& target)
{
    return journal.path == JournalBeside(target) || journal.of == Normalized(target);
}

// Takes the name of the journal at path away durably, or where that cannot
// be, cuts it to nothing so that it is not whole any more. True when done.
bool Drop(const std::string& path, int fd) noexcept
{
    FileSystem& fs = CurrentFileSystem();
    if (fs.Unlink(path.c_str()) == 0)
        return FlushFolder(FolderOf(path));
    if (fd < 0)
        return false;
    return fs.Ftruncate(fd, 0) == 0 && fs.Fsync(fd) == 0;
}

// Removes what lies at place unless it is a whole journal (of any file): one
// that is not whole was cut before its file was touched. Only under the
// file's exclusive lock, so that no running save's journal is taken.
void DropIfCut(const std::string& place)
{
    struct stat st;
    if (CurrentFileSystem().Lstat(place.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !ReadWholeJournal(place))
        Drop(place, -1);
}

[[noreturn]] void RaiseCannotUndo(const std::string& shownPath, const std::string& journal, int error)
{
    throw EWriteError("Cannot undo the save of \"" + shownPath + "\" that was cut short: its old list is in \"" +
                      journal + "\". " + SystemErrorText(error));
}

} // namespace

std::string JournalBeside(const std::string& target)
{
    const SplitPath parts = Split(target);
    return Join(parts.folder, HiddenName(parts.name, kBesideTag, 0));
}

std::string JournalInDataFolder(const std::string& target)
{
    try {
        return KeptCopiesFolder() + "/" + DataFolderName(target);
    } catch (const EOSError&) {
        return {};
    }
}

std::optional<TJournalFile> ReadWholeJournal(const std::string& path)
{
    FileSystem& fs = CurrentFileSystem();
    const HeldDescriptor fd(fs.Open(path.c_str(), O_RDONLY | O_NOFOLLOW | kNamedFileFlags, 0));
    struct stat st;
    if (fd.Get() < 0 || fs.Fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size < static_cast<off_t>(kJournalTrailerSize))
        return std::nullopt;
    unsigned char trailer[kJournalTrailerSize];
    const off_t trailerAt = st.st_size - static_cast<off_t>(kJournalTrailerSize);
    if (fs.Seek(fd.Get(), trailerAt, SEEK_SET) != trailerAt ||
        ReadUpTo(fd.Get(), trailer, sizeof trailer) != static_cast<ssize_t>(sizeof trailer) ||
        std::memcmp(trailer, kMagic, sizeof kMagic) != 0)
        return std::nullopt;
    const std::uint64_t length = GetLE(trailer + 8, 8);
    const std::uint64_t pathLength = GetLE(trailer + 24, 4);
    if (length > static_cast<std::uint64_t>(trailerAt) || pathLength != static_cast<std::uint64_t>(trailerAt) - length)
        return std::nullopt;
    std::string of(pathLength, '\0');
    if (fs.Seek(fd.Get(), static_cast<off_t>(length), SEEK_SET) != static_cast<off_t>(length) ||
        ReadUpTo(fd.Get(), of.data(), of.size()) != static_cast<ssize_t>(of.size()))
        return std::nullopt;
    const std::uint32_t trailerSum = Crc(Crc(Crc(0, nullptr, 0), of.data(), of.size()), trailer, 32);
    if (trailerSum != GetLE(trailer + 32, 4))
        return std::nullopt;
    // The old bytes themselves: a journal whose bytes were not all flushed,
    // or have rotted since, is no journal to go back to.
    if (fs.Seek(fd.Get(), 0, SEEK_SET) != 0)
        return std::nullopt;
    std::vector<char> block(kBlockSize);
    std::uint32_t sum = Crc(0, nullptr, 0);
    for (std::uint64_t at = 0; at < length;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length - at, kBlockSize));
        if (ReadUpTo(fd.Get(), block.data(), want) != static_cast<ssize_t>(want))
            return std::nullopt;
        sum = Crc(sum, block.data(), want);
        at += want;
    }
    if (sum != GetLE(trailer + 28, 4))
        return std::nullopt;
    return TJournalFile{path, static_cast<std::int64_t>(length), static_cast<ino_t>(GetLE(trailer + 16, 8)), sum,
                        std::move(of)};
}

std::optional<TJournalFile> FindWholeJournal(const std::string& target)
{
    for (const std::string& place : PlacesThere(target)) {
        struct stat st;
        if (CurrentFileSystem().Lstat(place.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (std::optional<TJournalFile> whole = ReadWholeJournal(place); whole && Belongs(*whole, target))
            return whole;
    }
    return std::nullopt;
}

std::vector<std::string> EarlierOldCopies(const std::string& target)
{
    FileSystem& fs = CurrentFileSystem();
    const SplitPath parts = Split(target);
    const std::string prefix = HiddenName(parts.name, kOldBytesTag, kRandomLength);
    std::vector<std::pair<struct timespec, std::string>> found;
    const int dir = fs.Open(parts.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dir < 0)
        return {};
    DIR* listing = fs.Fdopendir(dir);
    if (!listing) {
        fs.Close(dir);
        return {};
    }
    while (const dirent* entry = fs.Readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.size() != prefix.size() + kRandomLength || name.compare(0, prefix.size(), prefix) != 0 ||
            name.find_first_not_of(kNameDigits, prefix.size()) != std::string::npos)
            continue;
        struct stat st;
        const std::string path = Join(parts.folder, name);
        if (fs.Lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            found.emplace_back(st.st_mtim, path);
    }
    fs.Closedir(listing);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first.tv_sec != b.first.tv_sec ? a.first.tv_sec > b.first.tv_sec : a.first.tv_nsec > b.first.tv_nsec;
    });
    std::vector<std::string> paths;
    for (auto& [when, path] : found)
        paths.push_back(std::move(path));
    return paths;
}

bool PutJournalBack(const std::string& target, const std::optional<TJournalFile>& journal,
                    const std::string& shownPath)
{
    FileSystem& fs = CurrentFileSystem();
    const std::vector<std::string> places = PlacesThere(target);
    if (!journal && std::none_of(places.begin(), places.end(), [&](const std::string& place) {
            struct stat st;
            return fs.Lstat(place.c_str(), &st) == 0;
        }))
        return false;
    // The lock needs no right to write: a list that may only be read still
    // gets its cut journals removed where the folder allows it.
    struct stat locked;
    const HeldDescriptor lock(OpenLocked(target, O_RDONLY | O_NOFOLLOW, 0, LOCK_EX, nullptr, &locked));
    if (lock.Get() < 0) {
        if (errno == EWOULDBLOCK || errno == ENOENT)
            return false;
        if (!journal)
            return false;
        RaiseCannotUndo(shownPath, journal->path, errno);
    }
    for (const std::string& place : places)
        DropIfCut(place);
    if (!journal)
        return false;

    // Still there, and still what was found: another start may have put it
    // back meanwhile.
    const bool earlierForm = !journal->checksum;
    if (!earlierForm) {
        const std::optional<TJournalFile> now = ReadWholeJournal(journal->path);
        if (!now || now->length != journal->length || now->checksum != journal->checksum)
            return false;
    }
    const HeldDescriptor from(fs.Open(journal->path.c_str(), O_RDONLY | O_NOFOLLOW | kNamedFileFlags, 0));
    struct stat st;
    if (from.Get() < 0 || fs.Fstat(from.Get(), &st) != 0)
        RaiseCannotUndo(shownPath, journal->path, errno);
    if (!S_ISREG(st.st_mode) || (earlierForm && st.st_size != journal->length))
        return false;
    // The lock is held on the descriptor above; this one only writes, and
    // must reach the very file that is locked.
    const HeldDescriptor to(fs.Open(target.c_str(), O_RDWR | O_NOFOLLOW | kNamedFileFlags, 0));
    struct stat opened;
    if (to.Get() < 0 || fs.Fstat(to.Get(), &opened) != 0)
        RaiseCannotUndo(shownPath, journal->path, errno);
    if (opened.st_dev != locked.st_dev || opened.st_ino != locked.st_ino)
        RaiseCannotUndo(shownPath, journal->path, EAGAIN);
    std::uint32_t sum = 0;
    if (CopyFromStart(from.Get(), to.Get(), journal->length, sum) != journal->length)
        RaiseCannotUndo(shownPath, journal->path, errno);
    if (journal->checksum && sum != *journal->checksum)
        RaiseCannotUndo(shownPath, journal->path, EIO);
    if (fs.Ftruncate(to.Get(), static_cast<off_t>(journal->length)) != 0 || fs.Fsync(to.Get()) != 0)
        RaiseCannotUndo(shownPath, journal->path, errno);
    if (!Drop(journal->path, -1)) {
        // The old bytes are back: the journal must not put them back once
        // more over a later save, so where its name stays, it is cut.
        const HeldDescriptor rest(fs.Open(journal->path.c_str(), O_RDWR | O_NOFOLLOW | kNamedFileFlags, 0));
        if (rest.Get() < 0 || fs.Ftruncate(rest.Get(), 0) != 0 || fs.Fsync(rest.Get()) != 0)
            RaiseCannotUndo(shownPath, journal->path, errno);
    }
    return true;
}

// ---------------------------------------------------------------------------

TRollbackJournal::~TRollbackJournal() { Close(); }

void TRollbackJournal::Close() noexcept
{
    if (fd_ >= 0)
        CloseKeepingErrno(fd_);
    if (folderFd_ >= 0)
        CloseKeepingErrno(folderFd_);
    fd_ = folderFd_ = -1;
}

void TRollbackJournal::Adopt(const TJournalFile& whole, int folderFd)
{
    fd_ = CurrentFileSystem().Open(whole.path.c_str(), O_RDWR | O_NOFOLLOW | kNamedFileFlags, 0);
    if (fd_ < 0) {
        const int error = errno;
        CloseKeepingErrno(folderFd);
        throw MakeFCreateError(whole.path, error);
    }
    folderFd_ = folderFd;
    path_ = whole.path;
    length_ = whole.length;
    checksum_ = *whole.checksum;
}

bool TRollbackJournal::MakeAt(const std::string& place, const std::string& target, int folderFd, int fd,
                              const struct stat& st, bool besideFile)
{
    FileSystem& fs = CurrentFileSystem();
    const int journal = fs.Open(place.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (journal < 0)
        return false;
    const auto fail = [&] {
        const int error = errno;
        fs.Unlink(place.c_str());
        fs.Close(journal);
        errno = error;
        return false;
    };
    // Beside the file, whoever may read the list may read its journal too.
    if (besideFile) {
        struct stat made;
        if (fs.Fstat(journal, &made) == 0 && made.st_gid != st.st_gid)
            fs.Fchown(journal, static_cast<uid_t>(-1), st.st_gid); // only where this user is in that group
        if (fs.Fchmod(journal, st.st_mode & 0777) != 0)
            return fail();
    }
    std::uint32_t sum = 0;
    const std::int64_t length = CopyFromStart(fd, journal, -1, sum);
    if (length < 0)
        return fail();
    // The old bytes are on disk before the trailer that calls them whole.
    if (fs.Fsync(journal) != 0)
        return fail();
    const std::string of = Normalized(target);
    unsigned char trailer[kJournalTrailerSize] = {};
    std::memcpy(trailer, kMagic, sizeof kMagic);
    PutLE(trailer + 8, static_cast<std::uint64_t>(length), 8);
    PutLE(trailer + 16, static_cast<std::uint64_t>(st.st_ino), 8);
    PutLE(trailer + 24, of.size(), 4);
    PutLE(trailer + 28, sum, 4);
    PutLE(trailer + 32, Crc(Crc(Crc(0, nullptr, 0), of.data(), of.size()), trailer, 32), 4);
    if (!WriteAll(journal, of.data(), of.size()) || !WriteAll(journal, trailer, sizeof trailer) ||
        fs.Fsync(journal) != 0 || fs.Fsync(folderFd) != 0)
        return fail();
    fd_ = journal;
    folderFd_ = folderFd;
    path_ = place;
    length_ = length;
    checksum_ = sum;
    return true;
}

void TRollbackJournal::Begin(const std::string& target, const std::string& shownPath, int fd, const struct stat& st)
{
    FileSystem& fs = CurrentFileSystem();
    Close();
    // The copy reads the file from its start; whatever comes of it, the file
    // is left positioned as it was.
    struct Position {
        int fd;
        off_t at;
        ~Position() { CurrentFileSystem().Seek(fd, at, SEEK_SET); }
    } const position{fd, fs.Seek(fd, 0, SEEK_CUR)};
    // What lies at either place. The file is locked, so no save of it runs:
    // a journal that is not whole was cut before the file changed, and goes.
    // A whole one of this file holds the bytes to go back to; one of another
    // file (that file was replaced) is not ours to drop.
    const std::string beside = JournalBeside(target);
    const std::string elsewhere = JournalInDataFolder(target);
    for (const std::string& place : PlacesThere(target)) {
        struct stat at;
        if (fs.Lstat(place.c_str(), &at) != 0 || !S_ISREG(at.st_mode))
            continue;
        const std::optional<TJournalFile> whole = ReadWholeJournal(place);
        if (!whole) {
            Drop(place, -1);
            continue;
        }
        if (!Belongs(*whole, target))
            continue; // another file's, in the shared data folder: this place is taken
        if (whole->inode != st.st_ino)
            throw MakeFCreateError(place, EEXIST);
        const int folder = fs.Open(FolderOf(place).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (folder < 0)
            throw MakeFCreateError(place, errno);
        Adopt(*whole, folder);
        return;
    }

    // Beside the file; a folder that cannot be opened cannot be flushed, and
    // a journal whose name may not outlive a crash is none.
    std::string refusedBeside;
    {
        HeldDescriptor folder(fs.Open(FolderOf(beside).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
        if (folder.Get() >= 0 && MakeAt(beside, target, folder.Get(), fd, st, true)) {
            folder.Release();
            return;
        }
        refusedBeside = MakeFCreateError(beside, errno).Message();
    }
    std::string refusedElsewhere;
    try {
        HeldDescriptor folder(OpenKeptCopiesFolder(true));
        if (folder.Get() >= 0 && MakeAt(elsewhere, target, folder.Get(), fd, st, false)) {
            folder.Release();
            return;
        }
        refusedElsewhere = MakeFCreateError(elsewhere, errno).Message();
    } catch (const EOSError& unknown) {
        refusedElsewhere = unknown.Message();
    }
    throw EFCreateError("Cannot keep the old bytes of \"" + shownPath + "\" before writing over them. " +
                        refusedBeside + ". " + refusedElsewhere);
}

bool TRollbackJournal::PutBack(int fd) noexcept
{
    if (fd_ < 0)
        return false;
    FileSystem& fs = CurrentFileSystem();
    std::uint32_t sum = 0;
    return CopyFromStart(fd_, fd, length_, sum) == length_ && sum == checksum_ &&
           fs.Ftruncate(fd, static_cast<off_t>(length_)) == 0 && fs.Fsync(fd) == 0;
}

bool TRollbackJournal::Remove() noexcept
{
    if (fd_ < 0)
        return true;
    FileSystem& fs = CurrentFileSystem();
    bool done = false;
    if (fs.Unlink(path_.c_str()) == 0)
        done = fs.Fsync(folderFd_) == 0;
    else
        done = fs.Ftruncate(fd_, 0) == 0 && fs.Fsync(fd_) == 0;
    Close();
    return done;
}
