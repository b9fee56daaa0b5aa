/*
 * Wraps one SQLite handle: it opens the handle with a busy handler, runs statements with bound
 * parameters and reads rows into SQLRow objects that share one list of names. Each run, query and
 * queryEach goes through prepare. prepare takes a compiled statement out of the cache or compiles
 * one, checks and binds the parameters, and wraps the statement in a Statement whose destructor
 * hands it back. busyWait chooses between the fixed timeout and a caller-set patience function,
 * read under its own lock. Failures become SQLiteError, carrying the result code and the
 * connection's error text.
 */
#include "foundation/SQLiteConnection.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <type_traits>

namespace keldwick {

SQLiteError::SQLiteError(int32_t code, std::string message)
    : std::runtime_error("SQLite error " + std::to_string(code) + ": " + message),
      code_(code),
      message_(std::move(message)) {}

bool SQLiteError::meansHeldElsewhere() const {
    // Extended result codes keep the primary code in the low byte, so extended BUSY and LOCKED
    // codes count too.
    const int primary = code_ & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

const SQLValue& SQLRow::operator[](std::string_view name) const {
    static const SQLValue null = nullptr;
    // A row without names has no columns. The search runs from the last column back, so of two
    // columns with one name the later wins.
    if (!names) return null;
    // A row has a few dozen columns at most: a look along them beats any index.
    for (size_t c = std::min(names->size(), values.size()); c-- > 0;)
        if ((*names)[c] == name) return values[c];
    return null;
}

namespace {

// Enough for every statement the journal runs; others are compiled each time.
constexpr size_t cachedStatementLimit = 64;

}  // namespace

// Owns one prepared statement on every way out of run() and query(): reset and handed
// back to the connection's cache, or finalized when the cache has it already or is full.
class SQLiteConnection::Statement {
public:
    Statement(SQLiteConnection& connection, const std::string& sql, sqlite3_stmt* statement)
        : connection_(&connection), sql_(&sql), statement_(statement) {}
    // A moved-from Statement holds nothing and does nothing. The reset and cleared bindings come
    // first so that the next prepare of the same text starts at the first row with no stale
    // values.
    ~Statement() {
        if (!statement_) return;
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
        {
            std::lock_guard guard(connection_->cacheLock_);
            auto& cache = connection_->cache_;
            // emplace fails when another Statement for the same text was put back while this one
            // was out; that copy is then finalized, as is any statement past the 64-entry limit.
            if (cache.size() < cachedStatementLimit && cache.emplace(*sql_, statement_).second) return;
        }
        sqlite3_finalize(statement_);
    }
    Statement(Statement&& other) noexcept
        : connection_(other.connection_), sql_(other.sql_), statement_(other.statement_) {
        other.statement_ = nullptr;
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return statement_; }

private:
    SQLiteConnection* connection_;
    const std::string* sql_;
    sqlite3_stmt* statement_;
};

SQLiteConnection::SQLiteConnection(const std::string& path, int busyTimeoutMilliseconds) {
    sqlite3* handle = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
    if (rc == SQLITE_OK && handle != nullptr) {
        handle_ = handle;
        // A negative timeout is clamped to 0, which makes busyWait give up on its first call when
        // no patience is set.
        busyTimeoutMilliseconds_ = std::max(busyTimeoutMilliseconds, 0);
        sqlite3_busy_handler(handle_, &SQLiteConnection::busyWait, this);
        return;
    }
    // sqlite3_open_v2 can hand back a handle even when it fails, so its error text is taken before
    // it is closed.
    std::string message = handle != nullptr ? sqlite3_errmsg(handle) : "cannot open database";
    sqlite3_close(handle);
    throw SQLiteError(rc, std::move(message));
}

SQLiteConnection::~SQLiteConnection() {
    // Only cached statements are finalized here; sqlite3_close_v2 keeps the handle until any
    // others are finalized too.
    for (auto& [sql, statement] : cache_) sqlite3_finalize(statement);
    sqlite3_close_v2(handle_);
}

// SQLite's own busy timeout, with a patience that may replace it: the waits grow as
// SQLite's do, from 1 ms to 100 ms, so that a short hold costs little and a long one
// few wake-ups.
int SQLiteConnection::busyWait(void* raw, int attempts) {
    using Clock = std::chrono::steady_clock;
    static constexpr int delays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    auto& connection = *static_cast<SQLiteConnection*>(raw);
    const auto now = Clock::now();
    // SQLite passes 0 at the start of each wait, so the timeout is measured from that call.
    if (attempts == 0) connection.busySince_ = now;
    // The attempt count picks the delay and stays on the last one: attempts 3 sleeps 10 ms,
    // attempts 40 sleeps 100 ms.
    const int delay = delays[std::min<size_t>(static_cast<size_t>(attempts), std::size(delays) - 1)];
    BusyPatience patience;
    {
        std::lock_guard guard(connection.patienceLock_);
        // The pointer is copied under the lock and called outside it, so another thread's
        // setBusyPatience can't free the function while it runs.
        patience = connection.patience_;
    }
    // A set pointer to an empty function counts as no patience, and the timeout applies.
    if (patience && *patience) {
        if (!(*patience)(attempts)) return 0;
    } else {
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - connection.busySince_).count();
        // Returning 0 ends the wait, and the statement fails busy. With the default 5000 ms, a
        // lock held past 5000 ms gives up.
        if (waited >= connection.busyTimeoutMilliseconds_) return 0;
    }
    sqlite3_sleep(delay);
    return 1;
}

SQLiteConnection::BusyPatience SQLiteConnection::setBusyPatience(BusyPatience keepWaiting) {
    std::lock_guard guard(patienceLock_);
    std::swap(patience_, keepWaiting);
    return keepWaiting;
}

void SQLiteConnection::fail(int code) const { throw SQLiteError(code, sqlite3_errmsg(handle_)); }

void SQLiteConnection::exec(const std::string& sql) {
    const int rc = sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc);
}

