/*
 * Computes, from the host's ModelState, what the moved-files list shows: which record rows a
 * search lists and in what order, each row's status label, the problem text and buttons for one
 * selected record, the bottom bar's status and buttons, the drive banner, the empty states, the
 * row menu's entries and the confirmation texts. Rows are indices into the record list, with
 * unfinished records placed before offloaded ones. A selection arrives as a set of record ids and
 * is resolved to records by recordsWithIds. Drive state and path existence come either as
 * callbacks (DriveStatusOf, ExistsAt) or through driveStatus(state, record).
 */
#include "files/MovedRows.h"

#include <QString>
#include <algorithm>
#include <map>
#include <string_view>

#include "foundation/Formatting.h"
#include "foundation/ItemName.h"
#include "foundation/PathUtil.h"
#include "foundation/Phase.h"
#include "foundation/Saturating.h"
#include "model/DisplayTexts.h"
#include "model/OtherDrives.h"
#include "model/RestoreOutcome.h"
#include "model/StatusTexts.h"

namespace keldwick {
namespace {

// True for empty text; any byte at or above 0x80 belongs to a multi-byte UTF-8 sequence, which
// sends matching to the Qt path.
bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Maps only A-Z, so bytes of multi-byte UTF-8 sequences pass through unchanged.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A search text found in names ignoring case as Qt folds it. Where both sides are ASCII,
// where folding is only A-Z to a-z, bytes are compared in place: a search over 100,000
// paths then makes no string per path. Anything else (a Kelvin sign folds to "k") goes
// through Qt.
class CaseBlindSearch {
public:
    // Both forms are built once per search: wanted_ for the Qt path and lowered_ for the byte
    // path, for example "ReadMe" becoming "readme".
    explicit CaseBlindSearch(const std::string& text) : wanted_(QString::fromUtf8(text)), ascii_(isAscii(text)) {
        lowered_.reserve(text.size());
        for (char c : text) lowered_.push_back(asciiLower(c));
    }
    // Either side holding a non-ASCII byte sends the comparison through Qt. listedRows never calls
    // this with an empty search, where the two paths would disagree: std::search finds an empty
    // needle at the start, so on empty text it returns end.
    bool foundIn(std::string_view text) const {
        if (!ascii_ || !isAscii(text)) {
            const QString converted = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
            return converted.contains(wanted_, Qt::CaseInsensitive);
        }
        // Only the text side is lowered here, because lowered_ is already lowercase; "Photos.zip"
        // searched with "PHO" compares against "pho" and matches.
        return std::search(text.begin(), text.end(), lowered_.begin(), lowered_.end(),
                           [](char a, char b) { return asciiLower(a) == b; }) != text.end();
    }

private:
    QString wanted_;
    // Only meaningful while ascii_ is true.
    std::string lowered_;
    bool ascii_;
};

// The display name set between curly double quotes, as it appears in titles and problem texts.
std::string quotedName(const OffloadRecord& record) { return "\u201C" + ItemName::display(record.originalPath) + "\u201D"; }

bool idle(const ModelState& state) { return state.activity == Activity::idle; }

// Raises only an ASCII a-z first byte, so "restored" becomes "Restored"; empty text and a
// non-ASCII first letter stay as they are.
std::string capitalized(std::string_view text) {
    std::string out(text);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

// The first record of each drive, in the records' order: a drive's name and state are its
// id's, so these name the drives as all the records would, without asking per record.
std::vector<OffloadRecord> oneRecordPerDrive(const std::vector<OffloadRecord>& records, size_t drives) {
    std::vector<OffloadRecord> firsts;
    std::set<std::string> seen;
    for (const auto& record : records) {
        // A run of records on the same drive is skipped without a set lookup.
        if (!firsts.empty() && firsts.back().driveID == record.driveID) continue;
        if (seen.insert(record.driveID).second) firsts.push_back(record);
        // Stops once as many drives as the caller expects are found; a larger count just scans
        // every record.
        if (firsts.size() == drives) break;
    }
    return firsts;
}

// Whether Bring Everything Back has anything to bring back. Any "offloaded" record on a
// plugged-in drive settles it; only missing links need the whole reckoning.
bool bringsAnythingBack(const ModelState& state) {
    // Filled with one driveStatus call per drive instead of one per record.
    std::map<std::string, bool> plugged;
    for (const auto& record : oneRecordPerDrive(state.records, state.records.driveIDs().size()))
        plugged[record.driveID] = driveStatus(state, record).connected;
    bool missingLinks = false;
    for (const auto& record : state.records) {
        // operator[] inserts false for a drive absent from the map, so such a record counts as
        // unplugged.
        if (!plugged[record.driveID]) continue;
        // One offloaded record on a plugged-in drive is enough, so the costlier reckoning below is
        // skipped.
        if (record.phase == Phase::offloaded) return true;
        missingLinks = missingLinks || record.phase == Phase::linkMissing;
    }
    // Only missing links were found, and whether any of them come back depends on
    // recordsToBringBackAll.
    return missingLinks && !recordsToBringBackAll(state).empty();
}

}  // namespace

// Filters by search, then puts the unfinished records first and the offloaded ones after, each
// group in record order. Phases [offloaded, linkMissing, offloaded, returned] give rows [1, 3, 0,
// 2].
std::vector<size_t> listedRows(const std::vector<OffloadRecord>& records, const std::string& search) {
    const CaseBlindSearch wanted(search);
    std::vector<size_t> busy, offloaded;
    for (size_t i = 0; i < records.size(); ++i) {
        const OffloadRecord& record = records[i];
        // The display name is mostly the path's last component, which the path covers.
        const std::string& path = record.originalPath;
        // A record stays when the path matches, or when the display name is not just the last
        // component and the display name matches; the path check runs first because it usually
        // settles the match.
        if (!search.empty() && !wanted.foundIn(path) &&
            (ItemName::isLastComponent(path) || !wanted.foundIn(ItemName::display(path))))
            continue;
        (record.phase == Phase::offloaded ? offloaded : busy).push_back(i);
    }
    busy.insert(busy.end(), offloaded.begin(), offloaded.end());
    return busy;
}

// With a search, the vector overload does the filtering on records.all(); without one, each record
// is listed and only placed.
std::vector<size_t> listedRows(const RecordList& records, const std::string& search) {
    if (!search.empty()) return listedRows(records.all(), search);
    // Filled in place, the unfinished rows counted first: one list, no copies.
    const auto& phases = records.phases();
    // The busy count is where the offloaded rows start. For phases [offloaded, linkMissing,
    // offloaded, returned], busy is 2: record 0 goes to slot 2, record 1 to slot 0, record 2 to
    // slot 3 and record 3 to slot 1, giving [1, 3, 0, 2], the same as the other overload.
    const size_t busy = static_cast<size_t>(
        std::count_if(phases.begin(), phases.end(), [](Phase phase) { return phase != Phase::offloaded; }));
    std::vector<size_t> rows(phases.size());
    size_t nextBusy = 0, nextOffloaded = busy;
    for (size_t i = 0; i < phases.size(); ++i) rows[phases[i] == Phase::offloaded ? nextOffloaded++ : nextBusy++] = i;
    return rows;
}

std::vector<OffloadRecord> listedRecords(const std::vector<OffloadRecord>& records, const std::string& search) {
    std::vector<OffloadRecord> listed;
    for (size_t row : listedRows(records, search)) listed.push_back(records[row]);
    return listed;
}

// Returns an icon name, a tint, a title and a help text for the row's status column.
StatusLabel statusLabel(Phase phase, const std::string& driveName, bool driveConnected,
                        const std::optional<std::string>& refusal) {
    switch (phase) {
        case Phase::linkMissing:
            return {"warning-filled", Tint::orange, "Shortcut removed",
                    "The shortcut was deleted or moved. The file is safe on the drive."};
        case Phase::returned:
            return {"info-filled", Tint::secondary, "Extra copy on drive",
                    "Something else has this file's place on your computer. The copy Keldwick moved is still on the drive."};
        case Phase::offloaded:
            // A refusal outranks the connection state, so a refused drive never reads as "On" the
            // drive.
            if (refusal) return {"drive-warning", Tint::orange, "Drive refused", *refusal};
            if (driveConnected)
                return {"check-filled", Tint::green, "On " + driveName, "Opens from its shortcut on your computer."};
            return {"drive-missing", Tint::orange, "Drive not plugged in",
                    "Plug in " + driveName + " to open this file."};
        case Phase::restoreCopying:
        case Phase::restoreSwapping:
        case Phase::restoreCleanup:
            return {"hourglass", Tint::orange, "Finishing up\u2026",
                    "Keldwick will finish or undo bringing this back automatically."};
        case Phase::offloadCopying:
        case Phase::offloadVerified:
        case Phase::offloadSwapping:
        case Phase::offloadCleanup:
            return {"hourglass", Tint::orange, "Finishing up\u2026",
                    "Keldwick will finish or undo this move automatically."};
        case Phase::restored:
        case Phase::abandoned:
        case Phase::superseded:
            // History, which the list leaves out; never called unfinished work.
            return {"info", Tint::secondary, capitalized(factsOf(phase).text), "Keldwick has nothing left to do for it."};
    }
    // Reached only by a value outside the listed phases; it gives an empty label.
    return {};
}

// For missing links and returned records, a stored error replaces the default text. Interrupted
// moves and bring-backs ignore it and always get the fixed reassurance.
std::optional<Problem> problemOf(const OffloadRecord& record, const std::string& driveName) {
    switch (record.phase) {
        case Phase::offloaded:
            return std::nullopt;
        case Phase::linkMissing:
            return Problem{"warning-filled",
                           record.error.value_or("The shortcut to " + quotedName(record) +
                                                 " was deleted or moved, but the file is still safe on " + driveName +
                                                 ".")};
        case Phase::returned:
            return Problem{"info",
                           record.error.value_or("Something else has the place of " + quotedName(record) +
                                                 " on your computer now \u2014 maybe a newer version saved by an app, "
                                                 "maybe a different file. The copy Keldwick moved is still on " +
                                                 driveName + ".")};
        case Phase::restoreCopying:
        case Phase::restoreSwapping:
        case Phase::restoreCleanup:
            // A bring-back is never called a move.
            return Problem{"hourglass", "Bringing back " + quotedName(record) +
                                            " was interrupted. Keldwick will finish or undo it automatically. "
                                            "Nothing will be lost."};
        case Phase::offloadCopying:
        case Phase::offloadVerified:
        case Phase::offloadSwapping:
        case Phase::offloadCleanup:
            return Problem{"hourglass", "Moving " + quotedName(record) +
                                            " was interrupted. Keldwick will finish or undo it automatically. "
                                            "Nothing will be lost."};
        case Phase::restored:
        case Phase::abandoned:
        case Phase::superseded:
            return std::nullopt;  // history: nothing to fix
    }
    return std::nullopt;
}

// Counts only ids that still match a record: a selection of {5, 9} where record 9 has left
// resolves to one record, so record 5's problem can still show.
std::optional<OffloadRecord> problemRecord(const std::vector<OffloadRecord>& records,
                                           const std::set<int64_t>& selection) {
    auto selected = recordsWithIds(records, selection);
    // The phases problemOf explains: every live one but "offloaded".
    if (selected.size() != 1 || selected.front().phase == Phase::offloaded || isFinished(selected.front().phase))
        return std::nullopt;
    return selected.front();
}

// With shown present, the counts cover only the searched rows; otherwise they come from the
// RecordList's running totals.
std::string summaryText(const ModelState& state, const std::optional<std::vector<size_t>>& shown) {
    if (shown) {
        // A search: what it lists.
        if (shown->empty()) return "Nothing matches";
        int64_t folders = 0, bytes = 0;
        std::vector<OffloadRecord> drives;
        std::set<std::string> seen;
        for (const size_t row : *shown) {
            const OffloadRecord& record = state.records[row];
            // Files are the rows that are not directories: 3 shown rows with 1 directory give 2
            // files and 1 folder.
            folders += record.isDirectory ? 1 : 0;
            // Saturating, so a huge total caps instead of wrapping negative.
            bytes = Saturating::add(bytes, record.size);
            // Keeps the first record of each drive in row order, as oneRecordPerDrive does for the
            // unsearched case.
            if (seen.insert(record.driveID).second) drives.push_back(record);
        }
        return fileFolderCountText(static_cast<int64_t>(shown->size()) - folders, folders) + " \u00B7 " +
               byteCountText(bytes) + " on " + driveNamesText(state, drives);
    }
    // What the list shows: every record, whichever drive holds its copy.
    if (state.records.empty()) return "Nothing on " + driveDisplayName(state) + " right now";
    const RecordList& records = state.records;
    const int64_t folders = records.folderCount();
    return fileFolderCountText(static_cast<int64_t>(records.size()) - folders, folders) + " \u00B7 " +
           byteCountText(records.totalBytes()) + " on " +
           driveNamesText(state, oneRecordPerDrive(records, records.driveIDs().size()));
}

// Checked in priority order: restore progress, then the files problem, then an absent drive with
// offloaded files, then the summary.
BottomStatus bottomStatus(const ModelState& state, const std::optional<std::vector<size_t>>& shown) {
    if (state.activity == Activity::restoring && state.progress) {
        return {BottomStatus::Kind::progress, "Bringing back " + state.progress->itemName + "\u2026",
                state.progress->itemBytesDone, std::max<int64_t>(state.progress->itemBytesTotal, 1)};
    }
    if (state.filesProblem) return {BottomStatus::Kind::problem, *state.filesProblem};
    if (!state.driveRoot && hasOffloaded(state)) {
        // A refused drive is named as refused rather than as unplugged.
        if (auto refused = refusedDriveHeadline(state)) return {BottomStatus::Kind::text, *refused + "."};
        return {BottomStatus::Kind::text, "Plug in " + driveDisplayName(state) + " to bring files back."};
    }
    return {BottomStatus::Kind::text, summaryText(state, shown)};
}

std::optional<std::string> driveAwayBanner(const ModelState& state) {
    // Only with a drive configured, no drive root available and at least one offloaded record.
    if (!state.settings.drive || state.driveRoot || !hasOffloaded(state)) return std::nullopt;
    // Mounted but refused: saying it isn't plugged in would send the user looking for it.
    if (auto refused = refusedDriveText(state)) return refused;
    return driveDisplayName(state) +
           " isn't plugged in. These files won't open until you plug it back in, but you can still look "
           "through the list.";
}

// The first two cases tell an empty list after bringing files back apart from one that never held
// any.
std::optional<MovedEmptyState> movedEmptyState(const ModelState& state, size_t listed, const std::string& search) {
    const std::string drive = driveDisplayName(state);
    if (state.records.empty() && state.hasBroughtFilesBack)
        return MovedEmptyState{"check", "Everything is back on your computer",
                               "Files Keldwick moves to " + drive +
                                   " will show up here. To move something now, drop it here."};
    if (state.records.empty())
        return MovedEmptyState{"drive", "No files on your drive yet",
                               "When your computer gets low on space, the files Keldwick moves to " + drive +
                                   " will show up here. To move something now, drop it here.",
                               state.driveRoot.has_value() && !state.journalProblem};
    // A search that lists nothing shows the search text itself as the title.
    if (listed == 0 && !search.empty()) return MovedEmptyState{"search", search, "", false, true};
    return std::nullopt;
}

// Only offloaded records and missing links can come back, and only from a connected drive.
bool isRestorable(const OffloadRecord& record, const DriveStatusOf& driveStatus) {
    return (record.phase == Phase::offloaded || record.phase == Phase::linkMissing) && driveStatus(record).connected;
}

// A returned record always offers a copy; a missing link offers one only when something now sits
// at its original path.
bool offersCopy(const OffloadRecord& record, const ExistsAt& exists) {
    return record.phase == Phase::returned || (record.phase == Phase::linkMissing && exists(record.originalPath));
}

std::vector<OffloadRecord> recordsWithIds(const std::vector<OffloadRecord>& records, const std::set<int64_t>& ids) {
    std::vector<OffloadRecord> chosen;
    for (const auto& record : records)
        if (ids.count(record.id)) chosen.push_back(record);
    return chosen;
}

// Most ids fall outside the selection's range and are rejected by two comparisons: with ids {40,
// 42}, id 7 never reaches the set lookup.
std::vector<OffloadRecord> recordsWithIds(const RecordList& records, const std::set<int64_t>& ids) {
    std::vector<OffloadRecord> chosen;
    if (ids.empty()) return chosen;
    // Most records' ids fall outside the few chosen ones': told apart without a search.
    const int64_t least = *ids.begin(), most = *ids.rbegin();
    const auto& all = records.ids();
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i] >= least && all[i] <= most && ids.count(all[i])) chosen.push_back(records[i]);
    return chosen;
}

