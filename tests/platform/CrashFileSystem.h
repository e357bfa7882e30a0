// A file system for crash tests. It passes every call to the real one, on
// real files below one root folder, and writes down each change made there
// since it was put together, with what has been flushed. At a chosen crash
// point the world stops: that mutating call and every later one does nothing
// and fails with EIO, so that no clean-up of the code under test reaches the
// disk after its death. It then gives the disks that a power cut at that
// moment could leave behind, each of which a test can lay down in a real
// folder and start the program on.
//
// The model: what a file's fsync covered (its writes, cuts, mode and owner)
// and what a folder's fsync covered (the creates, links, unlinks and renames
// of names in it) is certain. A change to a file not yet flushed may be lost,
// a write torn at any 512-byte boundary of the file (the part before it or
// the part from it on reaching the disk), or reach the disk when an earlier
// one does not. A folder's unflushed name changes reach the disk in their
// order, so they are undone from some point on. Files' bytes and folders'
// names are independent: a name may survive while the bytes behind it do not,
// and the other way round.
//
// A folder made through the seam (mkdirat) is a name in its parent like any
// other: until the parent is flushed it may be undone, and with it everything
// made inside it. Paths relative to a folder's descriptor (openat, mkdirat,
// renameat2) are followed where the descriptor is one of a folder opened
// through the seam.
//
// What the model follows: regular files and folders below the root, and the
// calls of the file-system seam. Folders that were there at the start stay,
// with their modes. Problems() says when the log does not account for what is
// on disk.
#pragma once

#include "platform/FileSystem.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct CrashFile {
    std::string bytes;
    mode_t mode = 0; // permission bits
    uid_t owner = 0;
    gid_t group = 0;
    bool operator==(const CrashFile&) const = default;
};

// One disk as a crash could leave it: the root's folders and regular files.
struct CrashState {
    std::string how; // which variant gave it, for messages
    std::map<std::string, mode_t> folders; // relative to the root ("app", "data/kept")
    std::map<std::string, int> names;      // each file name, relative, to its file
    std::map<int, CrashFile> files;        // the files that some name reaches
    // The inode each file had in the run, where the model knows it.
    std::map<int, std::pair<dev_t, ino_t>> inodes;

    // The file at a relative name; null where there is none.
    const CrashFile* FileAt(const std::string& name) const;
    // The same folders and names, each name with the same file, names
    // linked alike.
    bool SameDisk(const CrashState& other) const;
    // Makes folder hold this disk and nothing else: what is in it goes first;
    // names of one file become hard links. A file whose inode is still in the
    // folder (laid down in the folder the run was made in, or the disk an
    // earlier state left there) keeps that inode, as it would through a power
    // cut. Throws std::runtime_error.
    void Materialise(const std::string& folder) const;
};

class CrashFileSystem : public FileSystem {
public:
    // What is below root now is the durable start.
    explicit CrashFileSystem(const std::string& root);

    // The call-th mutating call from now on (1 = the next) and every later
    // one do nothing and fail with EIO; 0 never crashes.
    void CrashAt(int call) { crashAt_ = call; }
    bool Crashed() const { return crashed_; }
    // Every mutating call made so far (those refused by the crash too), in
    // order, as "write 1502 bytes at 5 to app/sitedb.dat". Mutating calls are
    // opens that may create or truncate (open, openat), writes, cuts, chmod,
    // chown, copy_file_range, fsync, mkdirat, rename, renameat2, link and
    // unlink.
    const std::vector<std::string>& Calls() const { return calls_; }

    // The distinct disks that a crash now could leave: every unflushed change
    // lost; everything done reached the disk; each folder's unflushed names
    // undone from each one on, with the files' unflushed changes kept and
    // lost; for each file's each unflushed change, it and the later ones
    // lost, it alone lost, and (a write) torn at each 512-byte boundary inside
    // it, each of those with the unflushed names kept and undone; and
    // randomVariants more drawn from a generator seeded with seed. The first
    // variant that gives a disk names it.
    std::vector<CrashState> States(std::uint32_t seed = 1, int randomVariants = 8) const;

    // What the model could not follow: calls on files outside the root or
    // unknown to it, and every difference between the disk now and the log's
    // account of it (a change that went past this file system). Empty when
    // the states can be trusted.
    std::vector<std::string> Problems() const;

