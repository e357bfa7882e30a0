// The program as `cmake --install` lays it out under a fresh prefix: a folder
// of its own with the link to it, the desktop entry, the icons and the
// AppStream metadata, each checked by the desktop's own validator; and the
// installed program, started through the link from another folder under a
// window manager (run by CTest inside xvfb-run), using the database beside
// the installed executable.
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
#include <map>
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

TEST_F(InstalledTree, HoldsTheProgramInItsOwnFolderTheRelativeLinkAndTheDesktopFilesOnly)
{
    std::vector<std::string> expected = {"bin/quorvel", "lib/quorvel/quorvel", kDesktopEntry, kMetainfo};
    for (int size : kIconSizes)
        expected.push_back(IconPath(size));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(TreeFiles(prefix), expected);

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
