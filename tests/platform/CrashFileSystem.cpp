/*
 * Runs file system calls for real below one root and logs each successful change to names,
 * folders, bytes, modes and owners. An fsync takes its folder or file off the list of what the
 * logged changes still wait for. Build replays the log from the starting contents with chosen
 * changes lost or torn, and States uses it to list the disks a power cut could leave, which
 * Materialise writes out. Changing calls pass through Refused first, so a simulated crash stops
 * them before they touch disk or log. Problems compares a full replay with the real disk, to show
 * whether the log can be relied on.
 */
#include "tests/platform/CrashFileSystem.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <unistd.h>

namespace {

// Writes are cut only at file offsets that are multiples of this, counted from the start of the
// file and not from the start of the write.
constexpr off_t kSector = 512;

// An absolute path with no empty, "." or ".." parts; lexical, since the
// tests' roots hold no symbolic links.
std::string Normalise(const std::string& path)
{
    // A relative path is taken from the working directory at the time of the call, so it must be
    // resolved before the program changes directory. For example, "/a/./b//../c" becomes "/a/c",
    // and a ".." at the top stays at "/".
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd))
            full = std::string(cwd) + "/" + full;
    }
    std::vector<std::string> parts;
    // The bound includes full.size(), so a path ending in "/" yields one last empty part, which is
    // skipped. After the last part, at becomes full.size() + 1 and the loop ends.
    for (std::size_t at = 0; at <= full.size();) {
        std::size_t next = full.find('/', at);
        if (next == std::string::npos)
            next = full.size();
        const std::string part = full.substr(at, next - at);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = next + 1;
    }
    std::string out;
    for (const std::string& part : parts)
        out += "/" + part;
    return out.empty() ? "/" : out;
}

// Gives "a/b" for "a/b/c" and the empty string for "a". The empty string stands for the root
// throughout, and loops that climb from folder to folder stop on it.
std::string FolderOf(const std::string& name)
{
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? "" : name.substr(0, slash);
}

std::string Under(const std::string& root, const std::string& name)
{
    return name.empty() ? root : root + "/" + name;
}

std::string Quoted(const std::string& folder)
{
    return folder.empty() ? "the root" : folder;
}

// Returns false if the file cannot be opened or a read fails; after a failed read, bytes holds
// what was read up to then. A symbolic link as the last part of the path is refused rather than
// followed.
bool ReadAll(const std::string& path, std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    bytes.clear();
    char buffer[1 << 16];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    // Zero means the end of the file was reached; a negative count means the last read failed.
    return n == 0;
}

// The root as it is on disk: folders, names and files by inode.
struct Walked {
    // Names here and below are relative to the root, with no leading slash. The root itself has no
    // entry, so its mode is neither recorded nor restored.
    std::map<std::string, mode_t> folders;
    // Hard links show up as several names with the same device and inode pair.
    std::map<std::string, std::pair<dev_t, ino_t>> names;
    // One entry per inode however many names it has, so that linked names share one content.
    std::map<std::pair<dev_t, ino_t>, CrashFile> files;
    std::vector<std::string> others; // what is neither a folder nor a regular file
};

// Fills walked with everything below folder, depth first; the empty folder name starts at the
// root. It never throws for an entry it cannot handle but notes it in others, which the
// constructor and Problems turn into reported problems.
void Walk(const std::string& root, const std::string& folder, Walked& walked)
{
    DIR* dir = ::opendir(Under(root, folder).c_str());
    if (!dir) {
        walked.others.push_back(Quoted(folder) + " cannot be listed");
        return;
    }
    // The names are copied out and the directory closed before any recursion, so a deep tree does
    // not hold one descriptor per level. The copy is also needed because readdir may reuse its
    // entry.
    std::vector<std::string> entries;
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            entries.emplace_back(entry->d_name);
    ::closedir(dir);
    for (const std::string& entry : entries) {
        const std::string name = folder.empty() ? entry : folder + "/" + entry;
        struct stat st;
        // lstat rather than stat, so that a symbolic link is reported as itself and not as what it
        // points to.
        if (::lstat(Under(root, name).c_str(), &st) != 0) {
            walked.others.push_back(name + " vanished");
        } else if (S_ISDIR(st.st_mode)) {
            walked.folders[name] = st.st_mode & 07777;
            Walk(root, name, walked);
        } else if (S_ISREG(st.st_mode)) {
            const std::pair<dev_t, ino_t> key{st.st_dev, st.st_ino};
            walked.names[name] = key;
            // A second name of an inode already seen adds only the name; the bytes are read once.
            if (!walked.files.count(key)) {
                CrashFile file{{}, st.st_mode & 07777, st.st_uid, st.st_gid};
                if (!ReadAll(Under(root, name), file.bytes))
                    walked.others.push_back(name + " cannot be read");
                // The file is stored even if reading it failed, so that each key in names can be
                // looked up in files.
                walked.files[key] = std::move(file);
            }
        } else {
            walked.others.push_back(name + " is neither a folder nor a regular file");
        }
    }
}

