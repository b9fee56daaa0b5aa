#include "engine/HeldPlaces.h"

#include <algorithm>
#include <vector>

#include "foundation/EngineError.h"
#include "foundation/Formatting.h"
#include "foundation/Utf8.h"

namespace keldwick {

void HeldPlaces::check(const std::string& originalPath, const std::string& relativePath) {
    const std::string original = Utf8::lowercased(originalPath);
    const std::string relative = Utf8::lowercased(relativePath);
    // The same place, and every folder above it: a held path P covers the place when the
    // place begins with P + "/" (or with P itself when P ends with "/"); and everything
    // inside it.
    Journal::PlaceKeys keys;
    keys.drivePaths.push_back(relative);
    for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
        keys.drivePaths.push_back(relative.substr(0, slash));
        keys.drivePaths.push_back(relative.substr(0, slash + 1));
    }
    keys.driveFolder = relative.ends_with('/') ? relative : relative + "/";
    keys.originalPath = original;

    // By ascending id: the first is the oldest, and decides.
    const auto places = journal_->placesHeld(driveID_, livePhases(), keys);
    if (places.empty()) return;
    const RecordPlace& held = places.front();
    const bool sameOriginal = Utf8::lowercased(held.originalPath) == original;

    // A place held under other capitals is no copy of this item: the true reason names both.
    if (held.driveRelativePath != relativePath) {
        auto components = [](const std::string& path) {
            std::vector<std::string> parts;
            for (size_t start = 0; start <= path.size();) {
                const size_t slash = std::min(path.find('/', start), path.size());
                if (slash > start) parts.push_back(path.substr(start, slash - start));
                start = slash + 1;
            }
            return parts;
        };
        const auto ours = components(relativePath), theirs = components(held.driveRelativePath);
        for (size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i) {
            if (ours[i] == theirs[i]) continue;
            if (Utf8::lowercased(ours[i]) != Utf8::lowercased(theirs[i])) break;
            throw EngineError::notEligible(originalPath, quoted(ours[i]) + " differs only in capitals from " +
                                                             quoted(theirs[i]) + ", already on your drive");
        }
    }
    if (held.phase == Phase::returned || held.phase == Phase::linkMissing)
        throw EngineError::olderCopyOnDrive(originalPath, sameOriginal ? originalPath : held.originalPath);
    throw EngineError::alreadyManaged(originalPath);
}

bool HeldPlaces::isTaken(const std::string& lowercasedRelativePath) {
    Journal::PlaceKeys keys;
    keys.drivePaths = {lowercasedRelativePath};
    return !journal_->placesHeld(driveID_, livePhases(), keys).empty();
}

}  // namespace keldwick