// Builds the entries in display order, each with an enabled flag; busy work disables the
// bring-back and delete entries without removing them.
std::vector<MenuEntry> movedRowMenu(const std::vector<OffloadRecord>& chosen, const ModelState& state,
                                    const DriveStatusOf& driveStatus, const ExistsAt& exists) {
    std::vector<MenuEntry> menu;
    const bool anyRestorable = std::any_of(chosen.begin(), chosen.end(),
                                           [&](const OffloadRecord& r) { return isRestorable(r, driveStatus); });
    // Open appears only when at least one chosen record is offloaded on a connected drive.
    if (std::any_of(chosen.begin(), chosen.end(), [&](const OffloadRecord& r) {
            return r.phase == Phase::offloaded && driveStatus(r).connected;
        }))
        menu.push_back({MovedAction::open, "Open", true});
    menu.push_back({MovedAction::restore, "Bring Back", anyRestorable && idle(state)});
    menu.push_back({MovedAction::keepOnComputer, "Bring Back and Always Keep on This Computer", anyRestorable && idle(state)});
    // Offered only for a single record, because it restores that one record's copy.
    if (chosen.size() == 1 && offersCopy(chosen.front(), exists))
        menu.push_back({MovedAction::restoreCopy, "Bring Back as a Copy",
                        driveStatus(chosen.front()).connected && idle(state)});
    menu.push_back({MovedAction::divider, "", true});
    menu.push_back({MovedAction::showInFileManager, "Show in Folder", true});
    // Present only when every chosen record is on the same mounted drive.
    if (const auto drive = mountedDriveOf(chosen, driveStatus))
        menu.push_back({MovedAction::showOnDrive, "Show on " + drive->name, true});
    // Only a single returned record or missing link can be deleted, and the title names what is
    // lost.
    if (chosen.size() == 1 &&
        (chosen.front().phase == Phase::returned || chosen.front().phase == Phase::linkMissing)) {
        const DriveStatus drive = driveStatus(chosen.front());
        menu.push_back({MovedAction::divider, "", true});
        menu.push_back({MovedAction::deleteCopy,
                        (chosen.front().phase == Phase::returned ? "Delete Copy from " : "Delete from ") + drive.name +
                            "\u2026",
                        drive.connected && idle(state)});
    }
    return menu;
}