// Each name with its file and the first name of that file, which tells
// linked names apart from equal copies.
std::map<std::string, std::pair<CrashFile, std::string>> Canonical(const CrashState& state)
{
    std::map<std::string, std::pair<CrashFile, std::string>> out;
    // Names come in map order, so emplace keeps the alphabetically first name of each file. If "a"
    // and "b" are both file 4, both are paired with "a"; if they are equal copies, "b" is paired
    // with itself. File numbers drop out of the result, so states numbered differently can be
    // compared.
    std::map<int, std::string> first;
    for (const auto& [name, file] : state.names) {
        first.emplace(file, name);
        out[name] = {state.files.at(file), first.at(file)};
    }
    return out;
}

} // namespace

const CrashFile* CrashState::FileAt(const std::string& name) const
{
    // Returns null for a name the state does not have. The pointer leads into this state's own
    // map, so it must not outlive the state. A name whose number has no file makes at() throw.
    const auto it = names.find(name);
    return it == names.end() ? nullptr : &files.at(it->second);
}

bool CrashState::SameDisk(const CrashState& other) const
{
    // The description and the inode numbers are left out on purpose: two states reached by
    // different losses count as the same if a program would find the same folders, names, links
    // and contents.
    return folders == other.folders && Canonical(*this) == Canonical(other);
}

// Replaces everything in folder, which must already exist, with this state. It throws on the first
// failure and may then leave the folder half filled. The order is fixed: hold the surviving
// inodes, empty the folder, make folders, then files, then drop the hold and set modes.
void CrashState::Materialise(const std::string& folder) const
{
    namespace fs = std::filesystem;
    auto fail = [](const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); };
    // A file that is still on disk as the inode it was keeps that inode, as
    // it would through a power cut: the program may tell a file by it. Each
    // such file is held by a second name while the folder is emptied.
    const std::string hold = Under(folder, ".crash-state-hold");
    // A hold left by an earlier call that threw would make mkdir fail, so it is removed first.
    fs::remove_all(hold);
    if (::mkdir(hold.c_str(), 0700) != 0)
        fail("cannot make " + hold);
    Walked there;
    Walk(folder, "", there);
    // emplace keeps the first name found for each inode; one name is enough to link from.
    std::map<std::pair<dev_t, ino_t>, std::string> onDisk;
    for (const auto& [name, key] : there.names)
        onDisk.emplace(key, Under(folder, name));
    std::map<int, std::string> held;
    for (const auto& [id, key] : inodes) {
        // A file whose inode is no longer on disk, or which this state does not contain, is not
        // held. If the state contains it, it is created anew below.
        const auto it = onDisk.find(key);
        if (it == onDisk.end() || !files.count(id))
            continue;
        const std::string at = hold + "/" + std::to_string(id);
        if (::link(it->second.c_str(), at.c_str()) != 0)
            fail("cannot hold " + it->second);
        held[id] = at;
        // An inode number can be reused, so two files of the state may carry the same key. The one
        // with the lower number takes the inode and the other becomes a new file; otherwise both
        // would end up as links to one file.
        onDisk.erase(it); // one file of the state per inode
    }
    // The hold is spared, since its links are what keeps the held inodes alive while their old
    // names go.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (entry.path() != hold)
            fs::remove_all(entry.path());
    for (const auto& [name, mode] : folders)
        fs::create_directories(Under(folder, name));
    // The first path written for each file number; further names of that file are linked to it.
    std::map<int, std::string> made;
    for (const auto& [name, id] : names) {
        const std::string path = Under(folder, name);
        const auto it = made.find(id);
        const auto kept = held.find(id);
        // Three cases: a file already written is linked and done; a held file is linked from the
        // hold, then rewritten below; any other is created. With names "a" and "b" for held file
        // 2, "a" is linked from the hold and filled, and "b" is then linked to "a".
        if (it != made.end() || kept != held.end()) {
            const std::string& from = it != made.end() ? it->second : kept->second;
            if (::link(from.c_str(), path.c_str()) != 0)
                fail("cannot link " + path);
            if (it != made.end())
                continue;
        }
        const CrashFile& file = files.at(id);
        // A held file is emptied in place, because creating it afresh would give it a new inode. A
        // new file uses O_EXCL, since nothing should have its name after the folder was emptied.
        const int fd = kept != held.end() ? ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW)
                                          : ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            fail("cannot create " + path);
        // The owner is set before the mode because changing the owner can clear the set-user-ID
        // and set-group-ID bits. A short write counts as a failure.
        const bool written = ::write(fd, file.bytes.data(), file.bytes.size()) ==
                                 static_cast<ssize_t>(file.bytes.size()) &&
                             ::fchown(fd, file.owner, file.group) == 0 && ::fchmod(fd, file.mode) == 0;
        ::close(fd);
        if (!written)
            fail("cannot write " + path);
        made[id] = path;
    }
    // Must come after the last file, as held files are linked from here. Dropping the hold leaves
    // each file with just the links the state gives it.
    fs::remove_all(hold);
    // Modes last and deepest first, so that a folder that may not be written
    // is filled first.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        if (::chmod(Under(folder, it->first).c_str(), it->second) != 0)
            fail("cannot set the mode of " + it->first);
}

