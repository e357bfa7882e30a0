// The site database "sitedb.dat" beside the executable: where it lives, its
// load and its save, and the copies kept of what a save would otherwise lose.
#pragma once

#include "platform/FileSystem.h"
#include "sitedb/SiteList.h"

#include <optional>
#include <string>

// The folder of the executable with its trailing separator. Throws EOSError
// when the executable's own path cannot be found.
std::string SiteDatabaseFolder();

// The executable's folder with its trailing separator, then "/sitedb.dat";
// formed anew at every use, so it throws as SiteDatabaseFolder does.
std::string SiteDatabasePath();
// The same in a folder that SiteDatabaseFolder gave.
std::string SiteDatabasePathIn(const std::string& folder);

// The file of one site list: read once at start-up, written whole by every
// save.
class TSiteFile {
public:
    explicit TSiteFile(TSiteList& sites) : sites_(sites) {}

    // Reads the file into the list when it exists.
    void Load();
    void Save();

    // A load that failed leaves the file it could not read; the first save
    // keeps a copy of it beside the database before replacing it.
    bool DamagedCopyPending() const { return damagedPending_; }

private:
    void KeepWhatTheSaveReplaces(const std::string& path);

    TSiteList& sites_;
    bool damagedPending_ = false;
    // The file as this copy last read or wrote it; nothing while it has seen
    // none, or could not open the one it saw.
    std::optional<FileIdentity> known_;
};

inline constexpr const char* kDamagedCopyTag = ".damaged";
inline constexpr const char* kChangedCopyTag = ".changed";

// Copies the file at path to "<path><tag>", or "<tag>.2", "<tag>.3" ... when
// that exists already; never overwrites a copy. The copy keeps the file's
// permission bits. Gives the copy's path; copied, when given, gets the
// identity of the file that was read (from its descriptor).
std::string KeepFileCopy(const std::string& path, const std::string& tag,
                         std::optional<FileIdentity>* copied = nullptr);
