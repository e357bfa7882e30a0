// The site database: the edit commands of the site list, each in its fixed
// order of steps, and the load and save of its file as the windows ask for
// them. The commands reach the windows only through two small interfaces
// (TEntryWindowAccess, TMainWindowAccess), so they run without any.
#pragma once

#include "sitedb/EntryWindowAccess.h"
#include "sitedb/MainWindowAccess.h"
#include "sitedb/SiteFile.h"
#include "sitedb/SiteList.h"
#include "sitedb/SiteText.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

inline constexpr const char* kDeleteAllQuestion = "Are you sure you want to Delete all?";

// What the import of a bookmarks file asks, or says when it has nothing to
// add: the file by its name, the new sites, and those left out.
struct ImportCounts {
    std::size_t added = 0;   // new to the list
    std::size_t present = 0; // their URL is in the list already, or earlier in the file
    std::size_t tooLong = 0; // their URL is longer than a record holds
    // A damaged list file: the entries that could be read before the damage.
    std::optional<std::size_t> readBeforeDamage;
};
QString ImportQuestion(const QString& fileName, const ImportCounts& counts);
QString NothingToImportText(const QString& fileName, const ImportCounts& counts);
// A dropped file that is neither a bookmarks file nor a list file.
QString NotImportableText(const QString& fileName);

// What the user is told once of a copy that a save kept: where it is, and
// that dropping it on the window brings its sites back.
QString KeptCopyText(const TSiteFile::KeptCopy& kept);

// "Currently N sites in the database"
QString CountText(int count);

class TSiteDatabase {
public:
    TSiteDatabase(TSiteList& sites, TMainWindowAccess& mainWindow);

    void LoadSiteDatabase();
    // Writes the whole list. A long copy that the save keeps first shows its
    // progress, with Cancel, which fails the save (TSiteFile::Save); a copy
    // kept is told in the plain notice box, also when the save then fails.
    void SaveSiteDatabase();
    void RefreshCountLabel();

    void AddSite(TEntryWindowAccess& addWindow);       // "Add"
    void UpdateSite(TEntryWindowAccess& editWindow);   // "Update"
    void DeleteEntry();                                // "Delete Entry"
    void DeleteAll();                                  // "Delete All"
    // A bookmarks file dropped on the main window, or a list file (known by
    // its content): its sites that the list does not have yet (by URL) are
    // added at the end, once the user agrees, and saved once; those of a list
    // file keep their bytes. A file with none says so, and so does one that
    // can be neither, at once. A file that cannot be read raises its file
    // stream error, and nothing changes; so does a read that the user stops
    // (EAbort).
    void ImportFile(const std::string& path);

    // A load that failed leaves the file it could not read; the first save
    // keeps a copy of it (KeepFileCopy) before replacing it.
    bool DamagedCopyPending() const { return file_.DamagedCopyPending(); }
    // Whether the list holds nothing that the file lacks (TSiteFile), so that
    // a close whose save failed may end all the same.
    bool NothingUnsaved() const noexcept { return file_.NothingUnsaved(); }
    // The kept compressed body, for tests and the benchmarks.
    const TKeptBody& KeptBody() const { return file_.KeptBody(); }

private:
    void TellOfKeptCopy();

    TSiteList& sites_;
    TMainWindowAccess& main_;
    TSiteFile file_;
};