// Takes the picture that later replays start from, so the root must be filled beforehand. Changes
// made afterwards by other means than this object are not logged and show up in Problems.
CrashFileSystem::CrashFileSystem(const std::string& root) : root_(Normalise(root))
{
    Walked start;
    Walk(root_, "", start);
    for (const std::string& other : start.others)
        problems_.push_back("at the start: " + other);
    folders_ = start.folders;
    for (const auto& [name, key] : start.names) {
        // Numbers are given in the order inodes are first met, from 0. The size is taken before
        // the insertion, so the first key gets 0, and a further name of a known inode gets the
        // number already there.
        const auto [it, added] = keys_.emplace(key, static_cast<int>(keys_.size()));
        if (added) {
            startFiles_[it->second] = start.files.at(key);
            inodes_[it->second] = key;
        }
        startNames_[name] = it->second;
        lastNames_[it->second] = name;
    }
    liveNames_ = startNames_;
}

// Every changing call and every fsync must pass here before it does anything. The call is counted
// even when refused. With crashAt_ at 3, two calls go through and the third and all later ones
// fail with EIO, as for a program that runs on after its disk has gone; with 0 or less nothing is
// refused.
bool CrashFileSystem::Refused(const std::string& what)
{
    calls_.push_back(what);
    if (crashAt_ > 0 && static_cast<int>(calls_.size()) >= crashAt_) {
        crashed_ = true;
        errno = EIO;
        return true;
    }
    return false;
}

// Gives the empty string for the root itself and nothing for a path outside it. The slash is
// checked so that with root "/t/r" the path "/t/r2/x" does not pass as being below it.
std::optional<std::string> CrashFileSystem::Below(const std::string& path) const
{
    const std::string full = Normalise(path);
    if (full == root_)
        return std::string();
    if (full.size() > root_.size() && full.compare(0, root_.size(), root_) == 0 && full[root_.size()] == '/')
        return full.substr(root_.size() + 1);
    return std::nullopt;
}

// Goes by inode and not by path, so it still finds a file that was renamed or unlinked while open,
// and works for duplicated descriptors.
std::optional<int> CrashFileSystem::FileOf(int fd) const
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    const auto it = keys_.find({st.st_dev, st.st_ino});
    if (it == keys_.end())
        return std::nullopt;
    return it->second;
}

// For messages only. The last name is kept after an unlink, so that a write to an unlinked open
// file can still be described.
std::string CrashFileSystem::NameOf(int file) const
{
    const auto it = lastNames_.find(file);
    return it == lastNames_.end() ? "file " + std::to_string(file) : it->second;
}

std::string CrashFileSystem::Shown(int fd) const
{
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        // fstat tells that a descriptor is a folder but not which one, so its path comes from
        // folderFds_.
        const auto folder = folderFds_.find(fd);
        const std::optional<std::string> name =
            folder == folderFds_.end() ? std::nullopt : Below(folder->second);
        return "folder " + (name ? Quoted(*name) : "descriptor " + std::to_string(fd) + " (unknown)");
    }
    const std::optional<int> file = FileOf(fd);
    return file ? NameOf(*file) : "descriptor " + std::to_string(fd) + " (unknown)";
}

// Call it only after the real call has succeeded. A change to a file with no number is reported as
// a problem and not logged, since Build would have nothing to apply it to.
void CrashFileSystem::RecordFileChange(int fd, Change change)
{
    const std::optional<int> file = FileOf(fd);
    if (!file) {
        problems_.push_back(change.what + ": a file that is not below the root");
        return;
    }
    change.file = *file;
    log_.push_back(std::move(change));
}

// Used both for the live names and for replays in Build. In a replay an earlier change may have
// been lost, so a link or rename whose source is missing does nothing, and an unlink of a missing
// name is harmless. Folders are not handled here.
void CrashFileSystem::ApplyName(std::map<std::string, int>& names, const Change& change)
{
    switch (change.kind) {
    case Change::Create:
        names[change.to] = change.file;
        break;
    case Change::Link:
        if (const auto it = names.find(change.from); it != names.end())
            names[change.to] = it->second;
        break;
    case Change::Unlink:
        names.erase(change.from);
        break;
    case Change::Rename:
        if (const auto it = names.find(change.from); it != names.end()) {
            const auto target = names.find(change.to);
            // Two names of one file: rename does nothing.
            if (target != names.end() && target->second == it->second)
                break;
            // The number is copied first because erasing the entry invalidates the iterator.
            // Assigning to the target then replaces any file that had that name.
            const int file = it->second;
            names.erase(it);
            names[change.to] = file;
        }
        break;
    default:
        break;
    }
}

