#include "SiteDatabase.h"

#include "ExecutablePath.h"
#include "FileStream.h"
#include "FileSystem.h"
#include "SiteText.h"
#include "TListViewExUnit.h"

#include <sys/stat.h>
#include <vector>

QString CountText(int count)
{
    return QStringLiteral("Currently %1 sites in the database").arg(count);
}

std::string SiteDatabaseFolder()
{
    std::string path = ExecutablePath();
    const std::size_t slash = path.rfind('/');
    path.erase(slash == std::string::npos ? 0 : slash + 1);
    return path;
}

std::string SiteDatabasePath() { return SiteDatabaseFolder() + "/sitedb.dat"; }

TSiteDatabase::TSiteDatabase(TSiteList& sites, TMainWindowAccess& mainWindow)
    : sites_(sites), main_(mainWindow)
{
}

void TSiteDatabase::LoadSiteDatabase()
{
    const std::string path = SiteDatabasePath();
    if (FileExists(path)) {
        try {
            ListViewLoadFromFile(&sites_, path);
        } catch (...) {
            damagedPending_ = true;
            throw;
        }
    }
    RefreshCountLabel();
}

void TSiteDatabase::SaveSiteDatabase()
{
    const std::string path = SiteDatabasePath();
    if (damagedPending_) {
        KeepDamagedCopy(path);
        damagedPending_ = false;
    }
    ListViewSaveToFile(&sites_, path, true);
}

void TSiteDatabase::KeepDamagedCopy(const std::string& path)
{
    if (FileExists(path))
        KeepDamagedFileCopy(path);
}

void TSiteDatabase::RefreshCountLabel() { main_.SetCountLabel(CountText(sites_.Count())); }

void TSiteDatabase::AddSite(TEntryWindowAccess& addWindow)
{
    const int row = sites_.Add();
    sites_.SetCaption(row, StoredText(addWindow.FieldText(TEntryWindowAccess::Edit1)));
    sites_.AppendSubItem(row, StoredText(addWindow.FieldText(TEntryWindowAccess::Edit2)));
    addWindow.SetFieldText(TEntryWindowAccess::Edit1, QString());
    addWindow.SetFieldText(TEntryWindowAccess::Edit2, QString());
    RefreshCountLabel();
    SaveSiteDatabase();
    addWindow.CloseWindow();
}

void TSiteDatabase::UpdateSite(TEntryWindowAccess& editWindow)
{
    const int row = main_.SelectedRow();
    if (row >= 0) {
        sites_.SetCaption(row, StoredText(editWindow.FieldText(TEntryWindowAccess::Edit1)));
        sites_.SetUrl(row, StoredText(editWindow.FieldText(TEntryWindowAccess::Edit2)));
    }
    SaveSiteDatabase();
    editWindow.CloseWindow();
}

void TSiteDatabase::DeleteEntry()
{
    const int row = main_.SelectedRow();
    if (row >= 0)
        sites_.RemoveEntry(row);
    RefreshCountLabel();
    SaveSiteDatabase();
}

void TSiteDatabase::DeleteAll()
{
    if (main_.ConfirmDeleteAll(QString::fromLatin1(kDeleteAllQuestion)))
        sites_.RemoveAll();
    RefreshCountLabel();
    SaveSiteDatabase();
}

std::string KeepDamagedFileCopy(const std::string& path)
{
    std::vector<std::uint8_t> bytes;
    {
        TFileStream in(path, TFileMode::OpenReadShareDenyWrite);
        bytes.resize(static_cast<std::size_t>(in.Size()));
        in.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    }
    std::string copy = path + ".damaged";
    struct stat st;
    for (int n = 2; CurrentFileSystem().Lstat(copy.c_str(), &st) == 0; ++n)
        copy = path + ".damaged." + std::to_string(n);
    TAtomicFileStream out(copy);
    out.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    out.Commit();
    return copy;
}
