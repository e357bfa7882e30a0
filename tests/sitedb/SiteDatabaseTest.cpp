// The site database beside the executable and the edit commands, step by step,
// with stand-ins for the windows that record what the commands ask of them.
#include "ExecutablePath.h"
#include "Exceptions.h"
#include "ListFixtures.h"
#include "SiteDatabase.h"
#include "TListViewExUnit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Everything the commands do to the windows, in order, with the file's bytes
// at the moment a window is closed (so the order "save, then close" shows).
struct Log {
    std::vector<std::string> steps;
    std::string Joined() const
    {
        std::string s;
        for (const auto& step : steps)
            s += step + ";";
        return s;
    }
};

class FakeMain : public TMainWindowAccess {
public:
    explicit FakeMain(Log& log) : log_(log) {}
    void SetCountLabel(const QString& text) override
    {
        label = text;
        log_.steps.push_back("label " + text.toStdString());
    }
    int SelectedRow() const override { return selected; }
    bool ConfirmDeleteAll(const QString& question) override
    {
        log_.steps.push_back("ask " + question.toStdString());
        return answerYes;
    }
    QString label = QStringLiteral("Currently 0 sites in the database");
    int selected = -1;
    bool answerYes = false;

private:
    Log& log_;
};

class FakeEntryWindow : public TEntryWindowAccess {
public:
    FakeEntryWindow(Log& log, std::string dbPath) : log_(log), dbPath_(std::move(dbPath)) {}
    QString FieldText(Field f) const override
    {
        log_.steps.push_back("read " + std::to_string(f));
        return fields[f];
    }
    void SetFieldText(Field f, const QString& text) override
    {
        log_.steps.push_back("set " + std::to_string(f) + " '" + text.toStdString() + "'");
        fields[f] = text;
    }
    void CloseWindow() override
    {
        log_.steps.push_back("close");
        closed = true;
        struct stat st;
        fileAtClose = ::stat(dbPath_.c_str(), &st) == 0 ? ReadFileBytes(dbPath_) : Bytes{};
    }
    QString fields[3];
    bool closed = false;
    Bytes fileAtClose;

private:
    Log& log_;
    std::string dbPath_;
};

class SiteDatabaseTest : public ::testing::Test {
protected:
    PlainList FileList()
    {
        VectorList l;
        ListViewLoadFromFile(&l, db);
        return l.items;
    }
    PlainList ModelList()
    {
        PlainList out;
        for (int i = 0; i < sites.Count(); ++i)
            out.push_back({std::string(sites.Caption(i)), sites.Entry(i).subItems});
        return out;
    }
    void Seed(const PlainList& items)
    {
        WriteFileBytes(db, ListFile(items, true));
        database.LoadSiteDatabase();
        log.steps.clear();
    }

    TempDir dir;
    ScopedExecutablePath exe{dir.File("quorvel")};
    std::string db = dir.Path() + "//sitedb.dat";
    Log log;
    FakeMain main{log};
    TSiteList sites;
    TSiteDatabase database{sites, main};
    FakeEntryWindow window{log, db};
};

const PlainList kThree = {{"One", {"http://1/"}}, {"Two", {"http://2/", "kept"}}, {"Three", {"http://3/"}}};

TEST_F(SiteDatabaseTest, PathIsBesideTheExecutableWithTheDoubleSeparator)
{
    EXPECT_EQ(SiteDatabasePath(), dir.Path() + "//sitedb.dat");
    {
        ScopedExecutablePath elsewhere("/opt/q/bin/quorvel");
        EXPECT_EQ(SiteDatabasePath(), "/opt/q/bin//sitedb.dat");
        EXPECT_EQ(SiteDatabaseFolder(), "/opt/q/bin/");
    }
    EXPECT_EQ(SiteDatabasePath(), dir.Path() + "//sitedb.dat") << "the stand-in before comes back";
}