// Notes which folders must be flushed before the change is sure to last. A rename from "a/x" to
// "b/y" waits for both "a" and "b"; a create, link or mkdir waits for the folder of the new name,
// an unlink for that of the old one.
void CrashFileSystem::RecordNameChange(Change change)
{
    if (change.kind == Change::Rename || change.kind == Change::Unlink)
        change.unflushedFolders.insert(FolderOf(change.from));
    if (change.kind != Change::Unlink)
        change.unflushedFolders.insert(FolderOf(change.to));
    ApplyName(liveNames_, change);
    // Looked up after ApplyName, so that a rename or link shows the file under its newest name. A
    // mkdir finds no entry here, because folders are not in liveNames_.
    if (change.kind != Change::Unlink)
        if (const auto it = liveNames_.find(change.to); it != liveNames_.end())
            lastNames_[it->second] = change.to;
    log_.push_back(std::move(change));
}

// Gives nothing when a relative path starts from a descriptor whose folder is not known. An
// absolute path ignores the descriptor, as the system calls do.
std::optional<std::string> CrashFileSystem::Resolve(int dirFd, const char* path) const
{
    if (path[0] == '/' || dirFd == AT_FDCWD)
        return Normalise(path);
    const auto folder = folderFds_.find(dirFd);
    if (folder == folderFds_.end())
        return std::nullopt;
    return Normalise(folder->second + "/" + path);
}

