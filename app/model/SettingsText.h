#pragma once
// The text of the program's settings file (Keldwick.conf), in the toolkit's INI layout so
// that a file written by an earlier version, through QSettings, reads the same: a key
// "group/name" lives as name= under [group], a key without a group under [General].

#include <map>
#include <string>
#include <string_view>

namespace keldwick::SettingsText {

using Values = std::map<std::string, std::string>;

// Every key with its value; a line that is no key=value is skipped, a later key wins.
// Keys read as the toolkit reads them: "a//b/" is "a/b".
// Values the toolkit stored as something else than text (@Variant(...), @Invalid())
// are left out: nothing the program writes reads back as one.
Values parse(std::string_view text);

// The whole file for `values`: what parse() reads back as the same values.
std::string render(const Values& values);

}  // namespace keldwick::SettingsText
