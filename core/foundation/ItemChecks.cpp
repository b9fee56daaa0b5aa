/*
 * Implements the checks shared by the scanner and the engine. A folder counts as a package when
 * its lower-cased extension is a package type. A database file's companion is found by probing for
 * its suffixed or unsuffixed name. The reasons an item can't be moved are worked out from a
 * FileStat. The in-use check runs before an item is replaced, and also looks up the item's real
 * path. The other checks build a journal identity text from a status, and test whether a path is
 * the link left for an offload record. All file access goes through FileStat::peek, readLink and
 * the OpenFileChecking passed in.
 */
#include "foundation/ItemChecks.h"

#include <set>
#include <vector>

#include "foundation/EngineError.h"
#include "foundation/FileOps.h"
#include "foundation/PathUtil.h"
#include "foundation/ContentType.h"
#include "foundation/Utf8.h"
#include "platform/ProcessFacts.h"
#include "platform/Users.h"

namespace keldwick {

namespace {

// The text after the last "." of the last component; a leading dot alone (".app") makes
// a hidden name, not an extension.
std::string extensionOf(std::string_view nameOrPath) {
    // Example: "archive.tar.gz" gives "gz", ".app" gives "" because the dot is at 0, and "name."
    // gives "" because the text after the dot is empty.
    std::string name = PathUtil::name(nameOrPath);
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::string();
    return name.substr(dot + 1);
}

bool isAscii(std::string_view text) {
    for (char c : text) {
        // Bytes 0x80 and above occur only in multi-byte UTF-8 sequences, so one such byte makes
        // the text non-ASCII.
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

std::string asciiLowercased(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        // Only A to Z change; callers pass this only text already found to be all ASCII.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

}  // namespace

bool isPackageName(std::string_view name) {
    // With no extension there is no package type to look up, so the lookup is skipped.
    const std::string extension = pathExtension(name);
    if (extension.empty()) return false;
    // Most names are ASCII; spare them the trip through ICU.
    return ContentType::isPackageExtension(isAscii(extension) ? asciiLowercased(extension) : Utf8::lowercased(extension));
}

std::optional<std::string> databaseCompanion(const std::string& path) {
    // The suffixes are tried in this order, and the first hit wins. Example: "db.sqlite" tries
    // "db.sqlite-wal", then "-shm", then "-journal". "db.sqlite-wal" first tries
    // "db.sqlite-wal-wal", then falls back to "db.sqlite".
    for (std::string_view suffix : {"-wal", "-shm", "-journal"}) {
        std::string longer = path + std::string(suffix);
        if (FileStat::peek(longer)) return longer;
        // The length test keeps the shortened path non-empty: a path that is only "-wal" is not
        // cut down to "".
        if (path.size() > suffix.size() && path.ends_with(suffix)) {
            std::string shorter = path.substr(0, path.size() - suffix.size());
            if (FileStat::peek(shorter)) return shorter;
        }
    }
    return std::nullopt;
}

std::optional<std::string> reasonNotMovable(const FileStat& status, std::string_view name) {
    // Asks for the real user id on each call; a walk over many items passes the id it asked for
    // once.
    return reasonNotMovable(status, name, platform::realUserID());
}

std::optional<std::string> reasonNotMovable(const FileStat& status, std::string_view name, uint32_t userID) {
    // The order of these tests decides which reason is reported. A locked file owned by someone
    // else is reported as owned by another user.
    if (status.ownerID != userID) return "Owned by another user";
    if (status.isLocked()) return "Locked";
    // The extension is lower-cased, so "Tool.APP" counts too. A file with that extension does not
    // count.
    if (status.isDirectory() && Utf8::lowercased(extensionOf(name)) == "app") return "App or app component";
    if (status.isFile() && status.linkCount >= 2) return "Has multiple hard links";
    return std::nullopt;
}

void checkNotInUse(const std::string& path, const OpenFileChecking& openFiles) {
    // Open files are first looked up under the path exactly as given.
    auto usage = openFiles.usage(path);
    // The kernel names open files by their real paths, so a link on the way to the item
    // (a home under /var/home, a folder linked to another disk) would hide them. The item
    // itself is not followed.
    if (auto folder = PathUtil::canonical(PathUtil::parent(path))) {
        // The path is rebuilt from the canonical parent and the unresolved last name. Example:
        // with /home linked to /var/home, "/home/u/Docs" becomes "/var/home/u/Docs".
        std::string real = PathUtil::join(*folder, PathUtil::name(path));
        // When no link lies on the way, a second lookup would only report the same processes
        // again.
        if (real != path) {
            auto more = openFiles.usage(real);
            usage.insert(usage.end(), more.begin(), more.end());
        }
    }
    if (usage.empty()) return;
    // The set removes duplicate names and sorts them by bytes; a process with no name and pid 42
    // shows as "process 42".
    std::set<std::string> names;
    for (const auto& use : usage)
        names.insert(use.processName.empty() ? "process " + std::to_string(use.pid) : use.processName);
    throw EngineError::inUse(path, std::vector<std::string>(names.begin(), names.end()));
}

std::string itemIdentity(const FileStat& status) {
    // Example: device 2, inode 12 and birth {1000, 5} give "2:12:1000.5"; the nanoseconds are
    // written without padding.
    return std::to_string(status.device) + ":" + std::to_string(status.inode) + ":" +
           std::to_string(status.creationTime.seconds) + "." + std::to_string(status.creationTime.nanoseconds);
}

bool isLinkToDriveCopy(const std::string& path, const OffloadRecord& record) {
    // An empty relative path would make the suffix a bare "/", so such a record never matches.
    if (record.driveRelativePath.empty()) return false;
    auto status = FileStat::peek(path);
    // Only a link that is itself at the path qualifies; its target need not exist.
    if (!status || !status->isSymlink()) return false;
    auto text = readLink(path);
    // Example: relative path "Docs/a.txt" matches the link text "/media/drive/Docs/a.txt" wherever
    // the drive is mounted.
    return text && text->ends_with("/" + record.driveRelativePath);
}

}  // namespace keldwick