// Descriptor numbers are reused, so an entry must be dropped when the number now belongs to
// something other than a folder with a known path. Otherwise a later openat or fsync would be put
// down to the wrong folder.
void CrashFileSystem::NoteDescriptor(int fd, const std::optional<std::string>& full)
{
    struct stat st;
    if (full && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        folderFds_[fd] = *full;
    else
        folderFds_.erase(fd);
}

// Shared by Open and Openat; call makes the real call. Opening with neither O_CREAT nor O_TRUNC
// changes nothing, so it is not counted as a crash point nor logged, but a folder opened that way
// is still noted for later use.
int CrashFileSystem::Opened(const std::optional<std::string>& full, const std::string& shown, int flags,
                            const std::function<int()>& call)
{
    const bool mutating = (flags & (O_CREAT | O_TRUNC)) != 0;
    const std::optional<std::string> name = full ? Below(*full) : std::nullopt;
    if (mutating && Refused("open " + (name ? *name : shown) + (flags & O_CREAT ? " with O_CREAT" : " with O_TRUNC")))
        return -1;
    struct stat before;
    // Must be asked before the call: afterwards there is no telling a file that O_CREAT made from
    // one that was there. Opening an existing file with O_CREAT alone logs nothing.
    const bool existed = mutating && full && ::lstat(full->c_str(), &before) == 0;
    const int fd = call();
    if (fd < 0)
        return fd;
    NoteDescriptor(fd, full);
    if (!mutating)
        return fd;
    if (!name) {
        problems_.push_back("a file outside the root opened to be written: " + shown);
        return fd;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        problems_.push_back("not a regular file: " + *name);
        return fd;
    }
    if (!existed) {
        // startFiles_ grows with every new file, whereas keys_ does not when an inode is reused,
        // so its size is the next free number. The entry is an empty file with no starting name;
        // it only appears in a state through its logged create.
        const int file = static_cast<int>(startFiles_.size());
        startFiles_[file] = CrashFile{{}, st.st_mode & 07777, st.st_uid, st.st_gid};
        keys_[{st.st_dev, st.st_ino}] = file; // an inode number may come back for a new file
        inodes_[file] = {st.st_dev, st.st_ino};
        Change create(Change::Create, "create " + *name);
        create.file = file;
        create.to = *name;
        RecordNameChange(std::move(create));
    } else if (flags & O_TRUNC) {
        RecordFileChange(fd, Change(Change::Truncate, "truncate " + *name + " on opening it"));
    }
    return fd;
}

int CrashFileSystem::Open(const char* path, int flags, mode_t mode)
{
    return Opened(Resolve(AT_FDCWD, path), path, flags, [&] { return FileSystem::Open(path, flags, mode); });
}

int CrashFileSystem::Openat(int dirFd, const char* path, int flags, mode_t mode)
{
    const std::optional<std::string> full = Resolve(dirFd, path);
    const std::string shown = full ? *full : "descriptor " + std::to_string(dirFd) + " (unknown) / " + path;
    return Opened(full, shown, flags, [&] { return FileSystem::Openat(dirFd, path, flags, mode); });
}

// The mode is read back from disk after the call because the umask may have taken bits off the one
// asked for.
int CrashFileSystem::Mkdirat(int dirFd, const char* path, mode_t mode)
{
    const std::optional<std::string> full = Resolve(dirFd, path);
    const std::optional<std::string> name = full ? Below(*full) : std::nullopt;
    const std::string what = "mkdir " + (name ? *name : full ? *full : std::string(path));
    if (Refused(what))
        return -1;
    const int rc = FileSystem::Mkdirat(dirFd, path, mode);
    if (rc != 0)
        return rc;
    struct stat st;
    if (!name || name->empty() || ::lstat(full->c_str(), &st) != 0) {
        problems_.push_back(what + ": not a folder below the root");
        return rc;
    }
    Change made(Change::Mkdir, what);
    made.to = *name;
    made.mode = st.st_mode & 07777;
    RecordNameChange(std::move(made));
    return rc;
}

int CrashFileSystem::Close(int fd)
{
    // Forgotten before the real close, so that the number is already free of its old path when it
    // is given out again.
    folderFds_.erase(fd);
    return FileSystem::Close(fd);
}

int CrashFileSystem::Dup(int fd)
{
    const int copy = FileSystem::Dup(fd);
    if (copy >= 0) {
        // The copy refers to the same folder, so an fsync through it must count for that folder
        // too.
        const auto folder = folderFds_.find(fd);
        NoteDescriptor(copy, folder == folderFds_.end() ? std::nullopt : std::optional(folder->second));
    }
    return copy;
}

int CrashFileSystem::Closedir(DIR* dir)
{
    // The descriptor has to be fetched before closedir, which ends the life of dir.
    folderFds_.erase(::dirfd(dir));
    return FileSystem::Closedir(dir);
}

ssize_t CrashFileSystem::Write(int fd, const void* buffer, size_t count)
{
    // The offset is taken before the write moves it. The text is also made beforehand, because a
    // refused call is listed too.
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    const std::string what =
        "write " + std::to_string(count) + " bytes at " + std::to_string(at) + " to " + Shown(fd);
    if (Refused(what))
        return -1;
    const ssize_t n = FileSystem::Write(fd, buffer, count);
    if (n > 0) {
        Change write(Change::Write, what);
        write.at = at;
        // Only the n bytes that were accepted are logged, though the text names the count asked
        // for. The bytes are copied, as the caller may reuse its buffer.
        write.bytes.assign(static_cast<const char*>(buffer), static_cast<std::size_t>(n));
        RecordFileChange(fd, std::move(write));
    }
    return n;
}

int CrashFileSystem::Ftruncate(int fd, off_t length)
{
    const std::string what = "truncate " + Shown(fd) + " to " + std::to_string(length) + " bytes";
    if (Refused(what))
        return -1;
    const int rc = FileSystem::Ftruncate(fd, length);
    if (rc == 0) {
        Change cut(Change::Truncate, what);
        // For a truncation, at holds the new length and not a position.
        cut.at = length;
        RecordFileChange(fd, std::move(cut));
    }
    return rc;
}

int CrashFileSystem::Fchmod(int fd, mode_t mode)
{
    char bits[8];
    std::snprintf(bits, sizeof bits, "%04o", static_cast<unsigned>(mode & 07777));
    const std::string what = "chmod " + Shown(fd) + " to " + bits;
    if (Refused(what))
        return -1;
    const int rc = FileSystem::Fchmod(fd, mode);
    if (rc == 0) {
        Change chmod(Change::Chmod, what);
        chmod.mode = mode & 07777;
        RecordFileChange(fd, std::move(chmod));
    }
    return rc;
}

int CrashFileSystem::Fchown(int fd, uid_t owner, gid_t group)
{
    // Printed as signed numbers so that an owner or group left unchanged shows as -1.
    const std::string what = "chown " + Shown(fd) + " to " + std::to_string(static_cast<int>(owner)) + ":" +
                             std::to_string(static_cast<int>(group));
    if (Refused(what))
        return -1;
    const int rc = FileSystem::Fchown(fd, owner, group);
    if (rc == 0) {
        Change chown(Change::Chown, what);
        chown.owner = owner;
        chown.group = group;
        RecordFileChange(fd, std::move(chown));
    }
    return rc;
}

ssize_t CrashFileSystem::CopyFileRange(int in, off_t* inOffset, int out, off_t* outOffset, size_t count)
{
    // Taken before the call, which moves either *outOffset or the descriptor's own position.
    const off_t at = outOffset ? *outOffset : ::lseek(out, 0, SEEK_CUR);
    const std::string what = "copy_file_range of up to " + std::to_string(count) + " bytes from " + Shown(in) +
                             " to " + Shown(out) + " at " + std::to_string(at);
    if (Refused(what))
        return -1;
    const ssize_t n = FileSystem::CopyFileRange(in, inOffset, out, outOffset, count);
    if (n > 0) {
        // What arrived is what the file holds there now.
        Change write(Change::Write, what);
        write.at = at;
        write.bytes.resize(static_cast<std::size_t>(n));
        if (::pread(out, write.bytes.data(), write.bytes.size(), at) != n) {
            problems_.push_back(what + ": the copied bytes cannot be read back");
            return n;
        }
        RecordFileChange(out, std::move(write));
    }
    return n;
}

// A folder's fsync secures the names in it and a file's fsync secures its bytes, mode and owner;
// neither does the other's work. So a new file flushed without its folder can still lose its name.
int CrashFileSystem::Fsync(int fd)
{
    const std::string what = "fsync " + Shown(fd);
    if (Refused(what))
        return -1;
    const int rc = FileSystem::Fsync(fd);
    if (rc != 0)
        return rc;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        const auto it = folderFds_.find(fd);
        const std::optional<std::string> folder = it == folderFds_.end() ? std::nullopt : Below(it->second);
        if (!folder) {
            problems_.push_back(what + ": a folder that is not below the root");
            return rc;
        }
        // Only changes logged so far are affected. A rename between two folders stays pending
        // until both have been flushed.
        for (Change& change : log_)
            change.unflushedFolders.erase(*folder);
        return rc;
    }
    const std::optional<int> file = FileOf(fd);
    if (!file) {
        problems_.push_back(what + ": a file that is not below the root");
        return rc;
    }
    for (Change& change : log_)
        if (!change.ChangesNames() && change.file == *file)
            change.flushed = true;
    return rc;
}

