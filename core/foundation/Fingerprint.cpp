#include "foundation/Fingerprint.h"

#include <vector>

#include "foundation/EngineError.h"
#include "foundation/FileOps.h"
#include "foundation/PathUtil.h"
#include "platform/FileStatus.h"
#include "platform/FileSystemKinds.h"

namespace keldwick {

namespace {

// Whether the volume holding `path` keeps each file's inode number. Where it doesn't, an
// unchanged file may show another number at each look, so the number tells nothing.
bool keepsInodeNumbers(const std::string& path) {
    const auto* kind = platform::fileSystemKindAt(path);
    return !kind || kind->keepsInodeNumbers;
}

}  // namespace

Fingerprint Fingerprint::of(const FileStat& status) {
    return Fingerprint{status.inode, status.size, status.modificationTime, status.changeTime};
}

bool Fingerprint::sameIgnoringChangeDate(const Fingerprint& a, const Fingerprint& b) {
    return a.inode == b.inode && a.size == b.size && a.modificationTime == b.modificationTime;
}

FingerprintSnapshot Fingerprint::snapshot(const std::string& path, bool deep) {
    std::optional<FileStat> item = FileStat::read(path);
    if (!item) throw EngineError::sourceMissing(path);

    // Where numbers aren't kept, every entry's is left out (0): the rest must match.
    const bool numbered = keepsInodeNumbers(path);
    const auto fingerprint = [numbered](const FileStat& status) {
        Fingerprint taken = of(status);
        if (!numbered) taken.inode = 0;
        return taken;
    };
    FingerprintSnapshot result;
    result.fingerprints.emplace("", fingerprint(*item));
    if (item->isDirectory()) result.folders.insert("");
    if (!deep) return result;

    std::vector<std::string> relativePaths;
    // A folder of a drive that stopped answering is no empty folder: the snapshot fails.
    collectRelativePaths("", path, relativePaths, ListingFailures::unreachableThrow);
    for (const std::string& relative : relativePaths) {
        std::optional<FileStat> entry = FileStat::read(PathUtil::join(path, relative));
        if (!entry) continue;  // vanished meanwhile
        result.fingerprints.emplace(relative, fingerprint(*entry));
        if (entry->isDirectory()) result.folders.insert(relative);
    }
    return result;
}

bool fingerprintUnchanged(const std::string& path, const Fingerprint& current, const FingerprintSnapshot& snapshot,
                          Fingerprint::Comparison comparison) {
    if (snapshot.fingerprints.empty()) return false;
    auto found = snapshot.fingerprints.find(path);
    if (found == snapshot.fingerprints.end()) return false;
    if (snapshot.folders.contains(path)) return found->second.inode == current.inode;
    return comparison(current, found->second);
}

}  // namespace keldwick

size_t std::hash<keldwick::Fingerprint>::operator()(const keldwick::Fingerprint& f) const noexcept {
    size_t h = std::hash<uint64_t>{}(f.inode);
    auto mix = [&h](uint64_t v) { h ^= std::hash<uint64_t>{}(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(static_cast<uint64_t>(f.size));
    mix(static_cast<uint64_t>(f.modificationTime.seconds));
    mix(static_cast<uint64_t>(f.modificationTime.nanoseconds));
    mix(static_cast<uint64_t>(f.changeTime.seconds));
    mix(static_cast<uint64_t>(f.changeTime.nanoseconds));
    return h;
}
