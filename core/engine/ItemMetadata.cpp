/*
 * Records and compares what an item carries beyond its content. record() reads modes, owner and
 * holes from the original, then hashes the drive copy's kinds, link targets and carried attributes
 * through digestsOf. digest() and aclDigest() later recompute that same hash over whichever root
 * they are given, so equal digests mean those attributes are unchanged. Every digest walks the
 * entries through withItself, which adds the folder's top when a walk left it out, and sorts them
 * by path. firstChangedShape() and addedLinks() compare a found tree with the recorded one,
 * matching entries by path alone.
 */
#include "engine/ItemMetadata.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include "foundation/Checksum.h"
#include "foundation/FileOps.h"
#include "foundation/PathUtil.h"
#include "platform/FileIO.h"
#include "platform/Metadata.h"
#include "platform/POSIXFailure.h"
#include "platform/Statx.h"

namespace keldwick::ItemMetadata {

namespace {

// An empty relative path is the item's own entry, so it names the root itself.
std::string at(const std::string& root, const std::string& relative) {
    return relative.empty() ? root : PathUtil::join(root, relative);
}

// Each field length-prefixed, so that no two different entries hash alike.
void add(Checksum::Hasher& hasher, const std::string& field) {
    // Without the prefix, the fields "ab","c" and "a","bc" would feed the same bytes; with it they
    // become "2:ab1:c" and "1:a2:bc".
    const std::string length = std::to_string(field.size()) + ":";
    hasher.update(length);
    hasher.update(field);
}

const TreeEntry& folderItself() {
    // Static so that the pointers withItself hands out stay valid after it returns; its path ""
    // and kind directory stand for the top of a folder's walk.
    static const TreeEntry itself{"", TreeEntry::Kind::directory, 0, {}, {}};
    return itself;
}

// The entries with the item itself first: a folder's walk leaves its top out.
std::vector<const TreeEntry*> withItself(const std::vector<TreeEntry>& entries) {
    std::vector<const TreeEntry*> all;
    // When "" is already listed, as ofFile() lists it for a single file, nothing is added, so the
    // item is never hashed twice.
    const bool listed = std::any_of(entries.begin(), entries.end(), [](const auto& entry) { return entry.path.empty(); });
    if (!listed) all.push_back(&folderItself());
    for (const auto& entry : entries) all.push_back(&entry);
    return all;
}

}  // namespace

std::vector<TreeEntry> ofFile() { return {TreeEntry{"", TreeEntry::Kind::file, 0, {}, {}}}; }

namespace {

// One digest per kind of carried attributes asked for, from one look at each entry: a
// status and an attribute listing on a FUSE drive are round trips to its daemon.
std::vector<std::string> digestsOf(const std::string& root, const std::vector<TreeEntry>& entries,
                                   const std::vector<platform::Carried>& kinds,
                                   const std::set<std::string>& asRecorded = {}) {
    // Sorting makes the digest independent of walk order; "" sorts first.
    std::vector<const TreeEntry*> sorted = withItself(entries);
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->path < b->path; });
    // One hasher per kind asked for. Each gets the same path and kind fields, and only the
    // attribute fields differ between them.
    std::vector<Checksum::Hasher> hashers(kinds.size());
    auto addToAll = [&](const std::string& field) {
        for (auto& hasher : hashers) add(hasher, field);
    };
    for (const auto* entry : sorted) {
        const std::string path = at(root, entry->path);
        addToAll(entry->path);
        // These entries are never looked at under root: their kind and target come from `entries`,
        // and no attribute is added.
        if (asRecorded.count(entry->path)) {
            // As the entry itself says it was: its kind and target, no attribute.
            const bool link = entry->kind == TreeEntry::Kind::symlink;
            addToAll(link ? "symlink" : entry->kind == TreeEntry::Kind::directory ? "directory" : "file");
            if (link) addToAll(entry->target.value_or(""));
            continue;
        }
        struct statx status {};
        if (platform::statxNoFollow(AT_FDCWD, path.c_str(), status) != 0) {
            // Only an entry that isn't there is one: one that can't be read (the drive
            // went away, a failing medium) is no change, and is told as unreadable.
            if (errno != ENOENT && errno != ENOTDIR) throw POSIXFailure("lstat", path, errno);
            addToAll("missing");
            continue;
        }
        if (S_ISLNK(status.stx_mode)) {
            addToAll("symlink");
            // A link whose target can't be read hashes as an empty target.
            addToAll(readLink(path).value_or(""));
        } else {
            addToAll(S_ISDIR(status.stx_mode) ? "directory" : S_ISREG(status.stx_mode) ? "file" : "other");
        }
        // Each attribute is read once and added to every hasher whose kind carries it, so one look
        // at an entry serves all digests.
        for (const auto& [name, value] : platform::carriedAttributes(path)) {
            for (size_t i = 0; i < kinds.size(); ++i) {
                if (!platform::isCarried(name, kinds[i])) continue;
                add(hashers[i], name);
                add(hashers[i], value);
            }
        }
    }
    std::vector<std::string> digests;
    for (auto& hasher : hashers) digests.push_back(hasher.finishHex());
    return digests;
}

