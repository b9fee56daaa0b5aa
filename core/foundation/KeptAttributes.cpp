/*
 * Collects a move's attributes per entry under one mutex, counting name and value bytes against
 * kLimit and refusing the item with EngineError once the count passes it. bytesOf walks a path and
 * what lies below it without the lock, counting the same bytes so the limit can be checked before
 * a move. The two text helpers word the refusal for each place.
 */
#include "foundation/KeptAttributes.h"

#include <cerrno>
#include <vector>

#include "foundation/EngineError.h"
#include "foundation/FileOps.h"
#include "foundation/Formatting.h"
#include "foundation/ItemName.h"
#include "foundation/PathUtil.h"
#include "platform/Metadata.h"
#include "platform/POSIXFailure.h"
#include "platform/Statx.h"

namespace keldwick {

void KeptAttributes::add(const std::string& relative, const std::string& name, std::string value) {
    std::lock_guard guard(lock_);
    auto& held = entries_[relative];
    auto found = held.find(name);
    // Replacing a name subtracts its old bytes first, so re-adding one attribute counts once: a
    // 5-byte name with a 10-byte then a 20-byte value ends at 25, not 40.
    if (found != held.end()) bytes_ -= static_cast<int64_t>(name.size() + found->second.size());
    bytes_ += static_cast<int64_t>(name.size() + value.size());
    // Throws before the value is stored, so entries() never holds the value that passed the limit.
    if (bytes_ > kLimit) throw EngineError::metadataNotCopied(item_, tooMuchText(item_));
    held[name] = std::move(value);
}

KeptAttributes::ByEntry KeptAttributes::entries() const {
    std::lock_guard guard(lock_);
    // Returns a copy taken under the lock, so callers can read it while other threads keep adding.
    return entries_;
}

namespace {

// Adds the attributes of `path` and, for a folder, of what lies below it, until past the limit.
void addBytes(const std::string& path, int64_t& bytes) {
    // The path's own attributes come first, and counting stops mid-list once past kLimit.
    for (const auto& [name, value] : platform::carriedAttributes(path)) {
        bytes += static_cast<int64_t>(name.size() + value.size());
        if (bytes > KeptAttributes::kLimit) return;
    }
    struct statx status {};
    // No link is followed; an entry that can't be inspected, or isn't a folder, ends the count
    // here.
    if (platform::statxNoFollow(AT_FDCWD, path.c_str(), status) != 0 || !S_ISDIR(status.stx_mode)) return;
    std::vector<std::string> names;
    try {
        names = listDirectory(path);
    } catch (const POSIXFailure&) {
        return;  // what can't be listed can't be measured; the move's copy counts again
    }
    for (const auto& name : names) {
        // The check after each child keeps the walk from going deeper once the limit is passed.
        addBytes(PathUtil::join(path, name), bytes);
        if (bytes > KeptAttributes::kLimit) return;
    }
}

}  // namespace

int64_t KeptAttributes::bytesOf(const std::string& path) {
    int64_t bytes = 0;
    addBytes(path, bytes);
    return bytes;
}

std::string KeptAttributes::tooMuchText(const std::string& item) {
    return quoted(ItemName::display(item)) +
           " keeps over 1 MB of extended attributes that this drive's format can't store, more than Keldwick keeps "
           "for one item, so it stays on your computer.";
}

std::string KeptAttributes::tooMuchReason() {
    return "Over 1 MB of extended attributes, which the drive's format can't store";
}

}  // namespace keldwick
