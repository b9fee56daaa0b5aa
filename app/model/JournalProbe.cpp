#include "model/JournalProbe.h"

#include "foundation/SQLiteConnection.h"

namespace keldwick {

namespace {

constexpr int probeWaitMilliseconds = 200;
// SQLite's SQLITE_BUSY, the primary code of every "busy" result.
constexpr int32_t sqliteBusy = 5;

}  // namespace

bool journalTakesWrites(const std::string& path) {
    if (path.empty() || path == ":memory:") return true;
    try {
        SQLiteConnection probe(path, probeWaitMilliseconds);
        probe.exec("BEGIN IMMEDIATE");
        probe.exec("ROLLBACK");
        return true;
    } catch (const SQLiteError& error) {
        return (error.code() & 0xff) != sqliteBusy;
    }
}

}  // namespace keldwick
