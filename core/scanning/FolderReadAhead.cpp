#include "scanning/FolderReadAhead.h"

#include <limits.h>

#include "foundation/PathUtil.h"
#include "platform/Statx.h"

namespace keldwick {

bool FolderReadAhead::waited(std::chrono::steady_clock::time_point start, size_t names) const {
    if (after_.count() == 0) return true;
    // A cached listing takes a few microseconds and about 0.1 more per name; one that
    // reads the disk, tens of them at the least.
    return std::chrono::steady_clock::now() - start > after_ + std::chrono::nanoseconds(100) * names;
}

std::optional<FolderReadAhead::Listed> FolderReadAhead::take(const std::string& path, const FileStat& status) {
    if (held_.empty()) return std::nullopt;
    auto at = held_.find(path);
    if (at == held_.end()) return std::nullopt;
    auto node = held_.extract(at);
    Held& held = node.mapped();
    names_ -= held.listed.names.size();
    if (status.device != device_ || held.inode != status.inode) return std::nullopt;
    return std::move(held.listed);
}

void FolderReadAhead::readAhead(const std::vector<Ahead>& next, uint64_t device, platform::ListingEnd end,
                                Order order) {
    held_.clear();
    names_ = 0;
    device_ = device;
    end_ = end;
    for (const Ahead& folder : next) {
        for (const std::string* name : folder.subfolders) {
            if (full()) return;
            readTree(*folder.path, folder.fd, *name, device, order);
        }
    }
}

// Lists the folder `name` beneath `parent` (open as `parentFd`, or -1), then the folders
// below it while the bounds allow.
void FolderReadAhead::readTree(const std::string& parent, int parentFd, const std::string& name, uint64_t device,
                               Order order) {
    std::string path = PathUtil::join(parent, name);
    if (path.size() >= PATH_MAX) return;  // the walk can't name it either
    Held held;
    held.listed.fd = parentFd >= 0 ? platform::openDirectory(parentFd, name, O_NOFOLLOW)
                                   : platform::openDirectory(AT_FDCWD, path, O_NOFOLLOW);
    if (!held.listed.fd) return;
    struct statx record;
    if (platform::statxOfDescriptor(held.listed.fd.get(), record) != 0) return;
    const FileStat stat = FileStat::fromStatx(record);
    if (stat.device != device) return;  // the walk doesn't enter another file system
    held.inode = stat.inode;
    if (!platform::readNamesAndKinds(held.listed.fd.get(), held.listed.names, held.listed.maybeFolder, end_)) return;
    std::vector<uint32_t> below;
    order(held.listed.names, held.listed.maybeFolder, below);
    const size_t count = held.listed.names.size();
    auto [at, inserted] = held_.try_emplace(std::move(path), std::move(held));
    if (!inserted) return;
    names_ += count;
    // Map nodes stay where they are as others are added.
    const std::string& folder = at->first;
    const Listed& listed = at->second.listed;
    for (const uint32_t i : below) {
        if (full()) return;
        readTree(folder, listed.fd.get(), listed.names[i], device, order);
    }
}

}  // namespace keldwick
