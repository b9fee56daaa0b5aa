/*
 * Builds a shared, immutable Held for a list of records, once. Along with the records it derives
 * the drive-id set, per-record ids, digests and phases, the saturating byte total and the folder
 * count. Accessors read Held or fall back to static empties when the list is empty. push_back
 * rebuilds a new Held rather than changing the shared one.
 */
#include "model/RecordList.h"

#include <functional>
#include <optional>

#include "foundation/Saturating.h"

namespace keldwick {
namespace {

// Every field, in order, mixed into one 64-bit value.
class Digest {
public:
    template <class T>
    Digest& operator<<(const T& value) {
        // Each value is mixed into the running state in turn. Fields fed in another order, or a
        // changed field, give another digest.
        value_ = (value_ ^ std::hash<T>{}(value)) * 0x100000001b3ULL + 0x9e3779b97f4a7c15ULL;
        return *this;
    }
    template <class T>
    Digest& operator<<(const std::optional<T>& value) {
        *this << value.has_value();
        return value ? *this << *value : *this;
    }
    Digest& operator<<(const Date& date) { return *this << date.secondsSince1970; }
    Digest& operator<<(Phase phase) { return *this << static_cast<int>(phase); }
    uint64_t value() const { return value_; }

private:
    uint64_t value_ = 0xcbf29ce484222325ULL;
};

uint64_t digestOf(const OffloadRecord& r) {
    Digest d;
    d << r.id << r.originalPath << r.driveID << r.driveRelativePath << r.isDirectory << r.size << r.checksum
      << r.phase << r.lastUsed << r.createdAt << r.updatedAt << r.error << r.restoreChecksum << r.originalIdentity
      << r.homeFolder << r.itemStamp;
    return d.value();
}

}  // namespace

std::shared_ptr<const RecordList::Held> RecordList::hold(Records records) {
    // An empty list holds nothing. Every accessor then returns its static empty, and two empty
    // lists count as sharing.
    if (records.empty()) return nullptr;
    auto held = std::make_shared<Held>();
    const std::string* last = nullptr;
    for (const auto& record : records) {
        // Records of one drive mostly follow each other: the set is searched only on a change.
        if (last && *last == record.driveID) continue;
        last = &*held->driveIDs.insert(record.driveID).first;
    }
    held->ids.reserve(records.size());
    held->digests.reserve(records.size());
    held->phases.reserve(records.size());
    for (const auto& record : records) {
        held->ids.push_back(record.id);
        held->digests.push_back(digestOf(record));
        held->phases.push_back(record.phase);
        // Saturating addition keeps huge sizes from overflowing; the total stops at the limit
        // instead.
        held->bytes = Saturating::add(held->bytes, record.size);
        if (record.isDirectory) ++held->folders;
    }
    held->records = std::move(records);
    return held;
}

RecordList::RecordList(Records records) : held_(hold(std::move(records))) {}

const RecordList::Records& RecordList::all() const {
    // A function-level static empty is returned, so the reference stays valid when the list holds
    // nothing.
    static const Records none;
    return held_ ? held_->records : none;
}

const std::set<std::string>& RecordList::driveIDs() const {
    static const std::set<std::string> none;
    return held_ ? held_->driveIDs : none;
}

const std::vector<int64_t>& RecordList::ids() const {
    static const std::vector<int64_t> none;
    return held_ ? held_->ids : none;
}

const std::vector<uint64_t>& RecordList::digests() const {
    static const std::vector<uint64_t> none;
    return held_ ? held_->digests : none;
}

const std::vector<Phase>& RecordList::phases() const {
    static const std::vector<Phase> none;
    return held_ ? held_->phases : none;
}

void RecordList::push_back(OffloadRecord record) {
    // Every record is copied and all derived vectors are rebuilt, so each push costs the whole
    // list. Other holders of the old Held keep it unchanged.
    Records edited = all();
    edited.push_back(std::move(record));
    held_ = hold(std::move(edited));
}

}  // namespace keldwick