// Shared by the renames, link and unlink. A successful call that is not about a regular file below
// the root is reported and not logged; renaming a folder is such a case, since the names inside it
// would have to move too.
int CrashFileSystem::NameChange(Change::Kind kind, const std::optional<std::string>& from,
                                const std::optional<std::string>& to, const std::string& shownFrom,
                                const std::string& shownTo, const std::function<int()>& call)
{
    const std::optional<std::string> source = from ? Below(*from) : std::nullopt;
    // An unlink has no target; the empty string stands in so that the check for a missing target
    // passes.
    const std::optional<std::string> target = kind == Change::Unlink ? std::string() : to ? Below(*to) : std::nullopt;
    const std::string whatFrom = source ? *source : from ? *from : shownFrom;
    const std::string whatTo = target ? *target : to ? *to : shownTo;
    const std::string what = kind == Change::Rename ? "rename " + whatFrom + " to " + whatTo
                             : kind == Change::Link ? "link " + whatTo + " to " + whatFrom
                                                    : "unlink " + whatFrom;
    if (Refused(what))
        return -1;
    struct stat st;
    // Asked before the call, because after a rename or unlink the source is gone.
    const bool file = from && ::lstat(from->c_str(), &st) == 0 && S_ISREG(st.st_mode);
    const int rc = call();
    if (rc != 0)
        return rc;
    if (!source || !target || !file) {
        problems_.push_back(what + ": not a file below the root");
        return rc;
    }
    Change change(kind, what);
    change.from = *source;
    change.to = *target;
    RecordNameChange(std::move(change));
    return rc;
}

int CrashFileSystem::Rename(const char* from, const char* to)
{
    return NameChange(Change::Rename, Resolve(AT_FDCWD, from), Resolve(AT_FDCWD, to), from, to,
                      [&] { return FileSystem::Rename(from, to); });
}

int CrashFileSystem::Renameat2(int fromDirFd, const char* from, int toDirFd, const char* to, unsigned flags)
{
    // Only a rename that may replace nothing, or one that replaces as
    // rename does, is a change the log knows how to undo.
    if (flags & ~static_cast<unsigned>(RENAME_NOREPLACE))
        problems_.push_back(std::string("renameat2 with flags the log does not follow: ") + from);
    return NameChange(Change::Rename, Resolve(fromDirFd, from), Resolve(toDirFd, to), from, to,
                      [&] { return FileSystem::Renameat2(fromDirFd, from, toDirFd, to, flags); });
}

int CrashFileSystem::Link(const char* from, const char* to)
{
    return NameChange(Change::Link, Resolve(AT_FDCWD, from), Resolve(AT_FDCWD, to), from, to,
                      [&] { return FileSystem::Link(from, to); });
}

int CrashFileSystem::Unlink(const char* path)
{
    return NameChange(Change::Unlink, Resolve(AT_FDCWD, path), std::nullopt, path, "",
                      [&] { return FileSystem::Unlink(path); });
}

// Replays the log in order over the starting contents. choices needs one entry for each log entry,
// at the same index. The log and the starting data are not touched, so it can be called any number
// of times.
CrashState CrashFileSystem::Build(const std::vector<Choice>& choices, std::string how) const
{
    CrashState state;
    state.how = std::move(how);
    state.folders = folders_;
    state.names = startNames_;
    std::map<int, CrashFile> files = startFiles_;
    for (std::size_t i = 0; i < log_.size(); ++i) {
        const Change& change = log_[i];
        const Choice& choice = choices[i];
        // Skipping a change does not skip those that depend on it: a later rename of a file whose
        // create was lost finds no source and does nothing.
        if (choice.kind == Choice::Lose)
            continue;
        if (change.kind == Change::Mkdir) {
            state.folders[change.to] = change.mode;
            continue;
        }
        if (change.ChangesNames()) {
            ApplyName(state.names, change);
            continue;
        }
        CrashFile& file = files.at(change.file);
        switch (change.kind) {
        case Change::Write: {
            std::size_t from = 0;
            std::size_t to = change.bytes.size();
            // With 1000 bytes written at 300 and cut at 512, Head keeps the first 212 bytes and
            // Tail the remaining 788. Both come down to the range from..to within the written
            // bytes.
            if (choice.kind == Choice::Head)
                to = static_cast<std::size_t>(choice.cut - change.at);
            else if (choice.kind == Choice::Tail)
                from = static_cast<std::size_t>(choice.cut - change.at);
            const std::size_t at = static_cast<std::size_t>(change.at);
            // The file grows to the end of the kept part and any gap is zeros. In the example a
            // 300-byte file becomes 512 bytes with Head; with Tail it becomes 1300 bytes, of which
            // 300 to 511 are zeros.
            if (file.bytes.size() < at + to)
                file.bytes.resize(at + to, '\0');
            file.bytes.replace(at + from, to - from, change.bytes, from, to - from);
            break;
        }
        case Change::Truncate:
            file.bytes.resize(static_cast<std::size_t>(change.at), '\0');
            break;
        case Change::Chmod:
            file.mode = change.mode;
            break;
        case Change::Chown:
            // In chown, -1 means leave as it is, so it must not be stored as an owner; the same
            // goes for the group.
            if (change.owner != static_cast<uid_t>(-1))
                file.owner = change.owner;
            if (change.group != static_cast<gid_t>(-1))
                file.group = change.group;
            break;
        default:
            break;
        }
    }
    // A folder whose own name did not reach the disk takes what was made in
    // it along: nothing reaches those names any more.
    const auto reachable = [&](const std::string& name) {
        // Every folder above the name is checked, not just the nearest. If making "a" was lost but
        // making "a/b" was not, "a/b" and "a/b/x" both go.
        for (std::string folder = FolderOf(name); !folder.empty(); folder = FolderOf(folder))
            if (!state.folders.count(folder))
                return false;
        return true;
    };
    std::erase_if(state.folders, [&](const auto& folder) { return !reachable(folder.first); });
    std::erase_if(state.names, [&](const auto& name) { return !reachable(name.first); });
    // Only files that still have a name are copied into the state. emplace ignores the second name
    // of a linked file.
    for (const auto& [name, id] : state.names) {
        state.files.emplace(id, files.at(id));
        if (const auto inode = inodes_.find(id); inode != inodes_.end())
            state.inodes.emplace(id, inode->second);
    }
    return state;
}

