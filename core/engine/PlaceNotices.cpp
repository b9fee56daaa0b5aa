/*
 * Collects the records an operation left alone, grouped by each item's parent folder and drive id,
 * and writes them as warnings when asked. note() may run on many threads under the lock. tell()
 * takes the whole grouping out under the lock, then logs one warning per folder and drive without
 * holding it. noted_ is never cleared, so a record noted once is never grouped again, even after
 * tell().
 */
#include "engine/PlaceNotices.h"

#include "foundation/Formatting.h"
#include "foundation/ItemName.h"
#include "foundation/Journal.h"
#include "foundation/OffloadRecord.h"
#include "foundation/PathUtil.h"

namespace keldwick {

PlaceNotices::PlaceNotices(std::string driveID, std::string driveName)
    : driveID_(std::move(driveID)), driveName_(std::move(driveName)) {}

std::string PlaceNotices::driveName(const std::string& driveID) const {
    // An empty stored name, or any other drive id, gives the fallback text.
    return !driveName_.empty() && driveID == driveID_ ? driveName_ : "its drive";
}

void PlaceNotices::note(const OffloadRecord& record) {
    std::lock_guard guard(lock_);
    // insert reports false for an id seen before, so repeats are dropped.
    if (!noted_.insert(record.id).second) return;
    items_[{PathUtil::parent(record.originalPath), record.driveID}].emplace_back(record.id, record.originalPath);
}

void PlaceNotices::tell(Journal& journal) noexcept {
    decltype(items_) items;
    {
        std::lock_guard guard(lock_);
        // Swapping out under the lock lets note() go on while the journal is written.
        items.swap(items_);
    }
    for (const auto& [place, noted] : items) {
        const auto& [folder, driveID] = place;
        const std::string drive = driveName(driveID);
        // A failed log loses only this group's warning; the others are still tried.
        try {
            if (noted.size() == 1) {
                journal.log(quoted(ItemName::display(noted[0].second)) + " isn't at " + quoted(folder) +
                                " any more: its link is gone. Its copy stays safe on " + drive + ".",
                            EventLevel::warning, noted[0].first);
                continue;
            }
            // The first few by name, then how many more.
            constexpr size_t shown = 10;
            std::string names;
            for (size_t i = 0; i < noted.size() && i < shown; ++i)
                names += (i ? ", " : "") + quoted(ItemName::display(noted[i].second));
            // For example, 13 items show 10 names, then "and 3 more".
            if (noted.size() > shown) names += " and " + std::to_string(noted.size() - shown) + " more";
            // This warning covers several records, so it carries no record id.
            journal.log(names + " aren't at " + quoted(folder) +
                            " any more: their links are gone. Their copies stay safe on " + drive + ".",
                        EventLevel::warning);
        } catch (...) {
        }
    }
}

}  // namespace keldwick
