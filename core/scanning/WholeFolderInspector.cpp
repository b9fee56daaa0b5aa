#include "scanning/WholeFolderInspector.h"

#include <limits.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "foundation/FileOps.h"
#include "foundation/FileStat.h"
#include "foundation/Formatting.h"
#include "foundation/PathUtil.h"
#include "foundation/Saturating.h"
#include "foundation/Utf8.h"
#include "platform/Extents.h"
#include "platform/FileIO.h"
#include "platform/Statx.h"
#include "platform/Users.h"
#include "scanning/DevelopmentRule.h"
#include "scanning/FolderReadAhead.h"

namespace keldwick {

namespace {

// Invalid bytes shown as U+FFFD, so a reason about such a name is itself valid text.
std::string displayable(std::string_view text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t length = 1;
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0xC2 && byte <= 0xDF) length = 2;
        else if (byte >= 0xE0 && byte <= 0xEF) length = 3;
        else if (byte >= 0xF0 && byte <= 0xF4) length = 4;
        else if (byte >= 0x80) length = 0;
        if (length > 0 && i + length <= text.size() && Utf8::isValid(text.substr(i, length))) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

std::string quoted(const std::string& reason, const std::string& relative) {
    return reason + " (" + keldwick::quoted(displayable(relative)) + ")";
}

bool isWalkedLast(const std::string& name) {
    return name == ".git" || DevelopmentRule::regenerableReason(name).has_value();
}

// Subfolders by position in `names`, in name order, put in the order the walk enters them.
void walkedLastAtEnd(const std::vector<std::string>& names, std::vector<uint32_t>& subfolders) {
    std::stable_partition(subfolders.begin(), subfolders.end(), [&](uint32_t i) { return !isWalkedLast(names[i]); });
}

// The subfolders a walk enters, as it enters them: by name, rebuildable ones and ".git" last.
void walkOrder(const std::vector<std::string>& names, const std::vector<bool>& maybeFolder,
               std::vector<uint32_t>& into) {
    for (uint32_t i = 0; i < names.size(); ++i) {
        if (maybeFolder[i]) into.push_back(i);
    }
    std::sort(into.begin(), into.end(), [&](uint32_t a, uint32_t b) { return names[a] < names[b]; });
    walkedLastAtEnd(names, into);
}

// Beyond this depth the walk stops holding each folder open and opens children by path.
constexpr int kMaxOpenDepth = 64;

struct HardLink {
    uint32_t linkCount = 0;
    uint32_t sightings = 0;
};

struct Walk {
    const WholeFolderInspector& inspector;
    const std::string& root;
    std::optional<uint64_t> device;
    uint32_t user;
    WholeFolderInspector::Summary summary;
    std::map<std::pair<uint64_t, uint64_t>, HardLink> hardLinks;  // keyed by (device, inode)
    std::optional<WholeFolderInspector::Result> stop;
    bool sharesExtents = false;  // the required device's volume (asked once)
    platform::FreedSpace mapped;  // the files whose extents were mapped, added to the size at the end

    void offer(Date date, LastUsedSource source) {
        if (date > summary.lastUsed) {
            summary.lastUsed = date;
            summary.source = source;
        }
    }

    bool isTooRecent() const {
        return inspector.stopIfUsedAfter && summary.lastUsed > *inspector.stopIfUsedAfter;
    }

    // The names of the open folder by inode, the order in which the disk holds their
    // records; none when it isn't open or can't be read.
    std::vector<std::string> namesOf(const platform::Fd& fd) const {
        std::vector<std::string> names;
        std::vector<bool> kinds;
        if (!fd || !platform::readNamesAndKinds(fd.get(), names, kinds, inspector.listingEnd)) return {};
        return names;
    }

