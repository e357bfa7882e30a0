// Copies of a file under a name where no file is yet: the bytes go block by
// block into a temporary file in the copy's folder, and only the finished,
// flushed copy takes its name, in a way that fails rather than replace an
// entry that appeared there in the meantime.
#pragma once

#include "platform/FileStream.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

// How far a copy is: the bytes done of the file's size, told after each
// block; false stops the copy.
using CopyProgress = std::function<bool(std::int64_t done, std::int64_t total)>;

// A file opened for reading as TFileStream opens it (shared lock), to be
// copied.
class TFileCopySource : public TFileStream {
public:
    explicit TFileCopySource(const std::string& path);

    // Copies the whole file to nameFor(1), or nameFor(2), nameFor(3), ...
    // when that name is taken, by a file of any kind, also one that appears
    // while the copy is written: nothing is ever replaced. Every name lies in
    // the folder of nameFor(1). Holes stay holes, and at most one block is
    // held in memory. The copy has exactly `bits`. Gives the name it got.
    // Errors: EReadError when this file cannot be read; EFCreateError naming
    // nameFor(1) when the copy cannot be made there (the folder refuses it,
    // the disk is full, no name is free); EAbort when progress stops it. No
    // temporary file is left behind.
    std::string CopyToNewName(const std::function<std::string(int)>& nameFor, mode_t bits,
                              const CopyProgress& progress = {});

    // Whether the file at path is a whole copy of this one that this user
    // made: a regular file of this user's own with one link (opened without
    // following a link, never waiting), holding the same bytes.
    bool IsWholeCopyAt(const std::string& path);
};

// A copy is written under ".<final name, cut to fit>.quorvel-copy-XXXXXX" in
// the folder of its final name until it is whole. The final name (as cut)
// that such a name was made for; nothing for a name of another shape.
std::optional<std::string> CopyTemporaryFor(const std::string& name);
// The part of finalName that the name of its copy's temporary file holds.
std::string CopyTemporaryStem(const std::string& finalName);

// Removes from folder the temporary files of copies that were cut short (a
// crash, a kill) whose final name `ours` accepts (as CopyTemporaryFor gives
// it): only regular files of this user's own with one link that no copy
// under way holds (each holds a shared lock on its temporary file). Nothing
// here fails.
void RemoveCopyLeftovers(const std::string& folder, const std::function<bool(const std::string&)>& ours);
