/*
 * Checks how file streams open, lock, seek, transfer and save, on real files in a temporary
 * folder. Most tests walk a table of cases: a row sets up the files, a FaultyFileSystem put in
 * place for a block injects faults or swaps a file in the middle of a call, and Raised turns the
 * exception into a class name and a text to compare. What is left on disk is then checked as well,
 * since a refused open must leave the old bytes and no side files. Some tests need root to make
 * files of other users or device nodes.
 */
#include "platform/Exceptions.h"
#include "tests/platform/FaultyFileSystem.h"
#include "tests/platform/InChild.h"
#include "platform/FileStream.h"

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

#include <cerrno>
#include <functional>
#include <optional>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <sys/stat.h>

namespace {

// Byte i is (7i + 1) mod 256: 1, 8, 15 and so on, with byte 37 wrapping from 260 to 4. As 7 is
// odd, 256 bytes in a row all differ, so data moved by a few bytes does not compare equal.
Bytes Pattern(std::size_t n)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return b;
}

// Runs body and gives the class name and text of what it raised ("" if none).
std::pair<std::string, std::string> Raised(const std::function<void()>& body)
{
    // Only Exception and what derives from it is turned into text; anything else thrown passes
    // through to the caller.
    try {
        body();
    } catch (const Exception& e) {
        return {e.ClassName(), e.what()};
    }
    return {"", ""};
}

TEST(FileStreamOpen, ErrorsNameThePathAndTheReason)
{
    // The folder and the FIFO are there before the opens, so these rows fail on the kind of file
    // found, while the other two fail because a name or its parent is missing.
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0644), 0);
    const std::string missing = dir.File("missing.dat");
    const std::string noFolder = dir.File("none/x.dat");
    const std::string folder = dir.File("folder");
    const std::string fifo = dir.File("fifo");
    const struct {
        std::string path;
        TFileMode mode;
        const char* kind;
        std::string text;
    } cases[] = {
        {missing, TFileMode::OpenReadShareDenyWrite, "EFOpenError",
         "Cannot open file \"" + missing + "\". No such file or directory"},
        {noFolder, TFileMode::Create, "EFCreateError",
         "Cannot create file \"" + noFolder + "\". No such file or directory"},
        {folder, TFileMode::Create, "EFCreateError", "Cannot create file \"" + folder + "\". Is a directory"},
        // Refused, not read: a FIFO would wait for a writer.
        {folder, TFileMode::OpenReadShareDenyWrite, "EFOpenError",
         "Cannot open file \"" + folder + "\". Is a directory"},
        {fifo, TFileMode::OpenReadShareDenyWrite, "EFOpenError", "Cannot open file \"" + fifo + "\". Invalid argument"},
        {fifo, TFileMode::Create, "EFCreateError", "Cannot create file \"" + fifo + "\". Invalid argument"},
    };
    for (const auto& c : cases) {
        // The constructor does the open, so a stream that is made and dropped at once is enough to
        // raise the error.
        const auto [kind, text] = Raised([&] { TFileStream s(c.path, c.mode); });
        EXPECT_EQ(kind, c.kind) << c.path;
        EXPECT_EQ(text, c.text);
    }
    // An open for reading must not create the file it fails to find.
    EXPECT_FALSE(PathExists(missing));
}

