// The program as `cmake --install` lays it out under a fresh prefix: a folder
// of its own with the link to it, the desktop entry, the icons and the
// AppStream metadata, each checked by the desktop's own validator; the
// installed program, started through the link from another folder under a
// window manager (run by CTest inside xvfb-run), using the database beside
// the installed executable; and scripts/install.sh, the install step of
// scripts/start.sh, which carries the build's own list over.
#include "tests/sitedb/ListFixtures.h"
#include "tests/app/RealWindowSupport.h"
#include "listfile/TListViewExUnit.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QImage>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// cmake --install of this build tree into prefix.
void Install(const std::string& prefix)
{
    const Finished install = RunToEnd({QUORVEL_CMAKE, "--install", QUORVEL_BUILD_DIR, "--prefix", prefix});
    ASSERT_TRUE(install.Succeeded()) << install.output;
}

// Every file and link below root, as paths relative to it, sorted.
std::vector<std::string> TreeFiles(const std::string& root)
{
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_symlink() || !entry.is_directory())
            files.push_back(entry.path().lexically_relative(root).string());
    std::sort(files.begin(), files.end());
    return files;
}

// The keys of the [Desktop Entry] group, their values still escaped.
std::map<std::string, std::string> DesktopEntry(const std::string& path)
{
    std::map<std::string, std::string> keys;
    std::ifstream in(path);
    std::string line;
    bool inGroup = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[')
            inGroup = line == "[Desktop Entry]";
        else if (const auto eq = line.find('='); inGroup && eq != std::string::npos)
            keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

// The arguments an Exec value stands for, by the desktop entry rules: the
// string escapes first, then "%%" for a percent sign, then the quoting. Empty
// for a value that breaks them (a field code, which this entry has none of;
// an unquoted reserved character; an open quote).
std::vector<std::string> ExecArguments(const std::string& value)
{
    std::string unescaped;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            unescaped += value[i];
            continue;
        }
        const char c = value[++i];
        unescaped += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c == '\\' ? '\\' : '?';
    }
    std::string text;
    for (size_t i = 0; i < unescaped.size(); ++i) {
        if (unescaped[i] == '%' && (++i == unescaped.size() || unescaped[i] != '%'))
            return {};
        text += unescaped[i];
    }
    std::vector<std::string> args;
    std::string arg;
    bool inArg = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ') {
            if (inArg)
                args.push_back(arg);
            arg.clear();
            inArg = false;
        } else if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\' &&
                    (++i == text.size() || std::string("\"`$\\").find(text[i]) == std::string::npos))
                    return {};
                arg += text[i];
            }
            if (i == text.size())
                return {};
            inArg = true;
        } else if (std::string("\t\n'\\><~|&;$*?#()`").find(c) != std::string::npos) {
            return {};
        } else {
            arg += c;
            inArg = true;
        }
    }
    if (inArg)
        args.push_back(arg);
    return args;
}

const char kMetainfo[] = "share/metainfo/example.quorvel.quorvel.metainfo.xml";
const char kDesktopEntry[] = "share/applications/quorvel.desktop";
const int kIconSizes[] = {16, 32, 48, 64, 128, 256};

std::string IconPath(int size)
{
    const std::string n = std::to_string(size);
    return "share/icons/hicolor/" + n + "x" + n + "/apps/quorvel.png";
}

// One install for the checks that only read it.
class InstalledTree : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new TempDir;
        prefix = dir->File("prefix");
        Install(prefix);
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(fs::is_directory(prefix)) << "the install failed"; }

    static std::string In(const std::string& relative) { return prefix + "/" + relative; }

    static TempDir* dir;
    static std::string prefix;
};
TempDir* InstalledTree::dir = nullptr;
std::string InstalledTree::prefix;

// What an install puts under its prefix, sorted.
std::vector<std::string> InstalledFiles()
{
    std::vector<std::string> files = {"bin/quorvel", "lib/quorvel/quorvel", kDesktopEntry, kMetainfo};
    for (int size : kIconSizes)
        files.push_back(IconPath(size));
    std::sort(files.begin(), files.end());
    return files;
}

