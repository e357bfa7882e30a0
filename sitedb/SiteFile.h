// The file of the site database, "sitedb.dat" beside the executable: where it
// lives, its load and its save (the format's header, the kept compressed body
// and the crash-safe write put together), and the copies kept of what a save
// would otherwise lose.
#pragma once

#include "platform/FileCopy.h"
#include "platform/DataFolder.h"
#include "platform/FileSystem.h"
#include "listfile/KeptBody.h"
#include "listfile/TListViewExUnit.h"
#include "sitedb/SiteList.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The folder of the executable with its trailing separator. Throws EOSError
// when the executable's own path cannot be found.
std::string SiteDatabaseFolder();

// The executable's folder with its trailing separator, then "/sitedb.dat":
// the two separators side by side name the same file as one. Formed anew at
// every use, so it throws as SiteDatabaseFolder does.
std::string SiteDatabasePath();
// The same in a folder that SiteDatabaseFolder gave.
std::string SiteDatabasePathIn(const std::string& folder);

// The file of one site list: read once at start-up, written whole by every
// save.
class TSiteFile {
public:
    explicit TSiteFile(TSiteList& sites) : sites_(sites) {}

    // Reads the file into the list when it exists, once a save of it that
    // was cut short has been undone (RecoverInterruptedSave). Should that
    // fail, the file stays as the cut save left it and the list is read from
    // the journal, which is a list file too; then the error is raised. Each
    // save tries again first, and fails while the old bytes cannot go back.
    void Load();
    // Writes the whole list. A copy that it keeps first (KeepFileCopy) tells
    // progress how far it is; one that progress stops fails the save with
    // EFCreateError, nothing replaced, and the next save tries again.
    void Save(const CopyProgress& progress = {});

    // A copy that a save, or the start putting a cut save right, kept of the
    // file, or a file found at a place of its rollback journal that was left
    // alone (kForeignFileTag), until it is taken (once each, in order).
    struct KeptCopy {
        std::string tag;  // kDamagedCopyTag, kChangedCopyTag or kForeignFileTag
        std::string file; // the database
        std::string copy; // where the copy (or the file left alone) is
        bool putBack = false; // the start put back the list from before a cut save over it
    };
    std::optional<KeptCopy> TakeKeptCopy();

    // Whether the list holds nothing that the file lacks, so that a close
    // whose save failed loses nothing by ending: the list has not changed
    // (no command, no rename in place) since the last load or successful
    // save, and the file is still the one that load read or that save wrote,
    // untouched since (a save that failed part-way in place has touched it).
    // An unchanged empty list holds nothing at all. False when in doubt.
    bool NothingUnsaved() const noexcept;

    // A load that failed leaves the file it could not read; the first save
    // keeps a copy of it (KeepFileCopy) before replacing it.
    bool DamagedCopyPending() const { return damagedPending_; }
    // The kept compressed body, for tests and the benchmarks.
    const TKeptBody& KeptBody() const { return body_; }

private:
    void PutBackWhatACutSaveLeft(const std::string& path);
    void TellOfForeignFiles(const std::string& path);
    void TellOfCopyNotToldOf(const std::string& path);
    void RemoveKeptCopyLeftovers(const std::string& path);
    void KeepWhatTheSaveReplaces(const std::string& path, const CopyProgress& progress);
    void WriteFromKeptBody(const std::string& path);
    // The list and the file hold the same now: after a load, however it
    // ended (a failed one read part of the file), and after a save.
    void MarkInStep() noexcept;

    TSiteList& sites_;
    bool damagedPending_ = false;
    // The file as this copy last read or wrote it; nothing while it has seen
    // none, or could not open the one it saw.
    std::optional<FileIdentity> known_;
    // The list's change count and the file, as they were when MarkInStep
    // last saw them the same.
    std::uint64_t inStepAt_ = 0;
    std::optional<FileIdentity> inStepFile_;
    // What the load read or the last save wrote, so that the next save
    // compresses only the blocks a change reaches.
    TKeptBody body_;
    // What tells the bytes the load read of the file, until the first save
    // after it has compared the file with them: a change in place that keeps
    // the file's identity (its size and time stamp too) shows only there.
    std::optional<TReadCheck> loadRead_;
    std::vector<KeptCopy> kept_;
    std::set<std::string> toldOfForeign_; // each such file is named once
};

inline constexpr const char* kDamagedCopyTag = ".damaged";
inline constexpr const char* kChangedCopyTag = ".changed";
// Not a copy: a file at a place of the rollback journal that no save of the
// list can have left (ForeignJournalFiles), named once and left as it is.
inline constexpr const char* kForeignFileTag = ".foreign";

// What a start does before it reads the database at path: a save that was
// cut short while it wrote the file in place (see TAtomicFileStream) left a
// whole rollback journal, and the journal's bytes go back into the file,
// durably, before anything reads it; journals that are not whole (the save
// was cut before it touched the file) go. A file that is not the one the
// journal was taken of (another program put it there since) is kept first as
// the changed copy. Without a journal, a copy of the old bytes that a save in
// place of an earlier version left (".<name>.quorvel-old-XXXXXX", see
// EarlierOldCopies) is taken as one where the file itself does not load and
// the copy does, whole: the most recent such copy goes back into the file,
// the file kept first as the damaged copy; every other such copy stays.
// Errors: those of PutJournalBack and KeepFileCopy, with the file as it was.
// TSiteFile::Load calls this first; a test calls it (or Load) as "the next
// start". The copy it kept, if any, goes into kept for the user to be told
// of, also when it then fails.
void RecoverInterruptedSave(const std::string& path, std::vector<TSiteFile::KeptCopy>& kept);

// Copies the file at path to "<path><tag>", or "<tag>.2", "<tag>.3" ... when
// that is taken; never replaces anything, not even a file that appears there
// while the copy is written. Where that folder cannot take the copy, it goes
// into KeptCopiesFolder() (OpenKeptCopiesFolder, made 0700 where missing) as the file's folder made
// into a name, the file's name, the tag and the time in UTC, as in
// "home_ann_quorvel_sitedb.dat.changed.20261217T141503Z" (then ".2" ...).
// Only when neither place takes it does this fail, with EFCreateError naming
// both. The copy is made block by block and keeps the file's permission bits.
// Gives the copy's path; copied, when given, gets the identity of the file
// that was read (from its descriptor).
// A copy that progress stops raises EAbort, and nothing is left of it.
std::string KeepFileCopy(const std::string& path, const std::string& tag,
                         std::optional<FileIdentity>* copied = nullptr, const CopyProgress& progress = {});

// The error of a save whose copy the user stopped.
std::string CopyCancelledText(const std::string& path);