TEST_F(SiteDatabaseTest, AnExecutablePathThatCannotBeFoundFailsEveryUseAndWritesNothing)
{
    Seed(kThree);
    ScopedExecutablePath lost{ExecutablePathNotFound{EACCES}};
    try {
        SiteDatabasePath();
        ADD_FAILURE() << "no path may be made up without the executable's own";
    } catch (const EOSError& error) {
        EXPECT_STREQ(error.what(), "Cannot find the program's own path (/proc/self/exe). Permission denied");
    }
    const Bytes before = ReadFileBytes(db);
    EXPECT_THROW(database.SaveSiteDatabase(), EOSError);
    EXPECT_THROW(database.AddSite(window), EOSError) << "a command stops at its save";
    EXPECT_FALSE(window.closed);
    EXPECT_EQ(ReadFileBytes(db), before);
    EXPECT_FALSE(PathExists("/sitedb.dat")) << "nothing lands at the root";
}

TEST(CountText, PluralDecimalNoGrouping)
{
    for (auto [n, text] : {std::pair{0, "Currently 0 sites in the database"},
                           std::pair{1, "Currently 1 sites in the database"},
                           std::pair{100000, "Currently 100000 sites in the database"}})
        EXPECT_EQ(CountText(n), QString::fromLatin1(text));
}

TEST_F(SiteDatabaseTest, LoadWithNoFileCreatesNothingAndShowsZero)
{
    database.LoadSiteDatabase();
    EXPECT_EQ(main.label, "Currently 0 sites in the database");
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{});
    database.SaveSiteDatabase();
    EXPECT_EQ(ReadFileBytes(db), HexBytes("01 00000000 78DA 0300 00000001"));
}

TEST_F(SiteDatabaseTest, LoadShowsTheFilesEntriesInOrder)
{
    WriteFileBytes(db, ListFile(kThree, false));
    database.LoadSiteDatabase();
    EXPECT_EQ(ModelList(), kThree);
    EXPECT_EQ(main.label, "Currently 3 sites in the database");
    database.SaveSiteDatabase(); // plain in, compressed out
    EXPECT_EQ(ReadFileBytes(db)[0], 1);
    EXPECT_EQ(FileList(), kThree);
}

TEST_F(SiteDatabaseTest, AFailedLoadKeepsTheDamagedFileBesideTheNextSave)
{
    Bytes damaged = ListFile(kThree, true);
    damaged.resize(damaged.size() / 2);
    WriteFileBytes(db, damaged);
    EXPECT_THROW(database.LoadSiteDatabase(), EReadError);
    EXPECT_EQ(main.label, "Currently 0 sites in the database") << "no refresh after a failed load";
    EXPECT_TRUE(database.DamagedCopyPending());
    WriteFileBytes(dir.File("sitedb.dat.damaged"), HexBytes("AA")); // an earlier copy stays
    database.SaveSiteDatabase();
    EXPECT_EQ(ReadFileBytes(dir.File("sitedb.dat.damaged")), HexBytes("AA"));
    EXPECT_EQ(ReadFileBytes(dir.File("sitedb.dat.damaged.2")), damaged);
    EXPECT_EQ(FileList(), ModelList());
    database.SaveSiteDatabase(); // only the first save copies
    EXPECT_EQ(ListDir(dir.Path()),
              (std::vector<std::string>{"sitedb.dat", "sitedb.dat.damaged", "sitedb.dat.damaged.2"}));
}

TEST_F(SiteDatabaseTest, AddRunsItsStepsInOrder)
{
    Seed(kThree);
    window.fields[1] = QStringLiteral("New");
    window.fields[2] = QStringLiteral("http://new/");
    database.AddSite(window);
    EXPECT_EQ(log.Joined(), "read 1;read 2;set 1 '';set 2 '';label Currently 4 sites in the database;close;");
    PlainList expected = kThree;
    expected.push_back({"New", {"http://new/"}});
    EXPECT_EQ(ModelList(), expected);
    VectorList atClose;
    TMemoryStream s(window.fileAtClose);
    ListViewLoadFromStream(&atClose, &s);
    EXPECT_EQ(atClose.items, expected) << "saved before the window closed";
}