TEST_F(InstalledTree, HoldsTheProgramInItsOwnFolderTheRelativeLinkAndTheDesktopFilesOnly)
{
    EXPECT_EQ(TreeFiles(prefix), InstalledFiles());

    const fs::file_status program = fs::symlink_status(In("lib/quorvel/quorvel"));
    EXPECT_EQ(program.type(), fs::file_type::regular);
    EXPECT_NE(program.permissions() & fs::perms::others_exec, fs::perms::none);

    ASSERT_TRUE(fs::is_symlink(In("bin/quorvel")));
    EXPECT_EQ(fs::read_symlink(In("bin/quorvel")), "../lib/quorvel/quorvel");
    EXPECT_TRUE(fs::equivalent(In("bin/quorvel"), In("lib/quorvel/quorvel")));
}

TEST_F(InstalledTree, EveryIconIsAPictureOfItsSizeAndThe32IsMainIcon)
{
    for (int size : kIconSizes) {
        SCOPED_TRACE(size);
        const QImage icon(QString::fromStdString(In(IconPath(size))), "PNG");
        ASSERT_FALSE(icon.isNull());
        EXPECT_EQ(icon.size(), QSize(size, size));
        EXPECT_TRUE(icon.hasAlphaChannel()) << "the rounded corners need transparency";
    }
    EXPECT_EQ(ReadFileBytes(In(IconPath(32))), ReadFileBytes(SourceDir() + "/resources/mainicon.png"));
}

TEST_F(InstalledTree, TheDesktopEntryPassesItsValidatorAndNamesTheLinkAndTheIcon)
{
    const Finished check = RunToEnd({"desktop-file-validate", In(kDesktopEntry)});
    EXPECT_TRUE(check.Succeeded()) << check.output;
    EXPECT_EQ(check.output, "") << "no error, warning or hint";

    auto entry = DesktopEntry(In(kDesktopEntry));
    EXPECT_EQ(ExecArguments(entry["Exec"]), std::vector<std::string>{prefix + "/bin/quorvel"});
    EXPECT_EQ(entry["Icon"] + ".png", fs::path(IconPath(16)).filename()) << "the installed icons' name";
    // StartupWMClass is checked against a real window below.
}

// Exec names the link by its full path, quoted where the prefix needs it.
// (A backslash, a semicolon or a line break cannot be in a prefix: CMake's
// own install fails on the first two, and ours refuses the last.)
TEST(InstallPrefix, TheDesktopEntryNamesTheLinkWhateverCharactersThePrefixHolds)
{
    const char* const names[] = {"plain", "two words", "a \"quote\"", "dollar $HOME", "back `tick`",
                                 "100% sure", "it's (here) & #1"};
    TempDir dir;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string prefix = dir.File(name);
        Install(prefix);
        if (HasFatalFailure())
            return;
        const std::string path = prefix + "/" + kDesktopEntry;
        const Finished check = RunToEnd({"desktop-file-validate", path});
        EXPECT_TRUE(check.Succeeded() && check.output.empty()) << check.output;
        const std::string exec = DesktopEntry(path)["Exec"];
        EXPECT_EQ(ExecArguments(exec), std::vector<std::string>{prefix + "/bin/quorvel"}) << "Exec=" << exec;
    }
}

TEST_F(InstalledTree, TheAppStreamMetadataPassesItsValidatorAndDescribesTheInstalledProgram)
{
    // validate-tree also finds the launchable's desktop entry in the tree.
    for (const auto& command : {std::vector<std::string>{"appstreamcli", "validate", "--no-net", In(kMetainfo)},
                                std::vector<std::string>{"appstreamcli", "validate-tree", "--no-net", prefix}}) {
        SCOPED_TRACE(command[1]);
        const Finished check = RunToEnd(command);
        EXPECT_TRUE(check.Succeeded()) << check.output;
        EXPECT_EQ(check.output.find("E: "), std::string::npos) << check.output;
        EXPECT_EQ(check.output.find("W: "), std::string::npos) << check.output;
        EXPECT_EQ(check.output.find("dir-no-metadata-found"), std::string::npos) << check.output;
    }

    QFile file(QString::fromStdString(In(kMetainfo)));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QString id, launchable, binary;
    QSize shotSize;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"id")
            id = xml.readElementText();
        else if (xml.name() == u"launchable")
            launchable = xml.readElementText();
        else if (xml.name() == u"binary")
            binary = xml.readElementText();
        else if (xml.name() == u"image")
            shotSize = QSize(xml.attributes().value("width").toInt(), xml.attributes().value("height").toInt());
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(id.toStdString() + ".metainfo.xml", fs::path(kMetainfo).filename().string());
    EXPECT_EQ(launchable.toStdString(), fs::path(kDesktopEntry).filename().string());
    EXPECT_TRUE(fs::exists(In("bin/" + binary.toStdString())));
    // The screenshot is the README's picture; its size is stated with it.
    const QImage shot(QString::fromStdString(SourceDir() + "/docs/main-window.png"));
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shotSize, shot.size());
}