// Opens the original path, since the link there leads to the copy; records on unplugged drives are
// dropped.
std::vector<std::string> pathsToOpen(const std::vector<OffloadRecord>& chosen, const ModelState& state) {
    std::vector<std::string> paths;
    // The link leads to the copy on the record's own drive, whichever drive is chosen.
    for (const auto& record : chosen)
        if (record.phase == Phase::offloaded && driveStatus(state, record).connected)
            paths.push_back(record.originalPath);
    return paths;
}

// Null for an empty choice, for records on mixed drives, and for a drive that is not connected or
// has no root.
std::optional<DriveStatus> mountedDriveOf(const std::vector<OffloadRecord>& chosen, const DriveStatusOf& driveStatus) {
    if (chosen.empty()) return std::nullopt;
    const std::string& id = chosen.front().driveID;
    if (!std::all_of(chosen.begin(), chosen.end(), [&](const OffloadRecord& r) { return r.driveID == id; }))
        return std::nullopt;
    DriveStatus drive = driveStatus(chosen.front());
    if (!drive.connected || !drive.root) return std::nullopt;
    return drive;
}

std::vector<std::string> pathsOnDrive(const std::vector<OffloadRecord>& chosen, const ModelState& state) {
    std::vector<std::string> paths;
    const auto drive = mountedDriveOf(chosen, [&](const OffloadRecord& r) { return driveStatus(state, r); });
    if (!drive) return paths;
    // Every record's copy path under the shared drive's root.
    for (const auto& record : chosen) paths.push_back(record.drivePath(*drive->root));
    return paths;
}

