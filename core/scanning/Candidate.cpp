/*
 * Names each LastUsedSource, builds Candidates with their drive size never below the local size,
 * checks whether a path still holds the item that was chosen, and hashes a Candidate to agree with
 * its defaulted equality. The hash walks every field, the parts tree included, through one running
 * seed, so equal candidates give equal values. The name table is checked at compile time to cover
 * the enumeration.
 */
#include "scanning/Candidate.h"

#include <algorithm>

#include "foundation/EnumNames.h"
#include "foundation/FileStat.h"

namespace keldwick {

namespace {

constexpr EnumNames::Name<LastUsedSource> kSourceNames[] = {
    {LastUsedSource::recentlyUsed, "recentlyUsed"},
    {LastUsedSource::accessDate, "accessDate"},
    {LastUsedSource::modificationDate, "modificationDate"},
    {LastUsedSource::creationDate, "creationDate"},
    {LastUsedSource::addedDate, "addedDate"},
};
// Stops compilation when listsEvery rejects the table, so a new source must be named here too.
static_assert(EnumNames::listsEvery(kSourceNames));

}  // namespace

std::string_view toString(LastUsedSource source) {
    // A value missing from the table spells as "modificationDate".
    return EnumNames::spellingOf(kSourceNames, source, "modificationDate");
}

Candidate::Candidate(std::string path, bool isDirectory, int64_t size, int64_t fileCount, Date lastUsed,
                     LastUsedSource lastUsedSource, double score, bool isRecent, std::optional<WholeKind> whole,
                     std::optional<int64_t> driveSize, std::vector<Candidate> parts)
    : path(std::move(path)),
      isDirectory(isDirectory),
      size(size),
      driveSize(std::max(driveSize.value_or(size), size)),
      parts(std::move(parts)),
      fileCount(fileCount),
      lastUsed(lastUsed),
      lastUsedSource(lastUsedSource),
      score(score),
      isRecent(isRecent),
      whole(whole) {}

ChosenIdentity ChosenIdentity::of(const FileStat& status) {
    return ChosenIdentity{status.device, status.inode, status.size, status.modificationTime};
}

bool ChosenIdentity::matches(const FileStat& now) const {
    // A different device or inode means another item even when size and time agree; a folder then
    // matches on those two alone.
    if (now.device != device || now.inode != inode) return false;
    return now.isDirectory() || (now.size == size && now.modificationTime == modificationTime);
}

namespace {

// Mixes the value into the seed with an xor, an added constant and shifts of the seed, so the
// order values are fed in changes the result.
void combine(size_t& seed, size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

void feed(size_t& seed, const Candidate& c) {
    combine(seed, std::hash<std::string>{}(c.path));
    combine(seed, std::hash<bool>{}(c.isDirectory));
    combine(seed, std::hash<int64_t>{}(c.size));
    combine(seed, std::hash<int64_t>{}(c.driveSize));
    // The count goes in before the parts, so how the parts nest shapes the hash, not only their
    // sequence.
    combine(seed, std::hash<size_t>{}(c.parts.size()));
    for (const auto& part : c.parts) feed(seed, part);
    combine(seed, std::hash<int64_t>{}(c.fileCount));
    combine(seed, std::hash<double>{}(c.lastUsed.secondsSince1970 == 0 ? 0.0 : c.lastUsed.secondsSince1970));
    // The source's spelling is hashed rather than its underlying value.
    combine(seed, std::hash<std::string_view>{}(toString(c.lastUsedSource)));
    combine(seed, std::hash<double>{}(c.score == 0 ? 0.0 : c.score));
    combine(seed, std::hash<bool>{}(c.isRecent));
    if (!c.whole) {
        // A tag of 0 or 1 keeps an absent whole apart from a present one.
        combine(seed, 0);
    } else {
        combine(seed, 1);
        combine(seed, std::hash<std::string_view>{}(toString(*c.whole)));
    }
    // An absent device name contributes 0.
    combine(seed, c.deviceName ? std::hash<std::string>{}(*c.deviceName) : 0);
    // An absent identity adds nothing to the seed.
    if (c.identity) {
        combine(seed, std::hash<uint64_t>{}(c.identity->device));
        combine(seed, std::hash<uint64_t>{}(c.identity->inode));
        combine(seed, std::hash<int64_t>{}(c.identity->size));
        combine(seed, std::hash<int64_t>{}(c.identity->modificationTime.seconds));
        combine(seed, std::hash<int64_t>{}(c.identity->modificationTime.nanoseconds));
    }
}

}  // namespace

size_t Candidate::hashValue() const {
    // Starting at 0 makes the value depend only on the fields fed in.
    size_t seed = 0;
    feed(seed, *this);
    return seed;
}

}  // namespace keldwick