// An upgrade is another install over the first: the list must survive it.
TEST(InstallPrefix, AReinstallKeepsTheDatabaseBesideTheProgram)
{
    TempDir dir;
    const std::string prefix = dir.File("prefix");
    Install(prefix);
    ASSERT_FALSE(HasFatalFailure());
    const Bytes database = ListFile({{"Kept", {"http://kept/"}}}, true);
    WriteFileBytes(prefix + "/lib/quorvel/sitedb.dat", database);
    const std::vector<std::string> before = TreeFiles(prefix);
    Install(prefix);
    EXPECT_EQ(TreeFiles(prefix), before);
    EXPECT_EQ(ReadFileBytes(prefix + "/lib/quorvel/sitedb.dat"), database);
    EXPECT_EQ(fs::read_symlink(prefix + "/bin/quorvel"), "../lib/quorvel/quorvel");
}

// scripts/install.sh, the step of scripts/start.sh after its build, run on a
// home folder of the test's own (never the real one of whoever runs the
// tests) with a build folder that stands in for build/: its
// cmake_install.cmake installs this build tree, and its bin/ is where the
// build's own program would have kept its list.
class StartScriptInstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(home);
        fs::create_directories(build + "/bin");
        std::ofstream(build + "/cmake_install.cmake") << "include(\"" QUORVEL_BUILD_DIR "/cmake_install.cmake\")\n";
    }

    Finished Run() const
    {
        return RunToEnd({"timeout", "120", "env", "HOME=" + home, "bash", SourceDir() + "/scripts/install.sh", build});
    }
    std::string Installed(const std::string& name = {}) const { return home + "/.local/lib/quorvel/" + name; }
    std::string Built(const std::string& name) const { return build + "/bin/" + name; }

    TempDir dir;
    const std::string home = dir.File("my home"); // quoted all the way through
    const std::string build = dir.File("build");
};

const PlainList kMine = {{"Mine", {"http://mine/"}}, {"Debian", {"www.debian.org"}}};
const PlainList kOther = {{"Other", {"http://other/"}}};

bool Says(const Finished& run, const std::string& text) { return run.output.find(text) != std::string::npos; }

TEST_F(StartScriptInstall, RunTwiceOnACleanHomeTheSecondReinstallsTheProgramAndLeavesTheListAndItsCopies)
{
    const Finished first = Run();
    ASSERT_TRUE(first.Succeeded()) << first.output;
    EXPECT_EQ(TreeFiles(home + "/.local"), InstalledFiles());
    EXPECT_FALSE(Says(first, "Carried")) << first.output;

    // As a while of use leaves it, with the program of an older build.
    WriteFileBytes(Installed("sitedb.dat"), ListFile(kMine, true));
    WriteFileBytes(Installed("sitedb.dat.changed"), ListFile(kOther, true));
    WriteFileBytes(Installed("quorvel"), Bytes{'o', 'l', 'd'});
    const FileSnapshot list = SnapshotOf(Installed("sitedb.dat"));
    const FileSnapshot kept = SnapshotOf(Installed("sitedb.dat.changed"));

    const Finished second = Run();
    ASSERT_TRUE(second.Succeeded()) << second.output;
    EXPECT_EQ(ReadFileBytes(Installed("quorvel")), ReadFileBytes(BinDir() + "/quorvel"));
    EXPECT_EQ(SnapshotOf(Installed("sitedb.dat")), list);
    EXPECT_EQ(SnapshotOf(Installed("sitedb.dat.changed")), kept);
    EXPECT_EQ(ListDir(Installed()), (std::vector<std::string>{"quorvel", "sitedb.dat", "sitedb.dat.changed"}));
    EXPECT_EQ(fs::read_symlink(home + "/.local/bin/quorvel"), "../lib/quorvel/quorvel");
}