std::vector<std::string> pathsToReveal(const std::vector<OffloadRecord>& chosen, const ExistsAt& exists) {
    std::vector<std::string> paths;
    for (const auto& record : chosen)
        paths.push_back(exists(record.originalPath) ? record.originalPath : PathUtil::parent(record.originalPath));
    return paths;
}

ProblemButtons problemButtons(const OffloadRecord& record, const ModelState& state, const ExistsAt& exists) {
    ProblemButtons buttons;
    // For a missing link whose place is taken, the copy outranks a plain bring-back, which would
    // have nowhere to go.
    if (offersCopy(record, exists)) {
        buttons.first = MovedAction::restoreCopy;
        buttons.firstTitle = "Bring Back as a Copy";
    } else if (record.phase == Phase::linkMissing) {
        buttons.first = MovedAction::restore;
        buttons.firstTitle = "Bring Back";
    }
    if (record.phase == Phase::returned || record.phase == Phase::linkMissing) {
        buttons.offersDelete = true;
        buttons.deleteTitle = record.phase == Phase::returned ? "Delete Copy\u2026" : "Delete from Drive\u2026";
    }
    // The record's own drive, which need not be the chosen one.
    buttons.enabled = driveStatus(state, record).connected && idle(state);
    return buttons;
}

BottomButtons bottomButtons(const ModelState& state, const std::set<int64_t>& selection,
                            const DriveStatusOf& driveStatus) {
    BottomButtons buttons;
    buttons.moveFilesEnabled = state.driveRoot && idle(state) && !state.journalProblem;
    // Counts only records that can be brought back; other selected records leave the title alone.
    int64_t counted = 0;
    bool anyFolder = false, anyRestorable = false;
    for (const auto& record : recordsWithIds(state.records, selection)) {
        if (record.phase == Phase::offloaded || record.phase == Phase::linkMissing) {
            ++counted;
            anyFolder = anyFolder || record.isDirectory;
        }
        anyRestorable = anyRestorable || isRestorable(record, driveStatus);
    }
    // Fewer than two gives plain "Bring Back"; 3 records including a folder give "Bring Back 3
    // Items".
    buttons.selectionTitle = counted < 2 ? "Bring Back"
                                         : "Bring Back " + std::to_string(counted) + (anyFolder ? " Items" : " Files");
    buttons.selectionEnabled = anyRestorable && idle(state);
    buttons.restoreAllEnabled = idle(state) && bringsAnythingBack(state);
    return buttons;
}

