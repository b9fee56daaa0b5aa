#pragma once
// The folder an item sits in at home, opened once and reached through its descriptor
// from then on: every step of one move, restore or repair on the item (its working names
// beside it, the set-aside original, the link swap, the removals) acts on the entries of
// that very folder, so a folder on the way renamed or swapped for a link meanwhile sends
// nothing anywhere else. Entries are named as "/proc/self/fd/N/<name>": only the last
// component is looked up, and the steps that act on it never follow it.
//
// The move records the folder's device and inode with the item, and every later step on
// the item acts only in the folder that is the record's, since another folder put at the
// path may hold files of the same names that were never moved. Device numbers and inodes
// don't last (a btrfs subvolume's number comes from mount order, an encrypted volume's
// from activation order, a restored backup's folders are new inodes), so numbers that
// differ prove nothing alone: the folder at the path is the record's when the record's
// own proof stands in it (see HomeFolder(record, journal)), and the record then names it.

#include <cstdint>
#include <string>

#include <optional>

#include "foundation/EngineError.h"
#include "platform/FileIO.h"

namespace keldwick {

enum class TemporaryKind;  // foundation/FileOps.h
struct OffloadRecord;
struct FileStat;
class Journal;

// A refusal because nothing at home proves the record's place any more: its link is gone
// from the path and nothing else there is the record's. Said once per run (see
// PlaceNotices), never as each step's own failure.
class PlaceNotProven : public EngineError {
public:
    explicit PlaceNotProven(const std::string& text) : EngineError(EngineError::invalidState(text)) {}
};

class HomeFolder {
public:
    // Opens the folder holding `item` (an absolute path). A folder that isn't there is held
    // by its name: nothing lies beneath it to act on, and every step finds nothing. Throws
    // POSIXFailure "open" for other failures.
    explicit HomeFolder(const std::string& item);
    // The same for the record's item, judged against the folder the record names (see
    // isRecorded). When the folder at the path has other numbers than the record names,
    // it is the record's only while the record's proof stands in it: the record's own link
    // at the item's place or at a working name, or (of a move or a bring-back cut short)
    // the original or a working copy with the record's stamp and, for a folder, the tree
    // `journal` holds for it. A folder so proven is named in the record from now on
    // (through `journal`, when given), without a word to the user. Throws SQLiteError when
    // that write fails.
    explicit HomeFolder(const OffloadRecord& record, Journal* journal = nullptr);

    // The folder, wherever it is now.
    const std::string& path() const { return path_; }
    // The folder's path by name, as it was opened.
    const std::string& folderPath() const { return folder_; }
    // The entry of that name in it.
    std::string entry(const std::string& name) const;
    // The item's path by name, as it was opened.
    const std::string& itemPath() const { return itemPath_; }
    // The item itself, and one of its working names beside it.
    std::string item() const { return entry(name_); }
    std::string working(TemporaryKind kind, int64_t id) const;
    // An entry given by entry(), item() or working() as its path by name, for texts and
    // for what outlives this process; anything else as it is.
    std::string named(const std::string& entry) const;
    // Whether the folder still stands at the path it was opened by (the same folder, not
    // one renamed away or put in its place): a link made in it then stands at the item's
    // path. True when it is held by name.
    bool stillInPlace() const;

    // The folder's device and inode as the journal keeps them ("dev:ino"); nothing when
    // it is held by name.
    std::optional<std::string> identity() const;
    // Whether the folder opened may be acted on for the record it was opened for: false
    // only when the record names its folder and another one stands at the path. A folder
    // that isn't there holds nothing to act on, and passes.
    bool isRecorded() const { return recorded_; }
    // Why a folder that isn't the recorded one stops a step, for the record's item whose
    // copy is on the drive named `driveName`.
    std::string notRecordedText(const std::string& driveName) const;
    // Throws PlaceNotProven with notRecordedText when !isRecorded().
    void requireRecorded(const std::string& driveName) const;

    // The item's size and modification time as a record keeps them (OffloadRecord::itemStamp).
    static std::string stampOf(const FileStat& status);

    // Makes the entries of the folder at `folder` (a path by name) durable when it is the
    // one `identity` names (any folder when nothing is named); throws EngineError
    // invalidState when another folder stands there, POSIXFailure "open" or "fsync".
    static void flushFolder(const std::string& folder, const std::optional<std::string>& identity);

private:
    // Whether the record's proof stands in the folder held (see HomeFolder(record, journal)).
    bool holdsProof(const OffloadRecord& record, Journal* journal) const;

    platform::Fd fd_;
    bool recorded_ = true;
    std::string itemPath_;
    std::string folder_;
    std::string name_;
    std::string path_;
};

}  // namespace keldwick