SQLiteConnection::Statement SQLiteConnection::prepare(const std::string& sql,
                                                      const std::vector<SQLValue>& parameters) {
    sqlite3_stmt* raw = nullptr;
    {
        std::lock_guard guard(cacheLock_);
        // A cached statement is erased while it is in use, so no other thread can take it.
        if (auto cached = cache_.find(sql); cached != cache_.end()) {
            raw = cached->second;
            cache_.erase(cached);
        }
    }
    if (raw == nullptr) {
        const int rc = sqlite3_prepare_v2(handle_, sql.c_str(), -1, &raw, nullptr);
        if (rc != SQLITE_OK) fail(rc);
        // Text that holds no statement (only white space or a comment) yields no statement
        // and the result code SQLITE_OK.
        if (raw == nullptr) fail(rc);
    }
    // The statement is wrapped before binding, so a throw below still resets it and returns it to
    // the cache.
    Statement statement(*this, sql, raw);

    // A missing parameter would be bound as NULL and a NOT NULL-less column would store
    // it silently, so the counts must agree.
    const int expected = sqlite3_bind_parameter_count(raw);
    if (static_cast<size_t>(expected) != parameters.size()) {
        throw SQLiteError(SQLITE_RANGE, "statement takes " + std::to_string(expected) + " parameters, " +
                                            std::to_string(parameters.size()) + " given");
    }
    for (size_t i = 0; i < parameters.size(); ++i) {
        const int position = static_cast<int>(i + 1);
        const int bound = std::visit(
            [&](const auto& value) -> int {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, int64_t>) {
                    return sqlite3_bind_int64(raw, position, value);
                } else if constexpr (std::is_same_v<T, double>) {
                    return sqlite3_bind_double(raw, position, value);
                } else if constexpr (std::is_same_v<T, std::string>) {
                    // The explicit length keeps NUL bytes inside the text.
                    return sqlite3_bind_text64(raw, position, value.data(), value.size(), SQLITE_TRANSIENT,
                                               SQLITE_UTF8);
                } else {
                    return sqlite3_bind_null(raw, position);
                }
            },
            parameters[i]);
        // A failed bind leaves NULL in its place; storing that would report success falsely.
        if (bound != SQLITE_OK) fail(bound);
    }
    return statement;
}