// Combines losses in a fixed pattern, then adds randomVariants drawn ones. It does not list every
// possible combination, and changes that are durable are kept in all of them.
std::vector<CrashState> CrashFileSystem::States(std::uint32_t seed, int randomVariants) const
{
    std::vector<CrashState> states;
    auto add = [&](const std::vector<Choice>& choices, std::string how) {
        CrashState state = Build(choices, std::move(how));
        // A disk already in the list is not added again, so the first description stands and the
        // result may be shorter than the number of variants tried. Each new state is compared with
        // all before it.
        for (const CrashState& seen : states)
            if (seen.SameDisk(state))
                return;
        states.push_back(std::move(state));
    };
    const std::size_t n = log_.size();
    const std::vector<Choice> applied(n);
    // A default choice applies the change, so each of these starts as everything kept. lost then
    // drops all pending changes, namesUndone just the pending changes to names.
    std::vector<Choice> lost(n);
    std::vector<Choice> namesUndone(n);
    std::map<std::string, std::vector<std::size_t>> pendingNames; // by folder
    std::map<int, std::vector<std::size_t>> pendingChanges;       // by file
    for (std::size_t i = 0; i < n; ++i) {
        if (log_[i].Durable())
            continue;
        lost[i].kind = Choice::Lose;
        if (log_[i].ChangesNames()) {
            namesUndone[i].kind = Choice::Lose;
            // A rename between two folders is listed under both, so undoing the tail of either
            // folder drops the whole rename.
            for (const std::string& folder : log_[i].unflushedFolders)
                pendingNames[folder].push_back(i);
        } else {
            pendingChanges[log_[i].file].push_back(i);
        }
    }
    add(lost, "every unflushed change lost");
    add(applied, "everything done reached the disk");
    // Each folder's names undone from each change on, the files' unflushed
    // changes kept and lost.
    for (const auto& [folder, pending] : pendingNames)
        for (std::size_t k = 0; k < pending.size(); ++k)
            for (const std::vector<Choice>* files : {&applied, static_cast<const std::vector<Choice>*>(&lost)}) {
                // Names are undone as a tail: with three pending changes in a folder, the last
                // three, two or one are lost. The choices for files are copied first, from applied
                // or lost, without touching names.
                std::vector<Choice> choices = applied;
                for (std::size_t i = 0; i < n; ++i)
                    if (!log_[i].ChangesNames())
                        choices[i] = (*files)[i];
                for (std::size_t j = k; j < pending.size(); ++j)
                    choices[pending[j]].kind = Choice::Lose;
                add(choices, "the names in " + Quoted(folder) + " undone from \"" + log_[pending[k]].what +
                                 "\" on, the files' unflushed changes " + (files == &applied ? "kept" : "lost"));
            }
    // Each change to a file's bytes, with the names as done and as undone.
    for (const auto& [file, pending] : pendingChanges)
        for (std::size_t k = 0; k < pending.size(); ++k) {
            const Change& change = log_[pending[k]];
            std::vector<std::pair<std::vector<Choice>, std::string>> variants;
            std::vector<Choice> onward = applied;
            for (std::size_t j = k; j < pending.size(); ++j)
                onward[pending[j]].kind = Choice::Lose;
            variants.emplace_back(onward, "\"" + change.what + "\" and the later changes of the file lost");
            // Stands for writes reaching the disk out of order: the later changes of the file
            // arrive and this one does not.
            std::vector<Choice> alone = applied;
            alone[pending[k]].kind = Choice::Lose;
            variants.emplace_back(alone, "\"" + change.what + "\" lost, the later changes of the file kept");
            if (change.kind == Change::Write) {
                const off_t end = change.at + static_cast<off_t>(change.bytes.size());
                // Starts at the first sector boundary after the start of the write, so neither
                // part is ever empty. A write from 300 to 1300 is cut at 512 and 1024; one from
                // 512 to 1024 lies in a single sector and is not cut.
                for (off_t cut = (change.at / kSector + 1) * kSector; cut < end; cut += kSector)
                    for (const Choice::Kind part : {Choice::Head, Choice::Tail}) {
                        std::vector<Choice> torn = onward;
                        torn[pending[k]] = {part, cut};
                        variants.emplace_back(torn, "\"" + change.what + "\" torn at " + std::to_string(cut) +
                                                        (part == Choice::Head ? ", the part before kept"
                                                                              : ", the part from there kept") +
                                                        ", the later changes of the file lost");
                    }
            }
            for (auto& [choices, how] : variants) {
                add(choices, how + ", unflushed names kept");
                // The same choices are reused with the pending names dropped as well, so the
                // variant with names kept has to be added first.
                for (std::size_t i = 0; i < n; ++i)
                    if (namesUndone[i].kind == Choice::Lose)
                        choices[i].kind = Choice::Lose;
                add(choices, how + ", unflushed names undone");
            }
        }
    // Draws come straight from the generator, whose sequence the standard fixes, so the same seed
    // and log give the same variants. A library distribution could differ between implementations.
    std::mt19937 random(seed);
    for (int r = 0; r < randomVariants; ++r) {
        std::vector<Choice> choices = applied;
        for (const auto& [folder, pending] : pendingNames)
            for (std::size_t j = random() % (pending.size() + 1); j < pending.size(); ++j)
                choices[pending[j]].kind = Choice::Lose;
        for (const auto& [file, pending] : pendingChanges)
            for (const std::size_t i : pending) {
                const Change& change = log_[i];
                const off_t first = (change.at / kSector + 1) * kSector;
                const off_t end = change.at + static_cast<off_t>(change.bytes.size());
                // Of eight equal rolls, 0 to 2 keep the change, 3 to 5 lose it and 6 or 7 tear it.
                // A change that cannot be torn, because it is no write or crosses no sector
                // boundary, is kept on 6 and 7. Unlike the fixed variants, several changes of a
                // file can be torn at once.
                const unsigned roll = random() % 8;
                if (roll >= 3 && roll < 6) {
                    choices[i].kind = Choice::Lose;
                } else if (roll >= 6 && change.kind == Change::Write && first < end) {
                    // Picks one of the boundaries inside the write. From 300 to 1300, first is 512
                    // and (1300 - 512 - 1) / 512 + 1 is 2, so the cut is 512 or 1024.
                    const off_t cut = first + kSector * static_cast<off_t>(random() % ((end - first - 1) / kSector + 1));
                    choices[i] = {roll == 6 ? Choice::Head : Choice::Tail, cut};
                }
            }
        add(choices, "drawn at random (seed " + std::to_string(seed) + ", number " + std::to_string(r + 1) + ")");
    }
    return states;
}

