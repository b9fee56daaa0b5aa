#include "engine/AddedLinks.h"

#include <cerrno>
#include <deque>
#include <set>
#include <vector>

#include "platform/Acl.h"
#include "platform/FileIO.h"
#include "platform/FileReading.h"
#include "platform/Statx.h"
#include "platform/Users.h"

namespace keldwick::AddedLinks {

namespace {

// As the kernel does: a path resolves through at most 40 links.
constexpr int kMaxLinks = 40;

std::deque<std::string> componentsOf(const std::string& path) {
    std::deque<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string path;
    for (const auto& part : parts) path += (path.empty() ? "" : "/") + part;
    return path;
}

std::optional<std::string> linkTarget(int dirFd, const std::string& name) {
    std::string buffer(4096, '\0');
    const ssize_t n = platform::readLinkAt(dirFd, name.c_str(), buffer.data(), buffer.size());
    if (n < 0 || static_cast<size_t>(n) >= buffer.size()) return std::nullopt;
    buffer.resize(static_cast<size_t>(n));
    return buffer;
}

struct Identity {
    uint32_t major = 0, minor = 0;
    uint64_t inode = 0;
    bool operator==(const Identity&) const = default;
};

std::optional<Identity> identityOf(int fd) {
    struct statx status {};
    if (platform::statxOfDescriptor(fd, status) != 0) return std::nullopt;
    return Identity{status.stx_dev_major, status.stx_dev_minor, status.stx_ino};
}

// One resolution of a path, name by name, through the item's entries and this computer's
// folders. The folders reached on this computer are held open from "/" down, so that ".."
// goes where the kernel would take it and nothing judged is looked up by name again.
class Resolution {
public:
    Resolution(uid_t user, const Arrival* item)
        : user_(user), privateGroup_(platform::privateGroupOf(user)), item_(item) {
        if (!item_) return;
        platform::Fd folder = platform::openRead(item_->folder, O_PATH | O_DIRECTORY);
        if (folder) home_ = identityOf(folder.get());
    }

    // The link being judged is the first the kernel follows when it is used.
    void countJudgedLink() { links_ = 1; }

    // From inside the item, at the folder holding `linkPath`.
    void startInItem(const std::string& linkPath) {
        auto here = componentsOf(linkPath);
        if (!here.empty()) here.pop_back();
        at_.assign(here.begin(), here.end());
        inItem_ = true;
    }

    // From this computer's root; false when the root itself is open to others.
    bool startAtRoot() {
        inItem_ = false;
        folders_.clear();
        platform::Fd root = platform::openRead("/", O_PATH | O_DIRECTORY);
        struct statx status {};
        if (!root || platform::statxOfDescriptor(root.get(), status) != 0 || !closed(status, root.get())) return false;
        folders_.push_back(std::move(root));
        return true;
    }

    std::optional<Refusal> run(const std::string& path) {
        push(path);
        while (!remaining_.empty() && !done_) {
            const std::string part = remaining_.front();
            remaining_.pop_front();
            if (part == ".") continue;
            if (auto refusal = inItem_ ? itemStep(part) : realStep(part)) {
                // Past a link of the item it ends on, only a loop is the judged link's own
                // fault: the rest is that link's, judged on its own.
                const bool endless = *refusal == Refusal::loop || *refusal == Refusal::tooManyLinks;
                return pastOwnEnd_ && !endless ? std::nullopt : refusal;
            }
        }
        return std::nullopt;
    }

private:
    uid_t user_;
    std::optional<gid_t> privateGroup_;
    const Arrival* item_;
    std::optional<Identity> home_;
    std::vector<platform::Fd> folders_;
    bool inItem_ = false;
    std::vector<std::string> at_;
    std::deque<std::string> remaining_;
    int links_ = 0;
    bool done_ = false;
    bool pastOwnEnd_ = false;
    // Each link followed, with what was left to resolve after it: the same twice is a loop.
    std::set<std::pair<std::string, std::deque<std::string>>> followed_;

    // Prepends a path (a link's target) to what is left to resolve.
    void push(const std::string& path) {
        auto parts = componentsOf(path);
        remaining_.insert(remaining_.begin(), parts.begin(), parts.end());
    }

    bool groupIsFine(gid_t group) const { return group == 0 || (privateGroup_ && group == *privateGroup_); }

    // No other user may write it, by any route the kernel grants: owner, mode or ACL.
    bool closed(const struct statx& status, int fd) const {
        if (status.stx_uid != 0 && status.stx_uid != user_) return false;
        const auto writers = platform::writersOf(fd, status.stx_mode);
        if (!writers || writers->others) return false;
        if (writers->owningGroup && !groupIsFine(status.stx_gid)) return false;
        for (const uid_t other : writers->users)
            if (other != 0 && other != user_) return false;
        for (const gid_t group : writers->groups)
            if (!groupIsFine(group)) return false;
        return true;
    }

