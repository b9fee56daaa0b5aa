/*
 * Finds the user's home and the folders under it from environment variables, with the account's
 * home as the fallback. Every variable passes through absolute(), so a relative or empty value
 * counts as unset. The program's own folders follow an absolute variable wherever it points, while
 * baseFolder also refuses a value that takes in the home. Both give "" when neither the variable
 * nor a home gives a path.
 */
#include "foundation/UserFolders.h"

#include "foundation/PathUtil.h"
#include "platform/ProcessFacts.h"

namespace keldwick::UserFolders {

std::optional<std::string> absolute(const std::optional<std::string>& value) {
    if (value && value->starts_with('/')) return value;
    return std::nullopt;
}

std::optional<std::string> absoluteVariable(const char* name) { return absolute(platform::environmentVariable(name)); }

std::string home() {
    if (std::optional<std::string> h = absoluteVariable("HOME")) return *h;
    return platform::accountHome().value_or(std::string());
}

namespace {

std::string programFolder(const char* variable, const char* fallback, const std::string& home) {
    // An absolute variable is used with no check against the home, so "/tmp" gives
    // "/tmp/Keldwick"; the home matters only without one.
    if (std::optional<std::string> base = absoluteVariable(variable)) return PathUtil::join(*base, "Keldwick");
    if (home.empty()) return home;
    return PathUtil::join(home, fallback);
}

}  // namespace

std::string baseFolder(const std::optional<std::string>& value, const std::string& underHome, const std::string& home) {
    if (const std::optional<std::string> base = absolute(value)) {
        const std::string chosen = PathUtil::withoutTrailingSlashes(*base);
        if (home.empty()) return chosen;
        // The form of a path to compare with others: resolved when it exists, as given otherwise.
        auto comparable = [](const std::string& path) { return PathUtil::canonical(path).value_or(path); };
        // The test runs on both the paths as written and their resolved forms, so a value that
        // reaches the home or a folder above it only through a symbolic link is refused too.
        const bool takesInHome = PathUtil::isInside(PathUtil::withoutTrailingSlashes(home), chosen) ||
                                 PathUtil::isInside(comparable(home), comparable(chosen));
        if (!takesInHome) return chosen;
    }
    if (home.empty()) return home;
    return PathUtil::join(home, underHome);
}

std::string dataHome(const std::string& home) {
    return baseFolder(platform::environmentVariable("XDG_DATA_HOME"), ".local/share", home);
}

std::vector<std::string> dataDirs(std::string_view value) {
    if (value.empty()) value = "/usr/local/share:/usr/share";
    std::vector<std::string> folders;
    while (!value.empty()) {
        const size_t colon = value.find(':');
        const std::string_view folder = value.substr(0, colon);
        value.remove_prefix(colon == std::string_view::npos ? value.size() : colon + 1);
        // Only an unset or empty value takes the defaults: "/opt/share::rel:/usr/share" gives
        // ["/opt/share", "/usr/share"], and a value holding only relative entries gives an empty
        // list.
        if (folder.starts_with('/')) folders.emplace_back(folder);
    }
    return folders;
}

std::vector<std::string> dataDirs() { return dataDirs(platform::environmentVariable("XDG_DATA_DIRS").value_or("")); }

std::string support() { return support(home()); }
std::string config() { return config(home()); }

std::string support(const std::string& home) { return programFolder("XDG_DATA_HOME", ".local/share/Keldwick", home); }
std::string config(const std::string& home) { return programFolder("XDG_CONFIG_HOME", ".config/Keldwick", home); }

}  // namespace keldwick::UserFolders
