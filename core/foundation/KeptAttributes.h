#pragma once
// Extended attributes (user attributes, POSIX ACLs) a drive can't store, kept with the
// move's record in the journal instead and set back on each file when it comes home:
// exFAT and FAT store none, and other formats refuse a value or a number of them past
// their own limits. A move gathers them here while it copies; the journal holds them from
// the verification on, before the original is deleted.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace keldwick {

class KeptAttributes {
public:
    // By relative path within the item ("" the item itself), then by name: the values.
    using ByEntry = std::map<std::string, std::map<std::string, std::string>>;

    // What the journal keeps for one item at most, names and values counted (1 MB): an
    // item whose attributes the drive can't store take more than that stays at home.
    static constexpr int64_t kLimit = 1'000'000;

    // `item`: the path of the item being moved, named when it is refused.
    explicit KeptAttributes(std::string item) : item_(std::move(item)) {}

    // Keeps `value` for the entry. Throws EngineError::metadataNotCopied (tooMuchText)
    // once the item's kept attributes pass kLimit. Safe from several threads at once.
    void add(const std::string& relative, const std::string& name, std::string value);
    // Everything kept so far.
    ByEntry entries() const;

    // The bytes (names and values) of the carried attributes of `path` and of everything
    // below it, no link followed; counting stops once past kLimit. Unreadable entries
    // count as none.
    static int64_t bytesOf(const std::string& path);
    // Why `item` stays: its attributes the drive can't store take more than the journal
    // keeps for one item.
    static std::string tooMuchText(const std::string& item);
    // The same as a scan's reason for leaving an item out.
    static std::string tooMuchReason();

private:
    std::string item_;
    mutable std::mutex lock_;
    ByEntry entries_;
    int64_t bytes_ = 0;
};

}  // namespace keldwick