TEST_F(StartScriptInstall, TheBuildsListIsCarriedOverOnceAndOutlivesTheBuildFolder)
{
    const Bytes mine = ListFile(kMine, true);
    WriteFileBytes(Built("sitedb.dat"), mine);
    fs::permissions(Built("sitedb.dat"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    WriteFileBytes(Built("sitedb.dat.damaged"), ListFile(kOther, false)); // a copy the build's program kept
    const FileSnapshot source = SnapshotOf(Built("sitedb.dat"));

    const Finished first = Run();
    ASSERT_TRUE(first.Succeeded()) << first.output;
    EXPECT_TRUE(Says(first, "Carried " + Built("sitedb.dat") + " over to " + Installed("sitedb.dat"))) << first.output;
    EXPECT_EQ(ReadFileBytes(Installed("sitedb.dat")), mine);
    EXPECT_EQ(ReadFileBytes(Installed("sitedb.dat.damaged")), ListFile(kOther, false));
    EXPECT_EQ(fs::status(Installed("sitedb.dat")).permissions(), fs::status(Built("sitedb.dat")).permissions());
    EXPECT_EQ(fs::hard_link_count(Installed("sitedb.dat")), 1u) << "a second link would make the saves write in place";
    EXPECT_EQ(SnapshotOf(Built("sitedb.dat")), source) << "the build's list stays as it was";
    const std::vector<std::string> names = {"carried.sha256", "quorvel", "sitedb.dat", "sitedb.dat.damaged"};
    EXPECT_EQ(ListDir(Installed()), names) << "no temporary name left";

    // The installed program saves its changes; the build's list is the same
    // as before, so it is not carried again, however often the script runs.
    const Bytes changed = ListFile({{"Mine", {"http://mine/"}}}, true);
    WriteFileBytes(Installed("sitedb.dat"), changed);
    const FileSnapshot installed = SnapshotOf(Installed("sitedb.dat"));
    for (int run = 0; run < 2; ++run) {
        const Finished again = Run();
        ASSERT_TRUE(again.Succeeded()) << again.output;
        EXPECT_FALSE(Says(again, "Carried") || Says(again, "there already")) << again.output;
        EXPECT_EQ(SnapshotOf(Installed("sitedb.dat")), installed);
        EXPECT_EQ(ListDir(Installed()), names);
    }

    fs::remove_all(build);
    EXPECT_EQ(ReadFileBytes(Installed("sitedb.dat")), changed);
    EXPECT_EQ(ReadFileBytes(Installed("sitedb.dat.damaged")), ListFile(kOther, false));
    EXPECT_EQ(ReadFileBytes(home + "/.local/bin/quorvel"), ReadFileBytes(BinDir() + "/quorvel"));
}

// What already has the name in the program's folder is never replaced: the
// build's list is kept beside it, and each later change of the build's list
// once more, under the next name.
TEST_F(StartScriptInstall, WhatHasTheListsNameAlreadyStaysAndTheBuildsListIsKeptBesideIt)
{
    const struct {
        const char* what;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"a list of an earlier install", [](const std::string& path) { WriteFileBytes(path, ListFile(kOther, true)); }},
        {"a link leading nowhere", [](const std::string& path) { fs::create_symlink("gone/sitedb.dat", path); }},
        {"a folder", [](const std::string& path) { fs::create_directory(path); }},
    };
    const Bytes first = ListFile(kMine, true), second = ListFile({{"Later", {"http://later/"}}}, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home);
        fs::create_directories(Installed());
        c.make(Installed("sitedb.dat"));
        const fs::file_type type = fs::symlink_status(Installed("sitedb.dat")).type();
        const FileSnapshot there = type == fs::file_type::regular ? SnapshotOf(Installed("sitedb.dat")) : FileSnapshot{};

        WriteFileBytes(Built("sitedb.dat"), first);
        const Finished run = Run();
        ASSERT_TRUE(run.Succeeded()) << run.output;
        EXPECT_TRUE(Says(run, Installed("sitedb.dat") + " is there already")) << run.output;
        EXPECT_TRUE(Says(run, "copied to " + Installed("sitedb.dat.from-build"))) << run.output;
        EXPECT_EQ(ReadFileBytes(Installed("sitedb.dat.from-build")), first);

        WriteFileBytes(Built("sitedb.dat"), second); // the build's own program was used once more
        const Finished later = Run();
        ASSERT_TRUE(later.Succeeded()) << later.output;
        EXPECT_TRUE(Says(later, "copied to " + Installed("sitedb.dat.from-build.2"))) << later.output;
        EXPECT_EQ(ReadFileBytes(Installed("sitedb.dat.from-build")), first);
        EXPECT_EQ(ReadFileBytes(Installed("sitedb.dat.from-build.2")), second);

        ASSERT_EQ(fs::symlink_status(Installed("sitedb.dat")).type(), type);
        if (type == fs::file_type::regular) {
            EXPECT_EQ(SnapshotOf(Installed("sitedb.dat")), there);
        } else if (type == fs::file_type::symlink) {
            EXPECT_EQ(fs::read_symlink(Installed("sitedb.dat")), "gone/sitedb.dat");
        } else if (type == fs::file_type::directory) {
            EXPECT_TRUE(ListDir(Installed("sitedb.dat")).empty()) << "nothing was put into it";
        }
        EXPECT_EQ(ListDir(Installed()), (std::vector<std::string>{"carried.sha256", "quorvel", "sitedb.dat",
                                                                   "sitedb.dat.from-build", "sitedb.dat.from-build.2"}));
    }
}