    // Walks the folder `relative` (root for ""), open as `fd` (a folder that can't be
    // opened counts as empty), its names already read when `listed` is given. Entries are
    // reached through the folder's descriptor, down to a depth beyond which children are
    // opened by path so that a deep tree can't use up the descriptors. Their status is
    // read in listing order and judged in name order. False once the walk must stop (stop
    // then holds the answer).
    bool walk(const std::string& relative, platform::Fd fd, const std::vector<std::string>* listed, int depth) {
        std::vector<std::string> read;
        if (!listed) read = namesOf(fd);
        const std::vector<std::string>& names = listed ? *listed : read;
        const std::string folder = relative.empty() ? root : PathUtil::join(root, relative);
        std::string full = folder;
        if (full.empty() || full.back() != '/') full += '/';
        const size_t prefix = full.size();
        auto fullPath = [&](const std::string& name) -> const std::string& {
            full.resize(prefix);
            full += name;
            return full;
        };
        std::vector<std::optional<FileStat>> stats(names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            // What can't be named by path is passed over, as a lookup by path would.
            if (fullPath(names[i]).size() >= PATH_MAX) continue;
            struct statx record;
            const int error = fd ? platform::statxNoFollow(fd.get(), names[i].c_str(), record)
                                 : platform::statxNoFollow(AT_FDCWD, full.c_str(), record);
            if (error == 0) stats[i] = FileStat::fromStatx(record);  // else vanished or unreadable: passed over
        }
        std::vector<uint32_t> byName(names.size());
        for (uint32_t i = 0; i < byName.size(); ++i) byName[i] = i;
        std::sort(byName.begin(), byName.end(), [&](uint32_t a, uint32_t b) { return names[a] < names[b]; });

        std::vector<uint32_t> subfolders;  // by position in names
        for (const uint32_t i : byName) {
            if (!stats[i]) continue;
            const std::string& name = names[i];
            const FileStat& stat = *stats[i];
            if (auto reason = refusal(stat, name, relative, fullPath(name))) {
                stop = WholeFolderInspector::Result::blocked(*reason);
                return false;
            }
            if (stat.isDirectory()) {
                subfolders.push_back(i);
                continue;
            }
            if (stat.isSymlink()) {
                summary.fileCount = Saturating::add(summary.fileCount, 1);
                offer(stat.modificationDate(), LastUsedSource::modificationDate);
            } else {
                count(stat, fullPath(name));
            }
            if (isTooRecent()) {
                stop = WholeFolderInspector::Result::usedRecently();
                return false;
            }
        }
        walkedLastAtEnd(names, subfolders);
        const bool byPath = !fd || depth >= kMaxOpenDepth;
        if (byPath) fd.reset();
        FolderReadAhead* const ahead = device ? inspector.readAhead : nullptr;
        for (size_t k = 0; k < subfolders.size(); ++k) {
            const uint32_t i = subfolders[k];
            const std::string& name = names[i];
            const std::string childRelative = relative.empty() ? name : relative + "/" + name;
            const std::string path = byPath || ahead ? PathUtil::join(folder, name) : std::string();
            std::optional<FolderReadAhead::Listed> ready = ahead ? ahead->take(path, *stats[i]) : std::nullopt;
            if (!ready) {
                const auto start = std::chrono::steady_clock::now();
                platform::Fd child = byPath ? platform::openDirectory(AT_FDCWD, path, O_NOFOLLOW)
                                            : platform::openDirectory(fd.get(), name, O_NOFOLLOW);
                if (!ahead) {
                    if (!walk(childRelative, std::move(child), nullptr, depth + 1)) return false;
                    continue;
                }
                // Listed here, so that its kinds tell what to read ahead.
                ready.emplace();
                ready->fd = std::move(child);
                if (!ready->fd ||
                    !platform::readNamesAndKinds(ready->fd.get(), ready->names, ready->maybeFolder, inspector.listingEnd)) {
                    ready->names.clear();  // counts as empty
                    ready->maybeFolder.clear();
                }
                if (ahead->waited(start, ready->names.size())) {
                    readAheadFrom(path, *ready, folder, fd.get(), names, subfolders, k);
                }
            }
            if (!walk(childRelative, std::move(ready->fd), &ready->names, depth + 1)) return false;
        }
        return true;
    }

    // After the walk listed the `k`th of `folder`'s subfolders itself: what it enters next,
    // read ahead: that subfolder's own subfolders, then the ones of `folder` after it.
    void readAheadFrom(const std::string& path, const FolderReadAhead::Listed& listed, const std::string& folder,
                       int fd, const std::vector<std::string>& names, const std::vector<uint32_t>& subfolders,
                       size_t k) const {
        std::vector<uint32_t> order;
        walkOrder(listed.names, listed.maybeFolder, order);
        std::vector<FolderReadAhead::Ahead> next(2);
        next[0] = {&path, listed.fd.get(), {}};
        for (const uint32_t i : order) next[0].subfolders.push_back(&listed.names[i]);
        next[1] = {&folder, fd, {}};
        for (size_t m = k + 1; m < subfolders.size(); ++m) next[1].subfolders.push_back(&names[subfolders[m]]);
        inspector.readAhead->readAhead(next, *device, inspector.listingEnd, walkOrder);
    }

