#pragma once
// What bringing everything back takes and what fits, as the engine decides it: the engine
// runs by these rules, and whoever asks the user first counts by the same ones.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/OffloadRecord.h"

namespace keldwick::BringBackAll {

// Whether something stands at a path on this computer now.
using PlaceTaken = std::function<bool(const std::string& path)>;

// Of `records`, those bringing everything back takes, in its order: every "offloaded" one
// and every "link-missing" one whose place is free, by record id.
std::vector<OffloadRecord> taken(std::vector<OffloadRecord> records, const PlaceTaken& placeTaken);

// Whether an item needing `needed` bytes comes back while this computer has `free` bytes
// free, `reserve` of them kept free.
bool fits(int64_t needed, int64_t free, int64_t reserve);

// The records of `records` (taken in order, each needing at least its recorded size) that
// come back into `free`: each that fits takes its bytes off, each that doesn't is skipped
// and a smaller one after it may still come back.
std::vector<OffloadRecord> thatFit(const std::vector<OffloadRecord>& records, int64_t free, int64_t reserve);
// Their bytes.
int64_t bytesThatFit(const std::vector<OffloadRecord>& records, int64_t free, int64_t reserve);

}  // namespace keldwick::BringBackAll