    int Open(const char* path, int flags, mode_t mode) override;
    int Openat(int dirFd, const char* path, int flags, mode_t mode) override;
    int Mkdirat(int dirFd, const char* path, mode_t mode) override;
    int Close(int fd) override;
    int Dup(int fd) override;
    int Closedir(DIR* dir) override;
    ssize_t Write(int fd, const void* buffer, size_t count) override;
    int Ftruncate(int fd, off_t length) override;
    int Fchmod(int fd, mode_t mode) override;
    int Fchown(int fd, uid_t owner, gid_t group) override;
    ssize_t CopyFileRange(int in, off_t* inOffset, int out, off_t* outOffset, size_t count) override;
    int Fsync(int fd) override;
    int Rename(const char* from, const char* to) override;
    int Renameat2(int fromDirFd, const char* from, int toDirFd, const char* to, unsigned flags) override;
    int Link(const char* from, const char* to) override;
    int Unlink(const char* path) override;

private:
    struct Change {
        enum Kind { Write, Truncate, Chmod, Chown, Create, Link, Unlink, Rename, Mkdir };
        Change(Kind kind, std::string what) : kind(kind), what(std::move(what)) {}

        Kind kind;
        int file = -1;    // the file whose bytes or status change
        off_t at = 0;     // Write: the offset; Truncate: the length
        std::string bytes; // Write
        mode_t mode = 0; // Chmod; Mkdir: the new folder's
        uid_t owner = static_cast<uid_t>(-1);
        gid_t group = static_cast<gid_t>(-1);
        std::string from, to; // names, relative; a create's, link's or folder's new name is `to`
        std::set<std::string> unflushedFolders; // name changes: the folders still to be flushed
        bool flushed = false;                   // changes to a file
        std::string what;

        bool ChangesNames() const { return kind >= Create; }
        bool Durable() const { return ChangesNames() ? unflushedFolders.empty() : flushed; }
    };
    struct Choice {
        enum Kind { Apply, Lose, Head, Tail } kind = Apply;
        off_t cut = 0; // Head: the write up to here; Tail: from here on
    };
    using FileKey = std::pair<dev_t, ino_t>;

    // Counts a mutating call; true (errno EIO) when the crash refuses it.
    bool Refused(const std::string& what);
    // The relative name of a path below the root; nothing for one outside.
    std::optional<std::string> Below(const std::string& path) const;
    // The absolute path that path names from the folder open as dirFd (or
    // the working folder); nothing for a descriptor the model does not know.
    std::optional<std::string> Resolve(int dirFd, const char* path) const;
    // Remembers fd as the folder at full, where it is one.
    void NoteDescriptor(int fd, const std::optional<std::string>& full);
    // An open (call) of the file at full, or of what shown names where the
    // model cannot tell: a crash point where it may create or truncate.
    int Opened(const std::optional<std::string>& full, const std::string& shown, int flags,
               const std::function<int()>& call);
    std::optional<int> FileOf(int fd) const;
    std::string NameOf(int file) const;
    std::string Shown(int fd) const;
    void RecordFileChange(int fd, Change change);
    void RecordNameChange(Change change);
    // A rename, link or unlink (no `to`) of the absolute paths, shown as
    // given where they cannot be resolved: the call, then its change.
    int NameChange(Change::Kind kind, const std::optional<std::string>& from, const std::optional<std::string>& to,
                   const std::string& shownFrom, const std::string& shownTo, const std::function<int()>& call);
    static void ApplyName(std::map<std::string, int>& names, const Change& change);
    CrashState Build(const std::vector<Choice>& choices, std::string how) const;

    std::string root_;
    int crashAt_ = 0;
    bool crashed_ = false;
    std::vector<std::string> calls_;
    std::vector<std::string> problems_;
    std::vector<Change> log_;
    std::map<std::string, mode_t> folders_;   // at the start
    std::map<std::string, int> startNames_;   // at the start
    std::map<int, CrashFile> startFiles_;     // each file as it was at the start, or made empty
    std::map<FileKey, int> keys_;             // the file each live inode is
    std::map<int, FileKey> inodes_;           // the inode each file had
    std::map<std::string, int> liveNames_;    // as everything done left them: for messages
    std::map<int, std::string> lastNames_;    // a name each file had last
    std::map<int, std::string> folderFds_;    // folders opened, by descriptor: absolute paths
};
