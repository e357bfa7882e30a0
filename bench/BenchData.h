// The lists the benchmarks run on, made once per size: the generated sites in
// a real site list, the record bytes of the list file, the file as our save
// writes it, and that file on disk.
#pragma once

#include "bench/SiteGenerator.h"
#include "sitedb/SiteList.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct BenchList {
    int count = 0;
    std::vector<GeneratedSite> sites;
    std::size_t textBytes = 0;
    std::unique_ptr<TSiteList> list;
    std::vector<std::uint8_t> records;    // what follows the header in the plain form
    std::vector<std::uint8_t> compressed; // the whole compressed file: header and zlib stream
    std::string path;                     // that file, "<dir>/<count>/sitedb.dat"
};

// The folder that holds the generated databases and the files that the save
// benchmarks write. Set once before the first BenchListOf().
void SetBenchFolder(const std::string& folder);
const std::string& BenchFolder();

const BenchList& BenchListOf(int count);

// A fresh folder under the bench folder for one benchmark's files.
std::string ScratchFolder(const std::string& name);

// A bookmarks file of `count` sites that no generated list has (their URLs
// are all new), written once under the bench folder; gives its path.
const std::string& NewSitesBookmarks(int count);

// The folder of the running benchmark program, where its companions lie.
std::string SelfFolder();

// The median of some figures; NaN for none.
double Median(std::vector<double> v);

// One run of quorvel_startup_probe (beside the running program) in `mode`
// on `folder` (and `extra`, where given): the key=value figures of its line
// of output, none where it failed.
std::map<std::string, double> RunProbe(const std::string& mode, const std::string& folder,
                                       const std::string& extra = {});
