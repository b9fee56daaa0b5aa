/*
 * Reads and writes the small JSON marker that names a drive inside its app folder, with a read-me
 * placed beside it. read trusts the app folder only when status reports a real folder there, reads
 * the marker up to 1 MiB, and decodes it; any failure yields nothing. adopt keeps a readable
 * marker as it is. Otherwise it creates the folder and the read-me, sets an unreadable marker
 * aside under a timestamped name, and writes a new marker with a random id. A lack of space or
 * quota reaches its caller as NoRoom.
 */
#include "drives/DriveMarker.h"

#include <cerrno>
#include <nlohmann/json.hpp>

#include "drives/DriveLayout.h"
#include "foundation/AtomicFile.h"
#include "foundation/FileOps.h"
#include "foundation/JsonFields.h"
#include "foundation/Log.h"
#include "foundation/PathUtil.h"
#include "foundation/UUID.h"
#include "foundation/Utf8.h"
#include "platform/FileIO.h"
#include "platform/FileStatus.h"
#include "platform/POSIXFailure.h"

namespace keldwick::DriveMarker {

namespace {

// A marker is a few hundred bytes; anything far larger is not ours.
constexpr size_t kMaxMarkerBytes = 1u << 20;

constexpr std::string_view kReadMe =
    "Keldwick\n"
    "\n"
    "The folders in here hold files Keldwick moved off a computer to free up space. There's one\n"
    "folder per computer, and inside it each file sits in the same folders as on that computer\n"
    "(home > your name > Downloads\u2026).\n"
    "\n"
    "They're ordinary files: you can open them or copy them anytime, with or without the app.\n"
    "On a drive formatted for Linux (ext4, Btrfs, XFS), each computer's folder is open to its\n"
    "owner alone: the account that moved the files, an account with the same user ID on another\n"
    "computer, or root.\n"
    "On the computer, each one has a link in its old place that opens it while this drive is\n"
    "plugged in.\n"
    "\n"
    "To put everything back on your computer, open Keldwick from the system tray (or its window)\n"
    "and choose Show Files on this drive, then Bring Everything Back.\n";

// Any failure, whether a missing path or one that can't be examined, gives nothing, so callers
// treat both as "not there".
std::optional<struct stat> status(const std::string& path) {
    struct stat st {};
    if (platform::statusNoFollow(path, st) != 0) return std::nullopt;
    return st;
}

// Whole seconds only: a fraction makes the date, and so the marker, unreadable.
std::optional<Date> parseWholeSecondDate(const std::string& text) {
    // A '.' anywhere in the text rejects it, so a timestamp with fractional seconds makes decode
    // refuse the whole marker.
    if (text.find('.') != std::string::npos) return std::nullopt;
    return Date::parseISO8601(text);
}

// A failed write is only logged, so adopt goes on without the read-me.
void writeReadMe(const std::string& path) {
    try {
        AtomicFile::write(path, kReadMe);
    } catch (const std::exception& error) {
        Log::notice("drive", std::string("Couldn't write the read-me: ") + error.what());
    }
}

// "<marker>.unreadable-20250301T093000Z", with "-2", "-3", … when that name is taken.
std::string asidePath(const std::string& marker, Date now) {
    // Drops every '-' and ':' from the ISO 8601 text to build the suffix.
    std::string stamp;
    for (char c : now.iso8601())
        if (c != '-' && c != ':') stamp.push_back(c);
    std::string base = marker + ".unreadable-" + stamp;
    std::string candidate = base;
    // Probes "-2", "-3", and so on until status finds nothing at the candidate path, so no earlier
    // aside file is replaced.
    for (int n = 2; status(candidate); ++n) candidate = base + "-" + std::to_string(n);
    return candidate;
}

}  // namespace

const std::vector<std::string>& fileNames() {
    static const std::vector<std::string> names{".keldwick-drive.json", ".marrowfen-drive.json"};
    return names;
}

std::string_view readMeText() { return kReadMe; }

std::string encode(const Contents& contents) {
    // nlohmann's object keeps its keys sorted.
    nlohmann::json json{{"version", contents.version},
                        {"id", contents.id},
                        {"name", contents.name},
                        {"created", contents.created.iso8601()}};
    // Indents by two spaces and replaces invalid UTF-8 instead of throwing.
    return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Contents> decode(std::string_view bytes) {
    // Parses without exceptions; syntax errors come back as a discarded value.
    auto json = nlohmann::json::parse(bytes, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    auto field = [&json](const char* key) -> const nlohmann::json* {
        auto it = json.find(key);
        return it == json.end() ? nullptr : &*it;
    };
    const auto* version = field("version");
    const auto* id = field("id");
    const auto* name = field("name");
    const auto* created = field("created");
    // All four keys are required and extra keys are ignored; the version may be any 64-bit integer
    // JsonFields accepts.
    if (!version || !id || !name || !created) return std::nullopt;
    if (!id->is_string() || !name->is_string() || !created->is_string()) return std::nullopt;
    auto versionValue = JsonFields::optionalInt64(*version);
    auto date = parseWholeSecondDate(created->get<std::string>());
    if (!versionValue || !date) return std::nullopt;
    return Contents{*versionValue, id->get<std::string>(), name->get<std::string>(), *date};
}

std::optional<Drive> read(const std::string& root) {
    const std::string folder = DriveLayout::appFolder(root);
    // Through a linked app folder the marker would speak for another place.
    auto folderStatus = status(folder);
    if (!folderStatus || !S_ISDIR(folderStatus->st_mode)) return std::nullopt;
    const std::string path = firstExistingPath(fileNames(), folder);
    std::string bytes;
    try {
        // Read failures, including a file over the size cap, count as having no marker.
        bytes = AtomicFile::read(path, kMaxMarkerBytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    auto contents = decode(bytes);
    if (!contents) return std::nullopt;
    return Drive{contents->id, contents->name};
}

// Keeps the failure's call, path and code and adds a sentence for the user.
NoRoom::NoRoom(const POSIXFailure& failure)
    : POSIXFailure(failure),
      sentence_("There isn't enough room on the drive for Keldwick's folder. Free some space on it and try again.") {}

namespace {

Drive adoptUnchecked(const std::string& root, const std::string& name, const Clock& clock) {
    const std::string folder = DriveLayout::appFolder(root);
    const std::string readMe = PathUtil::join(folder, kReadMeName);

    // A readable marker always wins. Only a missing read-me is written again, and the drive keeps
    // its existing id and name.
    if (auto existing = read(root)) {
        if (!status(readMe)) writeReadMe(readMe);
        return *existing;
    }

    auto folderStatus = status(folder);
    // A file or other non-folder where the app folder belongs fails like mkdir would, with EEXIST.
    if (folderStatus && !S_ISDIR(folderStatus->st_mode)) throw POSIXFailure("mkdir", folder, EEXIST);
    if (!folderStatus) {
        createDirectory(folder);
        platform::flushFolder(PathUtil::parent(folder));
    }
    writeReadMe(readMe);

    // The name is kept as text, so the identity returned is the one the marker holds.
    Contents contents{1, UUID::random(), Utf8::replacingInvalid(name), clock.now()};
    const std::string bytes = encode(contents);
    const std::string marker = firstExistingPath(fileNames(), folder);
    // A marker that exists here could not be read, since read(root) gave nothing above. It is
    // renamed aside rather than overwritten, and a failed rename stops the adoption before
    // anything is written.
    if (status(marker)) {
        const std::string aside = asidePath(marker, contents.created);
        if (platform::calls().renameAt(AT_FDCWD, marker.c_str(), AT_FDCWD, aside.c_str(), 0) != 0) throw POSIXFailure("rename", marker + " → " + aside, errno);
        Log::notice("drive", "Set an unreadable drive marker aside as " + aside);
    }
    AtomicFile::write(marker, bytes);
    return Drive{contents.id, contents.name};
}

}  // namespace

// NoRoom is caught first and rethrown as it is, because it is itself a POSIXFailure and would
// otherwise be wrapped again. ENOSPC and EDQUOT become NoRoom; every other failure passes through
// unchanged.
Drive adopt(const std::string& root, const std::string& name, const Clock& clock) {
    try {
        return adoptUnchecked(root, name, clock);
    } catch (const NoRoom&) {
        throw;
    } catch (const POSIXFailure& failure) {
        if (failure.code() == ENOSPC || failure.code() == EDQUOT) throw NoRoom(failure);
        throw;
    }
}

}  // namespace keldwick::DriveMarker
