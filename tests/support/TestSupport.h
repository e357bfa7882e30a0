// Small helpers shared by the tests.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under /tmp, removed with everything in it at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sets an environment variable (or unsets it, for null) while it lives.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& bytes);
bool PathExists(const std::string& path); // lstat: links count too

// A file as it lies on disk. Two snapshots are equal only if nothing rewrote
// the file in between: a save writes a new file and renames it over the old
// one, so even the same bytes come with another inode.
struct FileSnapshot {
    bool exists = false;
    unsigned long long inode = 0;
    long long mtimeNs = 0;
    Bytes bytes;
    bool operator==(const FileSnapshot&) const = default;
};
FileSnapshot SnapshotOf(const std::string& path);
void PrintTo(const FileSnapshot& snapshot, std::ostream* os);
std::vector<std::string> ListDir(const std::string& path); // names, sorted

Bytes HexBytes(const std::string& hex); // "01 00 0a" -> bytes
// n bytes of a pattern that differs with the seed and within each 256 bytes.
Bytes PatternBytes(std::size_t n, unsigned seed);
Bytes Concat(std::initializer_list<Bytes> parts);
// A 256-byte text field holding text.
Bytes Field(const std::string& text, std::size_t width = 256);
Bytes Int32LE(std::int32_t value);

// zlib helpers independent of the code under test.
Bytes ZInflate(const Bytes& zlibStream);
Bytes ZDeflate(const Bytes& raw, int level = 9);

// setpriv's arguments that switch to the unprivileged user nobody, for the
// tests that, run as root, must meet file permissions for real.
extern const std::vector<std::string> kNobodyArgs;
// The command that runs `command` (a program and its arguments) as nobody.
// setpriv itself starts the program: the build tree may lie in a folder that
// nobody may not enter (a clone in a 0700 temporary folder), which the switch
// to nobody only passes at its exec, so nothing (env, timeout) may come
// between them.
std::vector<std::string> AsNobody(std::vector<std::string> command);

// Environment set by CTest for the tests: the build's bin folder and the source tree.
std::string BinDir();
std::string SourceDir();
