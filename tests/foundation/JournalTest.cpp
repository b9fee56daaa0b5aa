/*
 * Tests the SQLite-backed journal. Opening creates folders and migrates files of any older version
 * (0–5) one step at a time, keeping rows, rolling a failing step back, and leaving a later schema
 * alone. Records are read back with undecodable rows skipped, held places are found by lower-cased
 * keys, and phase changes drop the trees of finished records. Transactions and group commits nest,
 * and stamps come from the given clock. The helpers build old files with raw SQLiteConnection
 * statements, so the tests depend on the journal's table and column names.
 */
#include "foundation/Clock.h"
#include "foundation/Journal.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>
#include <barrier>
#include <functional>
#include <thread>

#include "foundation/Utf8.h"
#include "platform/POSIXFailure.h"
#include "support/ManualClock.h"
#include "support/SQLiteFailure.h"
#include "support/TempDir.h"

using namespace keldwick;
using Kind = TreeEntry::Kind;

namespace {

// The schemas older journals were written with, kept here as the files on users' disks
// hold them.
const char* const oldSchemas[] = {
    "CREATE TABLE records (id INTEGER PRIMARY KEY AUTOINCREMENT, original_path TEXT NOT NULL,"
    " drive_id TEXT NOT NULL, drive_relative_path TEXT NOT NULL, is_directory INTEGER NOT NULL,"
    " size INTEGER NOT NULL, checksum TEXT, phase TEXT NOT NULL, last_used REAL, created_at REAL NOT NULL,"
    " updated_at REAL NOT NULL, error TEXT);"
    "CREATE INDEX records_phase ON records(phase);"
    "CREATE INDEX records_original_path ON records(original_path);"
    "CREATE TABLE tree_entries (record_id INTEGER NOT NULL REFERENCES records(id) ON DELETE CASCADE,"
    " position INTEGER NOT NULL, path TEXT NOT NULL, kind TEXT NOT NULL, size INTEGER NOT NULL, sha256 TEXT,"
    " PRIMARY KEY (record_id, path));"
    "CREATE TABLE events (id INTEGER PRIMARY KEY AUTOINCREMENT, record_id INTEGER, at REAL NOT NULL,"
    " level TEXT NOT NULL, message TEXT NOT NULL);"
    "PRAGMA user_version = 1;",
    "CREATE TABLE pins (path TEXT PRIMARY KEY, created_at REAL NOT NULL); PRAGMA user_version = 2;",
    "ALTER TABLE records ADD COLUMN restore_checksum TEXT; PRAGMA user_version = 3;",
    "ALTER TABLE tree_entries ADD COLUMN target TEXT; PRAGMA user_version = 4;",
};

// A journal file at `version` (0-5) holding three records with trees (offloaded,
// restored, superseded; at version 5 only the first keeps its tree) and, from version 2
// on, one pin.
void buildOldJournal(const std::string& path, int version) {
    SQLiteConnection db(path);
    db.exec("PRAGMA journal_mode = DELETE");
    // Steps are applied cumulatively up to 4; version 5 reuses version 4's schema and is finished
    // below, and version 0 leaves a file with no tables.
    for (int v = 1; v <= std::min(version, 4); ++v) db.exec(oldSchemas[v - 1]);
    if (version == 0) return;
    db.exec("BEGIN");
    int id = 0;
    // The ids come out as 1 = offloaded, 2 = restored and 3 = superseded, each with 50 entries,
    // for 150 in all.
    for (const char* phase : {"offloaded", "restored", "superseded"}) {
        ++id;
        db.run("INSERT INTO records (original_path, drive_id, drive_relative_path, is_directory, size, checksum,"
               " phase, last_used, created_at, updated_at) VALUES (?, 'D', ?, 1, 10, 'sum', ?, 5.5, 100, 200.25)",
               {"/home/u/item" + std::to_string(id), "K/M/home/u/item" + std::to_string(id), std::string(phase)});
        for (int i = 0; i < 50; ++i) {
            db.run("INSERT INTO tree_entries (record_id, position, path, kind, size, sha256) VALUES (?, ?, ?, 'file', 1, ?)",
                   {int64_t(id), int64_t(i), "f" + std::to_string(i), std::string(64, 'a')});
        }
    }
    // Pins exist only from version 2 on.
    if (version >= 2) db.run("INSERT INTO pins (path, created_at) VALUES ('/home/u/keep', 7)");
    db.exec("COMMIT");
    // A version 5 file is version 4's with the trees of records 2 and 3 deleted and the file
    // vacuumed.
    if (version >= 5) db.exec("DELETE FROM tree_entries WHERE record_id <> 1; VACUUM; PRAGMA user_version = 5;");
}

std::vector<std::string> columns(SQLiteConnection& db, const std::string& table) {
    std::vector<std::string> names;
    for (const auto& row : db.query("PRAGMA table_info(" + table + ")")) names.push_back(std::get<std::string>(row["name"]));
    return names;
}

int64_t count(SQLiteConnection& db, const std::string& sql) {
    // The first value of the first row, read as an integer; anything else makes std::get throw.
    return std::get<int64_t>(db.query(sql)[0].values.front());
}

// The relative path has the original appended after "Keldwick/Laptop", so "/a" becomes
// "Keldwick/Laptop/a".
NewRecord newRecord(const std::string& path, Phase phase = Phase::offloadCopying) {
    NewRecord r;
    r.originalPath = path;
    r.driveID = "DRIVE-1";
    r.driveRelativePath = "Keldwick/Laptop" + path;
    r.isDirectory = true;
    r.size = 4096;
    r.phase = phase;
    return r;
}

// The root entry "", files f0 to f(n-1) with size i, then link "l" to f0: tree(n) has n + 2
// entries, so tree(2) has 4.
std::vector<TreeEntry> tree(int files) {
    std::vector<TreeEntry> entries{{"", Kind::directory, 0, {}, {}}};
    for (int i = 0; i < files; ++i) entries.push_back({"f" + std::to_string(i), Kind::file, i, std::string(64, 'c'), {}});
    entries.push_back({"l", Kind::symlink, 0, {}, std::string("f0")});
    return entries;
}

using test::failureCode;

}  // namespace

// MARK: Opening and migration

