#pragma once
// Whether the journal on disk takes a write now: another program (a backup tool, the
// sqlite3 shell) may hold it in a transaction of its own for as long as it likes, and a
// move started meanwhile would wait for it and fail. Asked on its own short-lived
// connection, so that it waits a moment, not the journal's long busy timeout.

#include <string>

namespace keldwick {

// True when a write transaction on the database at `path` can begin now (or within a
// fifth of a second), or when the answer isn't "another connection holds it": a journal
// that fails otherwise is for the move to report. ":memory:" always takes writes. Blocks
// for up to that fifth of a second: never called on the main thread.
bool journalTakesWrites(const std::string& path);

}  // namespace keldwick
