#pragma once
// Where this user's home, the program's own folders and the XDG base folders are, from
// the environment. Every XDG base folder the program reads is resolved here, by one rule
// each: the program's own folders follow an absolute variable wherever it points (they
// must never move), folders whose contents are listed or cleared also refuse one that
// is the home or lies above it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keldwick::UserFolders {

// The environment variable's value when it is an absolute path; nothing when it is
// unset, empty or relative (such a value names no folder of this user's).
std::optional<std::string> absoluteVariable(const char* name);
// The same for a value already read: nothing when it is unset, empty or relative.
std::optional<std::string> absolute(const std::optional<std::string>& value);

// $HOME when it is an absolute path, else the password database's home folder; "" when
// neither gives one.
std::string home();

// The folder holding "settings.json", "journal.sqlite" and the lock: $XDG_DATA_HOME
// (when absolute) + "/Keldwick", else home() + "/.local/share/Keldwick"; "" without a home.
std::string support();

// The folder of the program's other settings file (the toolkit's, written under the
// organisation and program name): $XDG_CONFIG_HOME (when absolute) + "/Keldwick", else
// home() + "/.config/Keldwick"; "" without a home.
std::string config();

// An XDG base folder for the given home: `value` (the variable's) when it is absolute and
// neither the home nor above it, as written or with its links resolved (the folder's
// entries are taken for apps' folders or cleared as caches, which must never take in the
// whole home), without trailing slashes; else home + "/" + `underHome`; "" without either.
std::string baseFolder(const std::optional<std::string>& value, const std::string& underHome, const std::string& home);

// The user's data folder for the given home: baseFolder of $XDG_DATA_HOME, ".local/share".
std::string dataHome(const std::string& home);

// The system's data folders, in order of preference: the absolute entries of `value`
// ($XDG_DATA_DIRS, colon-separated; relative and empty entries are invalid and skipped),
// "/usr/local/share" and "/usr/share" when it is unset or empty.
std::vector<std::string> dataDirs(std::string_view value);
std::vector<std::string> dataDirs();

// The same two folders for the given home: the program's own folders, which never move.
std::string support(const std::string& home);
std::string config(const std::string& home);

}  // namespace keldwick::UserFolders
