#include "drives/NameRules.h"

#include "foundation/Formatting.h"
#include "foundation/Utf8.h"

namespace keldwick::NameRules {

std::optional<Rules> of(const std::string& fileSystem) {
    if (fileSystem == "exfat") return Rules{.windowsCharacters = true, .ignoresCase = true};
    if (fileSystem == "msdos")
        return Rules{.windowsCharacters = true, .trailingDotsOrSpaces = true, .ignoresCase = true};
    // ntfs-3g tells capitals apart, but Windows, which the format is for, does not.
    if (fileSystem == "ntfs") return Rules{.windowsCharacters = true, .ignoresCase = true};
    return std::nullopt;
}

bool ignoresCase(const std::string& fileSystem) {
    const auto rules = of(fileSystem);
    return rules && rules->ignoresCase;
}

namespace {

// UTF-16 units of valid UTF-8: one per code point, two beyond U+FFFF (four-byte sequences).
size_t utf16Length(const std::string& name) {
    size_t units = 0;
    for (unsigned char byte : name) {
        if ((byte & 0xC0) == 0x80) continue;
        units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

}  // namespace

std::optional<std::string> problem(const std::string& name, const Rules& rules) {
    const std::string shown = quoted(name);
    if (rules.windowsCharacters) {
        for (unsigned char c : name) {
            if (c < 0x20 || c == 0x7F)
                return shown + " has a control character, which this drive's format can't hold in a name";
            static constexpr std::string_view kRefused = "\"*/:<>?\\|";
            if (kRefused.find(static_cast<char>(c)) != std::string_view::npos)
                return shown + " has " + quoted(std::string(1, static_cast<char>(c))) +
                       ", which this drive's format can't hold in a name";
        }
    }
    if (rules.trailingDotsOrSpaces && !name.empty() && (name.back() == '.' || name.back() == ' '))
        return shown + " ends with a dot or a space, which this drive's format drops from names";
    if (utf16Length(name) > rules.longestUtf16)
        return shown + " is longer than the " + std::to_string(rules.longestUtf16) +
               " characters this drive's format holds in a name";
    return std::nullopt;
}

std::string caseKey(const std::string& name) { return Utf8::lowercased(name); }

std::string capitalsOnly(const std::string& name, const std::string& other, const std::string& where) {
    return quoted(name) + " differs only in capitals from " + quoted(other) + ", " + where +
           ", and this drive doesn't tell them apart";
}

}  // namespace keldwick::NameRules