// Returns what was noted along the way plus any difference between the disk now and the log
// replayed in full. Refused calls do not disturb this, as they reached neither.
std::vector<std::string> CrashFileSystem::Problems() const
{
    std::vector<std::string> problems = problems_;
    Walked now;
    Walk(root_, "", now);
    for (const std::string& other : now.others)
        problems.push_back("now: " + other);
    CrashState disk;
    std::map<std::pair<dev_t, ino_t>, int> ids;
    for (const auto& [name, key] : now.names) {
        // The disk gets its own numbering here, unrelated to that of the log; Canonical makes the
        // two comparable.
        const auto [it, added] = ids.emplace(key, static_cast<int>(ids.size()));
        disk.names[name] = it->second;
        if (added)
            disk.files[it->second] = now.files.at(key);
    }
    const CrashState built = Build(std::vector<Choice>(log_.size()), "everything done reached the disk");
    const auto model = Canonical(built);
    const auto real = Canonical(disk);
    for (const auto& [name, entry] : real) {
        const auto it = model.find(name);
        if (it == model.end())
            problems.push_back(name + " is on disk but not in the log");
        else if (it->second.first != entry.first)
            problems.push_back(name + " differs from the log's account of it");
        else if (it->second.second != entry.second)
            problems.push_back(name + " is linked otherwise than the log says");
    }
    for (const auto& [name, entry] : model)
        if (!real.count(name))
            problems.push_back(name + " is in the log but not on disk");
    // Folders are compared by name alone; a different mode is not reported.
    for (const auto& [folder, mode] : now.folders)
        if (!built.folders.count(folder))
            problems.push_back("the folder " + folder + " is on disk but not in the log");
    for (const auto& [folder, mode] : built.folders)
        if (!now.folders.count(folder))
            problems.push_back("the folder " + folder + " is in the log but not on disk");
    return problems;
}