TEST(JournalTest, NewFileReachesTheLatestVersionWithDurableSettings) {
    test::TempDir dir;
    const auto path = dir / "support/Keldwick/journal.sqlite";  // folders are created
    {
        Journal journal(path, Clock::system());
        auto& db = journal.db();
        // A fresh file reaches the current version in one opening.
        EXPECT_EQ(db.userVersion(), Journal::schemaVersion);
        // The full column order, from the first schema's columns through the ones each migration
        // appended.
        EXPECT_EQ(columns(db, "records"),
                  (std::vector<std::string>{"id", "original_path", "drive_id", "drive_relative_path", "is_directory",
                                            "size", "checksum", "phase", "last_used", "created_at", "updated_at",
                                            "error", "restore_checksum", "original_identity", "mode", "uid", "gid",
                                            "metadata_digest", "sparse", "acl_digest", "home_folder",
                                            "item_stamp", "original_key", "drive_key"}));
        EXPECT_EQ(columns(db, "tree_entries"), (std::vector<std::string>{"record_id", "position", "path", "kind", "size",
                                                                         "sha256", "target", "mode", "link_group",
                                                                         "sparse"}));
        EXPECT_EQ(columns(db, "events"), (std::vector<std::string>{"id", "record_id", "at", "level", "message"}));
        EXPECT_EQ(columns(db, "pins"), (std::vector<std::string>{"path", "created_at"}));
        EXPECT_EQ(columns(db, "marks"), (std::vector<std::string>{"name", "at", "value"}));
        EXPECT_EQ(columns(db, "kept_attributes"), (std::vector<std::string>{"record_id", "path", "name", "value"}));
        // WAL, synchronous FULL (2) and foreign keys on are the settings every connection must
        // get.
        EXPECT_EQ(db.query("PRAGMA journal_mode")[0]["journal_mode"], SQLValue(std::string("wal")));
        EXPECT_EQ(db.query("PRAGMA synchronous")[0]["synchronous"], SQLValue(int64_t(2)));
        EXPECT_EQ(db.query("PRAGMA foreign_keys")[0]["foreign_keys"], SQLValue(int64_t(1)));
        EXPECT_TRUE(journal.events(10).empty());  // WAL took: nothing to warn about

        // A tree kept for a finished record would be dropped by the last step if it ran again.
        auto record = journal.insert(newRecord("/a"));
        // markVerified stores the four-entry tree; the raw UPDATE then sets the phase to restored
        // without setPhase, so that tree stays.
        journal.markVerified(record.id, "sum", tree(2));
        db.run("UPDATE records SET phase = 'restored' WHERE id = ?", {record.id});
    }
    Journal again(path, Clock::system());
    // Reopening at the current version runs no step again, so the finished record's tree survives
    // with its 4 entries.
    EXPECT_EQ(again.treeEntries(1).size(), 4u);
}

TEST(JournalTest, MigratesEveryOlderVersionKeepingItsRows) {
    for (int version = 0; version <= 5; ++version) {
        SCOPED_TRACE("from version " + std::to_string(version));
        test::TempDir dir;
        const auto path = dir / "journal.sqlite";
        buildOldJournal(path, version);
        Journal journal(path, Clock::system());
        auto& db = journal.db();
        EXPECT_EQ(db.userVersion(), Journal::schemaVersion);
        EXPECT_EQ(columns(db, "tree_entries").back(), "sparse");
        EXPECT_EQ(columns(db, "kept_attributes").size(), 4u);
        EXPECT_EQ(columns(db, "records").back(), "drive_key");
        // Migration fills in both keys for every row it keeps, old rows included.
        EXPECT_EQ(count(db, "SELECT count(*) FROM records WHERE original_key IS NULL OR drive_key IS NULL"), 0)
            << "every record is keyed";
        if (version == 0) {
            EXPECT_TRUE(journal.allRecords().empty());
            continue;
        }
        auto records = journal.allRecords();
        ASSERT_EQ(records.size(), 3u);
        // Records come back in id order, with the phase and dates written in the old format.
        EXPECT_EQ(records[0].phase, Phase::offloaded);
        EXPECT_EQ(records[0].lastUsed, Date{5.5});
        EXPECT_EQ(records[0].createdAt, Date{100});  // stored as INTEGER, read as seconds
        EXPECT_EQ(records[0].updatedAt, Date{200.25});
        EXPECT_FALSE(records[0].restoreChecksum);
        EXPECT_FALSE(records[0].originalIdentity);
        EXPECT_FALSE(records[0].homeFolder) << "a record of before names no folder";
        // Only the tree of the record that still lives on the drive is kept.
        EXPECT_EQ(journal.treeEntries(1).size(), 50u);
        // Old rows carry no link target.
        EXPECT_FALSE(journal.treeEntries(1)[0].target);
        EXPECT_TRUE(journal.treeEntries(2).empty());
        EXPECT_TRUE(journal.treeEntries(3).empty());
        // No free pages are left after the finished trees were deleted, so the file was vacuumed.
        EXPECT_EQ(count(db, "PRAGMA freelist_count"), 0);  // vacuumed
        // Pins survive exactly when the old version had the table.
        EXPECT_EQ(journal.pins(), version >= 2 ? std::vector<std::string>{"/home/u/keep"} : std::vector<std::string>{});
        // The new columns are in use.
        journal.setRestoreChecksum(1, "back");
        EXPECT_EQ(journal.record(1)->restoreChecksum, "back");
        // Passing no entries here also drops record 1's tree; only the stored identity is checked.
        journal.markVerified(1, "sum", std::nullopt, "1:2:3.4");
        EXPECT_EQ(journal.record(1)->originalIdentity, "1:2:3.4");
        journal.setHomeFolder(1, "5:6");
        EXPECT_EQ(journal.record(1)->homeFolder, "5:6");
        NewRecord named = newRecord("/home/u/named");
        named.homeFolder = "7:8";
        named.itemStamp = "9:10:11";
        const OffloadRecord inserted = journal.insert(named);
        EXPECT_EQ(inserted.homeFolder, "7:8");
        EXPECT_EQ(journal.record(inserted.id)->itemStamp, "9:10:11");
        // Rows of before kept no modes: a restore must not invent them.
        EXPECT_FALSE(journal.recordedMetadata(2));
        // Marks start empty, are replaced by name and outlive the connection.
        EXPECT_FALSE(journal.mark("lastRun"));
        journal.setMark("lastRun", {Date{10}, "Moved 1 file."});
        journal.setMark("lastRun", {Date{20.5}, "Moved 2 files."});
        journal.setMark("other", {Date{30}, ""});
        // A second journal on the same file reads "lastRun" as last written, the earlier value
        // replaced.
        EXPECT_EQ(Journal(path, Clock::system()).mark("lastRun"), (JournalMark{Date{20.5}, "Moved 2 files."}));
    }
}

TEST(JournalTest, LeavesALaterSchemaAlone) {
    test::TempDir dir;
    const auto path = dir / "journal.sqlite";
    {
        SQLiteConnection db(path);
        // A user_version one above the current one stands for a file written by a later version.
        db.exec("CREATE TABLE future (x); PRAGMA user_version = " + std::to_string(Journal::schemaVersion + 1));
    }
    Journal journal(path, Clock::system());
    // The later version is neither lowered nor migrated, and none of the journal's tables are
    // created in it.
    EXPECT_EQ(journal.db().userVersion(), Journal::schemaVersion + 1);
    EXPECT_TRUE(journal.db().query("SELECT name FROM sqlite_master WHERE name = 'records'").empty());
}

