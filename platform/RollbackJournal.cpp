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
// passed its checks (the folder is looked at only then: a save must not pay
// for a walk down it each time). What lies in the data folder is opened
// through the descriptor of the folder that was checked, never by its path.
struct Places {
    std::string beside;
    std::string elsewhere; // empty where it is not to be looked at
    HeldDescriptor data;   // the checked data folder, while elsewhere is set
};

Places PlacesThere(const std::string& target)
{
    Places places{JournalBeside(target), {}, {}};
    const std::string elsewhere = JournalInDataFolder(target);
    struct stat st;
    if (!elsewhere.empty() && CurrentFileSystem().Lstat(elsewhere.c_str(), &st) == 0) {
        places.data = HeldDescriptor(OpenDataFolderIfThere());
        if (places.data.Get() >= 0)
            places.elsewhere = elsewhere;
    }
    return places;
}

// Opens what lies at place (beside the file, or in the checked data folder
// held as dataFd) for reading, following no link and never waiting; -1 with
// errno where nothing can be opened there.
int OpenPlace(const std::string& place, int dataFd)
{
    FileSystem& fs = CurrentFileSystem();
    const int flags = O_RDONLY | O_NOFOLLOW | kNamedFileFlags;
    if (dataFd >= 0)
        return fs.Openat(dataFd, Split(place).name.c_str(), flags, 0);
    return fs.Open(place.c_str(), flags, 0);
}

// Whether a journal or an old copy with status `file` can be one that a save
// of the database with status `db` left: a regular file with one link (no
// name of another file), no larger than a journal of the largest list file,
// made by a user who may write the database itself (its owner, a member of
// its group where the group may write it, root, or this user where it may
// write the database), and that no one may write whom the database does not
// let write it. A file that another user put at such a name fails this, and
// is neither put back nor removed.
bool MayStandFor(const struct stat& file, const struct stat& db, bool selfMayWrite)
{
    if (!S_ISREG(file.st_mode) || file.st_nlink != 1 ||
        file.st_size > kMaxJournalLength + static_cast<off_t>(kMaxPathInJournal + kJournalTrailerSize))
        return false;
    const bool groupWrites = (db.st_mode & S_IWGRP) != 0 && file.st_gid == db.st_gid;
    const bool writer = file.st_uid == 0 || file.st_uid == db.st_uid || groupWrites ||
                        (file.st_uid == ::geteuid() && selfMayWrite);
    if (!writer)
        return false;
    if ((file.st_mode & S_IWOTH) && !(db.st_mode & S_IWOTH))
        return false;
    return !(file.st_mode & S_IWGRP) || groupWrites || (db.st_mode & S_IWOTH);
}

// The database's status, and whether this user may write it; false where
// it is not a regular file.
bool DatabaseStatus(const std::string& target, struct stat& db, bool& selfMayWrite)
{
    FileSystem& fs = CurrentFileSystem();
    if (fs.Lstat(target.c_str(), &db) != 0 || !S_ISREG(db.st_mode))
        return false;
    selfMayWrite = fs.Faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0;
    return true;
}

