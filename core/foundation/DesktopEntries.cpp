/*
 * Reads the freedesktop desktop entries in application folders and names a data folder after the
 * app that keeps it. applicationFolders orders the folders with the user's own first; read walks
 * them in that order, and the first readable file for an id claims it. parse keeps only a few keys
 * of the "[Desktop Entry]" group and reduces Exec to its program's last component. appNameFor then
 * returns the Name of the first entry whose id, window class or program matches the folder, case
 * ignored.
 */
#include "foundation/DesktopEntries.h"

#include <algorithm>
#include <set>

#include "foundation/AtomicFile.h"
#include "foundation/FileOps.h"
#include "foundation/PathUtil.h"
#include "foundation/UserFolders.h"
#include "foundation/Utf8.h"
#include "platform/FileIO.h"

namespace keldwick {

namespace {

// Desktop files are a few kilobytes; anything far larger is not one.
constexpr size_t kMaxEntryBytes = 256 * 1024;
constexpr std::string_view kSuffix = ".desktop";

std::string_view trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The words of an Exec line as far as its program: a word may be double-quoted, and
// "env NAME=value ... program" runs `program`.
std::string programOf(std::string_view exec) {
    // Consumes leading blanks and one word from `exec`. A quoted word runs to the next unescaped
    // quote, and a backslash takes the following character as it stands; an unclosed quote takes
    // the rest. "\"/opt/My App/run\" --x" gives "/opt/My App/run". A bare word ends at a space or
    // tab.
    auto nextWord = [&exec]() -> std::string {
        exec = trimmed(exec);
        std::string word;
        if (!exec.empty() && exec.front() == '"') {
            size_t i = 1;
            for (; i < exec.size() && exec[i] != '"'; ++i) {
                if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
                word += exec[i];
            }
            exec.remove_prefix(std::min(exec.size(), i + 1));
            return word;
        }
        const size_t end = exec.find_first_of(" \t");
        word = std::string(exec.substr(0, end));
        exec.remove_prefix(end == std::string_view::npos ? exec.size() : end);
        return word;
    };
    std::string word = nextWord();
    // Skips the words that hold "=": "env FOO=1 BAR=2 /usr/bin/krita %U" ends at "/usr/bin/krita",
    // which returns "krita". When nothing follows the assignments the word comes back empty, which
    // also ends the loop.
    if (PathUtil::name(word) == "env") {
        do {
            word = nextWord();
        } while (word.find('=') != std::string::npos);
    }
    return word.empty() ? word : PathUtil::name(word);
}

// `lowered` must already be lowercased; an empty field never matches.
bool equalIgnoringCase(const std::string& lowered, std::string_view other) {
    return !other.empty() && lowered == Utf8::lowercased(other);
}

}  // namespace

std::optional<DesktopEntry> DesktopEntry::parse(std::string_view text, std::string id) {
    DesktopEntry entry;
    entry.id = std::move(id);
    bool inEntry = false, hidden = false;
    while (!text.empty()) {
        const size_t newline = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, newline));
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        // Lines are trimmed first, so indented comments and blank lines are skipped too.
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Each group header switches matching on or off, so keys in other groups are ignored
            // until "[Desktop Entry]" appears again.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        const size_t equals = line.find('=');
        if (!inEntry || equals == std::string_view::npos) continue;
        // Localised keys ("Name[de]") differ from these and are left alone.
        const std::string_view key = trimmed(line.substr(0, equals));
        const std::string_view value = trimmed(line.substr(equals + 1));
        // A key that repeats within the group keeps its last value.
        if (key == "Name") entry.name = value;
        if (key == "StartupWMClass") entry.startupWMClass = value;
        if (key == "Exec") entry.program = programOf(value);
        if (key == "Icon") entry.icon = value;
        // Only the exact value "true" hides the entry; "True" or "1" do not.
        if (key == "Hidden") hidden = value == "true";
    }
    if (entry.name.empty() || hidden) return std::nullopt;
    return entry;
}

bool DesktopEntry::keeps(std::string_view folder) const {
    const std::string wanted = Utf8::lowercased(folder);
    // An empty folder name matches no entry.
    if (wanted.empty()) return false;
    return equalIgnoringCase(wanted, id) || equalIgnoringCase(wanted, startupWMClass) ||
           equalIgnoringCase(wanted, program);
}

namespace DesktopEntries {

std::vector<std::string> applicationFolders(const std::string& dataHome, std::string_view dataDirs) {
    // The user's folder comes first so that read lets its entries override the system's.
    std::vector<std::string> folders = {PathUtil::join(dataHome, "applications")};
    for (const std::string& folder : UserFolders::dataDirs(dataDirs)) folders.push_back(PathUtil::join(folder, "applications"));
    return folders;
}

std::vector<DesktopEntry> read(const std::vector<std::string>& folders) {
    std::vector<DesktopEntry> entries;
    std::set<std::string> seen;
    for (const std::string& folder : folders) {
        std::vector<std::string> names;
        try {
            names = listDirectory(folder);
        } catch (...) {
            continue;
        }
        for (const std::string& name : names) {
            // The name must be longer than the suffix, so a file called just ".desktop" is
            // skipped.
            if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) continue;
            std::string id = name.substr(0, name.size() - kSuffix.size());
            // An id already claimed by an earlier folder is not opened again.
            if (seen.count(id)) continue;
            try {
                // Entries are often links into a package's own folder: follow them.
                platform::Fd file = platform::openRead(PathUtil::join(folder, name), O_NONBLOCK);
                if (!file) continue;
                const std::string text = AtomicFile::readOpen(file, PathUtil::join(folder, name), kMaxEntryBytes);
                // Only a file that reads takes the id: a link an uninstalled app left behind
                // in the user's folder must not hide the system's entry.
                seen.insert(id);
                if (auto entry = DesktopEntry::parse(text, std::move(id))) entries.push_back(std::move(*entry));
            } catch (...) {
                // Unreadable, not a regular file or too large: no entry.
            }
        }
    }
    return entries;
}

std::optional<std::string> appNameFor(const std::vector<DesktopEntry>& entries, std::string_view folder) {
    // Entries keep folder order, so the user's entries are tried before the system's.
    for (const DesktopEntry& entry : entries) {
        if (entry.keeps(folder)) return entry.name;
    }
    return std::nullopt;
}

}  // namespace DesktopEntries
}  // namespace keldwick
