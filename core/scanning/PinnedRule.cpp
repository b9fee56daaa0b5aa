/*
 * Answers the three scan-rule questions from one list of pinned paths, held in a FolderTable where
 * each path is added under value 0 because only whether some entry holds a path matters. An item
 * at or inside a pinned path gets the main reason. A path whose parent is covered gets the inside
 * reason. A folder that contains a pinned path gets the holds reason.
 */
#include "scanning/PinnedRule.h"

#include "foundation/PathUtil.h"

namespace keldwick {

PinnedRule::PinnedRule(std::vector<std::string> paths, std::string reason, std::string insideReason,
                       std::string holdsReason)
    : paths_(std::move(paths)),
      reason_(std::move(reason)),
      insideReason_(std::move(insideReason)),
      holdsReason_(std::move(holdsReason)) {
    for (const auto& p : paths_) covering_.add(p, 0);
}

bool PinnedRule::isCovered(const std::string& path) const {
    if (covering_.empty()) return false;  // as most lists are, asked of every entry
    bool covered = false;
    covering_.forEachHolding(path, [&](uint32_t) { covered = true; });
    return covered;
}

std::optional<std::string> PinnedRule::skipReason(const std::string& path, const FileStat&, bool) const {
    if (isCovered(path)) return reason_;
    return std::nullopt;
}

std::optional<std::string> PinnedRule::skipReasonForAncestorsOf(const std::string& path) const {
    if (isCovered(PathUtil::parent(path))) return insideReason_;
    return std::nullopt;
}

// A covered folder gets the main reason before anything else. Only an uncovered folder is searched
// for a pinned path lying inside it.
std::optional<std::string> PinnedRule::skipReasonWhole(const std::string& folder, WholeKind) const {
    if (isCovered(folder)) return reason_;
    for (const auto& p : paths_) {
        if (PathUtil::isInside(p, folder)) return holdsReason_;
    }
    return std::nullopt;
}

}  // namespace keldwick
