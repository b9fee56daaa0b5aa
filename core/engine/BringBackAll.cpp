/*
 * Picks which records bringing everything back takes and which of them fit above a free-space
 * reserve, in order, with Saturating arithmetic for the sums.
 */
#include "engine/BringBackAll.h"

#include <algorithm>

#include "foundation/Saturating.h"

namespace keldwick::BringBackAll {

std::vector<OffloadRecord> taken(std::vector<OffloadRecord> records, const PlaceTaken& placeTaken) {
    // A missing link whose place is taken now is left to the user.
    std::erase_if(records, [&](const OffloadRecord& record) {
        // Offloaded records always stay, link-missing ones only when their place is free, and
        // every other phase is dropped.
        if (record.phase == Phase::offloaded) return false;
        return record.phase != Phase::linkMissing || placeTaken(record.originalPath);
    });
    // The stable sort keeps records with equal ids in their incoming order.
    std::stable_sort(records.begin(), records.end(),
                     [](const OffloadRecord& a, const OffloadRecord& b) { return a.id < b.id; });
    return records;
}

bool fits(int64_t needed, int64_t free, int64_t reserve) { return needed <= Saturating::subtract(free, reserve); }

std::vector<OffloadRecord> thatFit(const std::vector<OffloadRecord>& records, int64_t free, int64_t reserve) {
    std::vector<OffloadRecord> back;
    for (const auto& record : records) {
        if (!fits(record.size, free, reserve)) continue;
        // For example, free 100, reserve 20, sizes 50, 40, 20: 50 fits (50≤80), leaving 50; 40
        // doesn't (40>30); 20 fits, leaving 30.
        free = Saturating::subtract(free, record.size);
        back.push_back(record);
    }
    return back;
}

int64_t bytesThatFit(const std::vector<OffloadRecord>& records, int64_t free, int64_t reserve) {
    int64_t back = 0;
    for (const auto& record : thatFit(records, free, reserve)) back = Saturating::add(back, record.size);
    return back;
}

}  // namespace keldwick::BringBackAll
