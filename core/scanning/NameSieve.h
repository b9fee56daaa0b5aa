#pragma once
// A first test of a name against a few known names, by its length and first byte: most
// names a scan meets fail it and then need no lookup. "No" is certain, "maybe" is not.

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <string_view>

namespace keldwick {

class NameSieve {
public:
    // Any range of names (strings or string views).
    template <class Names>
    explicit NameSieve(const Names& names) {
        for (const std::string_view name : names) {
            if (!name.empty()) seen_[bucket(name)].set(static_cast<unsigned char>(name[0]));
        }
    }
    bool mayHold(std::string_view name) const {
        return !name.empty() && seen_[bucket(name)].test(static_cast<unsigned char>(name[0]));
    }

private:
    static size_t bucket(std::string_view name) { return std::min<size_t>(name.size(), 31); }
    std::array<std::bitset<256>, 32> seen_;
};

}  // namespace keldwick
