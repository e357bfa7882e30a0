// Writes the seed corpus: real list files made by the writer under test, in
// both forms, plus a few hand-made headers that the writer never produces.
//   make_corpus <folder>   -> <folder>/list_file/*, <folder>/list_records/*
#include "fuzz/FuzzList.h"
#include "platform/Stream.h"
#include "listfile/TListViewExUnit.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace {

std::vector<std::uint8_t> Save(const PlainList& items, bool compressed)
{
    VectorList list;
    list.items = items;
    TMemoryStream out;
    ListViewSaveToStream(&list, &out, compressed);
    return out.Bytes();
}

bool Write(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

bool MakeFolder(const std::string& path)
{
    return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

PlainList Many()
{
    PlainList items = NumberedSites(16, "Site #", "http://site#.example/");
    for (int i = 0; i < 16; ++i) {
        PlainItem& item = items[static_cast<std::size_t>(i)];
        if (i == 3)
            item.caption = std::string(255, 'n'); // the longest text a field stores
        if (i == 5)
            item.subItems[0].clear();
        if (i == 7)
            item.subItems.clear();
        if (i == 9)
            item.subItems.push_back("second");
    }
    return items;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    const std::string fileDir = root + "/list_file";
    const std::string recordsDir = root + "/list_records";
    if (!MakeFolder(root) || !MakeFolder(fileDir) || !MakeFolder(recordsDir)) {
        std::perror(root.c_str());
        return 1;
    }

    const struct {
        const char* name;
        PlainList items;
    } lists[] = {
        {"empty", {}},
        {"one-entry", {{"abc", {"xyz"}}}},
        {"empty-texts", {{"", {""}}}}, // what Add makes of two empty fields
        {"many-entries", Many()},
        {"zero-subitems", {{"no url", {}}, {"next", {"http://next/"}}}},
        {"two-subitems", {{"two", {"http://first/", "second"}}, {"after", {"http://after/"}}}},
    };
    bool ok = true;
    for (const auto& list : lists) {
        const std::vector<std::uint8_t> plain = Save(list.items, false);
        ok &= Write(fileDir + "/" + list.name + "-plain", plain);
        ok &= Write(fileDir + "/" + list.name + "-compressed", Save(list.items, true));
        ok &= Write(recordsDir + "/" + list.name, plain);
    }

    // Headers the writer never makes: a header alone with the compressed
    // flag, another flag value, a negative count, and a caption field of 256
    // bytes without a zero.
    ok &= Write(fileDir + "/header-only-compressed", {1, 0, 0, 0, 0});
    std::vector<std::uint8_t> flag2 = Save(lists[1].items, true);
    flag2[0] = 2;
    ok &= Write(fileDir + "/flag-2", flag2);
    ok &= Write(fileDir + "/negative-count", {0, 0xFF, 0xFF, 0xFF, 0xFF, 'x'});
    std::vector<std::uint8_t> full = {0, 1, 0, 0, 0};
    full.insert(full.end(), 256, 'f');
    full.insert(full.end(), {0, 0, 0, 0});
    ok &= Write(fileDir + "/caption-256-plain", full);
    ok &= Write(recordsDir + "/caption-256", full);

    if (!ok) {
        std::fprintf(stderr, "could not write the corpus under %s\n", root.c_str());
        return 1;
    }
    return 0;
}