int64_t SQLiteConnection::run(const std::string& sql, const std::vector<SQLValue>& parameters) {
    Statement statement = prepare(sql, parameters);
    int rc;
    // Rows the statement yields are stepped over and dropped; only SQLITE_DONE counts as success.
    do {
        rc = sqlite3_step(statement.get());
    } while (rc == SQLITE_ROW);
    if (rc != SQLITE_DONE) fail(rc);
    // This is the connection's last insert, so a statement that inserts nothing returns an earlier
    // id, or 0.
    return sqlite3_last_insert_rowid(handle_);
}

std::vector<SQLRow> SQLiteConnection::query(const std::string& sql, const std::vector<SQLValue>& parameters) {
    std::vector<SQLRow> rows;
    queryEach(sql, parameters, [&](const SQLRow& row) { rows.push_back(row); });
    return rows;
}

void SQLiteConnection::queryEach(const std::string& sql, const std::vector<SQLValue>& parameters,
                                 const std::function<void(const SQLRow&)>& each) {
    Statement statement = prepare(sql, parameters);
    sqlite3_stmt* raw = statement.get();
    // One row object serves every row, and its string values keep their buffers from row to row.
    SQLRow row;
    for (;;) {
        const int rc = sqlite3_step(raw);
        if (rc == SQLITE_DONE) return;
        if (rc != SQLITE_ROW) fail(rc);
        const int columns = sqlite3_column_count(raw);
        // Column names are read once, at the first row, and shared by every copy that query makes.
        if (!row.names) {
            auto named = std::make_shared<std::vector<std::string>>();
            for (int c = 0; c < columns; ++c) {
                const char* name = sqlite3_column_name(raw, c);
                named->emplace_back(name != nullptr ? name : "");
            }
            row.names = std::move(named);
            row.values.resize(size_t(columns));
        }
        for (int c = 0; c < columns; ++c) {
            SQLValue& value = row.values[size_t(c)];
            switch (sqlite3_column_type(raw, c)) {
                case SQLITE_INTEGER: value = static_cast<int64_t>(sqlite3_column_int64(raw, c)); break;
                case SQLITE_FLOAT: value = sqlite3_column_double(raw, c); break;
                case SQLITE_TEXT: {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, c));
                    const int length = sqlite3_column_bytes(raw, c);
                    // A null pointer together with SQLITE_NOMEM is a failed allocation and fails
                    // the query; any other null pointer reads as empty text.
                    if (text == nullptr && sqlite3_errcode(handle_) == SQLITE_NOMEM) fail(SQLITE_NOMEM);
                    // The previous row's text keeps its buffer for this one.
                    if (!std::holds_alternative<std::string>(value)) value = std::string();
                    std::get<std::string>(value).assign(text != nullptr ? text : "", text != nullptr ? size_t(length) : 0);
                    break;
                }
                default: value = nullptr; break;  // BLOB and NULL
            }
        }
        each(row);
    }
}

int64_t SQLiteConnection::userVersion() {
    auto rows = query("PRAGMA user_version");
    if (rows.empty()) return 0;
    const auto& value = rows.front()["user_version"];
    if (const auto* version = std::get_if<int64_t>(&value)) return *version;
    return 0;
}

bool SQLiteConnection::inTransaction() const { return sqlite3_get_autocommit(handle_) == 0; }

int64_t SQLiteConnection::totalChanges() const { return sqlite3_total_changes64(handle_); }

void SQLiteConnection::flushWriteAheadLog() {
    sqlite3_file* file = nullptr;
    // SQLITE_FCNTL_JOURNAL_POINTER yields the main database's journal file, which in WAL mode is
    // the write-ahead log.
    int code = sqlite3_file_control(handle_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &file);
    if (code != SQLITE_OK) throw SQLiteError(code, "the write-ahead log can't be reached");
    if (!file || !file->pMethods) return;  // not opened yet: nothing was written to it
    // The file's own sync method does the flush at SQLITE_SYNC_NORMAL, and a failure throws.
    code = file->pMethods->xSync(file, SQLITE_SYNC_NORMAL);
    if (code != SQLITE_OK) throw SQLiteError(code, "the write-ahead log couldn't be flushed");
}

}  // namespace keldwick