// The same bytes in place already: nothing to keep, nothing said.
TEST_F(StartScriptInstall, TheSameListInPlaceAlreadyIsNotCopiedAgain)
{
    fs::create_directories(Installed());
    WriteFileBytes(Installed("sitedb.dat"), ListFile(kMine, true));
    WriteFileBytes(Built("sitedb.dat"), ListFile(kMine, true));
    const FileSnapshot there = SnapshotOf(Installed("sitedb.dat"));
    const Finished run = Run();
    ASSERT_TRUE(run.Succeeded()) << run.output;
    EXPECT_FALSE(Says(run, "Carried") || Says(run, "there already")) << run.output;
    EXPECT_EQ(SnapshotOf(Installed("sitedb.dat")), there);
    EXPECT_EQ(ListDir(Installed()), (std::vector<std::string>{"carried.sha256", "quorvel", "sitedb.dat"}));
}

// A list cut in the middle of a save in place (its journal beside it) is not
// carried, nor is anything installed: the script says what to do and fails.
// A FIFO at the list's name is passed over rather than read.
TEST_F(StartScriptInstall, AListCutByASaveIsNotCarriedAndAFifoIsPassedOver)
{
    WriteFileBytes(Built("sitedb.dat"), ListFile(kMine, true));
    WriteFileBytes(Built(".sitedb.dat.quorvel-journal"), Bytes{1, 2, 3});
    const Finished cut = Run();
    EXPECT_FALSE(cut.Succeeded()) << cut.output;
    EXPECT_TRUE(Says(cut, "Start\n" + Built("quorvel") + " once and close it")) << cut.output;
    EXPECT_FALSE(PathExists(home + "/.local"));

    fs::remove(Built(".sitedb.dat.quorvel-journal"));
    fs::remove(Built("sitedb.dat"));
    ASSERT_EQ(::mkfifo(Built("sitedb.dat").c_str(), 0600), 0);
    const Finished fifo = Run();
    ASSERT_TRUE(fifo.Succeeded()) << fifo.output;
    EXPECT_EQ(ListDir(Installed()), std::vector<std::string>{"quorvel"});
}

// The shell commands of the README's part on installing and uninstalling,
// one block each, in order.
std::vector<std::string> ReadmeUninstallCommands()
{
    std::ifstream in(SourceDir() + "/README.md");
    std::vector<std::string> blocks;
    std::string line;
    bool inPart = false, inBlock = false;
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0)
            inPart = line == "## Installing and uninstalling";
        else if (inPart && !inBlock && line == "```sh")
            inBlock = true, blocks.emplace_back();
        else if (inBlock && line == "```")
            inBlock = false;
        else if (inBlock)
            blocks.back() += line + "\n";
    }
    return blocks;
}

