/*
 * Keeps the engine's journal in SQLite: offload records with their trees, kept attributes and
 * metadata, events, pins and named marks. Opening creates the folder, switches to write-ahead
 * logging, migrates the schema step by step and refreshes the lower-cased path keys. Every access
 * takes lock(), a recursive mutex; threads joined to a Share use a second mutex while the Share's
 * owner holds the first. Transaction nests as savepoints inside an open transaction, and
 * GroupCommit relaxes synchronous writes while any group is open. Lookups by place combine indexed
 * selects, then confirm each match in code.
 */
#include "foundation/Journal.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "foundation/FileOps.h"
#include "foundation/Formatting.h"
#include "foundation/Log.h"
#include "foundation/Utf8.h"
#include "platform/POSIXFailure.h"

namespace keldwick {

namespace {

// Every message this file sends to the process log goes under this category.
constexpr const char* logCategory = "journal";

// The migration scripts are stored and run exactly as first written; each ends by setting
// the user version, inside its step's transaction.
constexpr const char* migrationScripts[] = {
    "CREATE TABLE records (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    original_path TEXT NOT NULL,\n"
    "    drive_id TEXT NOT NULL,\n"
    "    drive_relative_path TEXT NOT NULL,\n"
    "    is_directory INTEGER NOT NULL,\n"
    "    size INTEGER NOT NULL,\n"
    "    checksum TEXT,\n"
    "    phase TEXT NOT NULL,\n"
    "    last_used REAL,\n"
    "    created_at REAL NOT NULL,\n"
    "    updated_at REAL NOT NULL,\n"
    "    error TEXT\n"
    ");\n"
    "CREATE INDEX records_phase ON records(phase);\n"
    "CREATE INDEX records_original_path ON records(original_path);\n"
    "CREATE TABLE tree_entries (\n"
    "    record_id INTEGER NOT NULL REFERENCES records(id) ON DELETE CASCADE,\n"
    "    position INTEGER NOT NULL,\n"
    "    path TEXT NOT NULL,\n"
    "    kind TEXT NOT NULL,\n"
    "    size INTEGER NOT NULL,\n"
    "    sha256 TEXT,\n"
    "    PRIMARY KEY (record_id, path)\n"
    ");\n"
    "CREATE TABLE events (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    record_id INTEGER,\n"
    "    at REAL NOT NULL,\n"
    "    level TEXT NOT NULL,\n"
    "    message TEXT NOT NULL\n"
    ");\n"
    "PRAGMA user_version = 1;",

    "CREATE TABLE pins (\n"
    "    path TEXT PRIMARY KEY,\n"
    "    created_at REAL NOT NULL\n"
    ");\n"
    "PRAGMA user_version = 2;",

    "ALTER TABLE records ADD COLUMN restore_checksum TEXT;\n"
    "PRAGMA user_version = 3;",

    "ALTER TABLE tree_entries ADD COLUMN target TEXT;\n"
    "PRAGMA user_version = 4;",

    "CREATE TEMP TABLE kept_entries AS SELECT * FROM tree_entries WHERE record_id IN\n"
    "  (SELECT id FROM records WHERE phase NOT IN ('restored', 'abandoned', 'superseded'));\n"
    "DELETE FROM tree_entries;\n"
    "INSERT INTO tree_entries SELECT * FROM kept_entries;\n"
    "DROP TABLE kept_entries;\n"
    "PRAGMA user_version = 5;",

    "ALTER TABLE records ADD COLUMN original_identity TEXT;\n"
    "PRAGMA user_version = 6;",

    "CREATE TABLE marks (\n"
    "    name TEXT PRIMARY KEY,\n"
    "    at REAL NOT NULL,\n"
    "    value TEXT NOT NULL DEFAULT ''\n"
    ");\n"
    "PRAGMA user_version = 7;",

    "ALTER TABLE records ADD COLUMN mode INTEGER;\n"
    "ALTER TABLE records ADD COLUMN uid INTEGER;\n"
    "ALTER TABLE records ADD COLUMN gid INTEGER;\n"
    "ALTER TABLE records ADD COLUMN metadata_digest TEXT;\n"
    "ALTER TABLE records ADD COLUMN sparse INTEGER;\n"
    "ALTER TABLE tree_entries ADD COLUMN mode INTEGER;\n"
    "ALTER TABLE tree_entries ADD COLUMN link_group INTEGER;\n"
    "ALTER TABLE tree_entries ADD COLUMN sparse INTEGER;\n"
    "PRAGMA user_version = 8;",

    "ALTER TABLE records ADD COLUMN acl_digest TEXT;\n"
    "PRAGMA user_version = 9;",

    "ALTER TABLE records ADD COLUMN home_folder TEXT;\n"
    "PRAGMA user_version = 10;",

    "CREATE TABLE kept_attributes (\n"
    "    record_id INTEGER NOT NULL REFERENCES records(id) ON DELETE CASCADE,\n"
    "    path TEXT NOT NULL,\n"
    "    name TEXT NOT NULL,\n"
    "    value TEXT NOT NULL,\n"
    "    PRIMARY KEY (record_id, path, name)\n"
    ");\n"
    "PRAGMA user_version = 11;",

    "ALTER TABLE records ADD COLUMN item_stamp TEXT;\n"
    "PRAGMA user_version = 12;",

    // The paths lower-cased, as asking which records hold a place compares them; filled
    // in by rekeyRecords().
    "ALTER TABLE records ADD COLUMN original_key TEXT;\n"
    "ALTER TABLE records ADD COLUMN drive_key TEXT;\n"
    "CREATE INDEX records_drive_key ON records(drive_id, drive_key);\n"
    "CREATE INDEX records_original_key ON records(drive_id, original_key);\n"
    "PRAGMA user_version = 13;",
};

// The mark naming the Unicode version the records' keys were lower-cased under.
constexpr const char* recordKeysMark = "recordKeys";

// record_id is bound as NULL for events that belong to no record.
constexpr const char* insertEventSQL = "INSERT INTO events (record_id, at, level, message) VALUES (?, ?, ?, ?)";
// RETURNING * hands back the stored row, with its assigned id, for decodeRecord. Columns not
// listed here stay NULL until later updates such as markVerified fill them.
constexpr const char* insertRecordSQL =
    "INSERT INTO records (original_path, drive_id, drive_relative_path, is_directory, size,\n"
    "                     checksum, phase, last_used, created_at, updated_at, home_folder,\n"
    "                     item_stamp, original_key, drive_key)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)\n"
    "RETURNING *";
constexpr const char* selectRecordSQL = "SELECT * FROM records WHERE id = ?";
// Used when a record finishes and before a tree is rewritten; kept attributes are removed
// alongside by deleteKeptSQL.
constexpr const char* deleteTreeSQL = "DELETE FROM tree_entries WHERE record_id = ?";
constexpr const char* deleteKeptSQL = "DELETE FROM kept_attributes WHERE record_id = ?";
// position keeps the order the entries were given in, which treeEntries restores with ORDER BY
// position.
constexpr const char* insertTreeSQL =
    "INSERT INTO tree_entries (record_id, position, path, kind, size, sha256, target, mode, link_group, sparse)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// An absent optional binds as SQL NULL rather than as an empty text.
SQLValue textOrNull(const std::optional<std::string>& text) {
    if (text) return *text;
    return nullptr;
}

SQLValue dateOrNull(const std::optional<Date>& date) {
    // Dates are stored as REAL seconds since 1970.
    if (date) return date->secondsSince1970;
    return nullptr;
}

// Any value that is not TEXT gives nothing, so a NULL or a number where text is expected counts as
// missing.
std::optional<std::string> text(const SQLValue& value) {
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    return std::nullopt;
}

std::optional<int64_t> integer(const SQLValue& value) {
    if (const auto* i = std::get_if<int64_t>(&value)) return *i;
    return std::nullopt;
}

// REAL seconds, or INTEGER taken as whole seconds.
std::optional<Date> date(const SQLValue& value) {
    if (const auto* d = std::get_if<double>(&value)) return Date{*d};
    // Example: an INTEGER 1000 reads as Date{1000.0}.
    if (const auto* i = std::get_if<int64_t>(&value)) return Date{static_cast<double>(*i)};
    return std::nullopt;
}

// Decodes rows of "SELECT * FROM records". The columns are looked up by name on the first
// row only, then every row is read by position: a read of 100,000 records otherwise spends
// much of its time comparing column names.
class RecordDecoder {
public:
    // shared_ptr equality compares the pointers, so rows that share one names vector are located
    // once; a row carrying another vector is located again.
    std::optional<OffloadRecord> operator()(const SQLRow& row) {
        if (row.names != names_) locate(row);
        auto id = integer(at(row, Column::id));
        auto originalPath = text(at(row, Column::originalPath));
        auto driveID = text(at(row, Column::driveID));
        auto driveRelativePath = text(at(row, Column::driveRelativePath));
        const auto* phaseText = std::get_if<std::string>(&at(row, Column::phase));
        auto phase = phaseText ? parsePhase(*phaseText) : std::nullopt;
        auto createdAt = date(at(row, Column::createdAt));
        auto updatedAt = date(at(row, Column::updatedAt));
        // A row missing any required column, or with an unknown phase, decodes to nothing; the
        // callers skip it.
        if (!id || !originalPath || !driveID || !driveRelativePath || !phase || !createdAt || !updatedAt) {
            return std::nullopt;
        }
        OffloadRecord record;
        record.id = *id;
        record.originalPath = std::move(*originalPath);
        record.driveID = std::move(*driveID);
        record.driveRelativePath = std::move(*driveRelativePath);
        // A missing is_directory reads as a file, and any non-zero integer reads as a folder, the
        // same test folderRecords uses.
        record.isDirectory = integer(at(row, Column::isDirectory)).value_or(0) != 0;
        record.size = integer(at(row, Column::size)).value_or(0);
        record.checksum = text(at(row, Column::checksum));
        record.phase = *phase;
        record.lastUsed = date(at(row, Column::lastUsed));
        record.createdAt = *createdAt;
        record.updatedAt = *updatedAt;
        record.error = text(at(row, Column::error));
        record.restoreChecksum = text(at(row, Column::restoreChecksum));
        record.originalIdentity = text(at(row, Column::originalIdentity));
        record.homeFolder = text(at(row, Column::homeFolder));
        record.itemStamp = text(at(row, Column::itemStamp));
        return record;
    }

private:
    // count is the number of real columns and sizes both arrays below.
    enum class Column {
        id, originalPath, driveID, driveRelativePath, isDirectory, size, checksum, phase, lastUsed,
        createdAt, updatedAt, error, restoreChecksum, originalIdentity, homeFolder, itemStamp, count
    };
    static constexpr std::array<std::string_view, size_t(Column::count)> columnNames{
        "id", "original_path", "drive_id", "drive_relative_path", "is_directory", "size", "checksum", "phase",
        "last_used", "created_at", "updated_at", "error", "restore_checksum", "original_identity",
        "home_folder", "item_stamp"};
    // A column added to the enumeration and not named above would be read from no column.
    static_assert(std::ranges::none_of(columnNames, [](std::string_view name) { return name.empty(); }));
    // This position is past any row's values, so at() reads NULL for a column the statement didn't
    // return.
    static constexpr size_t absent = SIZE_MAX;

