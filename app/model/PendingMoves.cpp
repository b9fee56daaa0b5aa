/*
 * Keeps the moves still to do in a map keyed by ids counting up from 1. After each keep or settle,
 * the whole map is turned into text and passed to a background writer. That writer runs one worker
 * at a time and writes only the newest text. pendingMovesText and parsePendingMoves are the two
 * directions of the file format. load fills the map from the file once, before the first keep.
 */
#include "model/PendingMoves.h"

#include <QByteArray>
#include <mutex>
#include <optional>

#include "foundation/AtomicFile.h"
#include "foundation/FileOps.h"
#include "foundation/FileStat.h"
#include "foundation/Log.h"

namespace keldwick {

namespace {

// Far beyond any list of items a file manager hands over.
constexpr size_t maxFileBytes = 16u << 20;

}  // namespace

std::string pendingMovesText(const std::vector<std::vector<std::string>>& moves) {
    std::string text;
    for (const auto& move : moves) {
        std::string line;
        for (const auto& path : move) {
            // '/' is left as is and every other reserved byte is escaped, space and newline
            // included. For example, "/a b" becomes "/a%20b", so spaces and newlines can split
            // items and moves without clashing with a name.
            const QByteArray encoded =
                QByteArray(path.data(), static_cast<qsizetype>(path.size())).toPercentEncoding("/");
            if (!line.empty()) line += ' ';
            line.append(encoded.constData(), static_cast<size_t>(encoded.size()));
        }
        // A move with no paths writes no line, so the file never holds blank lines.
        if (!line.empty()) text += line + '\n';
    }
    return text;
}

std::vector<std::vector<std::string>> parsePendingMoves(const std::string& text) {
    std::vector<std::vector<std::string>> moves;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::vector<std::string> move;
        size_t at = start;
        while (at < end) {
            size_t space = text.find(' ', at);
            // A space beyond this line's end belongs to the next line, so the item is cut at the
            // newline.
            if (space == std::string::npos || space > end) space = end;
            const QByteArray decoded = QByteArray::fromPercentEncoding(
                QByteArray(text.data() + at, static_cast<qsizetype>(space - at)));
            // Only whole paths were written: anything else is damage, not an item.
            if (decoded.startsWith('/')) move.emplace_back(decoded.constData(), static_cast<size_t>(decoded.size()));
            at = space + 1;
        }
        // A line whose items were all dropped adds no move, so damage never yields an empty move.
        if (!move.empty()) moves.push_back(std::move(move));
        start = end + 1;
    }
    return moves;
}

struct PendingMoves::Writer {
    std::mutex lock;
    std::optional<std::string> next;  // the newest text not yet written
    bool writing = false;             // a worker writes; it takes `next` before it ends
};

PendingMoves::PendingMoves(std::string path, std::shared_ptr<BackgroundExecutor> background)
    : path_(std::move(path)), background_(std::move(background)), writer_(std::make_shared<Writer>()) {}

std::vector<std::pair<PendingMoves::Id, std::vector<std::string>>> PendingMoves::load() {
    std::vector<std::pair<Id, std::vector<std::string>>> loaded;
    try {
        // With no file there is nothing to load and nothing is logged. A read or parse error is
        // logged instead, and the moves read so far stay loaded.
        if (!FileStat::read(path_)) return loaded;
        for (auto& move : parsePendingMoves(AtomicFile::read(path_, maxFileBytes))) {
            const Id id = next_++;
            moves_[id] = move;
            loaded.emplace_back(id, std::move(move));
        }
    } catch (const std::exception& error) {
        Log::error("app", std::string("Couldn't read the moves left waiting: ") + error.what());
    }
    return loaded;
}

PendingMoves::Id PendingMoves::keep(std::vector<std::string> paths) {
    const Id id = next_++;
    moves_[id] = std::move(paths);
    write();
    return id;
}

void PendingMoves::settle(Id id) {
    // An unknown id rewrites nothing, so settling twice costs no disk write.
    if (moves_.erase(id) == 0) return;
    write();
}

void PendingMoves::write() {
    std::vector<std::vector<std::string>> moves;
    for (const auto& [id, paths] : moves_) moves.push_back(paths);
    std::string text = pendingMovesText(moves);
    {
        std::lock_guard<std::mutex> hold(writer_->lock);
        writer_->next = std::move(text);
        // A worker is already running. It will find the new `next` in its loop, because it checks
        // and clears `writing` under this same lock, so no text is lost.
        if (writer_->writing) return;
        writer_->writing = true;
    }
    // One worker at a time writes, always the newest text: a slow disk never lets an older
    // list land after a newer one, and never holds up the windows.
    background_->run(WorkPriority::user, [writer = writer_, path = path_] {
        for (;;) {
            std::string text;
            {
                std::lock_guard<std::mutex> hold(writer->lock);
                // Clearing `writing` under the lock with `next` empty means any later write()
                // starts a fresh worker.
                if (!writer->next) {
                    writer->writing = false;
                    return;
                }
                text = std::move(*writer->next);
                writer->next.reset();
            }
            try {
                // An empty list is stored as no file at all, not as an empty file.
                if (text.empty()) {
                    removeFile(path);
                } else {
                    AtomicFile::write(path, text, 0600);
                }
            } catch (const std::exception& error) {
                // A failed write is only logged. The loop goes on, and the next text replaces the
                // file.
                Log::error("app", std::string("Couldn't keep the moves still to do: ") + error.what());
            }
        }
    });
}

}  // namespace keldwick
