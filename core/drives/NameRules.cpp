#include "drives/NameRules.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "foundation/Formatting.h"
#include "foundation/Utf8.h"
#include "platform/FileSystemKinds.h"

namespace keldwick::NameRules {

std::optional<Rules> of(const std::string& fileSystem) {
    const platform::FileSystemKind* kind = platform::FileSystemKinds::named(fileSystem);
    if (!kind || !kind->windowsNames) return std::nullopt;
    return Rules{.windowsCharacters = true, .trailingDotsOrSpaces = kind->dropsTrailingDotsOrSpaces, .ignoresCase = true};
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

namespace {

// Whether the character was in Unicode 5.0, the version the formats' up-case table was
// made from: characters and capitals added since are their own.
bool inUpcaseTable(UChar32 c) {
    UVersionInfo age;
    u_charAge(c, age);
    return age[0] < 5 || (age[0] == 5 && age[1] == 0);
}

constexpr char16_t kFinalSigma = u'\u03C2';

// One UTF-16 unit through the up-case table that exFAT volumes carry (and FAT and NTFS
// under Windows use alike). The table maps a letter to its simple capital only where
// lower-casing that capital gives the letter back, so title-case letters ("ǅ"), the
// micro sign, dotless i and long s stay themselves; the final sigma is the one letter
// it maps all the same. Halves of surrogate pairs have no entry: characters beyond
// U+FFFF are never folded.
char16_t upcased(char16_t unit) {
    if (unit < 0x80) return unit >= 'a' && unit <= 'z' ? static_cast<char16_t>(unit - 'a' + 'A') : unit;
    if (U16_IS_SURROGATE(unit)) return unit;
    const UChar32 upper = u_toupper(unit);
    if (upper == unit || upper > 0xFFFF || !inUpcaseTable(unit) || !inUpcaseTable(upper)) return unit;
    if (u_tolower(upper) != unit && unit != kFinalSigma) return unit;
    return static_cast<char16_t>(upper);
}

}  // namespace

std::string caseKey(const std::string& name) {
    if (!Utf8::isValid(name)) return name;
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    for (int32_t i = 0; i < text.length(); ++i) text.setCharAt(i, upcased(text.charAt(i)));
    std::string key;
    text.toUTF8String(key);
    return key;
}

std::string capitalsOnly(const std::string& name, const std::string& other, const std::string& where) {
    return quoted(name) + " differs only in capitals from " + quoted(other) + ", " + where +
           ", and this drive doesn't tell them apart";
}

}  // namespace keldwick::NameRules
