// The site database over a list, beside a stand-in executable in a temporary
// folder, with stand-ins for the windows that record what the commands ask.
#pragma once

#include "platform/ExecutablePath.h"
#include "sitedb/SiteDatabase.h"
#include "sitedb/TListViewExUnit.h"
#include "tests/sitedb/FakeWindows.h"
#include "tests/sitedb/ListFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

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
    StepLog log;
    FakeMainWindow main{&log};
    TSiteList sites;
    TSiteDatabase database{sites, main};
    FakeEntryWindow window{&log, db};
};
