/*
 * Gives the tests temporary folders and environment changes that undo themselves, whole-file
 * reading and writing, builders for byte sequences, and zlib packing and unpacking. Helpers that
 * cannot do their work mostly throw, so a broken setup stops the test at its cause. The two scoped
 * classes change the state of the process or the disk in their constructors and put it back in
 * their destructors.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <filesystem>

TempDir::TempDir()
{
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/quorvel-test-XXXXXX";
    if (!::mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

ScopedEnvironment::ScopedEnvironment(const char* name, const char* value) : name_(name)
{
    // The old value is copied before the change, since setenv may invalidate the pointer that
    // getenv gave.
    if (const char* old = std::getenv(name))
        old_ = old;
    // A null value removes the variable for the object's lifetime, which differs from setting it
    // to an empty text.
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

ScopedEnvironment::~ScopedEnvironment()
{
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

Bytes ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool PathExists(const std::string& path)
{
    // lstat does not follow links, so a symbolic link whose target is gone still counts as
    // existing.
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

FileSnapshot SnapshotOf(const std::string& path)
{
    FileSnapshot snapshot;
    struct stat st;
    // Unlike PathExists this follows links, so the snapshot describes the target. A path that
    // cannot be examined gives the default snapshot instead of an exception.
    if (::stat(path.c_str(), &st) != 0)
        return snapshot;
    snapshot.exists = true;
    snapshot.inode = st.st_ino;
    snapshot.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    snapshot.bytes = ReadFileBytes(path);
    return snapshot;
}

void PrintTo(const FileSnapshot& snapshot, std::ostream* os)
{
    if (!snapshot.exists)
        *os << "no file";
    else
        *os << snapshot.bytes.size() << " bytes, inode " << snapshot.inode << ", mtime " << snapshot.mtimeNs << " ns";
}

std::vector<std::string> ListDir(const std::string& path)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    // The directory iterator promises no order, so sorting lets tests compare against a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

Bytes PatternBytes(std::size_t n, unsigned seed)
{
    Bytes b(n);
    // The shifted term keeps the pattern from repeating every 256 bytes: with seed 7, byte 0 is 0,
    // but byte 256 is 1792 + 1 = 1793, which is stored as 1.
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * seed + (i >> 8));
    return b;
}

// Whitespace may stand between pairs of digits but not inside one: "0A ff" gives 10 and 255. Text
// that starts with no hex digit makes stoi throw.
Bytes HexBytes(const std::string& hex)
{
    Bytes out;
    std::size_t i = 0;
    while (i < hex.size()) {
        if (std::isspace(static_cast<unsigned char>(hex[i]))) {
            ++i;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Short text is padded with zeros and long text is cut: "abc" in width 5 gives two zeros at the
// end, in width 3 no terminator.
Bytes Field(const std::string& text, std::size_t width)
{
    Bytes out(width, 0);
    std::memcpy(out.data(), text.data(), std::min(text.size(), width));
    return out;
}

Bytes Int32LE(std::int32_t value)
{
    // Shifting is done on the unsigned value, so negative numbers give their two's complement
    // bytes: -2 becomes FE FF FF FF.
    const auto v = static_cast<std::uint32_t>(value);
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

Bytes ZInflate(const Bytes& zlibStream)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        throw std::runtime_error("inflateInit");
    Bytes out;
    std::uint8_t chunk[65536];
    z.next_in = const_cast<Bytef*>(zlibStream.data());
    z.avail_in = static_cast<uInt>(zlibStream.size());
    int rc;
    do {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        // A stream that is cut short ends here too: once the input is used up, inflate makes no
        // progress and returns Z_BUF_ERROR, so the loop cannot run forever.
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&z);
            throw std::runtime_error("inflate failed");
        }
        // avail_out is the room left over, so the difference is what this round produced.
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    } while (rc != Z_STREAM_END);
    inflateEnd(&z);
    return out;
}

Bytes ZDeflate(const Bytes& raw, int level)
{
    // compress2 takes the room available in size and leaves the length used there, which the
    // resize below needs.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level) != Z_OK)
        throw std::runtime_error("compress2");
    out.resize(size);
    return out;
}

const std::vector<std::string> kNobodyArgs = {"--reuid=nobody", "--regid=nogroup", "--clear-groups"};

// Puts setpriv and its options before the command, so {"ls", "-l"} runs as user nobody without
// extra groups. Changing user needs the privilege to do so, as root has.
std::vector<std::string> AsNobody(std::vector<std::string> command)
{
    std::vector<std::string> out = {"setpriv"};
    out.insert(out.end(), kNobodyArgs.begin(), kNobodyArgs.end());
    out.insert(out.end(), std::make_move_iterator(command.begin()), std::make_move_iterator(command.end()));
    return out;
}

std::string BinDir() { return QUORVEL_BIN_DIR; }
std::string SourceDir() { return QUORVEL_SOURCE_DIR; }
