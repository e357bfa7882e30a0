#include "sitedb/SiteDatabase.h"

#include "import/BookmarkFile.h"
#include "platform/Exceptions.h"
#include "platform/ExecutablePath.h"
#include "platform/FileStream.h"
#include "platform/FileSystem.h"
#include "sitedb/LongWork.h"
#include "sitedb/SiteText.h"
#include "sitedb/TListViewExUnit.h"

#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <unordered_set>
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

std::string SiteDatabasePathIn(const std::string& folder) { return folder + "/sitedb.dat"; }

std::string SiteDatabasePath() { return SiteDatabasePathIn(SiteDatabaseFolder()); }

TSiteDatabase::TSiteDatabase(TSiteList& sites, TMainWindowAccess& mainWindow)
    : sites_(sites), main_(mainWindow)
{
}

void TSiteDatabase::LoadSiteDatabase()
{
    const std::string path = SiteDatabasePath();
    if (FileExists(path)) {
        TLongWork work;
        try {
            ListViewLoadFromFile(&sites_, path, kDefaultLoadMemoryLimit, &known_);
        } catch (...) {
            damagedPending_ = true;
            throw;
        }
    }
    // The file's body is not kept from the load: it is built anew in idle time.
    body_.Changed(sites_.TakeFirstChange());
    idle_.Start();
    RefreshCountLabel();
}

void TSiteDatabase::SaveSiteDatabase()
{
    const std::string path = SiteDatabasePath();
    TLongWork work;
    KeepWhatTheSaveReplaces(path);
    body_.Changed(sites_.TakeFirstChange());
    ListViewSaveToFile(&sites_, body_, path, &known_);
}

// A file that did not load is kept as the damaged copy. One that another
// program changed, replaced or made since this copy last read or wrote it is
// kept as the changed copy: a sync tool, an editor or a second copy of the
// program may have put there what the user wants. A damaged file that was
// replaced meanwhile is no longer the damaged one, so it too counts as
// changed. A file that has gone needs no keeping.
void TSiteDatabase::KeepWhatTheSaveReplaces(const std::string& path)
{
    const std::optional<FileIdentity> now = RegularFileIdentity(path);
    if (!now) {
        damagedPending_ = false;
        return;
    }
    const bool unchanged = known_ && *known_ == *now;
    const char* tag = nullptr;
    if (damagedPending_ && (unchanged || !known_))
        tag = kDamagedCopyTag; // not known: the load could not even open it
    else if (!unchanged)
        tag = kChangedCopyTag;
    if (tag)
        KeepFileCopy(path, tag, &known_);
    damagedPending_ = false;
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
        // Each field on its own: what the user did not change keeps its bytes.
        const QString name = editWindow.FieldText(TEntryWindowAccess::Edit1);
        sites_.SetCaption(row, TextToStore(name, editWindow.FilledWith(TEntryWindowAccess::Edit1),
                                           sites_.Caption(row)));
        const QString url = editWindow.FieldText(TEntryWindowAccess::Edit2);
        sites_.SetUrl(row, TextToStore(url, editWindow.FilledWith(TEntryWindowAccess::Edit2),
                                       sites_.Url(row)));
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
    if (main_.Confirm(QString::fromLatin1(kDeleteAllQuestion)))
        sites_.RemoveAll();
    RefreshCountLabel();
    SaveSiteDatabase();
}

namespace {

// "", or a paragraph that says which links were left out and why.
QString LeftOutText(const ImportCounts& counts)
{
    QStringList parts;
    if (counts.present > 0)
        parts.append(QStringLiteral("%1 already present").arg(counts.present));
    if (counts.tooLong > 0)
        parts.append(QStringLiteral("%1 with a URL longer than the %2 bytes a site can hold")
                         .arg(counts.tooLong)
                         .arg(kMaxStoredText));
    return parts.isEmpty() ? QString() : QStringLiteral("\n\nLeft out: ") + parts.join(QStringLiteral(", ")) +
                                             QLatin1Char('.');
}

} // namespace

QString ImportQuestion(const QString& fileName, const ImportCounts& counts)
{
    const QString what = counts.added == 1 ? QStringLiteral("the new site") : QStringLiteral("the %1 new sites").arg(counts.added);
    return QStringLiteral("Add %1 of \"%2\" to the database?").arg(what, fileName) + LeftOutText(counts);
}

QString NothingToImportText(const QString& fileName, const ImportCounts& counts)
{
    return QStringLiteral("\"%1\" has no new sites to add.").arg(fileName) + LeftOutText(counts);
}

void TSiteDatabase::ImportFile(const std::string& path)
{
    const QString fileName = QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).fileName();
    ImportCounts counts;
    std::vector<NewSite> fresh;
    BookmarkImport file;
    {
        TLongWork work;
        // The list as it will be must still load: the file gets what the
        // load's bound leaves.
        file = ReadBookmarksFile(path, kDefaultLoadMemoryLimit - ListLoadCost(sites_));
        std::unordered_set<std::string_view> known;
        known.reserve(static_cast<std::size_t>(sites_.Count()));
        for (int row = 0; row < sites_.Count(); ++row)
            if (sites_.SubItemCount(row) > 0)
                known.insert(sites_.SubItem(row, 0));
        for (const ImportedSite& site : file.sites) {
            if (known.count(site.url))
                ++counts.present;
            else
                fresh.push_back({site.name, site.url});
        }
        counts.added = fresh.size();
        counts.present += file.duplicates;
        counts.tooLong = file.tooLong;
    }
    if (fresh.empty()) {
        main_.ShowNotice(NothingToImportText(fileName, counts));
        return;
    }
    if (!main_.Confirm(ImportQuestion(fileName, counts)))
        return;
    TLongWork work;
    sites_.AppendEntries(fresh);
    RefreshCountLabel();
    SaveSiteDatabase();
}

std::string KeepFileCopy(const std::string& path, const std::string& tag, std::optional<FileIdentity>* copied)
{
    std::vector<std::uint8_t> bytes;
    struct stat st;
    {
        TFileStream in(path, TFileMode::OpenReadShareDenyWrite);
        const std::optional<struct stat> status = in.Status();
        if (!status)
            throw EReadError(SReadError);
        st = *status;
        bytes.resize(static_cast<std::size_t>(st.st_size));
        in.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    }
    std::string copy = path + tag;
    struct stat taken;
    for (int n = 2; CurrentFileSystem().Lstat(copy.c_str(), &taken) == 0; ++n)
        copy = path + tag + "." + std::to_string(n);
    TAtomicFileStream out(copy, st.st_mode & 07777);
    out.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    out.Commit();
    if (copied)
        *copied = IdentityOf(st);
    return copy;
}
