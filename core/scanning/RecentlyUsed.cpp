/*
 * Reads last-used dates for files from XBEL bookmark files with expat. Each bookmark's file URI
 * becomes a path, and its date is the latest valid timestamp among the bookmark's modified and
 * visited attributes and the modified attributes of its application entries. lastUsedDates reads
 * each source up to a size cap, parses it, and keeps the entries inside the roots. It matches each
 * entry both as recorded and with its parent resolved, against the roots both as given and as
 * resolved. A path seen more than once keeps its latest date, and an unreadable or malformed
 * source contributes nothing.
 */
#include "scanning/RecentlyUsed.h"

#include <expat.h>

#include <cstring>
#include <optional>

#include "foundation/AtomicFile.h"
#include "foundation/Log.h"
#include "foundation/PathUtil.h"
#include "foundation/UserFolders.h"

namespace keldwick::RecentlyUsed {

namespace {

// Bookmark files are small; anything far larger is not one we should trust.
constexpr size_t maxBookmarkFileBytes = 64u << 20;

// -1 marks a character that is not a hex digit, which pathFromFileURI treats as a bad escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "file:///a%20b" -> "/a b"; nothing for other schemes, remote hosts or bad escapes.
std::optional<std::string> pathFromFileURI(std::string_view uri) {
    constexpr std::string_view scheme = "file://";
    if (uri.size() < scheme.size() || uri.substr(0, scheme.size()) != scheme) return std::nullopt;
    std::string_view rest = uri.substr(scheme.size());
    if (rest.substr(0, 9) == "localhost") rest.remove_prefix(9);
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    std::string path;
    path.reserve(rest.size());
    for (size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (c == '%') {
            // Both digits of the escape must lie inside rest, so "/a%2" is rejected while "/a%20"
            // is accepted.
            if (i + 2 >= rest.size()) return std::nullopt;
            const int high = hexValue(rest[i + 1]);
            const int low = hexValue(rest[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            // For example, "%20" gives 2*16+0 = 32, a space. An escape that decodes to a NUL byte
            // is refused.
            const char decoded = static_cast<char>(high * 16 + low);
            if (decoded == '\0') return std::nullopt;
            path.push_back(decoded);
            i += 2;
        } else if (c == '?' || c == '#') {
            break;
        } else {
            path.push_back(c);
        }
    }
    return path;
}

// Shared with the expat callbacks through the user-data pointer. currentPath and currentLatest
// describe the bookmark being read and are reset at both its start and its end.
struct ParseState {
    std::unordered_map<std::string, Date> dates;
    std::optional<std::string> currentPath;
    std::optional<Date> currentLatest;
    int bookmarkDepth = 0;
};

// Keeps the latest of the dates offered so far; a missing or unparsable stamp is ignored.
void offer(ParseState& state, const char* stamp) {
    if (!stamp) return;
    auto date = Date::parseISO8601(stamp);
    if (!date) return;
    if (!state.currentLatest || *date > *state.currentLatest) state.currentLatest = date;
}

const char* attribute(const XML_Char** attributes, const char* name) {
    // expat passes attributes as a null-terminated list of name and value pairs, so the index
    // steps by 2.
    for (size_t i = 0; attributes[i]; i += 2) {
        if (std::strcmp(attributes[i], name) == 0) return attributes[i + 1];
    }
    return nullptr;
}

// Element names arrive without namespace processing, so an application entry is
// "bookmark:application" with the usual prefix; match on the local part.
bool localNameIs(const XML_Char* name, const char* local) {
    const char* colon = std::strrchr(name, ':');
    return std::strcmp(colon ? colon + 1 : name, local) == 0;
}

void XMLCALL startElement(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& state = *static_cast<ParseState*>(data);
    // Only an unprefixed "bookmark" element opens an entry, and an application element counts only
    // while a bookmark is open.
    if (std::strcmp(name, "bookmark") == 0) {
        ++state.bookmarkDepth;
        state.currentLatest.reset();
        state.currentPath.reset();
        // A non-file or malformed href leaves currentPath empty, so that bookmark records nothing
        // when it closes.
        if (const char* href = attribute(attributes, "href")) state.currentPath = pathFromFileURI(href);
        offer(state, attribute(attributes, "modified"));
        offer(state, attribute(attributes, "visited"));
    } else if (state.bookmarkDepth > 0 && localNameIs(name, "application")) {
        offer(state, attribute(attributes, "modified"));
    }
}

void XMLCALL endElement(void* data, const XML_Char* name) {
    auto& state = *static_cast<ParseState*>(data);
    // A closing tag with no open bookmark is ignored, so the depth never goes below zero.
    if (std::strcmp(name, "bookmark") != 0 || state.bookmarkDepth == 0) return;
    --state.bookmarkDepth;
    if (state.currentPath && state.currentLatest) {
        // The same path bookmarked twice keeps the later of its dates.
        auto [it, inserted] = state.dates.emplace(*state.currentPath, *state.currentLatest);
        if (!inserted && *state.currentLatest > it->second) it->second = *state.currentLatest;
    }
    state.currentPath.reset();
    state.currentLatest.reset();
}

// The entry's path with its parent folder resolved, so an item recorded through a
// linked folder matches the walk, which runs over resolved roots.
std::string canonicalEntryPath(const std::string& path) {
    const auto slash = path.find_last_of('/');
    // A path with no slash, or one directly under the root, is returned as given. For example,
    // "/link/f" with /link resolving to "/data" gives "/data/f", and a parent resolving to "/"
    // gives "/f" rather than "//f".
    if (slash == std::string::npos || slash == 0) return path;
    auto parent = PathUtil::canonical(path.substr(0, slash));
    if (!parent) return path;
    return (*parent == "/" ? std::string() : *parent) + path.substr(slash);
}

}  // namespace

std::unordered_map<std::string, Date> parseBookmarks(const std::string& document) {
    ParseState state;
    XML_Parser parser = XML_ParserCreate(nullptr);
    // If the parser can't be created or the document fails to parse, no dates come back at all,
    // not even those read before the error.
    if (!parser) return {};
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, startElement, endElement);
    // The whole document is passed in one call that is marked as the final piece.
    const bool ok = XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    if (!ok) return {};
    return std::move(state.dates);
}

std::vector<std::string> defaultSources() {
    std::vector<std::string> sources;
    const std::string home = UserFolders::home();
    // The file in the data home comes first, then the file directly in the home; each is left out
    // when its folder is unknown.
    if (const std::string dataHome = UserFolders::dataHome(home); !dataHome.empty())
        sources.push_back(PathUtil::join(dataHome, "recently-used.xbel"));
    if (!home.empty()) sources.push_back(PathUtil::join(home, ".recently-used.xbel"));
    return sources;
}

std::unordered_map<std::string, Date> lastUsedDates(const std::vector<std::string>& roots) {
    // With no roots nothing could match, so the sources are never read.
    if (roots.empty()) return {};
    return lastUsedDates(roots, defaultSources());
}

std::unordered_map<std::string, Date> lastUsedDates(const std::vector<std::string>& roots,
                                                    const std::vector<std::string>& sources) {
    std::unordered_map<std::string, Date> result;
    if (roots.empty()) return result;

    // Match against each folder as given and as resolved.
    std::vector<std::string> scopes;
    // For example, a root /home/u/Docs that links to /mnt/docs gives both /home/u/Docs and
    // /mnt/docs as scopes.
    for (const auto& root : roots) {
        scopes.push_back(root);
        if (auto resolved = PathUtil::canonical(root); resolved && *resolved != root) scopes.push_back(*resolved);
    }

    for (const auto& source : sources) {
        std::string document;
        try {
            document = AtomicFile::read(source, maxBookmarkFileBytes);
        } catch (const std::exception&) {
            continue;  // no such file, or not one we can read: no dates from it
        }
        auto entries = parseBookmarks(document);
        // An empty document is silent. A non-empty one that yields nothing is logged, whether it
        // failed to parse or simply held no usable entries.
        if (entries.empty() && !document.empty()) {
            Log::info("scan", "recently used file gave no dates: " + source);
        }
        for (auto& [path, date] : entries) {
            std::string canonical = canonicalEntryPath(path);
            // The recorded path and its resolved form are each kept when in scope, so a lookup by
            // either form finds the date.
            const std::string* forms[] = {&path, &canonical};
            for (const std::string* candidate : forms) {
                bool inScope = false;
                for (const auto& scope : scopes) {
                    // Empty scopes are never matched against.
                    if (!scope.empty() && PathUtil::isInside(*candidate, scope)) {
                        inScope = true;
                        break;
                    }
                }
                if (!inScope) continue;
                auto [it, inserted] = result.emplace(*candidate, date);
                // Entries from several sources, or two forms landing on one path, keep the latest
                // date.
                if (!inserted && date > it->second) it->second = date;
            }
        }
    }
    return result;
}

}  // namespace keldwick::RecentlyUsed
