#pragma once
// What names a drive's format can hold. Linux formats hold any name of up to 255 bytes
// without "/" and tell capitals apart. FAT and exFAT (and NTFS as Windows writes it) hold
// no " * / : < > ? \ | or control character, count a name's length in UTF-16 units, and
// ignore case: "Memo.odt" and "memo.odt" are one entry there. An item whose names such a
// drive can't hold as they are stays at home, named with the rule, before anything is
// copied.

#include <optional>
#include <string>

namespace keldwick::NameRules {

struct Rules {
    bool windowsCharacters = false;  // " * / : < > ? \ | and control characters refused
    bool trailingDotsOrSpaces = false;  // dropped from the end of a name (FAT)
    bool ignoresCase = false;
    size_t longestUtf16 = 255;  // a name's length in UTF-16 units
};

// The rules of a format as the drive checks name it ("exfat", "msdos", "ntfs"); nothing
// for formats that hold every Linux name as it is.
std::optional<Rules> of(const std::string& fileSystem);

// Whether a drive of the format ignores case in names.
bool ignoresCase(const std::string& fileSystem);

// Why the format can't hold `name` (one component, valid UTF-8), as a phrase that names
// it and the rule ("“a:b.txt” has “:”, which this drive's format can't hold in a name"),
// or nothing.
std::optional<std::string> problem(const std::string& name, const Rules& rules);

// The name as a drive that ignores case compares it: each UTF-16 unit through the up-case
// table the formats use (Unicode 5.0's simple capitals that lower-case back to the letter,
// and the final sigma). Two names are one entry there exactly when their keys are equal:
// "ΟΔΟΣ" and "οδος" are, "ǅ" and "ǆ", "ß" and "SS", "ı" and "I" are not.
std::string caseKey(const std::string& name);

// The phrase for two names that differ only in capitals; `where` says where the other is
// ("in the same folder", "already on your drive").
std::string capitalsOnly(const std::string& name, const std::string& other, const std::string& where);

}  // namespace keldwick::NameRules
