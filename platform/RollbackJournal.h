// The rollback journal of a file that a save writes in place: before the
// first byte of the file changes, its old bytes are copied into a journal and
// made durable; once the new bytes are durable, the journal goes. A journal
// that is still there at the next start means that the save was cut short:
// its bytes go back into the file before anything reads it.
//
// A journal holds, in this order: the old bytes as they were (so that the
// journal is itself a list file that can be dropped on the window), the path
// of the file they were taken from (links resolved, no doubled separators),
// and a trailer of kJournalTrailerSize bytes, all integers little-endian:
//   0  8  "QVJRNL01"
//   8  8  the length of the old bytes
//  16  8  the inode of the file they were taken from
//  24  4  the length of the path
//  28  4  the CRC-32 of the old bytes
//  32  4  the CRC-32 of the path and of the trailer's first 32 bytes
// A journal is whole when its size is exactly what its trailer says and both
// checksums hold. The old bytes are flushed before the trailer is written, and
// the trailer and the journal's folder before the file is touched, so a
// journal that is not whole was cut before the file changed.
//
// Where it lies: beside the file as ".<name>.quorvel-journal", with the
// file's own permission bits and, where it can, its group (whoever may open
// the list may put it back); where that folder cannot take it (Quorvel may not
// write it, it is full, or it cannot be flushed), in the user's data folder
// beside the kept copies (OpenKeptCopiesFolder), private, as
// "<folders>_<name>.journal-<CRC-32 of the path, 8 hex digits>". There is
// never more than one journal of a file.
#pragma once

#include "platform/FileAccess.h"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

inline constexpr std::size_t kJournalTrailerSize = 36;
// The most old bytes a journal holds: a list file that loads is smaller (a
// load stops at a memory bound of as much), so a journal that says more is
// none a save left. A file larger than this is not written in place.
inline constexpr std::int64_t kMaxJournalLength = std::int64_t{1} << 30;
// The longest path a journal names (PATH_MAX).
inline constexpr std::size_t kMaxPathInJournal = 4096;

// The two places of the journal of the file at target (links resolved); the
// second is empty where the user's data folder is not known.
std::string JournalBeside(const std::string& target);
std::string JournalInDataFolder(const std::string& target);

// A journal found on disk, or a copy of old bytes of the earlier form.
struct TJournalFile {
    std::string path;
    std::int64_t length = 0; // of the old bytes, from the journal's start
    // Of the file the bytes were taken from; nothing for a copy of the
    // earlier form, which does not say.
    std::optional<ino_t> inode;
    std::optional<std::uint32_t> checksum; // of the old bytes
    std::string of; // the path of the file it names; empty for a copy of the earlier form
};

// The journal of one save in place, made while that save holds the file open
// read-write under an exclusive lock.
class TRollbackJournal {
public:
    TRollbackJournal() = default;
    ~TRollbackJournal(); // closes what it holds; removes nothing
    TRollbackJournal(const TRollbackJournal&) = delete;
    TRollbackJournal& operator=(const TRollbackJournal&) = delete;

    // Makes the journal of the file open as fd (status st) at target, links
    // resolved, and makes it durable; a journal that is not whole is removed
    // first, and a whole one of the same file is taken as it is: its bytes
    // are the ones to go back to. Leaves fd's position where it was.
    // Errors: EFCreateError "Cannot keep the old bytes of "<shownPath>"
    // before writing over them. <beside>. <in the data folder>" when neither
    // place takes it; "Cannot create file "<journal>". File exists" for a
    // whole journal of another file at its place.
    void Begin(const std::string& target, const std::string& shownPath, int fd, const struct stat& st);

    bool Active() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }

    // Writes the old bytes back over the file open as fd, cuts it to their
    // length and flushes it. False when any of that fails.
    bool PutBack(int fd) noexcept;
    // Removes the journal and flushes its folder; where the name cannot be
    // removed, the journal is cut to nothing (no longer whole) and flushed.
    // False when neither is durable: the journal may then come back whole.
    bool Remove() noexcept;

private:
    void Adopt(const TJournalFile& whole, HeldDescriptor read, int folderFd);
    bool MakeAt(const std::string& place, const std::string& target, int folderFd, int fd, const struct stat& st,
                bool besideFile);
    void Close() noexcept;

    int fd_ = -1;
    int folderFd_ = -1;
    std::string path_;
    std::int64_t length_ = 0;
    std::uint32_t checksum_ = 0;
};

// The whole journal of the file at target (links resolved), in either place;
// nothing when there is none. Only looks: nothing is locked or removed.
// Only a journal that a save of this file may have left counts: each place is
// opened once, without following a link (the one in the data folder through
// that folder's checked descriptor), and on that descriptor it must be a
// regular file with one link, made by a user who may write the file (its
// owner, a member of its group where the group may write it, root, or this
// user where it may write it), writable by no one whom the file does not let
// write it, no larger than kMaxJournalLength allows, naming this file (its
// path, or beside it the same device and inode).
std::optional<TJournalFile> FindWholeJournal(const std::string& target);

// What lies at a place of the journal of target that is no journal a save of
// it may have left (another user's file, a link, a hard link, one that others
// may write, one too large, or beside it a whole journal of another file):
// such a file is never put back nor removed, and a save goes on by the other
// place. Their paths; only looks.
std::vector<std::string> ForeignJournalFiles(const std::string& target);

// Copies of old bytes that saves in place of earlier versions kept as
// ".<name>.quorvel-old-XXXXXX" beside the file, with no trailer: their paths,
// the most recently written first; only those that a save of this file may
// have left, by the rules of FindWholeJournal.
std::vector<std::string> EarlierOldCopies(const std::string& target);

// Under an exclusive lock on the file at target, taken without waiting:
// removes the journals of the file that are not whole, then, given one,
// writes its old bytes back over the file, cuts the file to their length and
// flushes it, and removes that journal (or copy) and flushes its folder.
// Gives true when bytes went back; false when the file is locked by another
// open (a save is running: its journal is no one else's to touch), or is not
// there (nothing to put back into: the journal stays), or the journal, opened
// once and judged on that descriptor, is no longer the one found or no
// longer one that a save of this file may have left (FindWholeJournal). The
// room for the old bytes is reserved first: where the disk cannot give it,
// the file is left as it is. Errors: EWriteError
// "Cannot undo the save of "<shownPath>" that was cut short: its old list is
// in "<journal>". <reason>".
bool PutJournalBack(const std::string& target, const std::optional<TJournalFile>& journal,
                    const std::string& shownPath);

// The journal at path as it lies: whole (with what it says) or not; nothing
// when it is not whole or cannot be read. For tests and the recovery.
std::optional<TJournalFile> ReadWholeJournal(const std::string& path);
// The same for the journal open as fd, with status st, found at path.
std::optional<TJournalFile> ReadWholeJournalAt(int fd, const struct stat& st, const std::string& path);