TEST_F(SiteDatabaseTest, AddWithEmptyFieldsAddsAnEmptyEntry)
{
    database.AddSite(window);
    EXPECT_EQ(ModelList(), (PlainList{{"", {""}}}));
    EXPECT_EQ(FileList(), ModelList());
    EXPECT_TRUE(window.closed);
}

TEST_F(SiteDatabaseTest, AFailingSaveStopsTheCommandWhereItFails)
{
    ASSERT_EQ(::mkdir(db.c_str(), 0755), 0); // a folder where the file should be
    window.fields[1] = QStringLiteral("n");
    try {
        database.AddSite(window);
        ADD_FAILURE() << "save into a folder succeeded";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "Cannot create file \"" + db + "\". Is a directory");
    }
    EXPECT_EQ(sites.Count(), 1) << "the change stays in memory";
    EXPECT_EQ(window.fields[1], "");
    EXPECT_EQ(main.label, "Currently 1 sites in the database");
    EXPECT_FALSE(window.closed);
}

TEST_F(SiteDatabaseTest, UpdateChangesTheSelectedRowAndKeepsFurtherSubItems)
{
    Seed(kThree);
    main.selected = 1;
    window.fields[1] = QStringLiteral("Zwei");
    window.fields[2] = QStringLiteral("http://zwei/");
    database.UpdateSite(window);
    EXPECT_EQ(log.Joined(), "read 1;read 2;close;") << "no label refresh";
    PlainList expected = kThree;
    expected[1] = {"Zwei", {"http://zwei/", "kept"}};
    EXPECT_EQ(ModelList(), expected);
    EXPECT_EQ(FileList(), expected);
}

TEST_F(SiteDatabaseTest, UpdateWithNoSelectionStillSavesAndCloses)
{
    Seed(kThree);
    ::unlink(db.c_str());
    window.fields[1] = QStringLiteral("dropped");
    database.UpdateSite(window);
    EXPECT_EQ(ModelList(), kThree);
    EXPECT_EQ(FileList(), kThree);
    EXPECT_TRUE(window.closed);
}

TEST_F(SiteDatabaseTest, UpdateOfAnEntryWithoutUrlSetsTheNameThenFails)
{
    Seed({{"bare", {}}});
    main.selected = 0;
    const Bytes before = ReadFileBytes(db);
    window.fields[1] = QStringLiteral("named");
    try {
        database.UpdateSite(window);
        ADD_FAILURE();
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (0)");
    }
    EXPECT_EQ(sites.Caption(0), "named");
    EXPECT_EQ(ReadFileBytes(db), before) << "nothing saved";
    EXPECT_FALSE(window.closed);
}

TEST_F(SiteDatabaseTest, DeleteEntryWithAndWithoutSelection)
{
    Seed(kThree);
    ::unlink(db.c_str());
    database.DeleteEntry();
    EXPECT_EQ(log.Joined(), "label Currently 3 sites in the database;");
    EXPECT_EQ(FileList(), kThree) << "written even with nothing selected";
    main.selected = 0;
    database.DeleteEntry();
    EXPECT_EQ(ModelList(), (PlainList{kThree[1], kThree[2]}));
    EXPECT_EQ(FileList(), ModelList());
    EXPECT_EQ(main.label, "Currently 2 sites in the database");
}

TEST_F(SiteDatabaseTest, DeleteAllAsksAndOnlyYesEmpties)
{
    Seed(kThree);
    for (bool yes : {false, true}) {
        ::unlink(db.c_str());
        log.steps.clear();
        main.answerYes = yes;
        database.DeleteAll();
        const std::string count = yes ? "0" : "3";
        EXPECT_EQ(log.Joined(), "ask Are you sure you want to Delete all?;label Currently " + count +
                                    " sites in the database;");
        EXPECT_EQ(ModelList(), yes ? PlainList{} : kThree);
        EXPECT_EQ(FileList(), ModelList());
    }
}

} // namespace
