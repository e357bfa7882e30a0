// A file opened as a stream. Reading shares with other readers only; creating
// takes the file exclusively. Sharing rules are advisory locks (flock). No
// open waits or takes a terminal, and each is checked on its descriptor to be
// a regular file (EISDIR for a folder, EINVAL for a FIFO, socket or device).
// Reading follows links only as ResolveLinks does; a link it does not follow
// fails the open with a reason saying so.
#pragma once

#include "platform/FileSystem.h"
#include "platform/RollbackJournal.h"
#include "platform/Stream.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

enum class TFileMode {
    OpenReadShareDenyWrite, // fails with EFOpenError
    Create,                 // create or truncate; fails with EFCreateError
};
// A lock that another open file holds fails the open (no waiting). Create
// truncates only once it holds its lock, so a failed create leaves an existing
// file as it was. Create is the open of every file written by a name the user
// gave, and holds to the kernel's rules for sticky folders that others may
// write whatever the machine's settings: links as ResolveLinks follows them,
// and an existing file there that is neither this user's nor the folder
// owner's is not opened (EFCreateError saying why). It opens the name in the
// folder's descriptor without following a link and checks on the descriptor
// that it reached the file it looked at, so that no name swapped in between
// gets through.

class TFileStream : public TStream {
public:
    TFileStream(const std::string& path, TFileMode mode);
    ~TFileStream() override;

    // Creates as TFileMode::Create does, but truncates only once mayReplace
    // agrees to the file that the open reached (its status, from the
    // descriptor, so that no swap of names between a check and the open can
    // slip another file in). A refused file is left as it was, and nothing is
    // given. Errors as for TFileMode::Create.
    static std::unique_ptr<TFileStream> CreateIf(const std::string& path,
                                                 const std::function<bool(const struct stat&)>& mayReplace);
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::int64_t Size() override;
    std::int64_t Position() override;
    std::int64_t Seek(std::int64_t offset) override;
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;

    // The open file's status (fstat); nothing when the system gives none.
    std::optional<struct stat> Status();
    // Closes the file now. A failing close raises EWriteError "Stream write
    // error": quotas and network file systems report late write errors there.
    // The descriptor is gone either way.
    void Close();

protected:
    TFileStream() = default; // for TAtomicFileStream, which opens its own descriptor
    // TFileMode::Create on path_; false, with nothing open or changed, when
    // mayReplace refuses the file.
    bool OpenForCreate(const std::function<bool(const struct stat&)>& mayReplace);
    int fd_ = -1;
    std::string path_;
};

// Writes a file crash-safely: the bytes go to a temporary file in the target's
// folder, and Commit() flushes, fsyncs and renames it over the target, then
// fsyncs the folder. Until Commit() succeeds the target is untouched; a
// destructor without Commit(), or a failing Commit(), removes the temporary
// file and leaves the old target byte for byte. An existing target keeps its
// permission bits, owner and group; a symbolic link stays a link and the file
// it names is replaced, where links are followed at all (ResolveLinks: not
// another user's link in a sticky folder that others may write). A target that
// the user may not write is not replaced (the rename would need only the
// folder). Once the rename has happened, a folder that cannot be opened for
// its fsync (one that may be written but not read) does not fail the save.
// Errors: EFCreateError (naming `path`) when the temporary file cannot be made
// or the target is not a regular file, is a link that is not followed, or
// cannot be replaced; EWriteError "Stream write error" when the data cannot be
// made durable. Commit() after a failed Commit() raises EWriteError again;
// after a successful one it does nothing.
//
// A target that the new file cannot stand in for (its owner or group cannot be
// given to the new file, or it has more than one link), and one whose folder
// refuses the temporary file (EACCES, EPERM) while it may be written itself:
// the new bytes go into the target itself under the exclusive lock that
// TFileMode::Create takes, and Commit() cuts the file to their length and
// fsyncs it. Before the first byte changes, its old bytes are in a rollback
// journal, made durable (TRollbackJournal: beside the target where the folder
// takes it, else in the user's data folder); none to be had fails the
// constructor with EFCreateError, the target untouched. A failure part-way,
// or a destructor without Commit(), puts the old bytes back and removes the
// journal; should putting them back fail, or the process die part-way, the
// journal stays whole and the next start puts them back
// (PutJournalBack). Commit() removes the journal once the new bytes are
// durable, before it lets go of the lock; a journal that cannot be removed
// fails Commit() with EWriteError, since the next start would go back to the
// old bytes.
//
// Every open of the target does not wait and takes no terminal, and is
// checked on its descriptor to be the regular file that was looked at, so that
// a FIFO or device put in its place can never hold the save up.
//
// Side files (".<name>.quorvel-save-XXXXXX"): each save holds a shared lock on
// its temporary file and on the old file behind its rollback link for as long
// as it uses them. A successful save removes the side files of its target that
// belong to this user, that no running save holds (it gets an exclusive lock
// at once), and whose file has no link but side file names: those of saves
// that were killed, also several names of one old file that rollback links of
// killed saves left. A file with a name elsewhere, the target's own among
// them, stays.
class TAtomicFileStream : public TFileStream {
public:
    // newFileBits: the permission bits a new target gets, exactly; without
    // them it is made 0666 and the umask cuts it, as any created file.
    explicit TAtomicFileStream(const std::string& path, std::optional<mode_t> newFileBits = std::nullopt);
    ~TAtomicFileStream() override;

    std::int64_t Size() override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;

    void Commit();
    // What the destructor does without Commit(), at once: the temporary file
    // goes, or the old bytes go back in place. A caller that reports the file
    // left at the target after a failure calls this first.
    void Abandon() noexcept;

    // Empty when the bytes go into the target in place.
    const std::string& TemporaryName() const { return tempPath_; }
    bool WritesInPlace() const { return inPlace_; }
    // The file this stream has left at the target: after a successful
    // Commit(), or once it has written into the target in place (whatever came
    // of that). Nothing while the target is as it was.
    std::optional<FileIdentity> LeftAtTarget();

private:
    int CreateTemporary(mode_t createMode);
    bool TemporaryCanStandIn(const struct stat& old);
    void OpenInPlace(const struct stat& old);
    void CommitInPlace();
    void Discard() noexcept;

    std::string targetPath_; // links resolved
    std::string tempPath_;
    bool committed_ = false;
    bool inPlace_ = false;
    bool touched_ = false;  // in place: the target's bytes have changed
    std::int64_t end_ = 0;  // in place: the end of what has been written
    std::optional<FileIdentity> left_;
    TRollbackJournal journal_; // in place: the old bytes
};

// The crash-safe save of what write() puts into the file at path from its
// start, through a TAtomicFileStream: committed when write() returns, given
// up when anything fails on the way. Gives write()'s result. left, when given,
// gets the identity of the file that the save left at the path whenever it
// changed what is there: after success, and also after a failure part-way
// through a write in place.
bool SaveFileAtomically(const std::string& path, std::optional<FileIdentity>* left,
                        const std::function<bool(TStream&)>& write);