// A whole journal at place tells whose it is by the path it names: this
// file's, links resolved. Beside the file, one that names another path of
// this very file (the same device and inode) is this file's too.
bool Belongs(const TJournalFile& journal, const std::string& target, const struct stat& db,
             const struct stat& journalStatus, bool beside)
{
    return journal.of == Normalized(target) ||
           (beside && journal.inode == db.st_ino && journalStatus.st_dev == db.st_dev);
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

// What lies at one place, opened once and judged on that descriptor.
struct AtPlace {
    enum Kind { Nothing, Foreign, Cut, Whole } kind = Nothing;
    HeldDescriptor fd;
    struct stat st = {};
    std::optional<TJournalFile> whole; // Whole: what it says
};

AtPlace LookAt(const std::string& place, int dataFd, const struct stat& db, bool selfMayWrite)
{
    FileSystem& fs = CurrentFileSystem();
    AtPlace at;
    // A look first, so that no device or FIFO is ever opened.
    struct stat named;
    if (fs.Lstat(place.c_str(), &named) != 0 && errno == ENOENT)
        return at;
    at.kind = AtPlace::Foreign;
    if (!S_ISREG(named.st_mode))
        return at;
    at.fd = HeldDescriptor(OpenPlace(place, dataFd));
    if (at.fd.Get() < 0 && errno == ENOENT) {
        at.kind = AtPlace::Nothing;
        return at;
    }
    if (at.fd.Get() < 0 || fs.Fstat(at.fd.Get(), &at.st) != 0 || !MayStandFor(at.st, db, selfMayWrite)) {
        at.fd.Reset();
        return at;
    }
    at.whole = ReadWholeJournalAt(at.fd.Get(), at.st, place);
    at.kind = at.whole ? AtPlace::Whole : AtPlace::Cut;
    return at;
}

// Removes what lies at place when it is a journal that a save of this file
// may have left and not whole: it was cut before its file was touched. Only
// under the file's exclusive lock, so that no running save's journal is
// taken; a file of another user's or another kind stays.
void DropIfCut(const std::string& place, int dataFd, const struct stat& db, bool selfMayWrite)
{
    const AtPlace at = LookAt(place, dataFd, db, selfMayWrite);
    if (at.kind == AtPlace::Cut && StillNamed(place, at.st))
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
    if (fd.Get() < 0 || fs.Fstat(fd.Get(), &st) != 0)
        return std::nullopt;
    return ReadWholeJournalAt(fd.Get(), st, path);
}

std::optional<TJournalFile> ReadWholeJournalAt(int descriptor, const struct stat& st, const std::string& path)
{
    FileSystem& fs = CurrentFileSystem();
    if (!S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(kJournalTrailerSize))
        return std::nullopt;
    unsigned char trailer[kJournalTrailerSize];
    const off_t trailerAt = st.st_size - static_cast<off_t>(kJournalTrailerSize);
    if (fs.Seek(descriptor, trailerAt, SEEK_SET) != trailerAt ||
        ReadUpTo(descriptor, trailer, sizeof trailer) != static_cast<ssize_t>(sizeof trailer) ||
        std::memcmp(trailer, kMagic, sizeof kMagic) != 0)
        return std::nullopt;
    const std::uint64_t length = GetLE(trailer + 8, 8);
    const std::uint64_t pathLength = GetLE(trailer + 24, 4);
    if (length > static_cast<std::uint64_t>(trailerAt) || pathLength != static_cast<std::uint64_t>(trailerAt) - length ||
        length > static_cast<std::uint64_t>(kMaxJournalLength) || pathLength > kMaxPathInJournal)
        return std::nullopt;
    std::string of(pathLength, '\0');
    if (fs.Seek(descriptor, static_cast<off_t>(length), SEEK_SET) != static_cast<off_t>(length) ||
        ReadUpTo(descriptor, of.data(), of.size()) != static_cast<ssize_t>(of.size()))
        return std::nullopt;
    const std::uint32_t trailerSum = Crc(Crc(Crc(0, nullptr, 0), of.data(), of.size()), trailer, 32);
    if (trailerSum != GetLE(trailer + 32, 4))
        return std::nullopt;
    // The old bytes themselves: a journal whose bytes were not all flushed,
    // or have rotted since, is no journal to go back to.
    if (fs.Seek(descriptor, 0, SEEK_SET) != 0)
        return std::nullopt;
    std::vector<char> block(kBlockSize);
    std::uint32_t sum = Crc(0, nullptr, 0);
    for (std::uint64_t at = 0; at < length;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length - at, kBlockSize));
        if (ReadUpTo(descriptor, block.data(), want) != static_cast<ssize_t>(want))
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
    struct stat db;
    bool selfMayWrite = false;
    if (!DatabaseStatus(target, db, selfMayWrite))
        return std::nullopt;
    Places places = PlacesThere(target);
    for (const bool beside : {true, false}) {
        const std::string& place = beside ? places.beside : places.elsewhere;
        if (place.empty())
            continue;
        AtPlace at = LookAt(place, beside ? -1 : places.data.Get(), db, selfMayWrite);
        if (at.kind == AtPlace::Whole && Belongs(*at.whole, target, db, at.st, beside))
            return std::move(at.whole);
    }
    return std::nullopt;
}