    void locate(const SQLRow& row) {
        names_ = row.names;
        positions_.fill(absent);
        // A row without names leaves every column absent, and the row then decodes to nothing.
        if (!names_) return;
        // Where two columns share a name the later one wins, as SQLRow's lookup by name.
        for (size_t c = 0; c < names_->size(); ++c)
            for (size_t n = 0; n < columnNames.size(); ++n)
                if ((*names_)[c] == columnNames[n]) positions_[n] = c;
    }
    const SQLValue& at(const SQLRow& row, Column column) const {
        // A static is used so the reference returned for an absent column outlives the call.
        static const SQLValue null = nullptr;
        const size_t c = positions_[size_t(column)];
        return c < row.values.size() ? row.values[c] : null;
    }

    // Holding the vector keeps it alive, so a later row's vector can't reuse its address and be
    // mistaken for it.
    std::shared_ptr<const std::vector<std::string>> names_;
    std::array<size_t, size_t(Column::count)> positions_{};
};

// A fresh decoder locates the columns again for each row; only single rows are decoded this way.
std::optional<OffloadRecord> decodeRecord(const SQLRow& row) { return RecordDecoder{}(row); }

std::optional<TreeEntry> decodeTreeEntry(const SQLRow& row) {
    auto path = text(row["path"]);
    auto kindText = text(row["kind"]);
    auto kind = kindText ? parseTreeEntryKind(*kindText) : std::nullopt;
    if (!path || !kind) return std::nullopt;
    // A missing size reads as 0; the sha256 and target stay optional.
    return TreeEntry{std::move(*path), *kind, integer(row["size"]).value_or(0), text(row["sha256"]),
                     text(row["target"])};
}

std::optional<JournalEvent> decodeEvent(const SQLRow& row) {
    auto id = integer(row["id"]);
    auto at = date(row["at"]);
    auto message = text(row["message"]);
    if (!id || !at || !message) return std::nullopt;
    auto levelText = text(row["level"]);
    auto level = levelText ? parseEventLevel(*levelText) : std::nullopt;
    // An unknown or missing level reads as info rather than dropping the event; a missing id, time
    // or message drops it.
    return JournalEvent{*id, integer(row["record_id"]), *at, level.value_or(EventLevel::info), std::move(*message)};
}

// Creates the database's folder first; SQLite creates only the file.
std::string preparedPath(const std::string& path) {
    // ":memory:" names SQLite's in-memory database, which has no folder.
    if (path == ":memory:") return path;
    const auto slash = path.rfind('/');
    // With no slash, or only the root's slash, there is no folder to create. Example: "/var/j.db"
    // creates "/var", and "j.db" creates nothing.
    if (slash == std::string::npos || slash == 0) return path;
    createDirectory(path.substr(0, slash));
    return path;
}

// Sets WAL mode and returns the mode now in effect. Switching a new file needs an
// exclusive lock, and SQLite reports a conflict with another connection doing the same
// at once as busy without waiting (waiting could deadlock), so that is retried here for
// as long as the busy timeout would have waited.
std::string switchToWriteAheadLogging(SQLiteConnection& db, int busyTimeoutMilliseconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(busyTimeoutMilliseconds);
    for (;;) {
        try {
            auto rows = db.query("PRAGMA journal_mode = WAL");
            return rows.empty() ? "" : text(rows.front()["journal_mode"]).value_or("");
        } catch (const SQLiteError& error) {
            // Errors other than busy, and busy once the deadline has passed, go to the caller.
            if (error.code() != SQLITE_BUSY || Clock::now() >= deadline) throw;
        }
        // A short pause between tries, until the busy timeout has elapsed.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void execIgnoringFailure(SQLiteConnection& db, const char* sql) noexcept {
    try {
        db.exec(sql);
    } catch (...) {
        // The caller is already on a failure or clean-up road; the first failure counts.
    }
}

// A journal stamps everything it keeps: without the caller's clock its times would be
// another's.
std::shared_ptr<const Clock> requireClock(std::shared_ptr<const Clock> clock) {
    if (!clock) throw std::invalid_argument("the journal needs a clock");
    return clock;
}

}  // namespace

// MARK: Opening

Journal::Journal(std::string path, std::shared_ptr<const Clock> clock, int busyTimeoutMilliseconds)
    : path_(std::move(path)), clock_(requireClock(std::move(clock))), db_(preparedPath(path_), busyTimeoutMilliseconds) {
    // The order matters. Foreign keys are on before migrate so the cascades on records hold, and
    // rekeyRecords needs the key columns migrate adds. The mode warning is logged last, as an
    // event, because the events table exists only once migrated.
    const std::string mode = switchToWriteAheadLogging(db_, busyTimeoutMilliseconds);
    db_.exec("PRAGMA synchronous = FULL");
    db_.exec("PRAGMA foreign_keys = ON");
    migrate();
    rekeyRecords();
    if (auto warning = journalModeWarning(path_, mode)) log(*warning, EventLevel::warning);
}

std::shared_ptr<Journal> Journal::open(const std::string& path, std::shared_ptr<const Clock> clock) {
    // Uses the constructor's default busy timeout.
    return std::make_shared<Journal>(path, std::move(clock));
}

std::shared_ptr<Journal> Journal::inMemory(std::shared_ptr<const Clock> clock) { return open(":memory:", std::move(clock)); }

std::optional<std::string> Journal::journalModeWarning(const std::string& path, std::string_view mode) {
    // An in-memory journal has nothing to lose in a crash; a file journal warns for any mode other
    // than "wal".
    if (path == ":memory:" || mode == "wal") return std::nullopt;
    return "The journal at " + quoted(path) + " runs in " + quoted(mode) +
           " mode instead of write-ahead logging, so a crash may lose its latest changes.";
}

void Journal::migrate() {
    // The recursive lock is taken again by calls made from within, such as dropFinishedTrees.
    std::lock_guard guard(lock());
    // Each step checks the version again once it holds the write lock, so a second
    // process opening the same new file skips what the first has done.
    for (int64_t step = 1; step <= schemaVersion; ++step) {
        // A version above step - 1 means the step is done. Example: a file at version 3 skips
        // steps 1 to 3 and runs step 4 onward.
        if (db_.userVersion() > step - 1) continue;
        // Step 5 needs foreign keys off and a vacuum, neither of which can happen inside this
        // loop's transaction, so it has its own path.
        if (step == 5) {
            dropFinishedTrees();
            continue;
        }
        // BEGIN IMMEDIATE takes the write lock at once, so the version read inside sees any other
        // process's finished step.
        db_.exec("BEGIN IMMEDIATE");
        try {
            // Each script sets the new user version itself, so the change and the version land in
            // one commit.
            if (db_.userVersion() <= step - 1) db_.exec(migrationScripts[step - 1]);
            db_.exec("COMMIT");
        } catch (...) {
            // A failed rollback is ignored, so the original error is the one rethrown.
            execIgnoringFailure(db_, "ROLLBACK");
            throw;
        }
    }
}

// Step 5 drops the trees of finished records and compacts the file; foreign keys can
// only be switched off outside a transaction.
void Journal::dropFinishedTrees() {
    db_.exec("PRAGMA foreign_keys = OFF");
    try {
        db_.exec("BEGIN IMMEDIATE");
    } catch (...) {
        execIgnoringFailure(db_, "PRAGMA foreign_keys = ON");
        throw;
    }
    bool migrated = false;
    try {
        // The version is checked again under the write lock; another opener may have done this
        // step already.
        if (db_.userVersion() <= 4) {
            db_.exec(migrationScripts[4]);
            migrated = true;
        }
        db_.exec("COMMIT");
    } catch (...) {
        execIgnoringFailure(db_, "ROLLBACK");
        execIgnoringFailure(db_, "PRAGMA foreign_keys = ON");
        throw;
    }
    // Only the connection that migrated compacts. VACUUM can't run in a transaction, and the data
    // is already migrated, so its failure is ignored. The truncating checkpoint then empties the
    // log the vacuum filled.
    if (migrated) {
        execIgnoringFailure(db_, "VACUUM");
        execIgnoringFailure(db_, "PRAGMA wal_checkpoint(TRUNCATE)");
    }
    execIgnoringFailure(db_, "PRAGMA foreign_keys = ON");
}

void Journal::rekeyRecords() {
    // A later schema is another version's to keep.
    if (db_.userVersion() != schemaVersion) return;
    // The keys depend on the Unicode case tables. The mark stores the version that produced them,
    // so a new Unicode version rekeys every record.
    const std::string version = Utf8::unicodeVersion();
    auto current = [&] {
        auto kept = mark(recordKeysMark);
        return kept && kept->value == version;
    };
    // The first check runs without a transaction, so an up-to-date file opens without taking the
    // write lock.
    if (current()) return;
    transaction([&] {
        if (current()) return;  // another opener of the file just did it
        std::vector<std::pair<int64_t, std::array<std::string, 2>>> changed;
        // The changes are collected during the walk and written after it, so the table isn't
        // updated while it is being stepped over.
        db_.queryEach("SELECT id, original_path, drive_relative_path, original_key, drive_key FROM records", {},
                      [&](const SQLRow& row) {
                          auto id = integer(row.values[0]);
                          auto original = text(row.values[1]);
                          auto relative = text(row.values[2]);
                          // Rows missing an id or either path are left as they are.
                          if (!id || !original || !relative) return;
                          std::array<std::string, 2> keys{Utf8::lowercased(*original), Utf8::lowercased(*relative)};
                          // A NULL key reads as nothing, which never equals a string, so rows
                          // without keys always get them.
                          if (text(row.values[3]) != keys[0] || text(row.values[4]) != keys[1])
                              changed.emplace_back(*id, std::move(keys));
                      });
        for (const auto& [id, keys] : changed)
            db_.run("UPDATE records SET original_key = ?, drive_key = ? WHERE id = ?", {keys[0], keys[1], id});
        // The mark is written in the same transaction, so the keys and the mark land together or
        // not at all.
        setMark(recordKeysMark, JournalMark{clock_->now(), version});
    });
}

namespace {

// How long a wait lasts before the operation says what it waits for: a hold that short
// isn't worth a word.
constexpr auto heldWaitWorthTelling = std::chrono::seconds(1);

}  // namespace

// For its lifetime this object replaces the connection's busy patience; the destructor puts back
// the patience it replaced.
Journal::WaitWhileHeld::WaitWhileHeld(Journal& journal, std::shared_ptr<CancellationFlag> cancel,
                                      std::function<void()> held)
    : journal_(journal) {
    struct Wait {
        std::chrono::steady_clock::time_point since;
        bool told = false;
    };
    // Only the thread whose statement waits asks, under the connection's own lock.
    auto wait = std::make_shared<Wait>();
    // setBusyPatience returns the patience that was in place, kept in previous_ for the
    // destructor.
    previous_ = journal.db_.setBusyPatience(std::make_shared<const std::function<bool(int)>>(
        [cancel = std::move(cancel), held = std::move(held), wait](int attempts) {
            // Returning false stops waiting, so the statement fails as busy instead of waiting on
            // after a cancel.
            if (cancel && cancel->isCancelled()) return false;
            const auto now = std::chrono::steady_clock::now();
            // Attempt 0 starts a new wait and resets its start and told flag, so each statement's
            // wait is timed from its own start.
            if (attempts == 0) *wait = Wait{now, false};
            // held is called at most once per wait, once the wait reaches one second; a shorter
            // hold calls nothing.
            if (held && !wait->told && now - wait->since >= heldWaitWorthTelling) {
                wait->told = true;
                held();
            }
            // Without a cancel, the wait goes on for as long as the lock is held.
            return true;
        }));
}

Journal::WaitWhileHeld::~WaitWhileHeld() { journal_.db_.setBusyPatience(std::move(previous_)); }

bool Journal::heldElsewhere(const std::exception& error) {
    // The pointer form of dynamic_cast yields null for other exception types, so those never count
    // as held elsewhere.
    const auto* sqlite = dynamic_cast<const SQLiteError*>(&error);
    return sqlite && sqlite->meansHeldElsewhere();
}

void Journal::noteCutShort(int64_t id) {
    // This lock is separate from the database lock, so noting an id never waits behind a running
    // statement.
    std::lock_guard guard(cutShortLock_);
    cutShort_.insert(id);
}

std::set<int64_t> Journal::takeCutShort() {
    std::lock_guard guard(cutShortLock_);
    // std::exchange empties the set while returning its contents, so each noted id is taken once.
    return std::exchange(cutShort_, {});
}

// MARK: Transactions

namespace {

// The journal whose Share the calling thread joined, if any.
thread_local const Journal* joinedJournal = nullptr;

}  // namespace

// A thread joined to this journal's Share uses shareLock_; every other thread uses lock_, which
// the Share's owner holds for the Share's lifetime. Joined threads therefore take turns among
// themselves, while all other threads wait for the Share to end.
std::recursive_mutex& Journal::lock() { return joinedJournal == this ? shareLock_ : lock_; }

// hold_ locks lock_ for the Share's lifetime; the thread's previous journal is saved, so Shares
// can nest.
Journal::Share::Share(Journal& journal) : journal_(journal), hold_(journal.lock_), previous_(joinedJournal) {
    joinedJournal = &journal_;
}

Journal::Share::~Share() { joinedJournal = previous_; }

// A Member marks its thread as joined to the share's journal until it ends, then restores what the
// thread had before.
Journal::Share::Member::Member(Share& share) : previous_(joinedJournal) { joinedJournal = &share.journal_; }

Journal::Share::Member::~Member() { joinedJournal = previous_; }

// guard_ takes lock(), so a joined thread's transaction is serialized on shareLock_.
Journal::Transaction::Transaction(Journal& journal) : journal_(journal), guard_(journal.lock()) {
    auto& db = journal_.db_;
    // Inside an open transaction a savepoint is used, named by depth. Example: the second nested
    // level is "keldwick_2".
    if (db.inTransaction()) {
        savepoint_ = "keldwick_" + std::to_string(++journal_.savepointDepth_);
        try {
            db.run("SAVEPOINT " + *savepoint_);
        } catch (...) {
            // The depth is restored when the savepoint can't be made, so the numbering stays in
            // step with the savepoints that exist.
            --journal_.savepointDepth_;
            throw;
        }
    } else {
        // Through the connection's compiled statements, as the commit: a commit costs its
        // flush and little else.
        db.run("BEGIN IMMEDIATE");
    }
}

// A transaction left uncommitted, for example by an exception, is undone here.
Journal::Transaction::~Transaction() {
    if (open_) rollback();
}

void Journal::Transaction::commit() {
    // A second commit, or a commit after a rollback, does nothing.
    if (!open_) return;
    try {
        // RELEASE folds the savepoint into the enclosing transaction; only the outermost level
        // commits.
        journal_.db_.run(savepoint_ ? "RELEASE " + *savepoint_ : std::string("COMMIT"));
    } catch (...) {
        // After a failed commit the work is rolled back and the error rethrown; open_ is then
        // false, so the destructor does not roll back again.
        rollback();
        throw;
    }
    open_ = false;
    if (savepoint_) --journal_.savepointDepth_;
}

void Journal::Transaction::rollback() noexcept {
    // open_ is cleared first, so neither the destructor nor commit repeats the rollback.
    open_ = false;
    auto& db = journal_.db_;
    if (savepoint_) {
        // Rolling back to the savepoint keeps the enclosing transaction; releasing it then
        // removes the savepoint itself. Either fails only when SQLite already rolled back.
        try {
            db.exec("ROLLBACK TO " + *savepoint_ + "; RELEASE " + *savepoint_);
        } catch (...) {
        }
        // The depth drops even when the statements failed, keeping savepoint names paired with
        // their levels.
        --journal_.savepointDepth_;
    } else {
        execIgnoringFailure(db, "ROLLBACK");
    }
}

// MARK: Group commits

Journal::GroupCommit::GroupCommit(Journal& journal) : journal_(journal) {
    std::lock_guard guard(journal_.lock());
    auto& db = journal_.db_;
    // A nested group only counts itself; the outermost group alone changes the setting and later
    // restores it.
    if (journal_.groupDepth_ > 0) {
        grouping_ = true;
        ++journal_.groupDepth_;
        return;
    }
    // An in-memory journal, or one already inside a transaction, is not grouped; grouping_ stays
    // false, so the destructor does nothing.
    if (journal_.path_ == ":memory:" || db.inTransaction()) return;
    try {
        auto rows = db.query("PRAGMA journal_mode");
        // Outside write-ahead logging the commits stay fully synchronous.
        if (rows.empty() || text(rows.front()["journal_mode"]).value_or("") != "wal") return;
        // In write-ahead logging a commit only appends to the log, so commits that a power
        // cut loses are always the latest ones, never some earlier one alone.
        db.exec("PRAGMA synchronous = NORMAL");
    } catch (const std::exception& error) {
        // A failure to group is logged and the work goes on with commits flushed one by one.
        Log::error(logCategory, std::string("Couldn't group the journal's commits: ") + error.what());
        return;
    }
    grouping_ = true;
    journal_.groupDepth_ = 1;
}

Journal::GroupCommit::~GroupCommit() {
    if (!grouping_) return;
    std::lock_guard guard(journal_.lock());
    // Only the last group to end restores FULL and flushes the log, so the grouped commits become
    // durable together.
    if (--journal_.groupDepth_ > 0) return;
    try {
        journal_.db_.exec("PRAGMA synchronous = FULL");
    } catch (const std::exception& error) {
        Log::error(logCategory, std::string("Couldn't flush the journal's commits one by one again: ") + error.what());
    }
    try {
        journal_.db_.flushWriteAheadLog();
    } catch (const std::exception& error) {
        Log::error(logCategory, std::string("Couldn't flush the journal: ") + error.what());
    }
}

void Journal::makeDurable() {
    std::lock_guard guard(lock());
    // Outside a group each commit is already flushed under FULL, so there is nothing more to do.
    if (groupDepth_ > 0) db_.flushWriteAheadLog();
}

// MARK: Events

void Journal::log(const std::string& message, EventLevel level, std::optional<int64_t> recordID) noexcept {
    // Every event also goes to the process log; warnings go there at error level, alongside
    // errors.
    Log::write(level == EventLevel::info ? Log::Level::info : Log::Level::error, logCategory, message);
    try {
        std::lock_guard guard(lock());
        db_.run(insertEventSQL, {recordID ? SQLValue(*recordID) : SQLValue(nullptr), clock_->now().secondsSince1970,
                                 std::string(toString(level)), message});
    } catch (...) {
        // The event log is history, not state: callers log from their own failure roads
        // and must not fail because the log can't be written.
    }
}

// Returns the newest events first, at most limit of them; rows that can't be decoded are skipped.
std::vector<JournalEvent> Journal::events(int64_t limit) {
    std::lock_guard guard(lock());
    std::vector<JournalEvent> events;
    for (const auto& row : db_.query("SELECT * FROM events ORDER BY id DESC LIMIT ?", {limit})) {
        if (auto event = decodeEvent(row)) events.push_back(std::move(*event));
    }
    return events;
}

std::optional<JournalMark> Journal::mark(const std::string& name) {
    std::lock_guard guard(lock());
    const auto rows = db_.query("SELECT at, value FROM marks WHERE name = ?", {name});
    if (rows.empty()) return std::nullopt;
    auto at = date(rows[0]["at"]);
    auto value = text(rows[0]["value"]);
    // A mark with a NULL time or value counts as absent.
    if (!at || !value) return std::nullopt;
    return JournalMark{*at, std::move(*value)};
}

void Journal::setMark(const std::string& name, const JournalMark& mark) {
    std::lock_guard guard(lock());
    // INSERT OR REPLACE keeps one mark per name; setting it again overwrites both the time and the
    // value.
    db_.run("INSERT OR REPLACE INTO marks (name, at, value) VALUES (?, ?, ?)",
            {name, mark.at.secondsSince1970, mark.value});
}

// MARK: Records

OffloadRecord Journal::insertUnlocked(const NewRecord& record) {
    // One clock reading serves both updated_at and a missing createdAt, so a new record's two
    // times are equal.
    const double now = clock_->now().secondsSince1970;
    // The stored row comes back from the insert itself: no second statement.
    const auto rows = db_.query(insertRecordSQL, {
                                                     record.originalPath,
                                                     record.driveID,
                                                     record.driveRelativePath,
                                                     int64_t(record.isDirectory ? 1 : 0),
                                                     record.size,
                                                     textOrNull(record.checksum),
                                                     std::string(toString(record.phase)),
                                                     dateOrNull(record.lastUsed),
                                                     record.createdAt ? record.createdAt->secondsSince1970 : now,
                                                     now,
                                                     textOrNull(record.homeFolder),
                                                     textOrNull(record.itemStamp),
                                                     Utf8::lowercased(record.originalPath),
                                                     Utf8::lowercased(record.driveRelativePath),
                                                 });
    // No row back, or a row that can't be decoded, is treated as a failed insert.
    auto stored = rows.empty() ? std::nullopt : decodeRecord(rows.front());
    if (!stored) throw SQLiteError(0, "insert lost");
    return *stored;
}

OffloadRecord Journal::insert(const NewRecord& record) {
    std::lock_guard guard(lock());
    return insertUnlocked(record);
}

OffloadRecord Journal::insert(const NewRecord& record, const std::optional<std::vector<TreeEntry>>& entries) {
    // One transaction (a savepoint inside a caller's), so that the record never stands
    // without its tree.
    return transaction([&] {
        auto stored = insertUnlocked(record);
        // Missing entries become an empty list, so the record is stored with no tree rather than
        // with a stale one.
        replaceTreeEntries(entries.value_or(std::vector<TreeEntry>{}), stored.id);
        return stored;
    });
}

std::optional<OffloadRecord> Journal::record(int64_t id) {
    std::lock_guard guard(lock());
    auto rows = db_.query(selectRecordSQL, {id});
    if (rows.empty()) return std::nullopt;
    return decodeRecord(rows.front());
}

std::vector<OffloadRecord> Journal::readRecords(const std::string& sql, const std::vector<SQLValue>& parameters) {
    // Each row is decoded as it is stepped to: the rows are never all held besides the records.
    std::vector<OffloadRecord> records;
    // One decoder serves every row, so the column positions are found once per query.
    RecordDecoder decode;
    db_.queryEach(sql, parameters, [&](const SQLRow& row) {
        if (auto record = decode(row)) records.push_back(std::move(*record));
    });
    return records;
}

namespace {

// "?,?,…" for the phases, and the phases as parameters.
std::pair<std::string, std::vector<SQLValue>> phaseParameters(const std::set<Phase>& phases) {
    // Example: two phases give "?,?" and two text parameters, in the set's order.
    std::string placeholders;
    std::vector<SQLValue> parameters;
    for (Phase phase : phases) {
        if (!placeholders.empty()) placeholders += ",";
        placeholders += "?";
        parameters.emplace_back(std::string(toString(phase)));
    }
    return {std::move(placeholders), std::move(parameters)};
}

}  // namespace

std::vector<OffloadRecord> Journal::records(const std::set<Phase>& phases) { return recordsIn(phases, ""); }

// The typeof test leaves out values such as the text '1', which decodeRecord would not read as a
// folder.
std::vector<OffloadRecord> Journal::folderRecords(const std::set<Phase>& phases) {
    // A folder as the records' decoding reads one: a non-zero integer.
    return recordsIn(phases, " AND typeof(is_directory) = 'integer' AND is_directory <> 0");
}

std::vector<OffloadRecord> Journal::recordsIn(const std::set<Phase>& phases, const std::string& andAlso) {
    // With no phases there is nothing to match, so no query runs.
    if (phases.empty()) return {};
    auto [placeholders, parameters] = phaseParameters(phases);
    std::lock_guard guard(lock());
    // The ids from the phase index alone, then the rows in id order: looking each row up
    // from the index and sorting the rows after would read the table once per phase and
    // spill the sort to a temporary file when many records match.
    return readRecords("SELECT * FROM records WHERE id IN (SELECT id FROM records WHERE phase IN (" + placeholders +
                           "))" + andAlso + " ORDER BY id",
                       parameters);
}

namespace {

// The first text past every text that begins with `prefix`; empty when there is none.
std::string pastPrefix(std::string prefix) {
    while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF) prefix.pop_back();
    // The trailing 0xFF bytes are dropped and the last remaining byte is raised by one. Example:
    // "docs/" gives "docs0", and every key starting with "docs/" lies in ["docs/", "docs0"). A
    // prefix made only of 0xFF bytes gives "", meaning no upper bound.
    if (!prefix.empty()) prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
    return prefix;
}

}  // namespace

std::vector<RecordPlace> Journal::placesHeld(const std::string& driveID, const std::set<Phase>& phases,
                                             const PlaceKeys& keys) {
    const bool byDrivePath = !keys.drivePaths.empty() || !keys.driveFolder.empty();
    // With no phases, or with no key of any kind, nothing is searched.
    if (phases.empty() || (!byDrivePath && keys.originalPath.empty())) return {};
    // Each way of matching is a select of its own on its index: an OR of them, SQLite
    // answers by reading every record of the drive. Rows without keys (written by an
    // older version of the program) are read and lower-cased here.
    std::vector<SQLValue> parameters;
    std::string ids;
    // Each call adds one UNION ALL branch with its own drive_id parameter. Parameters are appended
    // in the order their placeholders appear.
    auto select = [&](const std::string& condition, const std::vector<std::string>& values) {
        ids += (ids.empty() ? "" : " UNION ALL ") + std::string("SELECT id FROM records WHERE drive_id = ? AND ") +
               condition;
        parameters.emplace_back(driveID);
        for (const auto& value : values) parameters.emplace_back(value);
    };
    if (!keys.drivePaths.empty()) {
        std::string placeholders;
        // One placeholder per drive path; for example, three paths give "?,?,?".
        for (size_t i = 0; i < keys.drivePaths.size(); ++i) placeholders += i ? ",?" : "?";
        select("drive_key IN (" + placeholders + ")", keys.drivePaths);
    }
    if (!keys.driveFolder.empty()) {
        const std::string past = pastPrefix(keys.driveFolder);
        // An empty upper bound leaves the range open above.
        if (past.empty())
            select("drive_key >= ?", {keys.driveFolder});
        else
            select("drive_key >= ? AND drive_key < ?", {keys.driveFolder, past});
    }
    // Rows without a drive key are fetched for any drive-path search and judged by their
    // lower-cased path below.
    if (byDrivePath) select("drive_key IS NULL", {});
    if (!keys.originalPath.empty()) {
        select("original_key = ?", {keys.originalPath});
        select("original_key IS NULL", {});
    }
    // The phase parameters follow every branch's, matching the place of "+phase IN" at the end of
    // the statement.
    std::string placeholders;
    for (Phase phase : phases) {
        placeholders += placeholders.empty() ? "?" : ",?";
        parameters.emplace_back(std::string(toString(phase)));
    }

    // Uses the stored key when it is text; otherwise the stored path is lower-cased, as
    // rekeyRecords would store it.
    auto keyOf = [](const SQLValue& stored, const std::string& path) {
        const auto* key = std::get_if<std::string>(&stored);
        return key ? *key : Utf8::lowercased(path);
    };
    std::vector<RecordPlace> places;
    std::lock_guard guard(lock());
    // The unary plus keeps SQLite from answering by the phase index, so the id branches drive the
    // query. An id listed by two branches appears once, because IN tests membership.
    db_.queryEach(
        "SELECT id, phase, original_path, drive_relative_path, original_key, drive_key FROM records WHERE id IN (" +
            ids + ") AND +phase IN (" + placeholders + ") ORDER BY id",
        parameters, [&](const SQLRow& row) {
            auto id = integer(row.values[0]);
            auto phase = std::get_if<std::string>(&row.values[1]);
            auto original = std::get_if<std::string>(&row.values[2]);
            auto relative = std::get_if<std::string>(&row.values[3]);
            auto parsed = phase ? parsePhase(*phase) : std::nullopt;
            if (!id || !parsed || !original || !relative) return;
            // What a key matched is confirmed, and a row without keys judged, the same way.
            const std::string driveKey = keyOf(row.values[5], *relative);
            // Rows fetched only because they have no key are kept only if their computed key
            // matches. Example: folder "docs/" and a keyless row "Docs/a.txt" give "docs/a.txt",
            // which matches.
            const bool matches =
                std::ranges::find(keys.drivePaths, driveKey) != keys.drivePaths.end() ||
                (!keys.driveFolder.empty() && driveKey.starts_with(keys.driveFolder)) ||
                (!keys.originalPath.empty() && keyOf(row.values[4], *original) == keys.originalPath);
            if (matches) places.push_back(RecordPlace{*id, *parsed, *original, *relative});
        });
    return places;
}

std::vector<OffloadRecord> Journal::allRecords() {
    std::lock_guard guard(lock());
    return readRecords("SELECT * FROM records ORDER BY id", {});
}

// data_version changes when another connection commits, totalChanges counts this connection's
// changes, and schema_version changes with the schema. Two equal stamps mean nothing was written
// in between.
Journal::ChangeStamp Journal::changeStamp() {
    std::lock_guard guard(lock());
    auto pragma = [this](const char* name) {
        auto rows = db_.query(std::string("PRAGMA ") + name);
        // A missing or non-integer answer reads as 0.
        return rows.empty() ? 0 : integer(rows.front().values.at(0)).value_or(0);
    };
    ChangeStamp stamp;
    stamp.otherConnections = pragma("data_version");
    stamp.ownChanges = db_.totalChanges();
    stamp.schema = pragma("schema_version");
    return stamp;
}

std::vector<OffloadRecord> Journal::activeRecords(const std::string& originalPath) {
    std::lock_guard guard(lock());
    auto records = readRecords("SELECT * FROM records WHERE original_path = ? ORDER BY id", {originalPath});
    // Finished records are filtered out in code, after the rows for the path are read in id order.
    std::erase_if(records, [](const OffloadRecord& r) { return isFinished(r.phase); });
    return records;
}

// Builds the placeholders from the finished phases. The query then counts distinct drives among
// each path's unfinished records. Example: a path with unfinished records on two drives is
// returned.
std::set<std::string> Journal::pathsOfSeveralDrives() {
    std::string placeholders;
    std::vector<SQLValue> parameters;
    for (Phase phase : allPhases) {
        if (!isFinished(phase)) continue;
        if (!placeholders.empty()) placeholders += ",";
        placeholders += "?";
        parameters.emplace_back(std::string(toString(phase)));
    }
    std::lock_guard guard(lock());
    std::set<std::string> paths;
    for (const auto& row : db_.query("SELECT original_path FROM records WHERE phase NOT IN (" + placeholders +
                                         ") GROUP BY original_path HAVING COUNT(DISTINCT drive_id) > 1",
                                     parameters))
        if (auto path = text(row["original_path"])) paths.insert(std::move(*path));
    return paths;
}

void Journal::markVerified(int64_t id, const std::string& checksum,
                           const std::optional<std::vector<TreeEntry>>& entries,
                           const std::optional<std::string>& originalIdentity,
                           const std::optional<RecordedMetadata>& metadata) {
    // With metadata, the chosen field is stored as an integer; without it, the column is set to
    // NULL.
    auto number = [&](auto value) -> SQLValue {
        if (metadata) return static_cast<int64_t>(value(*metadata));
        return nullptr;
    };
    transaction([&] {
        // A file item's holes are its own; a folder's are its entries'.
        const auto itself = metadata ? metadata->sparseEntries.find("") : std::map<std::string, int64_t>::const_iterator{};
        db_.run("UPDATE records SET checksum = ?, original_identity = ?, phase = ?, updated_at = ?, mode = ?, uid = ?,"
                " gid = ?, metadata_digest = ?, acl_digest = ?, sparse = ? WHERE id = ?",
                {checksum, textOrNull(originalIdentity), std::string(toString(Phase::offloadVerified)),
                 clock_->now().secondsSince1970, number([](const auto& m) { return m.mode; }),
                 number([](const auto& m) { return m.uid; }), number([](const auto& m) { return m.gid; }),
                 metadata ? SQLValue(metadata->digest) : SQLValue(nullptr),
                 metadata && !metadata->aclDigest.empty() ? SQLValue(metadata->aclDigest) : SQLValue(nullptr),
                 metadata && itself != metadata->sparseEntries.end() ? SQLValue(itself->second) : SQLValue(nullptr),
                 id});
        // Without metadata the maps are null, so every entry's mode, link group and sparse columns
        // stay NULL.
        replaceTreeEntries(entries.value_or(std::vector<TreeEntry>{}), id,
                           metadata ? &metadata->entryModes : nullptr, metadata ? &metadata->linkGroups : nullptr,
                           metadata ? &metadata->sparseEntries : nullptr);
        // Values are bytes (an ACL is binary): bound as text of their exact length, read
        // back the same.
        db_.run(deleteKeptSQL, {id});
        if (metadata)
            for (const auto& [path, attributes] : metadata->keptAttributes)
                for (const auto& [name, value] : attributes)
                    db_.run("INSERT INTO kept_attributes (record_id, path, name, value) VALUES (?, ?, ?, ?)",
                            {id, path, name, value});
    });
}

std::optional<RecordedMetadata> Journal::recordedMetadata(int64_t id) {
    std::lock_guard guard(lock());
    auto rows =
        db_.query("SELECT mode, uid, gid, metadata_digest, acl_digest, sparse FROM records WHERE id = ?", {id});
    if (rows.empty()) return std::nullopt;
    auto mode = integer(rows.front()["mode"]);
    auto uid = integer(rows.front()["uid"]);
    auto gid = integer(rows.front()["gid"]);
    auto digest = text(rows.front()["metadata_digest"]);
    // Records written before modes were kept, and adopted ones, have none.
    if (!mode || !uid || !gid || !digest) return std::nullopt;
    RecordedMetadata metadata{static_cast<uint32_t>(*mode), static_cast<uint32_t>(*uid), static_cast<uint32_t>(*gid),
                              std::move(*digest), {}, {}, {}, text(rows.front()["acl_digest"]).value_or(""), {}};
    // The item's own sparse value goes under "", next to its entries' values.
    if (auto sparse = integer(rows.front()["sparse"])) metadata.sparseEntries.emplace("", *sparse);
    // Only entries with something recorded are read; the others add nothing to the maps.
    for (const auto& row : db_.query("SELECT path, mode, link_group, sparse FROM tree_entries WHERE record_id = ? AND"
                                     " (mode IS NOT NULL OR link_group IS NOT NULL OR sparse IS NOT NULL)",
                                     {id})) {
        auto path = text(row["path"]);
        if (!path) continue;
        if (auto entryMode = integer(row["mode"])) metadata.entryModes.emplace(*path, static_cast<uint32_t>(*entryMode));
        if (auto group = integer(row["link_group"])) metadata.linkGroups.emplace(*path, *group);
        if (auto sparse = integer(row["sparse"])) metadata.sparseEntries.emplace(*path, *sparse);
    }
    for (const auto& row : db_.query("SELECT path, name, value FROM kept_attributes WHERE record_id = ?", {id})) {
        auto path = text(row["path"]);
        auto name = text(row["name"]);
        auto value = text(row["value"]);
        if (path && name && value) metadata.keptAttributes[*path][*name] = std::move(*value);
    }
    // The item itself is no entry of its tree.
    metadata.entryModes.emplace("", metadata.mode);
    return metadata;
}

void Journal::setPhase(int64_t id, Phase phase, const std::optional<std::string>& error) {
    auto update = [&] {
        db_.run("UPDATE records SET phase = ?, error = ?, updated_at = ? WHERE id = ?",
                {std::string(toString(phase)), textOrNull(error), clock_->now().secondsSince1970, id});
    };
    // An unfinished phase is one statement, so the lock alone is enough.
    if (!isFinished(phase)) {
        std::lock_guard guard(lock());
        update();
        return;
    }
    // The phase and the dropped tree land together: a failure leaves both as they were.
    transaction([&] {
        update();
        db_.run(deleteTreeSQL, {id});
        db_.run(deleteKeptSQL, {id});
    });
}

void Journal::setRestoreChecksum(int64_t id, const std::string& checksum) {
    std::lock_guard guard(lock());
    db_.run("UPDATE records SET restore_checksum = ? WHERE id = ?", {checksum, id});
}

void Journal::setHomeFolder(int64_t id, const std::string& identity) {
    std::lock_guard guard(lock());
    db_.run("UPDATE records SET home_folder = ? WHERE id = ?", {identity, id});
}

void Journal::replaceTreeEntries(const std::vector<TreeEntry>& entries, int64_t id,
                                 const std::map<std::string, uint32_t>* modes,
                                 const std::map<std::string, int64_t>* linkGroups,
                                 const std::map<std::string, int64_t>* sparse) {
    // Deleting first makes this a replacement; an empty list leaves the record with no entries.
    db_.run(deleteTreeSQL, {id});
    // Positions count from 0 in the order given, and treeEntries reads them back in that order.
    int64_t position = 0;
    for (const auto& entry : entries) {
        SQLValue mode = nullptr;
        if (modes) {
            auto found = modes->find(entry.path);
            if (found != modes->end()) mode = static_cast<int64_t>(found->second);
        }
        SQLValue group = nullptr;
        // Link groups are stored only for file entries; other kinds get NULL even when the map
        // lists them.
        if (linkGroups && entry.kind == TreeEntry::Kind::file) {
            auto found = linkGroups->find(entry.path);
            if (found != linkGroups->end()) group = found->second;
        }
        SQLValue allocated = nullptr;
        if (sparse) {
            auto found = sparse->find(entry.path);
            if (found != sparse->end()) allocated = found->second;
        }
        db_.run(insertTreeSQL, {id, position++, entry.path, std::string(toString(entry.kind)), entry.size,
                                textOrNull(entry.sha256), textOrNull(entry.target), mode, group, allocated});
    }
}

std::vector<TreeEntry> Journal::treeEntries(int64_t id) {
    std::lock_guard guard(lock());
    std::vector<TreeEntry> entries;
    for (const auto& row : db_.query("SELECT * FROM tree_entries WHERE record_id = ? ORDER BY position", {id})) {
        if (auto entry = decodeTreeEntry(row)) entries.push_back(std::move(*entry));
    }
    return entries;
}

std::map<int64_t, std::vector<TreeEntry>> Journal::treeEntries(const std::vector<int64_t>& ids) {
    // Well within SQLite's limit on the parameters of one statement.
    constexpr size_t perQuery = 256;
    std::lock_guard guard(lock());
    std::map<int64_t, std::vector<TreeEntry>> trees;
    for (size_t begin = 0; begin < ids.size(); begin += perQuery) {
        const size_t end = std::min(ids.size(), begin + perQuery);
        std::string marks;
        std::vector<SQLValue> parameters;
        for (size_t i = begin; i < end; ++i) {
            marks += i == begin ? "?" : ",?";
            parameters.emplace_back(ids[i]);
        }
        for (const auto& row : db_.query("SELECT * FROM tree_entries WHERE record_id IN (" + marks +
                                             ") ORDER BY record_id, position",
                                         parameters)) {
            auto id = integer(row["record_id"]);
            auto entry = decodeTreeEntry(row);
            // Rows are grouped by record; a record without entries gets no key in the map.
            if (id && entry) trees[*id].push_back(std::move(*entry));
        }
    }
    return trees;
}

// MARK: Pins

std::vector<std::string> Journal::pins() {
    std::lock_guard guard(lock());
    std::vector<std::string> paths;
    // Pins are returned sorted by path.
    for (const auto& row : db_.query("SELECT path FROM pins ORDER BY path")) {
        if (auto path = text(row["path"])) paths.push_back(std::move(*path));
    }
    return paths;
}

void Journal::pin(const std::string& path) {
    std::lock_guard guard(lock());
    // INSERT OR IGNORE makes pinning again keep the first created_at.
    db_.run("INSERT OR IGNORE INTO pins (path, created_at) VALUES (?, ?)", {path, clock_->now().secondsSince1970});
}

void Journal::unpin(const std::string& path) {
    std::lock_guard guard(lock());
    // Unpinning a path that isn't pinned deletes nothing and raises no error.
    db_.run("DELETE FROM pins WHERE path = ?", {path});
}

}  // namespace keldwick
