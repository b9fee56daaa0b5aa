#pragma once
// Every key Keldwick.conf keeps, with the value a missing key stands for, written down
// once: the places that read or write a key name it from here, so a key can't be spelled
// two ways or given two defaults.

#include <array>
#include <string_view>

namespace keldwick {

struct PreferenceKey {
    // As stored: "group/name" lives as name= under [group].
    std::string_view name;
    // What a missing (or removed) key means; empty where nothing stands in for it.
    std::string_view absent;
};

namespace PreferenceKeys {

inline constexpr PreferenceKey automaticChecks{"updates/automaticallyChecks", "true"};
inline constexpr PreferenceKey automaticDownloads{"updates/automaticallyDownloads", "false"};
// When the user declined the first automatic run (ISO 8601); none: never declined.
inline constexpr PreferenceKey firstRunDeclinedAt{"firstRunDeclinedAt", ""};

inline constexpr std::array all{automaticChecks, automaticDownloads, firstRunDeclinedAt};

constexpr bool namedOnceEach() {
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].name.empty()) return false;
        for (size_t j = 0; j < i; ++j)
            if (all[j].name == all[i].name) return false;
    }
    return true;
}
static_assert(namedOnceEach(), "each key is stored under a name of its own");

}  // namespace PreferenceKeys

}  // namespace keldwick