Confirmation restoreAllConfirmation(const ModelState& state) {
    auto covered = recordsToBringBackAll(state);
    // When the engine's list is empty, the offloaded records stand in so the dialog still has
    // something to describe.
    if (covered.empty()) covered = offloadedRecords(state);
    Confirmation c;
    // The title counts what will come, as the run counts it: what fits, while some does.
    std::vector<OffloadRecord> coming = covered;
    // An empty fitting list leaves the title counting everything covered.
    if (auto fitting = recordsThatFit(state, covered); fitting && !fitting->empty()) coming = std::move(*fitting);
    if (coming.size() == 1)
        c.title = "Bring " + quotedName(coming.front()) + " back to your computer?";
    else if (coming.size() == covered.size())
        c.title = "Bring all " + recordCountText(coming) + " back to your computer?";
    else
        c.title = "Bring " + recordCountText(coming) + " back to your computer?";
    c.button = "Bring Everything Back";
    // Counted as the run counts: the engine's order and its room beyond the reserve it keeps.
    if (const auto fits = bytesThatFit(state, covered)) {
        const int64_t room = roomForBringingBack(state).value_or(0);
        int64_t total = 0;
        for (const auto& record : covered) total = Saturating::add(total, record.size);
        const std::string totalText = byteCountText(total), reserveText = byteCountText(computerReserveBytes(state));
        const std::string drives = driveNamesText(state, covered);
        if (*fits == total) {
            c.message = totalText + " will be copied back to this computer (it has " + byteCountText(room) +
                        " free beyond the " + reserveText + " Keldwick keeps free on it) and removed from " + drives +
                        ". Keldwick won't move them again for at least " +
                        countedText(state.settings.minimumAgeDays, "day", "days") + ".";
        } else if (*fits > 0) {
            c.message = totalText + " to bring back; " + byteCountText(*fits) + " fits now, keeping " + reserveText +
                        " free on this computer. The rest stays on " + drives + ".";
        } else {
            // Nothing would come back: no run is offered, only the reason.
            c.title = "There isn't room to bring anything back";
            c.message = totalText + " to bring back; none of it fits now, keeping " + reserveText +
                        " free on this computer. It stays on " + drives + ".";
            c.button.clear();
            // With no button and no action, the dialog only explains why nothing would come back.
            c.offersAction = false;
        }
    }
    return c;
}

Confirmation deleteConfirmation(const OffloadRecord& record, const ModelState& state) {
    const std::string drive = driveStatus(state, record).name;
    // A returned record's copy is an extra one, while a missing link's copy is the only one left,
    // so the two warnings differ.
    if (record.phase == Phase::returned)
        return {"Delete the copy of " + quotedName(record) + " from " + drive + "?",
                "The file on your computer isn't affected. Not sure which one you need? Bring it back as a copy instead. "
                "This can't be undone.",
                "Delete Copy"};
    return {"Delete " + quotedName(record) + " from " + drive + "?",
            "Its shortcut on your computer was removed, so this is the only copy left. Deleting it can't be undone.",
            "Delete from Drive"};
}

}  // namespace keldwick
