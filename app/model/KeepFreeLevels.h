#pragma once
// The keep-free levels a disk can hold, and the target above a level that it can reach. A
// level or target as large as the disk itself is never reached: every later text would
// then speak of an amount no run can free.

#include <cstdint>
#include <optional>
#include <vector>

namespace keldwick {

// The levels offered for a disk of `totalBytes` (none: not known, then the usual 10, 20
// and 50 GB). The usual ones that fit the disk with their target, while two or more do;
// else about a tenth, a fifth and half of the disk in whole gigabytes (at least 1 GB, the
// lowest level kept), those that fit; never empty.
std::vector<int64_t> keepFreeLevels(std::optional<int64_t> totalBytes);

// The level the guide starts from on such a disk: `current` when offered, else the second
// level offered (the first when there is one).
int64_t fittingKeepFree(int64_t current, std::optional<int64_t> totalBytes);

// The target above `keepFree` on a disk of `totalBytes`: AppSettings::target, held 1 GB
// below the disk's size, and never under the level + 1 GB that settings keep.
int64_t targetOnDisk(int64_t keepFree, std::optional<int64_t> totalBytes);

}  // namespace keldwick