// The README's uninstall: the first block takes the program and leaves the
// list's folder as it is; the second (after its warning) takes the rest. Run
// twice each, since a file or folder may be gone already.
TEST_F(StartScriptInstall, TheReadmesUninstallFirstKeepsTheListThenTakesWhatIsLeftAndBearsARepeat)
{
    const std::vector<std::string> blocks = ReadmeUninstallCommands();
    ASSERT_EQ(blocks.size(), 2u);
    WriteFileBytes(Built("sitedb.dat"), ListFile(kMine, true));
    const Finished install = Run();
    ASSERT_TRUE(install.Succeeded()) << install.output;
    const std::string kept = home + "/.local/share/quorvel/kept";
    fs::create_directories(kept);
    WriteFileBytes(kept + "/a_sitedb.dat.changed.20270104T120000Z", ListFile(kOther, true));
    const auto uninstall = [&](const std::string& commands) {
        for (int run = 0; run < 2; ++run) {
            const Finished done = RunToEnd({"timeout", "60", "env", "HOME=" + home, "bash", "-euc", commands});
            EXPECT_TRUE(done.Succeeded() && done.output.empty()) << commands << done.output;
        }
    };

    uninstall(blocks[0]);
    EXPECT_EQ(TreeFiles(home + "/.local"),
              (std::vector<std::string>{"lib/quorvel/carried.sha256", "lib/quorvel/sitedb.dat",
                                        "share/quorvel/kept/a_sitedb.dat.changed.20270104T120000Z"}));
    EXPECT_EQ(ReadFileBytes(Installed("sitedb.dat")), ListFile(kMine, true));

    uninstall(blocks[1]);
    EXPECT_EQ(TreeFiles(home + "/.local"), std::vector<std::string>{});
}

class InstalledProgram : public WindowManagerTest {};

TEST_F(InstalledProgram, StartedThroughTheLinkFromAnotherFolderItUsesTheDatabaseBesideTheProgram)
{
    ASSERT_FALSE(Tool("command -v xprop").empty()) << "xprop is missing";
    TempDir dir;
    const std::string prefix = dir.File("my programs"); // Exec is quoted, too
    Install(prefix);
    ASSERT_FALSE(HasFatalFailure());
    const std::string database = prefix + "/lib/quorvel/sitedb.dat";
    const PlainList three = {{"One", {"http://1/"}}, {"Two", {"http://2/"}}, {"Three", {"http://3/"}}};
    WriteFileBytes(database, ListFile(three, false)); // plain: the close rewrites it compressed
    const std::string elsewhere = dir.File("elsewhere");
    fs::create_directory(elsewhere);

    // Started as the desktop starts it: the desktop entry's Exec, in another folder.
    auto entry = DesktopEntry(prefix + "/" + kDesktopEntry);
    const std::vector<std::string> exec = ExecArguments(entry["Exec"]);
    ASSERT_EQ(exec, std::vector<std::string>{prefix + "/bin/quorvel"});
    program = Spawn(exec, elsewhere);
    const std::string window = WaitForWindow("Quorvel", 60s);
    ASSERT_FALSE(window.empty()) << "the main window never showed";

    // WM_CLASS(STRING) = "instance", "class": the desktop matches the class.
    EXPECT_EQ(Tool("xprop -id " + window + " WM_CLASS"),
              "WM_CLASS(STRING) = \"quorvel\", \"" + entry["StartupWMClass"] + "\"");

    Tool("wmctrl -i -c " + window);
    int status = 0;
    ASSERT_TRUE(WaitForExit(program, &status, 60s)) << "the program did not end on the close request";
    program = -1;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const Bytes saved = ReadFileBytes(database);
    ASSERT_GT(saved.size(), 7u);
    EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 7), HexBytes("01 03000000 78DA")) << "rewritten, 3 entries";
    VectorList back;
    EXPECT_TRUE(ListViewLoadFromFile(&back, database));
    EXPECT_EQ(back.items, three);
    EXPECT_EQ(ListDir(prefix + "/bin"), std::vector<std::string>{"quorvel"});
    EXPECT_EQ(ListDir(prefix + "/lib/quorvel"), (std::vector<std::string>{"quorvel", "sitedb.dat"}));
    EXPECT_TRUE(ListDir(elsewhere).empty());
}

} // namespace
