/*
 * Builds the texts, notices and choices that follow bringing items back from drives.
 * restoreAllOutcome first writes the result line from a RunSummary. It then checks the refreshed
 * ModelState for offloaded records and for records that need attention, and picks either the
 * everything-back notice or a files-problem text whose notice names the drives still holding
 * items. recordsToBringBackAll keeps offloaded or link-missing records whose drive is connected,
 * then lets BringBackAll::taken choose among them. The space helpers give none until the
 * computer's free space is known, and take the reserve from the engine configuration.
 */
#include "model/RestoreOutcome.h"

#include <algorithm>

#include "engine/BringBackAll.h"
#include "foundation/FileStat.h"
#include "foundation/Formatting.h"
#include "foundation/ItemName.h"
#include "foundation/PathUtil.h"
#include "foundation/Saturating.h"
#include "model/DisplayTexts.h"
#include "model/EngineOperations.h"
#include "model/OtherDrives.h"
#include "model/StatusTexts.h"

namespace keldwick {

FilesProblemReport filesProblemReport(const std::vector<std::string>& messages, const std::string& title) {
    // Only the first message's text is kept; the other messages count only toward the suffix.
    if (messages.empty()) return {};
    std::string message = messages.front();
    if (messages.size() > 1) {
        const size_t more = messages.size() - 1;
        message += " (and " + std::to_string(more) + " more problem" + (more == 1 ? "" : "s") + ")";
    }
    return FilesProblemReport{message, Notice{title, message, NoticeTarget::offloaded, "files-problem"}};
}

// One record is named along with its parent folder, shown relative to home. Several records are
// summarised by count and total size. Only the first failure message is appended; the rest are
// dropped.
std::string restoredText(const std::vector<OffloadRecord>& restored, const std::vector<std::string>& failures,
                         const std::string& home) {
    std::string text;
    if (restored.size() == 1) {
        const std::string& path = restored.front().originalPath;
        text = "Brought back \u201C" + ItemName::display(path) + "\u201D to " +
               folderDisplayName(PathUtil::parent(path), home) + ".";
    } else if (restored.size() > 1) {
        int64_t bytes = 0;
        // Saturating addition keeps a very large total of sizes from overflowing int64_t.
        for (const auto& record : restored) bytes = Saturating::add(bytes, record.size);
        text = "Brought back " + recordCountText(restored) + " (" + byteCountText(bytes) + ") to your computer.";
    }
    if (!failures.empty()) {
        if (!text.empty()) text += " ";
        text += failures.front();
    }
    return text;
}

std::string restoredCopyText(const OffloadRecord& record, const std::string& driveName) {
    return "Brought back the copy of \u201C" + ItemName::display(record.originalPath) + "\u201D from " + driveName +
           ", next to the one on your computer.";
}

// driveStatus decides whether a record counts as plugged in, so records of earlier drives can pass
// as well as those of the chosen one. Without a placeTaken, a path counts as taken when
// FileStat::peek returns a value for it.
std::vector<OffloadRecord> recordsToBringBackAll(const ModelState& state, const BringBackAll::PlaceTaken& placeTaken) {
    std::vector<OffloadRecord> plugged;
    for (const auto& record : state.records)
        if ((record.phase == Phase::offloaded || record.phase == Phase::linkMissing) &&
            driveStatus(state, record).connected)
            plugged.push_back(record);
    return BringBackAll::taken(std::move(plugged), placeTaken ? placeTaken : [](const std::string& path) {
        return FileStat::peek(path).has_value();
    });
}

namespace {

// Example: {"A","B","C"} gives "A, B and C" and {"A","B"} gives "A and B". A single name stands
// alone, and an empty list gives "".
std::string joinedNames(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text;
}

}  // namespace

// Names are compared, not drives, so a second drive with the same name as an earlier one adds
// nothing.
std::string driveNamesText(const ModelState& state, const std::vector<OffloadRecord>& records) {
    std::vector<std::string> names;
    for (const auto& record : records) {
        const std::string name = driveStatus(state, record).name;
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return joinedNames(names);
}

int64_t computerReserveBytes(const ModelState& state) { return engineConfiguration(state).computerReserveBytes; }

std::optional<int64_t> roomForBringingBack(const ModelState& state) {
    if (!state.computerFreeBytes) return std::nullopt;
    // Example: 10 GB free with a 2 GB reserve gives 8 GB, and 1 GB free gives 0 rather than a
    // negative room.
    return std::max<int64_t>(*state.computerFreeBytes - computerReserveBytes(state), 0);
}

std::optional<std::vector<OffloadRecord>> recordsThatFit(const ModelState& state,
                                                         const std::vector<OffloadRecord>& records) {
    if (!state.computerFreeBytes) return std::nullopt;
    return BringBackAll::thatFit(records, *state.computerFreeBytes, computerReserveBytes(state));
}

std::optional<int64_t> bytesThatFit(const ModelState& state, const std::vector<OffloadRecord>& records) {
    if (!state.computerFreeBytes) return std::nullopt;
    return BringBackAll::bytesThatFit(records, *state.computerFreeBytes, computerReserveBytes(state));
}

// The count uses its own "1 item"/"N items" wording. The byte total comes from the summary, not
// from the records.
RestoreAllOutcome restoreAllOutcome(const ModelState& state, const RunSummary& summary) {
    std::string text = "Brought back " +
                       (summary.completed.size() == 1 ? std::string("1 item")
                                                      : std::to_string(summary.completed.size()) + " items") +
                       " (" + byteCountText(summary.bytes) + ") to your computer.";
    if (summary.failures.size() == 1) {
        text += " " + summary.failures.front().message;
    } else if (summary.failures.size() > 1) {
        text += " " + std::to_string(summary.failures.size()) +
                " couldn't come back, for example: " + summary.failures.front().message;
    }
    // Told once for all of them: each item's own refusal would say the same.
    if (summary.noRoom.size() == 1) {
        text += " \u201C" + ItemName::display(summary.noRoom.front()) +
                "\u201D stays on your drive: there isn't room for it on your computer.";
    } else if (summary.noRoom.size() > 1) {
        text += " " + std::to_string(summary.noRoom.size()) +
                " items stay on your drive: there isn't room for them on your computer.";
    }
    if (summary.cancelled) text += " Stopped early.";
    // A drive mounted but refused is named with the reason, not as missing.
    if (summary.stoppedBecause) text += " " + driveMessage(state, *summary.stoppedBecause);

    // Items of an earlier drive count as much as the chosen one's.
    std::vector<OffloadRecord> stillOnDrives;
    // Only records in phase offloaded count as still on a drive; records needing attention are
    // checked separately through needingAttentionCount.
    for (const auto& record : state.records)
        if (record.phase == Phase::offloaded) stillOnDrives.push_back(record);
    // Any one of these denies the everything-back notice: a failure, an item left for lack of
    // room, a cancel, an engine stop, an offloaded record or a record needing attention.
    const bool everythingBack = summary.failures.empty() && summary.noRoom.empty() && !summary.cancelled &&
                                !summary.stoppedBecause && stillOnDrives.empty() &&
                                needingAttentionCount(state) == 0;
    RestoreAllOutcome outcome;
    outcome.lastRun = text;
    if (everythingBack) {
        outcome.notice = Notice{"Everything is back on your computer", text, NoticeTarget::offloaded, std::nullopt};
    } else {
        outcome.filesProblem = text;
        // With no offloaded records left, for example after failures alone, the title falls back
        // to the chosen drive's display name.
        const std::string drives = stillOnDrives.empty() ? driveDisplayName(state) : driveNamesText(state, stillOnDrives);
        outcome.notice = Notice{"Some files are still on " + drives, text, NoticeTarget::offloaded, std::nullopt};
    }
    return outcome;
}

}  // namespace keldwick