// Each row stops the open at a different call of its mode. The flock row for Create can keep the
// old bytes only if the file is emptied after the lock is won, not by the open itself; the
// ftruncate row fails the emptying.
TEST(FileStreamOpen, InjectedFailuresCloseTheFileAndKeepItsContents)
{
    TempDir dir;
    const std::string path = dir.File("data.dat");
    const Bytes old = Pattern(100);
    const struct {
        TFileMode mode;
        Fault fault;
        const char* kind;
        std::string text;
    } cases[] = {
        {TFileMode::OpenReadShareDenyWrite, {"open", 1, Fault::Fail, EACCES}, "EFOpenError",
         "Cannot open file \"" + path + "\". Permission denied"},
        {TFileMode::OpenReadShareDenyWrite, {"flock", 1, Fault::Fail, EWOULDBLOCK}, "EFOpenError",
         "Cannot open file \"" + path + "\". Resource temporarily unavailable"},
        {TFileMode::Create, {"opendir", 1, Fault::Fail, EMFILE}, "EFCreateError",
         "Cannot create file \"" + path + "\". Too many open files"},
        {TFileMode::Create, {"fstatat", 1, Fault::Fail, EIO}, "EFCreateError",
         "Cannot create file \"" + path + "\". Input/output error"},
        {TFileMode::Create, {"openat", 1, Fault::Fail, EROFS}, "EFCreateError",
         "Cannot create file \"" + path + "\". Read-only file system"},
        {TFileMode::Create, {"flock", 1, Fault::Fail, EWOULDBLOCK}, "EFCreateError",
         "Cannot create file \"" + path + "\". Resource temporarily unavailable"},
        {TFileMode::Create, {"ftruncate", 1, Fault::Fail, EIO}, "EFCreateError",
         "Cannot create file \"" + path + "\". Input/output error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault.call);
        // Written anew for each row, before the faulty file system is in place, so that this write
        // cannot use up the first occurrence a fault waits for.
        WriteFileBytes(path, old);
        FaultyFileSystem fs({c.fault});
        ScopedFileSystem scope(fs);
        const auto [kind, text] = Raised([&] { TFileStream s(path, c.mode); });
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(text, c.text);
        // A constructor that throws gets no destructor call for its object, so the open has to
        // give back its descriptors on each failing path by itself.
        EXPECT_TRUE(fs.OpenDescriptors().empty());
        EXPECT_EQ(ReadFileBytes(path), old);
    }
}

TEST(FileStreamOpen, CreateTruncatesAndUsesTheUmask)
{
    TempDir dir;
    const std::string path = dir.File("data.dat");
    WriteFileBytes(path, Pattern(100));
    {
        // The inner block closes the stream, and with it the lock, before the file is read back.
        TFileStream s(path, TFileMode::Create);
        EXPECT_EQ(s.Size(), 0);
        s.WriteBuffer("ab", 2);
    }
    // Just the two new bytes: had the create not cut the file, 98 old ones would follow.
    EXPECT_EQ(ReadFileBytes(path), HexBytes("61 62"));

    // The umask belongs to the whole process, so it is put back straight after the create. A file
    // asked for with 0666 under 027 ends up as 0640: the group loses write, others lose
    // everything.
    const mode_t previous = ::umask(027);
    { TFileStream s(dir.File("new.dat"), TFileMode::Create); }
    ::umask(previous);
    struct stat st;
    ASSERT_EQ(::stat(dir.File("new.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// flock locks belong to the open file description, so two opens in one
// process conflict just as two processes would.
TEST(FileStreamLocks, ReadersShareAndExcludeWriters)
{
    TempDir dir;
    const std::string path = dir.File("data.dat");
    const Bytes old = Pattern(64);
    WriteFileBytes(path, old);
    const std::string busy = "Resource temporarily unavailable";
    {
        // Held open through the whole block, so the two opens below meet its shared lock: another
        // reader gets in, a create does not.
        TFileStream reader(path, TFileMode::OpenReadShareDenyWrite);
        EXPECT_NO_THROW({ TFileStream s(path, TFileMode::OpenReadShareDenyWrite); });
        const auto [kind, text] = Raised([&] { TFileStream s(path, TFileMode::Create); });
        EXPECT_EQ(kind, "EFCreateError");
        EXPECT_EQ(text, "Cannot create file \"" + path + "\". " + busy);
        // The failed create must not have truncated the file under the reader.
        EXPECT_EQ(ReadFileBytes(path), old);
        // The reader's own view is checked as well as the bytes on disk: it still sees all 64.
        EXPECT_EQ(reader.Size(), 64);
    }
    {
        // A create holds the file exclusively for as long as the stream lives, so both a reader
        // and a second create are turned away at once instead of waiting.
        TFileStream writer(path, TFileMode::Create);
        const auto [readKind, readText] = Raised([&] { TFileStream s(path, TFileMode::OpenReadShareDenyWrite); });
        EXPECT_EQ(readKind, "EFOpenError");
        EXPECT_EQ(readText, "Cannot open file \"" + path + "\". " + busy);
        const auto [createKind, createText] = Raised([&] { TFileStream s(path, TFileMode::Create); });
        EXPECT_EQ(createKind, "EFCreateError");
    }
    // Closing releases the lock.
    EXPECT_NO_THROW({ TFileStream s(path, TFileMode::Create); });
}

TEST(FileStreamPositions, AreSixtyFourBit)
{
    TempDir dir;
    const std::string path = dir.File("sparse.dat");
    // The 64-bit 5 keeps the shift from overflowing an int. The offset is 5368709123; cut to 32
    // bits it would be 1073741827, so a narrow type anywhere on the way shows up in the checks
    // below.
    const std::int64_t far = (std::int64_t{5} << 30) + 3; // past 4 GiB, sparse
    {
        TFileStream s(path, TFileMode::Create);
        // Seeking past the end is allowed and leaves a hole, so the file takes up hardly any disk
        // space.
        EXPECT_EQ(s.Seek(far), far);
        s.WriteBuffer("wxyz", 4);
        EXPECT_EQ(s.Position(), far + 4);
        EXPECT_EQ(s.Size(), far + 4);
    }
    TFileStream s(path, TFileMode::OpenReadShareDenyWrite);
    EXPECT_EQ(s.Size(), far + 4);
    // One byte into the four written, so three are left. The read asks for 8, gets 3 and moves the
    // position by 3, to the end of the file.
    EXPECT_EQ(s.Seek(far + 1), far + 1);
    char buffer[8] = {};
    EXPECT_EQ(s.Read(buffer, 8), 3);
    EXPECT_EQ(std::string(buffer, 3), "xyz");
    EXPECT_EQ(s.Position(), far + 4);
    // A negative target is reported by the return value, not by an exception.
    EXPECT_EQ(s.Seek(-1), -1);
}

// A transfer goes on after EINTR and after a partial result, and stops at an error or at a call
// that moves nothing. It then returns the bytes moved so far instead of raising. With two short
// writes, 1000 bytes go out as 500, 250 and 250; when the second call fails or writes nothing, the
// result is 500.
TEST(FileStreamTransfers, LoopUntilDoneOrStopped)
{
    TempDir dir;
    const std::string path = dir.File("data.dat");
    const Bytes data = Pattern(1000);
    const struct {
        const char* name;
        std::vector<Fault> faults;
        std::int64_t moved;
    } cases[] = {
        {"interrupted", {{"write", 1, Fault::Fail, EINTR}}, 1000},
        {"partial writes", {{"write", 1, Fault::Short}, {"write", 2, Fault::Short}}, 1000},
        {"partial, then nothing", {{"write", 1, Fault::Short}, {"write", 2, Fault::Zero}}, 500},
        {"partial, then full disk", {{"write", 1, Fault::Short}, {"write", 2, Fault::Fail, ENOSPC}}, 500},
        {"i/o error", {{"write", 1, Fault::Fail, EIO}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            TFileStream s(path, TFileMode::Create);
            // Put in place after the stream is open, so that only the transfer meets the faults.
            // Being declared later, it is also gone before the stream closes.
            FaultyFileSystem fs(c.faults);
            ScopedFileSystem scope(fs);
            EXPECT_EQ(s.Write(data.data(), 1000), c.moved);
        }
        // The file must hold exactly the reported count, so a return value that claims more or
        // less than was written fails here.
        EXPECT_EQ(ReadFileBytes(path), Bytes(data.begin(), data.begin() + c.moved));
    }

    WriteFileBytes(path, data);
    const struct {
        const char* name;
        std::vector<Fault> faults;
        std::int64_t moved;
    } reads[] = {
        {"interrupted", {{"read", 1, Fault::Fail, EINTR}}, 1000},
        {"partial reads", {{"read", 1, Fault::Short}, {"read", 2, Fault::Short}}, 1000},
        {"i/o error after a part", {{"read", 1, Fault::Short}, {"read", 2, Fault::Fail, EIO}}, 600},
    };
    for (const auto& c : reads) {
        SCOPED_TRACE(c.name);
        TFileStream s(path, TFileMode::OpenReadShareDenyWrite);
        FaultyFileSystem fs(c.faults);
        ScopedFileSystem scope(fs);
        // Larger than the file's 1000 bytes, so a full read has to end at the end of the file.
        // Half of the first request is 600, which is why the row with the error stops there; with
        // two short reads it goes 600, 300 and then the last 100.
        Bytes buffer(1200);
        ASSERT_EQ(s.Read(buffer.data(), 1200), c.moved);
        // Cuts off the zeros that the read did not fill, so that the comparison covers just the
        // bytes moved.
        buffer.resize(static_cast<std::size_t>(c.moved));
        EXPECT_EQ(buffer, Bytes(data.begin(), data.begin() + c.moved));
    }
}

// The rule of fs.protected_symlinks, whether the kernel's own is on or not: in
// a folder that is sticky and that others may write, a link is followed only
// when it belongs to this user or to the folder's owner. Each hop of a chain
// is held to it.
TEST(LinkRule, AnotherUsersLinkInAStickyFolderThatOthersMayWriteIsNotFollowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "links and folders of other users need root";
    // Root runs the test, so the current user is 0. The other two ids only have to differ from it
    // and from each other; no such accounts need exist.
    constexpr uid_t me = 0, other = 65534, third = 65533;
    TempDir dir;
    const std::string target = dir.File("target");
    WriteFileBytes(target, HexBytes("01 02"));
    const struct {
        const char* name;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner;
        bool followed;
    } cases[] = {
        {"sticky, others may write: the user's link", 01777, other, me, true},
        {"sticky, others may write: the folder owner's link", 01777, other, other, true},
        {"sticky, others may write: another user's link", 01777, me, other, false},
        {"sticky, others may write: a third user's link", 01777, other, third, false},
        {"sticky, others may write but not read", 01733, me, other, false},
        {"sticky, only the group may write", 01775, me, other, true},
        {"others may write, not sticky", 0777, me, other, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row's index in the table names its folder, so the rows do not share any files.
        const std::string folder = dir.File(std::to_string(&c - cases));
        const std::string link = folder + "/sitedb.dat";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        // lchown changes the link itself; chown would follow it and give away the target instead.
        ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
        ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
        // Set by chmod because the umask would take bits out of a mode given to mkdir. The 01733
        // row has write but no read for others, which shows that write alone brings the rule in.
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        // The third row, for example: the folder is sticky and open to others, the link belongs to
        // 65534, and both the user and the folder's owner are 0, so nothing is returned. With
        // 01775 the same link is followed, since others may not write there.
        EXPECT_EQ(ResolveLinks(link), c.followed ? std::optional<std::string>(target) : std::nullopt);
        // The user's own link that leads to this one: the second hop decides.
        const std::string chain = dir.File("chain" + std::to_string(&c - cases));
        ASSERT_EQ(::symlink(link.c_str(), chain.c_str()), 0);
        EXPECT_EQ(ResolveLinks(chain), c.followed ? std::optional<std::string>(target) : std::nullopt);
        if (c.followed)
            continue;
        // A link that is not followed fails the load and the save, saying
        // why, and nothing is written.
        const std::string why = ". It is a symbolic link in a folder that others may write, made by another user, "
                                "and is not followed";
        // The message names the path that the caller gave, so for the chain it is the chain's name
        // and not that of the link that was refused.
        for (const std::string& name : {link, chain}) {
            const auto [readKind, readText] = Raised([&] { TFileStream s(name, TFileMode::OpenReadShareDenyWrite); });
            EXPECT_EQ(readKind, "EFOpenError");
            EXPECT_EQ(readText, "Cannot open file \"" + name + "\"" + why);
            // Runs through to Commit, so the refusal may come at any step of the save as long as
            // it does come.
            const auto [saveKind, saveText] = Raised([&] {
                TAtomicFileStream s(name);
                s.WriteBuffer("new", 3);
                s.Commit();
            });
            EXPECT_EQ(saveKind, "EFCreateError");
            EXPECT_EQ(saveText, "Cannot create file \"" + name + "\"" + why);
            const auto [createKind, createText] = Raised([&] { TFileStream s(name, TFileMode::Create); });
            EXPECT_EQ(createKind, "EFCreateError");
            EXPECT_EQ(createText, "Cannot create file \"" + name + "\"" + why);
        }
        EXPECT_EQ(ReadFileBytes(target), HexBytes("01 02"));
        // The link is still the only name, so the refused save left no temporary file beside it.
        EXPECT_EQ(ListDir(folder), std::vector<std::string>{"sitedb.dat"});
    }
}

// The rule of fs.protected_regular, whether the kernel's own is on or not: in a
// folder that is sticky and that others may write, a create opens a file that
// is there only when it belongs to this user or to the folder's owner. Another
// user's file is neither written nor emptied, also when it (or a link of that
// user's) is put at the name between the look and the open: the hook runs
// inside the open, before it is done.
TEST(LinkRule, AnotherUsersFileInAStickyFolderThatOthersMayWriteIsNotWrittenOver)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "files and folders of other users need root";
    constexpr uid_t me = 0, other = 65534, third = 65533;
    TempDir dir;
    // Lies outside the sticky folder and belongs to the user, so a create that followed the
    // planted link would be able to damage it.
    const std::string mine = dir.File("mine"); // where a planted link leads
    WriteFileBytes(mine, HexBytes("0a 0b"));
    const Bytes before = HexBytes("01 02");
    enum Swap { None, ToTheirFile, ToTheirLink };
    const std::string notWritten = ". It is another user's file in a folder that others may write, and is not "
                                   "written over";
    const std::string notFollowed = ". It is a symbolic link in a folder that others may write, made by another "
                                    "user, and is not followed";
    // In the two swap rows the file starts as the user's own, so a look at the name finds nothing
    // wrong. Only a check made at or after the open can refuse them.
    const struct {
        const char* name;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t fileOwner;
        Swap swap;
        std::string refusal; // "" when written
    } cases[] = {
        {"the user's own file", 01777, other, me, None, ""},
        {"the folder owner's file", 01777, other, other, None, ""},
        {"another user's file", 01777, me, other, None, notWritten},
        {"a third user's file", 01777, other, third, None, notWritten},
        {"sticky, only the group may write", 01775, me, other, None, ""},
        {"others may write, not sticky", 0777, me, other, None, ""},
        {"another user's file put there before the open", 01777, me, me, ToTheirFile, notWritten},
        {"another user's link put there before the open", 01777, me, me, ToTheirLink, notFollowed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.File(std::to_string(&c - cases));
        const std::string page = folder + "/page.html";
        const std::string theirs = folder + "/theirs";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        WriteFileBytes(page, before);
        ASSERT_EQ(::chown(page.c_str(), c.fileOwner, c.fileOwner), 0);
        ASSERT_EQ(::chmod(page.c_str(), 0666), 0);
        if (c.swap == ToTheirFile) {
            // Prepared inside the same folder, so that the hook needs one rename to replace the
            // page, with no moment at which the name is missing.
            WriteFileBytes(theirs, before);
        } else if (c.swap == ToTheirLink) {
            ASSERT_EQ(::symlink(mine.c_str(), theirs.c_str()), 0);
        }
        if (c.swap != None) {
            ASSERT_EQ(::lchown(theirs.c_str(), other, other), 0);
        }
        ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        FaultyFileSystem swapping;
        swapping.OnCall("openat", [&](int occurrence, const std::string& name) {
            // The create opens the bare name relative to a descriptor of the folder, so the hook
            // sees "page.html" and not the full path. It acts on the first such open only, as the
            // rename uses up the prepared file.
            if (c.swap != None && occurrence == 1 && name == "page.html") {
                ASSERT_EQ(::rename(theirs.c_str(), page.c_str()), 0);
            }
        });

        const auto [kind, text] = Raised([&] {
            // The scope ends with the stream, so the checks below run without the hook.
            ScopedFileSystem scope(swapping);
            TFileStream s(page, TFileMode::Create);
            s.WriteBuffer("new", 3);
        });
        if (c.refusal.empty()) {
            EXPECT_EQ(kind, "");
            // These are the letters of "new", with nothing of the old content after them.
            EXPECT_EQ(ReadFileBytes(page), HexBytes("6e 65 77"));
        } else {
            EXPECT_EQ(kind, "EFCreateError");
            EXPECT_EQ(text, "Cannot create file \"" + page + "\"" + c.refusal);
            // After a link was swapped in, reading the page leads to the user's other file, so its
            // bytes are expected here; in the other refused rows the page is a regular file with
            // the old bytes.
            EXPECT_EQ(ReadFileBytes(page), c.swap == ToTheirLink ? HexBytes("0a 0b") : before);
            if (c.swap == None) {
                // A file that was foreign from the start has to be refused by the look alone,
                // before any open for writing.
                EXPECT_EQ(swapping.Calls("openat"), 0) << "opened to be written";
            }
        }
        EXPECT_EQ(ReadFileBytes(mine), HexBytes("0a 0b"));
        // The prepared file is gone from the listing because the rename moved it onto the page's
        // name.
        EXPECT_EQ(ListDir(folder), std::vector<std::string>{"page.html"});
        EXPECT_TRUE(swapping.OpenDescriptors().empty());
    }
}

// A file that someone swaps for a FIFO or a device between the check and the
// open (the hook runs inside the open, before it is done): the open answers at
// once and is refused on its descriptor, for the load and for each open of the
// save. In a child, so that an open that waits fails the test in bounded time.
TEST(FileSwappedBeforeTheOpen, NeverHoldsTheOpenUp)
{
    TempDir dir;
    const std::string path = dir.File("sitedb.dat");
    const Bytes old = Pattern(100);
    const Bytes fresh = Pattern(300);
    const std::string invalid = "Invalid argument";
    enum What { Load, Save };
    enum Swap { Fifo, Device };
    // The open numbers count only opens without O_DIRECTORY, as those of folders are counted under
    // "opendir". In the row with the folder refusing, the first open fails with EACCES and the
    // swap comes in the second.
    const struct {
        const char* name;
        What what;
        Swap swap;
        std::vector<Fault> faults;
        int open;           // the open inside which the file is swapped
        bool secondLink;    // the file has another name: the save writes in place
        std::string result; // "<class> <message>" or "ok"
        bool newBytes;      // a regular file with the new bytes is at the name afterwards
    } cases[] = {
        {"load, FIFO", Load, Fifo, {}, 1, false, "EFOpenError Cannot open file \"" + path + "\". " + invalid, false},
        {"load, device", Load, Device, {}, 1, false, "EFOpenError Cannot open file \"" + path + "\". " + invalid,
         false},
        // The rollback's open finds no regular file: the save goes on without.
        {"save, rollback's open", Save, Fifo, {}, 2, false, "ok", true},
        {"save in place, the folder refusing", Save, Fifo, {{"open", 1, Fault::Fail, EACCES}}, 2, false,
         "EFCreateError Cannot create file \"" + path + "\". " + invalid, false},
        {"save in place, the old bytes kept", Save, Device, {}, 2, true,
         "EFCreateError Cannot create file \"" + path + "\". " + invalid, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.swap == Device && ::geteuid() != 0) {
            // Reported as a failure and not skipped, so a run without root cannot pass with the
            // device rows left out; the remaining rows still run.
            ADD_FAILURE() << "making a device node needs root";
            continue;
        }
        ::unlink(path.c_str());
        ::unlink(dir.File("second").c_str());
        // The names are unlinked first because an earlier row may have left a FIFO or a device
        // there, and writing to that would not make a regular file.
        WriteFileBytes(path, old);
        if (c.secondLink) {
            ASSERT_EQ(::link(path.c_str(), dir.File("second").c_str()), 0);
        }
        // The child's memory is not shared with the test, so its outcome comes back as the
        // returned string, while the changes it made on disk can be checked here directly.
        const std::optional<std::string> result = InChildWithin(std::chrono::seconds(5), [&] {
            FaultyFileSystem fs(c.faults);
            fs.OnCall("open", [&](int occurrence, const std::string&) {
                if (occurrence != c.open)
                    return;
                const std::string swapped = dir.File("swapped");
                // Made under another name and renamed over the path, so that the name goes from
                // the regular file to the FIFO or device in one step.
                const int made = c.swap == Fifo ? ::mkfifo(swapped.c_str(), 0666)
                                                : ::mknod(swapped.c_str(), S_IFCHR | 0666, makedev(1, 3));
                // Leaves the child without a result, so that a swap that did not happen cannot be
                // taken for a passed case.
                if (made != 0 || ::rename(swapped.c_str(), path.c_str()) != 0)
                    ::_exit(3);
            });
            ScopedFileSystem scope(fs);
            const auto [kind, text] = Raised([&] {
                if (c.what == Load) {
                    TFileStream s(path, TFileMode::OpenReadShareDenyWrite);
                    // Opening is all that the load rows test; nothing is read.
                    return;
                }
                TAtomicFileStream s(path);
                s.WriteBuffer(fresh.data(), static_cast<std::int64_t>(fresh.size()));
                s.Commit();
            });
            // The whole outcome goes into one string, in the form that the table's result column
            // holds.
            return kind.empty() ? std::string("ok") : kind + " " + text;
        });
        EXPECT_EQ(result, c.result) << "nothing: the open waited, or the swap failed";
        struct stat st = {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        // lstat looks at the name without opening it. A refused row leaves the FIFO or device in
        // place, while the save that succeeds has put its new regular file over it.
        EXPECT_EQ(S_ISREG(st.st_mode), c.newBytes);
        if (c.newBytes && S_ISREG(st.st_mode)) { // a FIFO left there would hold this read up
            EXPECT_EQ(ReadFileBytes(path), fresh);
        }
        if (c.secondLink) {
            // The swap replaced only the first name, so the old file lives on under the second and
            // must still have its bytes.
            EXPECT_EQ(ReadFileBytes(dir.File("second")), old);
        }
        std::vector<std::string> names = {"sitedb.dat"};
        // Put at the front because "second" comes before "sitedb.dat" in the order expected of the
        // listing.
        if (c.secondLink)
            names.insert(names.begin(), "second");
        EXPECT_EQ(ListDir(dir.Path()), names) << "side files left";
    }
}

} // namespace
