#pragma once

// Folder listings read ahead of a walk on one thread. Such a walk waits for the disk once
// per folder it lists, and between two waits does its work on that folder's entries with
// the processor's caches gone cold. Read ahead, the folders the walk enters next are
// listed one after the other, their waits together, and the walk then finds them ready.
// Worth it only where the disk is read: a walk reads ahead after a listing of its own
// waited for the disk. Holds at most `folders` listings (and as many open descriptors).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/FileStat.h"
#include "platform/FileIO.h"

namespace keldwick {

class FolderReadAhead {
public:
    // A folder as read ahead: open, its names by inode and which may be folders, as
    // platform::readNamesAndKinds gives them.
    struct Listed {
        platform::Fd fd;
        std::vector<std::string> names;
        std::vector<bool> maybeFolder;
    };

    // A folder of the walk and the subfolders it has yet to enter, in the order it enters them.
    struct Ahead {
        const std::string* path = nullptr;
        int fd = -1;  // the folder open, or -1: its subfolders are opened by path
        std::vector<const std::string*> subfolders;
    };

    // The positions in `names` of the subfolders a walk enters, in the order it enters them.
    using Order = void (*)(const std::vector<std::string>& names, const std::vector<bool>& maybeFolder,
                           std::vector<uint32_t>& into);

    // Reads ahead once a listing of the walk's own took longer than `after` (zero: any).
    explicit FolderReadAhead(size_t folders = 64, std::chrono::microseconds after = std::chrono::microseconds(30),
                             size_t names = 16384)
        : maxFolders_(folders), maxNames_(names), after_(after) {}

    // Whether a listing of the walk's own, of `names` names begun at `start`, waited for
    // the disk: it took longer than any listing the caches answer.
    bool waited(std::chrono::steady_clock::time_point start, size_t names) const;

    // The listing read ahead for `path`, handed over, when it is of the folder `status`
    // describes; else nothing (a folder put there since is for the walk to list afresh).
    std::optional<Listed> take(const std::string& path, const FileStat& status);

    // Lets go of what was read ahead and not taken, then lists the folders the walk enters
    // next: the subfolders of each of `next` in turn, each followed, depth first in `order`,
    // by the folders below it, none on another device than `device`, until the bounds.
    // `end`: how listings end on that device's volume.
    void readAhead(const std::vector<Ahead>& next, uint64_t device, platform::ListingEnd end, Order order);

    size_t held() const { return held_.size(); }

private:
    struct Held {
        Listed listed;
        uint64_t inode = 0;
    };

    bool full() const { return held_.size() >= maxFolders_ || names_ >= maxNames_; }
    void readTree(const std::string& parent, int parentFd, const std::string& name, uint64_t device, Order order);

    size_t maxFolders_;
    size_t maxNames_;
    std::chrono::microseconds after_;
    size_t names_ = 0;
    uint64_t device_ = 0;  // of every folder held
    platform::ListingEnd end_ = platform::ListingEnd::emptyRead;
    std::unordered_map<std::string, Held> held_;
};

}  // namespace keldwick
