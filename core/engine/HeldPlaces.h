#pragma once
// The places the active records of one drive hold, compared lower-cased with
// Utf8::lowercased, so that a run answers "is this place taken?" for each item. Asked of
// the journal itself, by the lower-cased paths each record keeps: every question costs a
// few index look-ups whatever the journal's size, and sees every record as the journal
// holds it now, the run's own and other programs' included.

#include <memory>
#include <string>
#include <utility>

#include "foundation/Journal.h"

namespace keldwick {

class HeldPlaces {
public:
    HeldPlaces(std::shared_ptr<Journal> journal, std::string driveID)
        : journal_(std::move(journal)), driveID_(std::move(driveID)) {}

    // Refuses an item whose original path, or whose drive path (or a folder above or
    // below it), an active record of this drive holds, letter case ignored. When several
    // do, the oldest record decides: olderCopyOnDrive when it is "returned" or
    // "link-missing", else alreadyManaged; one whose drive path differs from this item's
    // only in capitals gives notEligible naming both spellings. Throws SQLiteError when a
    // read fails.
    void check(const std::string& originalPath, const std::string& relativePath);

    // Whether an active record of this drive holds exactly this lower-cased drive path.
    bool isTaken(const std::string& lowercasedRelativePath);

private:
    std::shared_ptr<Journal> journal_;
    std::string driveID_;
};

}  // namespace keldwick
