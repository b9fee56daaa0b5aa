#pragma once
// An item proposed for moving, and where its last-use date came from.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Date.h"
#include "scanning/WholeKind.h"

namespace keldwick {

enum class LastUsedSource { recentlyUsed, accessDate, modificationDate, creationDate, addedDate };

// "recentlyUsed", "accessDate", "modificationDate", "creationDate", "addedDate".
std::string_view toString(LastUsedSource source);

struct FileStat;

// The item itself as it was chosen: what tells it from another put at its path before it
// moves (a folder exchanged with a sibling holding files of the same names, say).
struct ChosenIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    Timespec modificationTime;

    static ChosenIdentity of(const FileStat& status);
    // Whether `now` is still the item chosen: the same device and inode, and for a file the
    // same size and time. A folder's own size and time move with its entries, which the
    // move judges again anyway.
    bool matches(const FileStat& now) const;

    bool operator==(const ChosenIdentity&) const = default;
};

struct Candidate {
    std::string path;       // absolute; also the identity
    bool isDirectory = false;
    int64_t size = 0;       // bytes freed on this computer
    int64_t driveSize = 0;  // bytes needed on the drive; never less than size
    std::vector<Candidate> parts;  // smaller candidates that make up this one
    int64_t fileCount = 0;
    Date lastUsed;
    LastUsedSource lastUsedSource = LastUsedSource::modificationDate;
    double score = 0;       // the ranker's; the only field meant to change after construction
    bool isRecent = false;  // qualified as a recently used light file
    std::optional<WholeKind> whole;
    std::optional<std::string> deviceName;  // an emulator device's name, read when it was listed
    std::optional<ChosenIdentity> identity;  // as it was when chosen; nothing: not known

    Candidate() = default;
    // driveSize is stored as the larger of (driveSize, or size when absent) and size.
    Candidate(std::string path, bool isDirectory, int64_t size, int64_t fileCount, Date lastUsed,
              LastUsedSource lastUsedSource, double score = 0, bool isRecent = false,
              std::optional<WholeKind> whole = std::nullopt, std::optional<int64_t> driveSize = std::nullopt,
              std::vector<Candidate> parts = {});

    const std::string& id() const { return path; }

    bool operator==(const Candidate&) const = default;

    // Hash over every field in declaration order (parts recursively); 0.0 and -0.0
    // hash alike, as they compare equal.
    size_t hashValue() const;
};

}  // namespace keldwick

template <>
struct std::hash<keldwick::Candidate> {
    size_t operator()(const keldwick::Candidate& candidate) const { return candidate.hashValue(); }
};
