/*
 * Tests two item checks: which companion file a database has, by suffix, and the first reason, if
 * any, that an item with given stat facts and name can't be moved.
 */
#include "foundation/ItemChecks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Statx.h"
#include "support/TempDir.h"

using namespace keldwick;
using keldwick::test::TempDir;

// For a database file, the "-wal" companion is looked for before "-journal"; for a companion, the
// result is the base file when it exists.
TEST(ItemChecksTest, FindsDatabaseCompanionsInSuffixOrder) {
    TempDir tmp;
    test::writeFile(tmp / "x.db", "");
    EXPECT_FALSE(databaseCompanion(tmp / "x.db"));
    test::writeFile(tmp / "x.db-journal", "");
    EXPECT_EQ(databaseCompanion(tmp / "x.db"), tmp / "x.db-journal");
    test::writeFile(tmp / "x.db-wal", "");
    EXPECT_EQ(databaseCompanion(tmp / "x.db"), tmp / "x.db-wal");  // "-wal" is tried first
    EXPECT_EQ(databaseCompanion(tmp / "x.db-journal"), tmp / "x.db");
    EXPECT_EQ(databaseCompanion(tmp / "x.db-wal"), tmp / "x.db");

    test::writeFile(tmp / "a-shm", "");
    EXPECT_FALSE(databaseCompanion(tmp / "a-shm"));
    // A bare suffix with no base name, and a path whose folder is missing, give no companion.
    EXPECT_FALSE(databaseCompanion("-wal"));
    EXPECT_FALSE(databaseCompanion(tmp / "missing/x.db"));
}

// The cases show the order of the checks: ownership before the lock flags, and the lock flags
// before the hard-link count.
TEST(ItemChecksTest, GivesTheFirstReasonThatHolds) {
    FileStat file;
    file.kind = FileStat::Kind::file;
    file.ownerID = getuid();
    file.linkCount = 1;
    // A file owned by the caller, with one link and no flags, has no reason.
    EXPECT_FALSE(reasonNotMovable(file, "notes.txt"));

    FileStat hardLinked = file;
    hardLinked.linkCount = 2;
    EXPECT_EQ(reasonNotMovable(hardLinked, "notes.txt"), "Has multiple hard links");

    FileStat foreign = hardLinked;
    foreign.ownerID = getuid() + 1;
    foreign.flags = platform::kSystemImmutable;
    // This record also has two links and the immutable flag, yet ownership is the reason given.
    EXPECT_EQ(reasonNotMovable(foreign, "notes.txt"), "Owned by another user");

    FileStat locked = hardLinked;
    locked.flags = platform::kSystemAppend;
    // The append flag counts as locked and is reported ahead of the extra link.
    EXPECT_EQ(reasonNotMovable(locked, "notes.txt"), "Locked");

    FileStat folder = file;
    folder.kind = FileStat::Kind::directory;
    folder.linkCount = 3;
    // A folder's link count of 3 is not taken as hard links.
    EXPECT_FALSE(reasonNotMovable(folder, "Projects"));
    // The app check ignores case and a trailing slash, needs a name before ".app", and applies
    // only to folders.
    EXPECT_EQ(reasonNotMovable(folder, "X.APP"), "App or app component");
    EXPECT_EQ(reasonNotMovable(folder, "/opt/Tool.app/"), "App or app component");
    EXPECT_FALSE(reasonNotMovable(folder, ".app"));
    EXPECT_FALSE(reasonNotMovable(file, "X.APP"));

    FileStat link = hardLinked;
    link.kind = FileStat::Kind::symlink;
    // A link or another kind of item with two links and an app-like name gets no reason.
    EXPECT_FALSE(reasonNotMovable(link, "l.app"));
    FileStat fifo = hardLinked;
    fifo.kind = FileStat::Kind::other;
    EXPECT_FALSE(reasonNotMovable(fifo, "pipe"));
}
