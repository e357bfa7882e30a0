// The site database over a list, beside a stand-in executable in a temporary
// folder, with stand-ins for the windows that record what the commands ask.
#pragma once

#include "platform/ExecutablePath.h"
#include "sitedb/SiteDatabase.h"
#include "listfile/TListViewExUnit.h"
#include "tests/sitedb/CheckedModel.h"
#include "tests/sitedb/FakeWindows.h"
#include "tests/sitedb/ListFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

class SiteDatabaseTest : public ::testing::Test {
protected:
    PlainList FileList() { return LoadedList(db); }
    PlainList ModelList() { return ItemsOf(sites); }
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
    CheckedModel checked{&sites};
    TSiteDatabase database{sites, main};
    FakeEntryWindow window{&log, db};
};