std::vector<std::string> ForeignJournalFiles(const std::string& target)
{
    std::vector<std::string> foreign;
    struct stat db;
    bool selfMayWrite = false;
    if (!DatabaseStatus(target, db, selfMayWrite))
        return foreign;
    Places places = PlacesThere(target);
    for (const bool beside : {true, false}) {
        const std::string& place = beside ? places.beside : places.elsewhere;
        if (place.empty())
            continue;
        const AtPlace at = LookAt(place, beside ? -1 : places.data.Get(), db, selfMayWrite);
        // In the shared data folder, a whole journal of another file at this
        // name is that file's; beside this file, any other's is foreign.
        if (at.kind == AtPlace::Foreign ||
            (beside && at.kind == AtPlace::Whole && !Belongs(*at.whole, target, db, at.st, true)))
            foreign.push_back(place);
    }
    return foreign;
}

std::vector<std::string> EarlierOldCopies(const std::string& target)
{
    FileSystem& fs = CurrentFileSystem();
    const SplitPath parts = Split(target);
    const std::string prefix = HiddenName(parts.name, kOldBytesTag, kRandomLength);
    struct stat db;
    bool selfMayWrite = false;
    if (!DatabaseStatus(target, db, selfMayWrite))
        return {};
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
        // Another user's file of this name is not looked at at all: its time
        // stamp, which its owner sets, must not choose it. The put-back
        // judges the one it takes again, on its descriptor.
        struct stat st;
        const std::string path = Join(parts.folder, name);
        if (fs.Lstat(path.c_str(), &st) == 0 && MayStandFor(st, db, selfMayWrite))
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
    Places places = PlacesThere(target);
    const auto there = [&](const std::string& place) {
        struct stat st;
        return !place.empty() && fs.Lstat(place.c_str(), &st) == 0;
    };
    if (!journal && !there(places.beside) && !there(places.elsewhere))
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
    const bool selfMayWrite = fs.Faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0;
    DropIfCut(places.beside, -1, locked, selfMayWrite);
    if (!places.elsewhere.empty())
        DropIfCut(places.elsewhere, places.data.Get(), locked, selfMayWrite);
    if (!journal)
        return false;

    // Opened once, and judged on that descriptor: still there, still what
    // was found (another start may have put it back meanwhile), and still a
    // file that a save of this one may have left.
    const bool earlierForm = !journal->checksum;
    const bool inDataFolder = !earlierForm && journal->path == places.elsewhere && !places.elsewhere.empty();
    if (!earlierForm && !inDataFolder && journal->path != places.beside)
        return false;
    const HeldDescriptor from(OpenPlace(journal->path, inDataFolder ? places.data.Get() : -1));
    struct stat st;
    if (from.Get() < 0 && (errno == ENOENT || errno == ELOOP))
        return false;
    if (from.Get() < 0 || fs.Fstat(from.Get(), &st) != 0)
        RaiseCannotUndo(shownPath, journal->path, errno);
    if (!MayStandFor(st, locked, selfMayWrite))
        return false;
    if (earlierForm) {
        if (st.st_size != journal->length || journal->length > kMaxJournalLength)
            return false;
    } else {
        const std::optional<TJournalFile> now = ReadWholeJournalAt(from.Get(), st, journal->path);
        if (!now || now->length != journal->length || now->checksum != journal->checksum ||
            !Belongs(*now, target, locked, st, !inDataFolder))
            return false;
    }
    // The lock is held on the descriptor above; this one only writes, and
    // must reach the very file that is locked.
    const HeldDescriptor to(fs.Open(target.c_str(), O_RDWR | O_NOFOLLOW | kNamedFileFlags, 0));
    struct stat opened;
    if (to.Get() < 0 || fs.Fstat(to.Get(), &opened) != 0)
        RaiseCannotUndo(shownPath, journal->path, errno);
    if (opened.st_dev != locked.st_dev || opened.st_ino != locked.st_ino)
        RaiseCannotUndo(shownPath, journal->path, EAGAIN);
    // The room first: a write that runs out of it part-way would leave the
    // file cut, neither list. Where the file system cannot reserve, the
    // bytes go over the old ones as they are.
    if (fs.Fallocate(to.Get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(journal->length)) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS)
        RaiseCannotUndo(shownPath, journal->path, errno);
    std::uint32_t sum = 0;
    if (CopyFromStart(from.Get(), to.Get(), journal->length, sum) != journal->length)
        RaiseCannotUndo(shownPath, journal->path, errno);
    if (journal->checksum && sum != *journal->checksum)
        RaiseCannotUndo(shownPath, journal->path, EIO);
    if (fs.Ftruncate(to.Get(), static_cast<off_t>(journal->length)) != 0 || fs.Fsync(to.Get()) != 0)
        RaiseCannotUndo(shownPath, journal->path, errno);
    // The old bytes are back: the journal must not put them back once more
    // over a later save, so where its name cannot go, it is cut.
    if (StillNamed(journal->path, st) && !Drop(journal->path, -1)) {
        const HeldDescriptor rest(fs.Open(journal->path.c_str(), O_RDWR | O_NOFOLLOW | kNamedFileFlags, 0));
        struct stat again;
        if (rest.Get() < 0 || fs.Fstat(rest.Get(), &again) != 0 || !SameFile(again, st) ||
            fs.Ftruncate(rest.Get(), 0) != 0 || fs.Fsync(rest.Get()) != 0)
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

void TRollbackJournal::Adopt(const TJournalFile& whole, HeldDescriptor read, int folderFd)
{
    // The journal stays as it is; its descriptor serves to put it back.
    fd_ = read.Release();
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
    // Beside the file, whoever may read the list may read its journal too;
    // where it cannot have the file's group, its own group gets no rights,
    // for that group may not write the list.
    if (besideFile) {
        struct stat made;
        if (fs.Fstat(journal, &made) == 0 && made.st_gid != st.st_gid)
            fs.Fchown(journal, static_cast<uid_t>(-1), st.st_gid); // only where this user is in that group
        const bool sameGroup = fs.Fstat(journal, &made) == 0 && made.st_gid == st.st_gid;
        if (fs.Fchmod(journal, st.st_mode & (sameGroup ? 0777 : 0707)) != 0)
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
    // No start would take a journal that large back.
    if (st.st_size > kMaxJournalLength)
        throw MakeFCreateError(shownPath, EFBIG);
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
    // file (that file was replaced) is not ours to drop. A file that no save
    // of this one can have left is neither taken nor removed: its place is
    // taken, and the journal goes to the other.
    const std::string beside = JournalBeside(target);
    const std::string elsewhere = JournalInDataFolder(target);
    const bool selfMayWrite = fs.Faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0;
    Places places = PlacesThere(target);
    for (const bool besideFile : {true, false}) {
        const std::string& place = besideFile ? places.beside : places.elsewhere;
        if (place.empty())
            continue;
        AtPlace at = LookAt(place, besideFile ? -1 : places.data.Get(), st, selfMayWrite);
        if (at.kind == AtPlace::Cut) {
            if (StillNamed(place, at.st))
                Drop(place, -1);
            continue;
        }
        if (at.kind != AtPlace::Whole || !Belongs(*at.whole, target, st, at.st, besideFile))
            continue; // another file's, or no save's: this place is taken
        if (at.whole->inode != st.st_ino)
            throw MakeFCreateError(place, EEXIST);
        const int folder = fs.Open(FolderOf(place).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (folder < 0)
            throw MakeFCreateError(place, errno);
        Adopt(*at.whole, std::move(at.fd), folder);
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
    struct stat own;
    const bool named = fs.Fstat(fd_, &own) == 0 && StillNamed(path_, own);
    if (named && fs.Unlink(path_.c_str()) == 0) {
        done = fs.Fsync(folderFd_) == 0;
    } else if (fs.Ftruncate(fd_, 0) == 0) {
        done = fs.Fsync(fd_) == 0;
    } else if (named) {
        // A journal taken as it was is open for reading only.
        const HeldDescriptor writable(fs.Open(path_.c_str(), O_RDWR | O_NOFOLLOW | kNamedFileFlags, 0));
        struct stat again;
        done = writable.Get() >= 0 && fs.Fstat(writable.Get(), &again) == 0 && SameFile(again, own) &&
               fs.Ftruncate(writable.Get(), 0) == 0 && fs.Fsync(writable.Get()) == 0;
    }
    Close();
    return done;
}
