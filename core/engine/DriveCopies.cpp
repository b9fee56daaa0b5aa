/*
 * Returns the first live record of the same drive, other than this one, found at its lower-cased
 * path or beneath it; 0 if none.
 */
#include "engine/DriveCopies.h"

#include "foundation/Phase.h"
#include "foundation/Utf8.h"

namespace keldwick::DriveCopies {

int64_t heldInside(Journal& journal, const OffloadRecord& record) {
    const std::string mine = Utf8::lowercased(record.driveRelativePath);
    Journal::PlaceKeys keys;
    keys.drivePaths = {mine};
    // "docs" and "docs/" both give the folder key "docs/".
    keys.driveFolder = mine.ends_with("/") ? mine : mine + "/";
    for (const auto& place : journal.placesHeld(record.driveID, livePhases(), keys))
        if (place.id != record.id) return place.id;
    return 0;
}

}  // namespace keldwick::DriveCopies