TEST(JournalTest, SeveralOpenersOfOneNewFileAllSucceed) {
    // Five rounds, each in a fresh folder, give a race between first openers several chances to
    // show.
    for (int round = 0; round < 5; ++round) {
        test::TempDir dir;
        const auto path = dir / "journal.sqlite";
        constexpr int openers = 4;
        std::barrier start(openers);
        std::vector<std::string> failures(openers);
        std::vector<std::thread> threads;
        for (int i = 0; i < openers; ++i) {
            threads.emplace_back([&, i] {
                // The barrier releases all four threads at once, so they race to create the same
                // new file's schema.
                start.arrive_and_wait();
                try {
                    Journal journal(path, Clock::system());
                    journal.insert(newRecord("/x" + std::to_string(i)));
                } catch (const std::exception& e) {
                    failures[i] = e.what();
                }
            });
        }
        for (auto& t : threads) t.join();
        // An empty string means that thread caught nothing.
        for (const auto& failure : failures) EXPECT_EQ(failure, "");
        // Every opener's insert is kept: four records.
        EXPECT_EQ(Journal(path, Clock::system()).allRecords().size(), size_t(openers));
    }
}

TEST(JournalTest, WarnsWhenWriteAheadLoggingDidNotTakeEffect) {
    // An anonymous temporary database can't use WAL.
    Journal journal("", Clock::system());
    auto events = journal.events(5);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, EventLevel::warning);
    // The warning names the mode that took effect, in curly quotes.
    EXPECT_NE(events[0].message.find("“delete”"), std::string::npos);
    // An in-memory database reporting "memory" is not warned about, and inMemory logs nothing.
    EXPECT_FALSE(Journal::journalModeWarning(":memory:", "memory"));
    EXPECT_TRUE(Journal::inMemory(Clock::system())->events(5).empty());
}

TEST(JournalTest, OpeningFailsWithoutLeavingAJournal) {
    test::TempDir dir;
    test::writeFile(dir / "file", "x");
    // A file in the way of the folder chain fails with a POSIXFailure before SQLite is reached.
    EXPECT_THROW(Journal(dir / "file/journal.sqlite", Clock::system()), POSIXFailure);
    test::writeFile(dir / "garbage.sqlite", std::string(4096, 'g'));
    // failureCode returns the SQLite code of what the lambda threw; a file of filler bytes is not
    // a database.
    EXPECT_EQ(failureCode([&] { Journal journal(dir / "garbage.sqlite", Clock::system()); }), SQLITE_NOTADB);
}

TEST(JournalTest, AFailedMigrationStepLosesNothing) {
    test::TempDir dir;
    const auto path = dir / "journal.sqlite";
    buildOldJournal(path, 4);
    {
        SQLiteConnection db(path);
        // The trigger makes any deletion from tree_entries abort, so the step that drops finished
        // trees fails.
        db.exec("CREATE TRIGGER keep BEFORE DELETE ON tree_entries BEGIN SELECT RAISE(ABORT, 'kept'); END");
    }
    EXPECT_EQ(failureCode([&] { Journal journal(path, Clock::system()); }), SQLITE_CONSTRAINT);
    {
        SQLiteConnection db(path);
        // The failed step is undone in full: the version is still 4 and all 150 entries remain.
        EXPECT_EQ(db.userVersion(), 4);
        EXPECT_EQ(count(db, "SELECT count(*) FROM tree_entries"), 150);
        db.exec("DROP TRIGGER keep");
    }
    // With the trigger gone, the same file migrates, and only record 1's 50 entries remain.
    EXPECT_EQ(Journal(path, Clock::system()).treeEntries(1).size(), 50u);

    // An earlier step that fails stops the opening where it stood.
    const auto second = dir / "second.sqlite";
    buildOldJournal(second, 2);
    // The column the version 3 step adds already exists, so opening fails while the file is still
    // at version 2.
    SQLiteConnection(second).exec("ALTER TABLE records ADD COLUMN restore_checksum TEXT");
    EXPECT_EQ(failureCode([&] { Journal journal(second, Clock::system()); }), SQLITE_ERROR);
    SQLiteConnection db(second);
    EXPECT_EQ(db.userVersion(), 2);
    EXPECT_FALSE(db.inTransaction());
    // Nothing from the failed attempt remains: version 2, no open transaction, all 150 entries.
    EXPECT_EQ(count(db, "SELECT count(*) FROM tree_entries"), 150);
}

// MARK: Records

