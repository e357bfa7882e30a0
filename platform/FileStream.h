// A file opened as a stream. Reading shares with other readers only; creating
// takes the file exclusively. Sharing rules are advisory locks (flock).
#pragma once

#include "platform/Stream.h"

#include <string>

enum class TFileMode {
    OpenReadShareDenyWrite, // fails with EFOpenError
    Create,                 // create or truncate; fails with EFCreateError
};
// A lock that another open file holds fails the open (no waiting). Create
// truncates only once it holds its lock, so a failed create leaves an existing
// file as it was.

class TFileStream : public TStream {
public:
    TFileStream(const std::string& path, TFileMode mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::int64_t Size() override;
    std::int64_t Position() override;
    std::int64_t Seek(std::int64_t offset) override;
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;

    const std::string& FileName() const { return path_; }

protected:
    TFileStream() = default; // for TAtomicFileStream, which opens its own descriptor
    int fd_ = -1;
    std::string path_;
};

// Writes a file crash-safely: the bytes go to a temporary file in the target's
// folder, and Commit() flushes, fsyncs and renames it over the target, then
// fsyncs the folder. Until Commit() succeeds the target is untouched; a
// destructor without Commit(), or a failing Commit(), removes the temporary
// file and leaves the old target byte for byte. An existing target keeps its
// permission bits; a symbolic link stays a link and the file it names is
// replaced. Errors: EFCreateError (naming `path`) when the temporary file
// cannot be made or the target is not a regular file or cannot be replaced;
// EWriteError "Stream write error" when the data cannot be made durable.
// Commit() after a failed Commit() raises EWriteError again; after a
// successful one it does nothing.
class TAtomicFileStream : public TFileStream {
public:
    explicit TAtomicFileStream(const std::string& path);
    ~TAtomicFileStream() override;

    void Commit();

    const std::string& TemporaryName() const { return tempPath_; }

private:
    void Discard() noexcept;

    std::string targetPath_; // links resolved
    std::string tempPath_;
    bool committed_ = false;
};
