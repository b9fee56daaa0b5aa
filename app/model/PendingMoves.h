#pragma once
// Moves asked for and not yet done, kept in the support folder's "pending-moves" so that
// quitting before they have moved loses none: the next start moves them, or says which
// stay and why. The journal can't hold them, since what they wait for may be the journal
// itself (another program holding it open). One move a line, each item's path
// percent-encoded (a name need not be UTF-8) and the items separated by spaces. The file
// is written whole and atomically, off the main thread, each time a move is kept or
// settled; writes land in order, the newest last. Main thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/BackgroundExecutor.h"

namespace keldwick {

// The file's text for `moves`, and the moves in a file's text (lines that can't be read
// are left out).
std::string pendingMovesText(const std::vector<std::vector<std::string>>& moves);
std::vector<std::vector<std::string>> parsePendingMoves(const std::string& text);

class PendingMoves {
public:
    using Id = uint64_t;

    // `path`: the file; `background` writes it.
    PendingMoves(std::string path, std::shared_ptr<BackgroundExecutor> background);
    PendingMoves(const PendingMoves&) = delete;
    PendingMoves& operator=(const PendingMoves&) = delete;

    // Reads what a former run left, once, before anything is kept; a file that can't be
    // read is logged and left for the next write to replace. Each move read is kept under
    // an id of its own until settled.
    std::vector<std::pair<Id, std::vector<std::string>>> load();
    // Keeps a move until settle(id).
    Id keep(std::vector<std::string> paths);
    // The move is done with (moved, or told why not); unknown ids are ignored.
    void settle(Id id);
    size_t size() const { return moves_.size(); }

private:
    void write();

    struct Writer;
    std::string path_;
    std::shared_ptr<BackgroundExecutor> background_;
    std::shared_ptr<Writer> writer_;
    std::map<Id, std::vector<std::string>> moves_;
    Id next_ = 1;
};

}  // namespace keldwick