TEST(JournalTest, InsertReturnsTheStoredRecord) {
    auto journal = Journal::inMemory(Clock::system());
    auto first = journal->insert(newRecord("/home/u/a"));
    EXPECT_EQ(first.id, 1);
    // Without a given createdAt, both stamps come from one reading of the clock.
    EXPECT_EQ(first.createdAt, first.updatedAt);
    EXPECT_FALSE(first.checksum);
    EXPECT_FALSE(first.lastUsed);
    // The returned record equals what is then read back, so insert returns the stored row.
    EXPECT_EQ(journal->record(1), first);

    auto full = newRecord("/home/u/b", Phase::offloaded);
    full.isDirectory = false;
    full.checksum = "abc";
    full.lastUsed = Date{1'700'000'000.125};
    full.createdAt = Date{1'600'000'000.5};
    auto second = journal->insert(full);
    EXPECT_EQ(second.id, 2);
    EXPECT_FALSE(second.isDirectory);
    EXPECT_EQ(second.checksum, "abc");
    EXPECT_EQ(second.lastUsed, full.lastUsed);
    // A given createdAt is kept, while updatedAt is still the clock's now, so the two differ.
    EXPECT_EQ(second.createdAt, *full.createdAt);
    EXPECT_NE(second.updatedAt, second.createdAt);
    EXPECT_EQ(second.drivePath("/media/u/D"), "/media/u/D/Keldwick/Laptop/home/u/b");

    // An unknown id gives an empty result.
    EXPECT_FALSE(journal->record(99));
    // allRecords is in id order.
    EXPECT_EQ(journal->allRecords(), (std::vector<OffloadRecord>{first, second}));
}

// A reader that keeps what it read while the stamp holds must see every kind of change:
// its own connection's writes, another connection's commits and a changed table.
TEST(JournalTest, TheChangeStampMovesWithEveryChangeAndOnlyThen) {
    test::TempDir dir;
    const std::string path = dir / "journal.sqlite";
    auto journal = Journal::open(path, Clock::system());
    // A second connection to the same file, so commits from outside can be seen.
    auto other = Journal::open(path, Clock::system());
    const int64_t id = journal->insert(newRecord("/home/u/a")).id;

    // A ChangeStamp is only compared for equality; reads must not move it.
    Journal::ChangeStamp before = journal->changeStamp();
    (void)journal->allRecords();
    (void)journal->pins();
    EXPECT_EQ(journal->changeStamp(), before) << "reading changes nothing";

    // Each change must move the stamp: own writes, another connection's commits, and a schema
    // change by either side.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"own insert", [&] { journal->insert(newRecord("/home/u/b")); }},
        {"own phase", [&] { journal->setPhase(id, Phase::offloaded); }},
        {"own event", [&] { journal->log("noted"); }},
        {"other connection's insert", [&] { other->insert(newRecord("/home/u/c")); }},
        {"other connection's pin", [&] { other->pin("/home/u/Keep"); }},
        {"own table renamed", [&] { journal->db().exec("ALTER TABLE pins RENAME TO pins_away"); }},
        {"other's table renamed back", [&] { other->db().exec("ALTER TABLE pins_away RENAME TO pins"); }},
    };
    for (const auto& [what, change] : changes) {
        change();
        const Journal::ChangeStamp after = journal->changeStamp();
        EXPECT_NE(after, before) << what;
        // A second reading with nothing between gives the same stamp, so it moves only on change.
        EXPECT_EQ(journal->changeStamp(), after) << what << ": nothing since";
        before = after;
    }
    // A transaction that changed nothing leaves the stamp.
    journal->transaction([] {});
    // An empty transaction commits nothing and leaves the stamp as it was.
    EXPECT_EQ(journal->changeStamp(), before);
}

// The places records hold are found by their paths lower-cased, on one drive, in the
// phases asked: a whole path, a folder's contents, an original path; a row written
// without keys (by an older version) is judged all the same.
TEST(JournalTest, FindsThePlacesRecordsHoldByTheirLowerCasedPaths) {
    auto journal = Journal::inMemory(Clock::system());
    auto add = [&](const std::string& original, const std::string& relative, Phase phase,
                   const std::string& drive = "D") {
        return journal->insert(NewRecord{original, drive, relative, false, 1, std::nullopt, phase, std::nullopt,
                                         std::nullopt}).id;
    };
    const int64_t docs = add("/home/u/Docs/a", "K/M/Docs/a", Phase::offloaded);
    add("/home/u/Docs/ab", "K/M/Docs/ab", Phase::offloaded);
    // The capital "A" in the relative path still matches the lower-cased folder key "k/m/docs/a/".
    const int64_t inside = add("/home/u/Docs/a/x", "K/M/Docs/A/x", Phase::linkMissing);
    const int64_t accented = add("/home/u/\u00C4rger", "K/M/\u00C4rger", Phase::returned);
    // A restored record inside docs/a is finished, and livePhases leaves it out.
    add("/home/u/old", "K/M/Docs/a/old", Phase::restored);
    // The same paths on drive "E" must not answer for drive "D".
    add("/home/u/Docs/a", "K/M/Docs/a", Phase::offloaded, "E");
    // The raw insert leaves original_key and drive_key NULL, as an older version's row would.
    journal->db().run("INSERT INTO records (original_path, drive_id, drive_relative_path, is_directory, size, phase,"
                      " created_at, updated_at) VALUES ('/home/u/LEGACY', 'D', 'K/M/Legacy/y', 0, 1, 'offloaded', 1, 1)");
    const int64_t keyless = count(journal->db(), "SELECT max(id) FROM records");
    const int64_t oddBytes = add("/home/u/odd", "K/M/\xFF/z", Phase::offloaded);

    struct Case {
        const char* name;
        // The keys are the whole drive paths, a folder prefix ending in a slash, and an original
        // path; any empty part asks nothing.
        Journal::PlaceKeys keys;
        std::vector<int64_t> found;
    };
    const Case cases[] = {
        {"a whole drive path, on its drive only", {{"k/m/docs/a"}, "", ""}, {docs}},
        {"a folder's contents, finished records and siblings left out", {{}, "k/m/docs/a/", ""}, {inside}},
        {"a path and a folder at once", {{"k/m/docs/a"}, "k/m/docs/a/", ""}, {docs, inside}},
        {"beyond ASCII", {{"k/m/\u00E4rger"}, "", ""}, {accented}},
        {"an original path", {{}, "", "/home/u/docs/a"}, {docs}},
        {"a row without keys, by its original path", {{}, "", "/home/u/legacy"}, {keyless}},
        {"a row without keys, by its folder", {{}, "k/m/legacy/", ""}, {keyless}},
        // Bytes that aren't UTF-8 are kept as they are, capitals too.
        {"a folder ending in the highest byte", {{}, "K/M/\xFF", ""}, {oddBytes}},
        {"nothing asked", {{}, "", ""}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int64_t> found;
        // placesHeld looks only at drive "D" and at the live phases given.
        for (const auto& place : journal->placesHeld("D", livePhases(), c.keys)) found.push_back(place.id);
        EXPECT_EQ(found, c.found);
    }
    const auto place = journal->placesHeld("D", livePhases(), {{"k/m/docs/a/x"}, "", ""});
    ASSERT_EQ(place.size(), 1u);
    // A place carries the id, the phase, and both paths as stored, not as keyed.
    EXPECT_EQ(place[0], (RecordPlace{inside, Phase::linkMissing, "/home/u/Docs/a/x", "K/M/Docs/A/x"}));
}

// Keys are lower-cased under one version of Unicode; opened under another, the journal
// makes every record's again, so that none disagrees with a question's.
TEST(JournalTest, KeysAreMadeAgainUnderAnotherUnicodeVersion) {
    test::TempDir dir;
    const auto path = dir / "journal.sqlite";
    const Journal::PlaceKeys keys{{"k/m/\u00E4rger"}, "", ""};
    {
        Journal journal(path, Clock::system());
        journal.insert(NewRecord{"/home/u/\u00C4rger", "D", "K/M/\u00C4rger", false, 1, std::nullopt, Phase::offloaded,
                                 std::nullopt, std::nullopt});
        // Both stored keys are overwritten with 'stale', so a lookup by the key for Ärger finds
        // nothing.
        journal.db().run("UPDATE records SET original_key = 'stale', drive_key = 'stale'");
        EXPECT_TRUE(journal.placesHeld("D", livePhases(), keys).empty()) << "the stored key is what is looked up";
    }
    // Reopening under the same Unicode version leaves the stale keys: keys are made again only
    // when the "recordKeys" mark differs.
    EXPECT_TRUE(Journal(path, Clock::system()).placesHeld("D", livePhases(), keys).empty())
        << "the same version: nothing made again";
    {
        SQLiteConnection db(path);
        // Marking the keys as made under "1.1" makes the next opening rebuild them all and record
        // the current version.
        db.run("UPDATE marks SET value = '1.1' WHERE name = 'recordKeys'");
    }
    Journal journal(path, Clock::system());
    EXPECT_EQ(journal.placesHeld("D", livePhases(), keys).size(), 1u);
    EXPECT_EQ(journal.mark("recordKeys")->value, Utf8::unicodeVersion());
}

TEST(JournalTest, SelectsRecordsByPhaseAndPath) {
    auto journal = Journal::inMemory(Clock::system());
    // The 13 phases take ids 1 to 13 in enum order, and the café record is id 14, at
    // offloadCopying.
    for (Phase phase : allPhases) journal->insert(newRecord("/same", phase));
    journal->insert(newRecord("/caf\xC3\xA9"));
    auto inFlight = journal->records({Phase::offloadCopying, Phase::restoreCleanup});
    ASSERT_EQ(inFlight.size(), 3u);
    EXPECT_EQ(inFlight[0].id, 1);
    // restoreCleanup is the eighth phase, so its record is id 8.
    EXPECT_EQ(inFlight[1].id, 8);
    EXPECT_EQ(inFlight[2].id, 14);

    auto active = journal->activeRecords("/same");
    // 13 phases less the 3 finished ones gives 10, in id order, so linkMissing comes last.
    EXPECT_EQ(active.size(), 10u);
    for (const auto& r : active) EXPECT_FALSE(isFinished(r.phase));
    EXPECT_EQ(active.back().phase, Phase::linkMissing);
    // Paths compare as bytes: the decomposed spelling is another file.
    EXPECT_TRUE(journal->activeRecords("/cafe\xCC\x81").empty());
    // Case is not folded either: "/SAME" is another path.
    EXPECT_TRUE(journal->activeRecords("/SAME").empty());

    // An empty set needs no database at all.
    journal->db().exec("DROP TABLE tree_entries; DROP TABLE records");
    EXPECT_TRUE(journal->records({}).empty());
    // A set that isn't empty has to query, and fails with the tables gone.
    EXPECT_THROW(journal->records({Phase::offloaded}), SQLiteError);
}

TEST(JournalTest, NamesThePathsThatUnfinishedRecordsOfSeveralDrivesHold) {
    auto journal = Journal::inMemory(Clock::system());
    auto onDrive = [&](const std::string& path, const std::string& drive, Phase phase) {
        NewRecord record = newRecord(path, phase);
        record.driveID = drive;
        journal->insert(record);
    };
    onDrive("/both", "DRIVE-1", Phase::offloaded);  // two drives, both unfinished
    onDrive("/both", "DRIVE-2", Phase::linkMissing);
    onDrive("/one", "DRIVE-1", Phase::offloaded);  // one drive, twice
    onDrive("/one", "DRIVE-1", Phase::restoreCopying);
    onDrive("/over", "DRIVE-1", Phase::offloaded);  // the other drive's record is finished
    onDrive("/over", "DRIVE-2", Phase::restored);
    onDrive("/gone", "DRIVE-1", Phase::abandoned);  // neither is unfinished
    onDrive("/gone", "DRIVE-2", Phase::superseded);
    onDrive("/three", "DRIVE-1", Phase::offloadCopying);
    onDrive("/three", "DRIVE-2", Phase::returned);
    onDrive("/three", "DRIVE-3", Phase::offloaded);
    // A path counts when unfinished records for it sit on two or more different drives; two
    // records on one drive, or one unfinished beside a finished one, don't. returned and
    // linkMissing count as unfinished.
    EXPECT_EQ(journal->pathsOfSeveralDrives(), (std::set<std::string>{"/both", "/three"}));
}

TEST(JournalTest, ReadsOfManyRecordsGiveEachRowItsOwnValues) {
    // Rows are decoded one after another from one reused row: a field that is empty in one
    // record must not take the value the record before it had.
    auto journal = Journal::inMemory(Clock::system());
    for (int i = 0; i < 6; ++i) {
        // Odd i are offloaded with a checksum and a last-used date; even i are offloadCopying
        // without them; i = 0 and 3 are folders.
        NewRecord record = newRecord("/r" + std::to_string(i), i % 2 ? Phase::offloaded : Phase::offloadCopying);
        record.isDirectory = i % 3 == 0;
        record.size = i;
        if (i % 2) {
            record.checksum = std::string(64, char('a' + i));
            record.lastUsed = Date{1000.0 + i};
        }
        const int64_t id = journal->insert(record).id;
        if (i % 2) journal->setRestoreChecksum(id, std::string(64, 'f'));
        // Record i = 2 becomes returned with an error message.
        if (i == 2) journal->setPhase(id, Phase::returned, std::string("the drive went away"));
    }
    const std::vector<OffloadRecord> all = journal->allRecords();
    ASSERT_EQ(all.size(), 6u);
    // Each record read in the bulk read equals the same record read alone.
    for (const auto& record : all) EXPECT_EQ(journal->record(record.id), record) << record.originalPath;
    EXPECT_EQ(all[1].checksum, std::string(64, 'b'));
    // all[2] is decoded right after all[1], which had a checksum and a date, so these check that
    // no value carries over.
    EXPECT_FALSE(all[2].checksum);
    EXPECT_FALSE(all[2].lastUsed);
    EXPECT_EQ(all[2].error, std::string("the drive went away"));
    // all[3] comes after the record that had an error and must read none.
    EXPECT_FALSE(all[3].error);
    EXPECT_FALSE(all[4].restoreChecksum);
    // Records of a phase come in id order: the odd ones, 1, 3 and 5.
    EXPECT_EQ(journal->records({Phase::offloaded}), (std::vector<OffloadRecord>{all[1], all[3], all[5]}));

    // The folders of some phases: as the records read, whatever the column holds.
    EXPECT_EQ(journal->folderRecords({Phase::offloaded}), (std::vector<OffloadRecord>{all[3]}));
    EXPECT_EQ(journal->folderRecords({Phase::offloaded, Phase::offloadCopying}),
              (std::vector<OffloadRecord>{all[0], all[3]}));
    // Text in is_directory reads as false, and the nonzero integer 2 reads as true.
    journal->db().exec("UPDATE records SET is_directory = 'yes' WHERE id = " + std::to_string(all[3].id));
    journal->db().exec("UPDATE records SET is_directory = 2 WHERE id = " + std::to_string(all[5].id));
    auto folders = journal->folderRecords({Phase::offloaded});
    ASSERT_EQ(folders.size(), 1u);
    // folderRecords decides by the decoded value, so the text row drops out and the row holding 2
    // is kept as a folder.
    EXPECT_EQ(folders[0].id, all[5].id);
    EXPECT_TRUE(folders[0].isDirectory);
    EXPECT_FALSE(journal->record(all[3].id)->isDirectory);
    // An empty set of phases gives no folders.
    EXPECT_TRUE(journal->folderRecords({}).empty());
}

TEST(JournalTest, SkipsRowsThatCantBeRead) {
    auto journal = Journal::inMemory(Clock::system());
    auto& db = journal->db();
    journal->insert(newRecord("/ok"));
    // A created_at that is not a number makes the whole row unreadable.
    db.exec("INSERT INTO records (original_path, drive_id, drive_relative_path, is_directory, size, phase,"
            " created_at, updated_at) VALUES ('/bad-date', 'D', 'r', 0, 0, 'offloaded', 'yesterday', 1)");
    // An unknown phase makes the row unreadable too.
    db.exec("INSERT INTO records (original_path, drive_id, drive_relative_path, is_directory, size, phase,"
            " created_at, updated_at) VALUES ('/bad-phase', 'D', 'r', 'yes', 'big', 'paused', 1, 1)");
    // With a valid phase and dates, the bad folder flag and size only fall back to false and 0;
    // the row is kept.
    db.exec("INSERT INTO records (original_path, drive_id, drive_relative_path, is_directory, size, phase,"
            " created_at, updated_at) VALUES ('/odd', 'D', 'r', 'yes', 'big', 'offloaded', 1, 1)");
    auto records = journal->allRecords();
    ASSERT_EQ(records.size(), 2u);
    // A single read skips the same rows as the bulk read.
    EXPECT_FALSE(journal->record(2));
    EXPECT_FALSE(journal->record(3));
    EXPECT_FALSE(records[1].isDirectory);  // not an integer: false
    EXPECT_EQ(records[1].size, 0);

    // A text size reads as 0 and a blob digest as none, while an unknown kind, "fifo", drops its
    // entry.
    db.exec("INSERT INTO tree_entries VALUES (1, 0, 'a', 'file', 'x', x'05', NULL, NULL, NULL, NULL);"
            "INSERT INTO tree_entries VALUES (1, 1, 'b', 'fifo', 1, NULL, NULL, NULL, NULL, NULL);"
            "INSERT INTO tree_entries VALUES (1, 2, 'c', 'symlink', 0, NULL, 'a', NULL, NULL, NULL)");
    EXPECT_EQ(journal->treeEntries(1), (std::vector<TreeEntry>{{"a", Kind::file, 0, {}, {}},
                                                               {"c", Kind::symlink, 0, {}, std::string("a")}}));

    journal->log("first");
    // An unknown level "debug" is read as info; an event may name a record id that doesn't exist.
    db.exec("INSERT INTO events (record_id, at, level, message) VALUES (4, 2, 'debug', 'second')");
    db.exec("INSERT INTO events (record_id, at, level, message) VALUES (NULL, 'now', 'info', 'broken')");
    journal->log("third", EventLevel::error, 1);
    // Four rows exist; the newest three are third, broken and second, and dropping broken leaves
    // 2, so the limit counts rows before unreadable ones are skipped.
    auto events = journal->events(3);
    ASSERT_EQ(events.size(), 2u);  // the broken row is left out
    EXPECT_EQ(events[0].message, "third");
    EXPECT_EQ(events[0].level, EventLevel::error);
    EXPECT_EQ(events[0].recordID, 1);
    EXPECT_EQ(events[1].message, "second");
    EXPECT_EQ(events[1].level, EventLevel::info);
    EXPECT_EQ(journal->events(1).size(), 1u);
}

// MARK: Phases and trees

TEST(JournalTest, MarkVerifiedChangesChecksumPhaseAndTreeTogether) {
    auto journal = Journal::inMemory(Clock::system());
    auto record = journal->insert(newRecord("/f"));
    // One call sets the phase to offloadVerified, stores the checksum and replaces the tree.
    journal->markVerified(record.id, "digest-1", tree(3));
    auto verified = *journal->record(record.id);
    EXPECT_EQ(verified.phase, Phase::offloadVerified);
    EXPECT_EQ(verified.checksum, "digest-1");
    EXPECT_EQ(journal->treeEntries(record.id), tree(3));

    // A failure in the middle leaves all three as they were.
    journal->db().exec("CREATE TRIGGER refuse BEFORE INSERT ON tree_entries WHEN NEW.path = 'f1'"
                       " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The phase is moved back first, so a partial write of the phase would show.
    journal->setPhase(record.id, Phase::offloadCopying);
    // tree(2) inserts "f1", which the trigger refuses, so the whole call fails with
    // SQLITE_CONSTRAINT.
    EXPECT_EQ(failureCode([&] { journal->markVerified(record.id, "digest-2", tree(2)); }), SQLITE_CONSTRAINT);
    auto after = *journal->record(record.id);
    EXPECT_EQ(after.phase, Phase::offloadCopying);
    EXPECT_EQ(after.checksum, "digest-1");
    EXPECT_EQ(journal->treeEntries(record.id), tree(3));
    // The failed call leaves no transaction open behind it.
    EXPECT_FALSE(journal->db().inTransaction());

    // Absent entries: no tree at all.
    journal->markVerified(record.id, "digest-3", std::nullopt);
    EXPECT_TRUE(journal->treeEntries(record.id).empty());
    EXPECT_EQ(journal->record(record.id)->checksum, "digest-3");
    // Without metadata given, none is recorded.
    EXPECT_FALSE(journal->recordedMetadata(record.id));

    // Modes, owner and link groups land with the tree, each entry's beside it; the tree
    // reads as before. A group named for a path that is no file of the tree is not kept.
    journal->db().exec("DROP TRIGGER refuse");
    // So do the bytes taken by the entries that had holes; the others' stay empty.
    // With the attributes the drive couldn't hold, bytes as they are (an ACL is binary).
    RecordedMetadata metadata{0700, 1000, 100, "meta", {{"", 0700}, {"f0", 04755}, {"f1", 0600}},
                              {{"f0", 1}, {"f1", 1}}, {{"f1", 8192}}, "acls",
                              {{"", {{"user.xdg.tags", "red"}}},
                               {"f1", {{"system.posix_acl_access", std::string("\x02\0\0\0\x01\0\x06", 7)},
                                       {"user.xdg.origin.url", "https://example.org/f1"}}}}};
    RecordedMetadata withStray = metadata;
    // "l" is the tree's link, not a file, so its link group is dropped, and the metadata reads
    // back as it was without the stray group.
    withStray.linkGroups["l"] = 2;
    journal->markVerified(record.id, "digest-4", tree(2), std::nullopt, withStray);
    EXPECT_EQ(journal->recordedMetadata(record.id), metadata);
    EXPECT_EQ(journal->treeEntries(record.id), tree(2));
    const auto sparseColumn =
        journal->db().query("SELECT path, sparse FROM tree_entries WHERE record_id = ? ORDER BY path", {record.id});
    // Ordered by path: "", f0, f1 and l; only f1 had holes, so only its sparse column holds bytes.
    ASSERT_EQ(sparseColumn.size(), 4u);  // "", f0, f1, l
    for (size_t i : {0, 1, 3}) EXPECT_EQ(sparseColumn[i]["sparse"], SQLValue(nullptr));
    EXPECT_EQ(sparseColumn[2]["sparse"], SQLValue(int64_t{8192}));

    // A file item's holes are the record's own.
    auto file = journal->insert(newRecord("/image"));
    // A file record has no tree, so its holes, given under the path "", go in the record's own
    // sparse column.
    const RecordedMetadata ofFile{0644, 1000, 100, "meta", {{"", 0644}}, {}, {{"", 4096}}, "", {}};
    journal->markVerified(file.id, "digest-5", std::nullopt, std::nullopt, ofFile);
    EXPECT_EQ(journal->recordedMetadata(file.id), ofFile);
    // A finished record keeps neither its tree nor the attributes it held.
    journal->setPhase(record.id, Phase::restored);
    // Finishing the record removes its kept attributes, and it was the only record that had any.
    EXPECT_EQ(count(journal->db(), "SELECT COUNT(*) FROM kept_attributes"), 0);
    // The file record keeps its phase, so its sparse value stays.
    EXPECT_EQ(journal->db().query("SELECT sparse FROM records WHERE id = ?", {file.id})[0]["sparse"],
              SQLValue(int64_t{4096}));
}

TEST(JournalTest, TransactionsNest) {
    auto journal = Journal::inMemory(Clock::system());
    auto record = journal->insert(newRecord("/f"));
    // markVerified inside a caller's transaction, which then rolls back everything.
    {
        // A Transaction scope ended without a commit rolls back; markVerified joins it rather than
        // committing on its own.
        Journal::Transaction outer(*journal);
        journal->markVerified(record.id, "inner", tree(1));
        EXPECT_EQ(journal->record(record.id)->checksum, "inner");
    }
    // Checksum and tree are both undone with the outer scope.
    EXPECT_FALSE(journal->record(record.id)->checksum);
    EXPECT_TRUE(journal->treeEntries(record.id).empty());

    // A failed inner step rolls back only itself.
    journal->db().exec("CREATE TRIGGER refuse BEFORE INSERT ON tree_entries WHEN NEW.path = 'bad'"
                       " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The inner markVerified fails on the refused "bad" entry; EXPECT_THROW catches it, so the
    // lambda returns and the outer transaction commits.
    journal->transaction([&] {
        journal->setPhase(record.id, Phase::offloadVerified, "outer");
        EXPECT_THROW(journal->markVerified(record.id, "x", std::vector<TreeEntry>{{"bad", Kind::file, 1, {}, {}}}),
                     SQLiteError);
    });
    // The outer setPhase and its message survive, while the failed inner call's checksum does not.
    EXPECT_EQ(journal->record(record.id)->error, "outer");
    EXPECT_FALSE(journal->record(record.id)->checksum);
}

TEST(JournalTest, GroupedCommitsWaitForOneFlushOnlyInWriteAheadLogging) {
    test::TempDir dir;
    Journal journal(dir / "journal.sqlite", Clock::system());
    auto synchronous = [](Journal& j) { return j.db().query("PRAGMA synchronous")[0]["synchronous"]; };
    const SQLValue full = int64_t(2), normal = int64_t(1);
    OffloadRecord record;
    {
        Journal::GroupCommit group(journal);
        // In a file-backed WAL journal outside a transaction, a group lowers synchronous to NORMAL
        // (1) for its scope.
        EXPECT_EQ(synchronous(journal), normal);
        record = journal.insert(newRecord("/grouped"));
        {
            Journal::GroupCommit inner(journal);
        }
        // Ending a nested group leaves the setting alone; only the outermost one restores it.
        EXPECT_EQ(synchronous(journal), normal);  // only the outermost scope ends the group
        journal.makeDurable();
        // A second connection sees the commit at once, though it may not be flushed yet.
        Journal other(dir / "journal.sqlite", Clock::system());  // a commit is visible at once, flushed or not
        EXPECT_TRUE(other.record(record.id));
    }
    // Ending the outer group puts synchronous back to FULL.
    EXPECT_EQ(synchronous(journal), full);
    journal.makeDurable();  // nothing left to flush

    // Inside a transaction, and in memory, every commit stays flushed on its own.
    journal.transaction([&] {
        Journal::GroupCommit group(journal);
        // Inside a transaction, the group changes nothing.
        EXPECT_EQ(synchronous(journal), full);
        journal.setPhase(record.id, Phase::abandoned);
    });
    EXPECT_EQ(synchronous(journal), full);
    EXPECT_EQ(journal.record(record.id)->phase, Phase::abandoned);
    auto memory = Journal::inMemory(Clock::system());
    Journal::GroupCommit group(*memory);
    // An in-memory journal also stays at FULL.
    EXPECT_EQ(synchronous(*memory), full);
    memory->makeDurable();
}

TEST(JournalTest, InsertWithEntriesIsAtomic) {
    auto journal = Journal::inMemory(Clock::system());
    // A record inserted with entries gets both in one step, and one inserted with no entries has
    // no tree.
    auto adopted = journal->insert(newRecord("/adopted", Phase::offloaded), tree(2));
    EXPECT_EQ(journal->treeEntries(adopted.id), tree(2));
    EXPECT_TRUE(journal->treeEntries(journal->insert(newRecord("/bare"), std::nullopt).id).empty());

    // tree(n) always ends with the link "l", so this trigger makes every insert of tree(n) fail.
    journal->db().exec("CREATE TRIGGER refuse BEFORE INSERT ON tree_entries WHEN NEW.path = 'l'"
                       " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // Called alone.
    EXPECT_THROW(journal->insert(newRecord("/lost"), tree(1)), SQLiteError);
    // A failed insert leaves no record behind.
    EXPECT_TRUE(journal->activeRecords("/lost").empty());

    // Inside recovery's own transaction, run as raw statements under the lock.
    {
        // Holds the journal's lock while running raw BEGIN IMMEDIATE and COMMIT, as recovery does.
        std::lock_guard guard(journal->lock());
        journal->db().exec("BEGIN IMMEDIATE");
        // Inside the caller's transaction, the failed insert undoes only its own rows, and the
        // transaction carries on.
        EXPECT_THROW(journal->insert(newRecord("/lost"), tree(1)), SQLiteError);
        // This tree has no "l", so it passes the trigger, and the commit keeps it.
        journal->insert(newRecord("/kept"), std::vector<TreeEntry>{{"x", Kind::file, 1, {}, {}}});
        journal->db().exec("COMMIT");
    }
    EXPECT_TRUE(journal->activeRecords("/lost").empty());
    ASSERT_EQ(journal->activeRecords("/kept").size(), 1u);
    EXPECT_EQ(journal->treeEntries(journal->activeRecords("/kept")[0].id).size(), 1u);
}

TEST(JournalTest, SetPhaseKeepsOrDropsTheTree) {
    auto journal = Journal::inMemory(Clock::system());
    auto record = journal->insert(newRecord("/f"));
    journal->markVerified(record.id, "sum", tree(2));
    // Passing a message sets the error; passing none, as in the next call, clears it.
    journal->setPhase(record.id, Phase::offloaded, "note");
    EXPECT_EQ(journal->record(record.id)->error, "note");
    journal->setPhase(record.id, Phase::returned);
    EXPECT_FALSE(journal->record(record.id)->error);
    // Non-finished phases keep the tree: 4 entries from tree(2).
    EXPECT_EQ(journal->treeEntries(record.id).size(), 4u);

    // The tree goes with a finished phase, or neither changes.
    journal->db().exec("CREATE TRIGGER refuse BEFORE DELETE ON tree_entries BEGIN SELECT RAISE(ABORT, 'no'); END");
    // Moving to a finished phase deletes the tree in the same step, so a refused deletion also
    // leaves the phase unchanged.
    EXPECT_THROW(journal->setPhase(record.id, Phase::restored), SQLiteError);
    EXPECT_EQ(journal->record(record.id)->phase, Phase::returned);
    journal->db().exec("DROP TRIGGER refuse");
    journal->setPhase(record.id, Phase::restored);
    EXPECT_EQ(journal->record(record.id)->phase, Phase::restored);
    EXPECT_TRUE(journal->treeEntries(record.id).empty());

    // An unknown id is no change and no failure.
    journal->setPhase(42, Phase::abandoned);  // unknown id: no change, no failure
    EXPECT_EQ(journal->allRecords().size(), 1u);

    const auto before = journal->record(record.id)->updatedAt;
    journal->setRestoreChecksum(record.id, "back");
    EXPECT_EQ(journal->record(record.id)->restoreChecksum, "back");
    // setRestoreChecksum leaves updatedAt as it was.
    EXPECT_EQ(journal->record(record.id)->updatedAt, before);
}

// MARK: Pins and the event log

TEST(JournalTest, PinsAreASortedSetKeepingTheFirstDate) {
    auto journal = Journal::inMemory(Clock::system());
    journal->pin("/home/u/b");
    // Pins compare as bytes, so "B" is a pin of its own, sorted before "a" and "b".
    journal->pin("/home/u/B");
    journal->pin("/home/u/a");
    const auto first = journal->db().query("SELECT created_at FROM pins WHERE path = '/home/u/a'")[0]["created_at"];
    journal->pin("/home/u/a");
    // Pinning again keeps the first created_at.
    EXPECT_EQ(journal->db().query("SELECT created_at FROM pins WHERE path = '/home/u/a'")[0]["created_at"], first);
    EXPECT_EQ(journal->pins(), (std::vector<std::string>{"/home/u/B", "/home/u/a", "/home/u/b"}));
    journal->unpin("/home/u/a");
    // Unpinning a path that was never pinned is no failure.
    journal->unpin("/home/u/never");
    EXPECT_EQ(journal->pins(), (std::vector<std::string>{"/home/u/B", "/home/u/b"}));
}

// Every stamp is the given clock's, so the journal and the program agree on the time even
// when it jumps: records, phases, verification, pins and events.
TEST(JournalTest, StampsComeFromTheGivenClock) {
    auto clock = std::make_shared<test::ManualClock>(Date{1'900'000'000.5});
    auto journal = Journal::inMemory(clock);
    EXPECT_EQ(journal->clock(), clock);
    const auto record = journal->insert(newRecord("/home/u/a"));
    // Both stamps of a new record are the manual clock's time.
    EXPECT_EQ(record.createdAt, Date{1'900'000'000.5});
    EXPECT_EQ(record.updatedAt, Date{1'900'000'000.5});

    clock->set(Date{1'800'000'000});  // set back
    journal->setPhase(record.id, Phase::abandoned, "read error");
    // A clock set back is used as it stands, and createdAt is never touched by a phase change.
    EXPECT_EQ(journal->record(record.id)->updatedAt, Date{1'800'000'000});
    EXPECT_EQ(journal->record(record.id)->createdAt, Date{1'900'000'000.5});

    clock->advance(60);
    const auto other = journal->insert(newRecord("/home/u/b"));
    journal->markVerified(other.id, "digest", tree(1));
    // Sixty seconds on from the set-back time gives 1'800'000'060.
    EXPECT_EQ(journal->record(other.id)->updatedAt, Date{1'800'000'060});

    journal->pin("/home/u/keep");
    // Pins store their date as a REAL number of seconds.
    EXPECT_EQ(journal->db().query("SELECT created_at FROM pins")[0]["created_at"], SQLValue(1'800'000'060.0));
    journal->log("noted", EventLevel::info);
    EXPECT_EQ(journal->events(1).front().date, Date{1'800'000'060});

    // Given none, no journal: its times would be nobody's.
    EXPECT_THROW(Journal::inMemory(nullptr), std::invalid_argument);
}

TEST(JournalTest, LogNeverThrows) {
    auto journal = Journal::inMemory(Clock::system());
    // query_only makes the event insert fail; log must swallow that.
    journal->db().exec("PRAGMA query_only = ON");
    journal->log("can't be stored", EventLevel::warning);
    journal->db().exec("PRAGMA query_only = OFF");
    // Nothing was stored, and nothing was thrown.
    EXPECT_TRUE(journal->events(5).empty());
    journal->db().exec("DROP TABLE events");
    // A missing table doesn't make log throw either.
    journal->log("no table");
}


// Trees read together are the trees read one by one, past the number of ids one query
// takes, and a record without a tree is simply absent.
TEST(JournalTreesTest, ManyTreesReadTogetherMatchEachReadAlone) {
    auto journal = Journal::inMemory(Clock::system());
    std::vector<int64_t> ids;
    for (int i = 0; i < 300; ++i) {
        auto record = journal->insert(newRecord("/item" + std::to_string(i)));
        // Every record but each third gets a tree of 3 to 6 entries, so 200 of the 300 have one.
        if (i % 3 != 0) journal->markVerified(record.id, "sum", tree(1 + i % 4));
        ids.push_back(record.id);
    }
    ids.push_back(99'999);  // no such record
    const auto trees = journal->treeEntries(ids);
    // The unknown id and the tree-less records are left out of the map: 200 entries.
    EXPECT_EQ(trees.size(), 200u);
    for (int64_t id : ids) {
        const auto alone = journal->treeEntries(id);
        auto found = trees.find(id);
        // An id missing from the map must match an empty tree read alone.
        EXPECT_EQ(found == trees.end() ? std::vector<TreeEntry>{} : found->second, alone) << id;
    }
    // No ids gives an empty map.
    EXPECT_TRUE(journal->treeEntries(std::vector<int64_t>{}).empty());
}