std::string digestOf(const std::string& root, const std::vector<TreeEntry>& entries, platform::Carried which,
                     const std::set<std::string>& asRecorded = {}) {
    // A single-kind call, so front() is that kind's digest.
    return digestsOf(root, entries, {which}, asRecorded).front();
}

}  // namespace

RecordedMetadata record(const std::string& original, const std::string& copy, const std::vector<TreeEntry>& entries) {
    RecordedMetadata recorded;
    for (const auto* entry : withItself(entries)) {
        // Links get no mode or owner in the record; their targets go into the digest instead.
        if (entry->kind == TreeEntry::Kind::symlink) continue;
        const std::string path = at(original, entry->path);
        struct statx status {};
        if (platform::statxNoFollow(AT_FDCWD, path.c_str(), status) != 0) throw POSIXFailure("lstat", path, errno);
        // Only the permission and special bits are kept; the file-type bits are dropped.
        const uint32_t mode = status.stx_mode & 07777;
        recorded.entryModes[entry->path] = mode;
        // Fewer blocks than its size: the file has holes.
        const auto allocated = static_cast<int64_t>(status.stx_blocks) * 512;
        if (S_ISREG(status.stx_mode) && allocated < static_cast<int64_t>(status.stx_size))
            recorded.sparseEntries[entry->path] = allocated;
        // Only the item's own entry sets the record's top-level mode and owner.
        if (entry->path.empty()) {
            recorded.mode = mode;
            recorded.uid = status.stx_uid;
            recorded.gid = status.stx_gid;
        }
    }
    // A single walk of the copy gives both digests, in the order of the kinds: index 0 for all
    // carried attributes, index 1 for ACLs only.
    const auto digests = digestsOf(copy, entries, {platform::Carried::all, platform::Carried::acls});
    recorded.digest = digests[0];
    recorded.aclDigest = digests[1];
    return recorded;
}

std::string digest(const std::string& root, const std::vector<TreeEntry>& entries) {
    return digestOf(root, entries, platform::Carried::all);
}

std::string aclDigest(const std::string& root, const std::vector<TreeEntry>& entries) {
    return digestOf(root, entries, platform::Carried::acls);
}

std::string aclDigest(const std::string& root, const std::vector<TreeEntry>& entries,
                      const std::set<std::string>& asRecorded) {
    return digestOf(root, entries, platform::Carried::acls, asRecorded);
}

bool hasACLs(const std::string& root, const std::vector<TreeEntry>& entries) {
    // Stops at the first ACL attribute found; links are not looked at.
    for (const auto* entry : withItself(entries)) {
        if (entry->kind == TreeEntry::Kind::symlink) continue;
        for (const auto& [name, value] : platform::carriedAttributes(at(root, entry->path)))
            if (platform::isCarried(name, platform::Carried::acls)) return true;
    }
    return false;
}

namespace {

std::string shapeOf(const TreeEntry& entry) {
    switch (entry.kind) {
        case TreeEntry::Kind::file:
            return "a file";
        case TreeEntry::Kind::directory:
            return "a folder";
        case TreeEntry::Kind::symlink:
            break;
    }
    // A link's target is shown in curly quotes when it is known.
    return entry.target ? "a link to \u201C" + *entry.target + "\u201D" : "a link";
}

}  // namespace

std::optional<ChangedShape> firstChangedShape(const std::vector<TreeEntry>& found,
                                              const std::vector<TreeEntry>& recorded) {
    std::map<std::string, const TreeEntry*> byPath;
    // Found entries whose path isn't in the record are skipped, so added entries never count as a
    // change of shape.
    for (const auto& entry : recorded) byPath[entry.path] = &entry;
    for (const auto& entry : found) {
        auto match = byPath.find(entry.path);
        if (match == byPath.end()) continue;
        const TreeEntry& was = *match->second;
        if (was.kind != entry.kind) {
            // Of another kind: the targets would only clutter the sentence.
            TreeEntry before = was, after = entry;
            before.target.reset();
            after.target.reset();
            return ChangedShape{entry.path, shapeOf(before), shapeOf(after)};
        }
        // Only a recorded target is compared. A recorded link with no target never counts as
        // changed, while one whose found link has no target does.
        if (entry.kind == TreeEntry::Kind::symlink && was.target && was.target != entry.target)
            return ChangedShape{entry.path, shapeOf(was), shapeOf(entry)};
    }
    return std::nullopt;
}

std::vector<TreeEntry> addedLinks(const std::vector<TreeEntry>& found, const std::vector<TreeEntry>& recorded) {
    std::set<std::string> paths;
    for (const auto& entry : recorded) paths.insert(entry.path);
    std::vector<TreeEntry> added;
    // Kept in the order of `found`, so the result follows its walk.
    for (const auto& entry : found)
        if (entry.kind == TreeEntry::Kind::symlink && !paths.count(entry.path)) added.push_back(entry);
    return added;
}

}  // namespace keldwick::ItemMetadata
