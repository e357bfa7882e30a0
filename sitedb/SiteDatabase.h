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
    std::size_t present = 0; // in the list already, or earlier in the file, by the reader's rule (LeaveOut)
    std::size_t tooLong = 0; // their URL is longer than a record holds
    // A damaged file: the entries that could be read before the damage.
    std::optional<std::size_t> readBeforeDamage;
};
QString ImportQuestion(const QString& fileName, const ImportCounts& counts);
QString NothingToImportText(const QString& fileName, const ImportCounts& counts);
// A dropped file that no reader of the import takes.
QString NotImportableText(const QString& fileName);

// When a kept copy is told of: the start that put a cut save right, a save
// while the program runs, or the close's save.
enum class KeptWhen { AtStart, AtSave, AtClose };
// What the user is told once of a kept copy: what happened, where the copy
// is, and that dropping it on the window brings its sites back (after a
// close: on the window of the next start).
QString KeptCopyText(const TSiteFile::KeptCopy& kept, KeptWhen when);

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
    // The same for the main window's close: a notice of a copy kept says so.
    void SaveSiteDatabaseOnClose();
    void RefreshCountLabel();

    void AddSite(TEntryWindowAccess& addWindow);       // "Add"
    void UpdateSite(TEntryWindowAccess& editWindow);   // "Update"
    void DeleteEntry();                                // "Delete Entry"
    void DeleteAll();                                  // "Delete All"
    // A file dropped on the main window (or its folder: a browser's
    // profile), read by the reader of the table that takes it (by its
    // content): its sites that the list does not have yet are added at the
    // end, once the user agrees, and saved once. Of a bookmarks file or a
    // browser's store, a URL the list has, or that came earlier in the file,
    // is left out; a list file comes back whole, its bytes kept, but for the
    // entries the list has with the same name and URL. A file with no new
    // sites says so; one that no reader takes is refused at once. A file that
    // cannot be read raises its error, and nothing changes; so does a read
    // that the user stops (EAbort).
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
    void Save(KeptWhen when);
    void TellOfKeptCopy(KeptWhen when);

    TSiteList& sites_;
    TMainWindowAccess& main_;
    TSiteFile file_;
};
