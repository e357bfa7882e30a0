// The site database "sitedb.dat" beside the executable, and the edit commands
// of the site list, each in its fixed order of steps. The commands reach the
// windows only through the two small interfaces below, so they run without any.
#pragma once

#include "platform/FileSystem.h"
#include "sitedb/IdleSaveWork.h"
#include "sitedb/KeptBody.h"
#include "sitedb/SiteList.h"
#include "sitedb/SiteText.h"

#include <QString>
#include <optional>
#include <string>

// The Add Site or Edit Site window, as the commands see it.
class TEntryWindowAccess {
public:
    enum Field { Edit1 = 1, Edit2 = 2 };
    virtual ~TEntryWindowAccess() = default;
    virtual QString FieldText(Field field) const = 0;
    virtual void SetFieldText(Field field, const QString& text) = 0;
    // What Edit Entry filled the field with, until the field is set otherwise;
    // null for a field never filled from an entry, as in the Add Site window.
    virtual const FilledText* FilledWith(Field) const { return nullptr; }
    virtual void CloseWindow() = 0;
};

// The main window, as the commands see it.
class TMainWindowAccess {
public:
    virtual ~TMainWindowAccess() = default;
    virtual void SetCountLabel(const QString& text) = 0;
    // The selected row, looked up at the moment of asking; -1 for none.
    virtual int SelectedRow() const = 0;
    // Asks a question in the confirmation box; true only for the answer Yes.
    virtual bool Confirm(const QString& question) = 0;
    // Tells the user something in the plain notice box.
    virtual void ShowNotice(const QString& text) = 0;
};

inline constexpr const char* kDeleteAllQuestion = "Are you sure you want to Delete all?";

// What the import of a bookmarks file asks, or says when it has nothing to
// add: the file by its name, the new sites, and those left out.
struct ImportCounts {
    std::size_t added = 0;   // new to the list
    std::size_t present = 0; // their URL is in the list already, or earlier in the file
    std::size_t tooLong = 0; // their URL is longer than a record holds
};
QString ImportQuestion(const QString& fileName, const ImportCounts& counts);
QString NothingToImportText(const QString& fileName, const ImportCounts& counts);

// "Currently N sites in the database"
QString CountText(int count);

// The folder of the executable with its trailing separator. Throws EOSError
// when the executable's own path cannot be found.
std::string SiteDatabaseFolder();

// The executable's folder with its trailing separator, then "/sitedb.dat";
// formed anew at every use, so it throws as SiteDatabaseFolder does.
std::string SiteDatabasePath();
// The same in a folder that SiteDatabaseFolder gave.
std::string SiteDatabasePathIn(const std::string& folder);

class TSiteDatabase {
public:
    TSiteDatabase(TSiteList& sites, TMainWindowAccess& mainWindow);

    void LoadSiteDatabase();
    void SaveSiteDatabase();
    void RefreshCountLabel();

    void AddSite(TEntryWindowAccess& addWindow);       // "Add"
    void UpdateSite(TEntryWindowAccess& editWindow);   // "Update"
    void DeleteEntry();                                // "Delete Entry"
    void DeleteAll();                                  // "Delete All"
    // A bookmarks file dropped on the main window: its sites that the list
    // does not have yet (by URL) are added at the end, once the user agrees,
    // and saved once. A file with none says so. A file that cannot be read
    // raises its file stream error, and nothing changes.
    void ImportFile(const std::string& path);

    // A load that failed leaves the file it could not read; the first save
    // keeps a copy of it beside the database before replacing it.
    bool DamagedCopyPending() const { return damagedPending_; }
    // Whether the compressed body of the loaded list is still being built in
    // idle time.
    bool IdleWorkPending() const { return idle_.Pending(); }
    // The kept compressed body, for tests and the benchmarks.
    const TKeptBody& KeptBody() const { return body_; }

private:
    void KeepWhatTheSaveReplaces(const std::string& path);

    TSiteList& sites_;
    TMainWindowAccess& main_;
    bool damagedPending_ = false;
    // The file as this copy last read or wrote it; nothing while it has seen
    // none, or could not open the one it saw.
    std::optional<FileIdentity> known_;
    // What the last save wrote, so that the next compresses only what changed.
    TKeptBody body_;
    TIdleSaveWork idle_{sites_, body_};
};

inline constexpr const char* kDamagedCopyTag = ".damaged";
inline constexpr const char* kChangedCopyTag = ".changed";

// Copies the file at path to "<path><tag>", or "<tag>.2", "<tag>.3" ... when
// that exists already; never overwrites a copy. The copy keeps the file's
// permission bits. Gives the copy's path; copied, when given, gets the
// identity of the file that was read (from its descriptor).
std::string KeepFileCopy(const std::string& path, const std::string& tag,
                         std::optional<FileIdentity>* copied = nullptr);
