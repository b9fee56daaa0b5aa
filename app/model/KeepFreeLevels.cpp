/*
 * Picks keep-free levels and targets that a disk of known size can actually reach. Both functions
 * here clamp against the disk's total. When the size is unknown, the usual settings pass through
 * unchanged.
 */
#include "model/KeepFreeLevels.h"

#include <algorithm>

#include "foundation/Saturating.h"
#include "scanning/AppSettings.h"

namespace keldwick {

namespace {

constexpr int64_t GB = AppSettings::gigabyte;

// A level fits when its target can lie 1 GB below the disk's size and 1 GB above the level.
bool fits(int64_t level, int64_t total) { return Saturating::add(level, 2 * GB) <= total; }

}  // namespace

std::vector<int64_t> keepFreeLevels(std::optional<int64_t> totalBytes) {
    const std::vector<int64_t>& usual = AppSettings::freeSpaceChoices();
    if (!totalBytes) return usual;
    std::vector<int64_t> levels;
    for (int64_t level : usual)
        if (fits(level, *totalBytes)) levels.push_back(level);
    if (levels.size() >= 2) return levels;
    levels.clear();
    // Shares run 10, 5, 2, so levels come out ascending. For a 16 GB disk, only the usual 10 fits,
    // so this gives 1, 3 and 8 GB.
    for (int64_t share : {10, 5, 2}) {
        const int64_t level = std::max(*totalBytes / share / GB * GB, GB);
        if (fits(level, *totalBytes) && std::find(levels.begin(), levels.end(), level) == levels.end())
            levels.push_back(level);
    }
    // Under 3 GB nothing fits. A 2 GB disk still gets 1 GB here.
    if (levels.empty()) levels.push_back(GB);
    return levels;
}

int64_t fittingKeepFree(int64_t current, std::optional<int64_t> totalBytes) {
    const std::vector<int64_t> levels = keepFreeLevels(totalBytes);
    if (std::find(levels.begin(), levels.end(), current) != levels.end()) return current;
    // With levels 10 and 20 and a current level of 15, the result is 20. With a single level, it
    // is that level.
    return levels[std::min<size_t>(1, levels.size() - 1)];
}

int64_t targetOnDisk(int64_t keepFree, std::optional<int64_t> totalBytes) {
    const int64_t usual = AppSettings::target(keepFree);
    if (!totalBytes) return usual;
    // The floor is applied last, so it wins when the disk is smaller than keepFree plus 2 GB.
    return std::max(std::min(usual, Saturating::subtract(*totalBytes, GB)), Saturating::add(keepFree, GB));
}

}  // namespace keldwick
