/*
 * Carries out the user's commands on the site list: they change it in memory and then write it
 * through file_. A URL from a window is turned into stored bytes and checked before the list is
 * touched, so a refused one changes nothing. An import reads and sorts the whole file first and
 * changes the list only after the user agrees. Where the number of sites can change, the count
 * label is refreshed before the save, so it is right for the list in memory even if the save
 * throws.
 */
#include "sitedb/SiteCommands.h"

#include "import/BookmarkFile.h"
#include "platform/Exceptions.h"
#include "platform/LongWork.h"
#include "sitedb/SiteText.h"
#include "sitedb/TListViewExUnit.h"

#include <QFile>
#include <QFileInfo>
#include <unordered_set>
#include <vector>

QString CountText(int count)
{
    return QStringLiteral("Currently %1 sites in the database").arg(count);
}

TSiteDatabase::TSiteDatabase(TSiteList& sites, TMainWindowAccess& mainWindow)
    : sites_(sites), main_(mainWindow), file_(sites)
{
}

void TSiteDatabase::LoadSiteDatabase()
{
    // A load that throws leaves the label as it was.
    file_.Load();
    RefreshCountLabel();
}

void TSiteDatabase::SaveSiteDatabase() { file_.Save(); }

void TSiteDatabase::RefreshCountLabel() { main_.SetCountLabel(CountText(sites_.Count())); }

namespace {

// A URL that a site cannot hold whole would be stored cut, a broken link.
// Cut is what lost characters: the stored bytes read back as fewer than the
// text has up to a first NUL.
bool StoredCut(const QString& text, const std::string& stored)
{
    const qsizetype nul = text.indexOf(QChar(0));
    // For five characters with a NUL at index 3, stored bytes that read back as three characters
    // are whole, as two they are cut. An empty text cannot be cut, so an empty URL passes.
    return DisplayText(stored).size() < (nul < 0 ? text.size() : nul);
}

QString UrlTooLongText()
{
    return QStringLiteral("This URL is too long for a site: a site holds at most %1 bytes of its URL. "
                          "Nothing was stored.")
        .arg(kMaxStoredText);
}

} // namespace

void TSiteDatabase::AddSite(TEntryWindowAccess& addWindow)
{
    const std::string name = StoredText(addWindow.FieldText(TEntryWindowAccess::Edit1));
    const QString urlText = addWindow.FieldText(TEntryWindowAccess::Edit2);
    const std::string url = StoredText(urlText);
    if (StoredCut(urlText, url)) {
        main_.ShowNotice(UrlTooLongText());
        return;
    }
    const int row = sites_.Add();
    sites_.SetCaption(row, name);
    sites_.AppendSubItem(row, url);
    // Cleared before the save: should that throw, CloseWindow is not reached and the window stays
    // open, but it no longer holds the site just added.
    addWindow.SetFieldText(TEntryWindowAccess::Edit1, QString());
    addWindow.SetFieldText(TEntryWindowAccess::Edit2, QString());
    RefreshCountLabel();
    SaveSiteDatabase();
    addWindow.CloseWindow();
}

void TSiteDatabase::UpdateSite(TEntryWindowAccess& editWindow)
{
    // Asked once, so that both fields go to the same row. With -1 nothing is changed, yet the save
    // and the close still follow.
    const int row = main_.SelectedRow();
    if (row >= 0) {
        // Each field on its own: what the user did not change keeps its bytes.
        const QString name = editWindow.FieldText(TEntryWindowAccess::Edit1);
        const QString urlText = editWindow.FieldText(TEntryWindowAccess::Edit2);
        // An entry without a URL takes its name, and then SetUrl fails on it.
        const std::string current = sites_.SubItemCount(row) > 0 ? sites_.Url(row) : std::string();
        const std::string url = TextToStore(urlText, editWindow.FilledWith(TEntryWindowAccess::Edit2), current);
        // Checked before either field is set, so that a refusal leaves both name and URL as they
        // were and the window open.
        if (StoredCut(urlText, url)) {
            main_.ShowNotice(UrlTooLongText());
            return;
        }
        sites_.SetCaption(row, TextToStore(name, editWindow.FilledWith(TEntryWindowAccess::Edit1),
                                           sites_.Caption(row)));
        sites_.SetUrl(row, url);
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
    // Without a Yes the list stays as it is; the label and the save follow either way.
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
    // Both values go into one arg call, which fills the places in a single pass: a file name that
    // itself holds %1 is shown unchanged, where chained calls would replace it.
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
        // Ends with the block, before a notice or the question waits for the user.
        TLongWork work;
        // The list as it will be must still load: the file gets what the
        // load's bound leaves.
        file = ReadBookmarksFile(path, {static_cast<std::size_t>(kMaxStoredText),
                                        kDefaultLoadMemoryLimit - ListLoadCost(sites_), &LoadCost});
        // The keys are views into the list's own strings, so the set must be gone before
        // AppendEntries can move them; the end of the block sees to that.
        std::unordered_set<std::string_view> known;
        known.reserve(static_cast<std::size_t>(sites_.Count()));
        for (int row = 0; row < sites_.Count(); ++row)
            if (sites_.SubItemCount(row) > 0)
                known.insert(sites_.SubItem(row, 0));
        // Only the list's URLs are in known; repeats within the file come in as file.duplicates.
        // With 10 sites read, 3 of them in the list, and 2 duplicates, added is 7 and present is
        // 5.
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
    // Spans the save as well as the append.
    TLongWork work;
    sites_.AppendEntries(fresh);
    RefreshCountLabel();
    SaveSiteDatabase();
}