    std::optional<std::string> refusal(const FileStat& stat, const std::string& name, const std::string& relative,
                                       const std::string& full) const {
        auto with = [&](const char* reason) { return quoted(reason, relative.empty() ? name : relative + "/" + name); };
        if (stat.ownerID != user) return with("Owned by another user");
        if (stat.isLocked()) return with("Locked");
        if (device && stat.device != *device) return with("On another disk");
        if (stat.kind == FileStat::Kind::other) return with("A special file");
        // The tree manifest and the journal record names as text.
        if (!Utf8::isValid(name)) return with("Name has characters that can't be recorded");
        if (stat.isSymlink()) {
            auto target = readLink(full);
            if (!target) return with("Unreadable shortcut");
            if (!inspector.keepsSymlinks) return with("A shortcut, which this drive's format can't hold");
            const std::string rel = relative.empty() ? name : relative + "/" + name;
            if (auto reason = WholeFolderInspector::linkReason(*target, rel)) return quoted(*reason, rel);
            return std::nullopt;
        }
        return std::nullopt;
    }

    void count(const FileStat& stat, const std::string& full) {
        // Every counted file is on the required device, so the volume's answer holds for all.
        ExtraStat extra = device ? ExtraStat::fromStatus(full, stat, false) : ExtraStat::read(full);
        // Shared extents count by the whole folder's files together: copies of each other free one.
        const auto extents = device && sharesExtents ? platform::extentMap(full.c_str()) : std::nullopt;
        // Names of one file are one file here and on the drive, where they stay links.
        bool firstName = true;
        if (stat.linkCount >= 2) {
            HardLink& link = hardLinks[{stat.device, stat.inode}];
            link.linkCount = stat.linkCount;
            firstName = ++link.sightings == 1;
        }
        if (firstName) {
            if (extents)
                mapped.add(*extents);
            else
                summary.size = Saturating::add(summary.size, extra.privateSize.value_or(stat.allocatedSize));
            summary.driveSize = Saturating::add(summary.driveSize, stat.size);
        }
        summary.fileCount = Saturating::add(summary.fileCount, 1);
        offer(stat.modificationDate(), LastUsedSource::modificationDate);
        offer(stat.creationDate(), LastUsedSource::creationDate);
        if (extra.added) offer(*extra.added, LastUsedSource::addedDate);
        auto used = inspector.lastUsedDates.find(full);
        if (used != inspector.lastUsedDates.end()) offer(used->second, LastUsedSource::recentlyUsed);
    }
};

}  // namespace

std::optional<std::string> WholeFolderInspector::linkReason(const std::string& target, const std::string& relative) {
    if (target.starts_with("/")) {
        // Where drives mount: /Volumes, and on Linux /media, /mnt and /run/media.
        for (const char* prefix : {"/Volumes/", "/media/", "/mnt/", "/run/media/"}) {
            if (target.starts_with(prefix)) return "A shortcut to another drive";
        }
        return std::nullopt;
    }
    std::vector<std::string_view> stack;
    std::string_view rel = relative;
    // The link's own folder inside the moved folder: rel without its last component.
    size_t start = 0;
    while (true) {
        size_t slash = rel.find('/', start);
        if (slash == std::string_view::npos) break;
        if (slash > start) stack.push_back(rel.substr(start, slash - start));
        start = slash + 1;
    }
    std::string_view text = target;
    start = 0;
    while (start <= text.size()) {
        size_t slash = text.find('/', start);
        std::string_view component =
            text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!component.empty() && component != ".") {
            if (component == "..") {
                if (stack.empty()) return "A shortcut to something outside it";
                stack.pop_back();
            } else {
                stack.push_back(component);
            }
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return std::nullopt;
}

WholeFolderInspector::Result WholeFolderInspector::inspect(const std::string& folder, const Listed* listed) const {
    std::optional<uint64_t> requiredDevice = device;
    if (!requiredDevice) {
        if (auto own = FileStat::peek(folder)) requiredDevice = own->device;
    }
    Walk walk{*this, folder, requiredDevice, static_cast<uint32_t>(platform::realUserID()), {}, {}, {}, false, {}};
    if (requiredDevice) walk.sharesExtents = platform::volumeSharesExtents(folder.c_str());
    if (alsoUsed) walk.offer(*alsoUsed, LastUsedSource::modificationDate);
    if (auto added = ExtraStat::read(folder).added) walk.offer(*added, LastUsedSource::addedDate);
    if (walk.isTooRecent()) return Result::usedRecently();

    const bool held = listed && listed->fd >= 0 && listed->names;
    platform::Fd top = held ? platform::duplicate(listed->fd) : platform::openDirectory(AT_FDCWD, folder);
    if (!walk.walk("", std::move(top), held ? listed->names : nullptr, 0)) return *walk.stop;
    for (const auto& [key, link] : walk.hardLinks) {
        if (link.sightings < link.linkCount) return Result::blocked("Shares files with another folder (hard links)");
    }
    walk.summary.size = Saturating::add(walk.summary.size, walk.mapped.freed());
    walk.summary.keptElsewhere = walk.mapped.keptElsewhere();
    return Result::movable(walk.summary);
}

}  // namespace keldwick