    // `link` names the link being followed (its place in the item, or its device and inode).
    std::optional<Refusal> follow(const std::string& link, const std::string& target) {
        if (!followed_.emplace(link, remaining_).second) return Refusal::loop;
        if (++links_ > kMaxLinks) return Refusal::tooManyLinks;
        if (target.empty()) return Refusal::missing;
        if (target.front() == '/' && !startAtRoot()) return Refusal::folderOthersCanChange;
        push(target);
        return std::nullopt;
    }

    std::optional<Refusal> itemStep(const std::string& part) {
        if (part == "..") {
            if (at_.empty()) return climbOut();
            at_.pop_back();
            return std::nullopt;
        }
        at_.push_back(part);
        auto found = item_->entries.find(joined(at_));
        // A name the item lacks, or a file with more to resolve below it: it leads nowhere.
        if (found == item_->entries.end() || found->second.kind == TreeEntry::Kind::file) {
            done_ = true;
            return std::nullopt;
        }
        if (found->second.kind != TreeEntry::Kind::symlink) return std::nullopt;
        // Ending on a link of the item: that link is judged on its own, but the kernel
        // goes on through it, and a loop or a chain too long to follow is this one's too.
        if (remaining_.empty()) pastOwnEnd_ = true;
        const std::string link = "item:" + joined(at_);
        at_.pop_back();
        return follow(link, found->second.target.value_or(""));
    }

    // From the item's top to the folder it comes into, held from "/" down.
    std::optional<Refusal> climbOut() {
        if (!home_) return Refusal::missing;
        platform::Fd folder = platform::openRead(item_->folder, O_PATH | O_DIRECTORY);
        if (!folder) return Refusal::missing;
        const auto where = linkTarget(AT_FDCWD, "/proc/self/fd/" + std::to_string(folder.get()));
        if (!where || where->empty() || where->front() != '/') return Refusal::missing;
        if (!startAtRoot()) return Refusal::folderOthersCanChange;
        for (const auto& part : componentsOf(*where)) {
            platform::Fd next =
                platform::openReadAt(folders_.back().get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
            struct statx status {};
            if (!next || platform::statxOfDescriptor(next.get(), status) != 0) return Refusal::missing;
            if (!closed(status, next.get())) return Refusal::folderOthersCanChange;
            folders_.push_back(std::move(next));
        }
        if (identityOf(folders_.back().get()) != home_) return Refusal::missing;
        return std::nullopt;
    }

    std::optional<Refusal> realStep(const std::string& part) {
        if (part == "..") {
            if (folders_.size() > 1) folders_.pop_back();
            return std::nullopt;
        }
        const int at = folders_.back().get();
        // The item's own name in the folder it comes into: the item, as it will stand there.
        if (home_ && part == item_->name && identityOf(at) == home_) {
            inItem_ = true;
            at_.clear();
            return std::nullopt;
        }
        platform::Fd entry = platform::openReadAt(at, part.c_str(), O_PATH | O_NOFOLLOW);
        struct statx status {};
        if (!entry || platform::statxOfDescriptor(entry.get(), status) != 0) return Refusal::missing;
        if (S_ISLNK(status.stx_mode)) {
            // The link itself can't be written through; the folder holding it was judged.
            auto target = linkTarget(at, part);
            if (!target) return Refusal::missing;
            return follow("place:" + std::to_string(status.stx_dev_major) + ":" + std::to_string(status.stx_dev_minor) +
                              ":" + std::to_string(status.stx_ino),
                          *target);
        }
        if (!closed(status, entry.get()))
            return S_ISDIR(status.stx_mode) ? Refusal::folderOthersCanChange : Refusal::fileOthersCanChange;
        if (S_ISDIR(status.stx_mode)) {
            folders_.push_back(std::move(entry));
        } else if (!remaining_.empty()) {
            return Refusal::missing;
        }
        return std::nullopt;
    }
};

}  // namespace

std::optional<Refusal> judgeLink(const Arrival& item, const std::string& linkPath, const std::string& target,
                                 uid_t user) {
    if (target.empty()) return Refusal::missing;
    Resolution resolution(user, &item);
    resolution.countJudgedLink();
    if (target.front() == '/') {
        if (!resolution.startAtRoot()) return Refusal::folderOthersCanChange;
    } else {
        resolution.startInItem(linkPath);
    }
    return resolution.run(target);
}

std::optional<Refusal> judgePlace(const std::string& absolutePath, uid_t user) {
    if (absolutePath.empty() || absolutePath.front() != '/') return Refusal::missing;
    Resolution resolution(user, nullptr);
    if (!resolution.startAtRoot()) return Refusal::folderOthersCanChange;
    return resolution.run(absolutePath);
}

}  // namespace keldwick::AddedLinks
