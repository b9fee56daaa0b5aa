// The small helpers of recovery's repairs: digests of drive copies, deferrals, putting an
// original back.

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include "drives/DriveLayout.h"
#include "engine/DrivePath.h"
#include "engine/RecoveryManager.h"
#include "engine/RecoveryTexts.h"
#include "foundation/Checksum.h"
#include "foundation/EngineError.h"
#include "foundation/FileOps.h"
#include "foundation/FileStat.h"
#include "foundation/ItemChecks.h"
#include "foundation/ItemName.h"
#include "foundation/PathUtil.h"
#include "platform/FileIO.h"
#include "platform/POSIXFailure.h"

namespace keldwick {

using RecoveryTexts::quoted;

namespace {

// Drive copies are hashed in reads of 4 MiB.
constexpr size_t digestChunkSize = 4'194'304;

}  // namespace

// --- Helpers of the repairs.

std::optional<LocatedDrive::Place> RecoveryManager::onDrive(const OffloadRecord& record, const std::string& root) {
    auto drive = heldDrive(record.driveID);
    // The drive must still be the one held at this very root. A path worked out for one mount is
    // never walked under another.
    if (!drive || drive->root() != root) throw EngineError::driveUnavailable();
    return reached(*drive, record.drivePath(root));
}

bool RecoveryManager::driveCopyIsThere(const OffloadRecord& record, const std::string& root) {
    const auto place = onDrive(record, root);
    // False both when a folder on the way is missing and when nothing stands at the last name.
    // Throws driveUnavailable when the drive isn't held at `root`.
    return place && FileStat::peek(place->path()).has_value();
}

std::optional<std::string> RecoveryManager::refusedVolume(const OffloadRecord& record) {
    auto drive = heldDrive(record.driveID);
    // Only a held drive that the locator refused yields a reason. A drive that isn't held gives
    // nothing, as a trusted one does.
    if (!drive || drive->trusted()) return std::nullopt;
    std::string text = "Keldwick won't use the volume at " + drive->root() + ".";
    if (drive->refusal()) text += " " + drive->refusal()->explanation();
    return text;
}

bool RecoveryManager::driveIsTrusted(const OffloadRecord& record) {
    auto drive = heldDrive(record.driveID);
    return drive && drive->trusted();
}

std::string RecoveryManager::digestOfDriveCopy(const OffloadRecord& record, const std::string& root) {
    const auto place = onDrive(record, root);
    // A missing place throws rather than giving a digest that could never match.
    if (!place) throw EngineError::driveCopyMissing(record.originalPath);
    const std::string path = place->path();
    if (!record.isDirectory) return Checksum::sha256OfFile(path, digestChunkSize);
    // For a folder, "._" companions the journal recorded with the tree stay in the digest, and any
    // others are left out. A companion that the move recorded is hashed, while one the drive's
    // file system added since is not, so the result compares with the checksum taken at the move.
    std::set<std::string> own;
    for (const auto& entry : treeOf(record)) own.insert(entry.path);
    std::set<std::string> excluded;
    auto walked = context.copier.walk(path, FileCopier::SpecialFiles::skip);
    for (const auto& sidecar : context.copier.sidecarPaths(walked, root))
        if (!own.contains(sidecar)) excluded.insert(sidecar);
    return TreeManifest{context.copier.hashedEntries(path, std::move(walked), excluded)}.digest();
}

bool RecoveryManager::isOwnDriveCopy(const OffloadRecord& record, const std::string& root) {
    // Without a recorded checksum nothing counts as the record's own copy, so removeDriveCopy
    // leaves whatever is there.
    if (!record.checksum) return false;
    const auto place = onDrive(record, root);
    if (!place) return false;
    auto status = FileStat::peek(place->path());
    // A different kind, or a link, fails before any hashing, so a link standing at the copy's
    // place is never followed and read.
    if (!status || status->isDirectory() != record.isDirectory || status->isSymlink()) return false;
    return digestOfDriveCopy(record, root) == *record.checksum;
}

bool RecoveryManager::isRecordedItem(const std::string& path, const OffloadRecord& record) {
    auto status = FileStat::peek(path);
    if (!status || status->isSymlink()) return false;
    // The recorded identity settles it without reading the item. Otherwise the whole content is
    // hashed against the checksum.
    if (record.originalIdentity && itemIdentity(*status) == *record.originalIdentity) return true;
    return matchesChecksum(path, record);
}

bool RecoveryManager::matchesRestoreChecksum(const std::string& path, const OffloadRecord& record) {
    // The checksum taken when the item was brought back comes first, then the one from the move.
    // With neither, nothing matches.
    const auto& expected = record.restoreChecksum ? record.restoreChecksum : record.checksum;
    if (!expected) return false;
    auto status = FileStat::peek(path);
    if (!status || status->isDirectory() != record.isDirectory || status->isSymlink()) return false;
    return digestOf(path, record.isDirectory) == *expected;
}

bool RecoveryManager::driveCopyStands(const OffloadRecord& record, const std::optional<std::string>& root) {
    if (!root) return false;
    // Reached from the held folder, which refuses a link, another file system or ".."
    // on the way as the path's own check would.
    try {
        // Only a refusal on the walk (POSIXFailure) means "not standing". driveUnavailable and
        // other errors go on to the caller.
        onDrive(record, *root);
    } catch (const POSIXFailure&) {
        return false;
    }
    // The whole digest, not sizes: after an unclean unplug, or behind a bridge that
    // dropped a flush, a damaged copy keeps its size.
    return isOwnDriveCopy(record, *root);
}

std::shared_ptr<const HomeFolder> RecoveryManager::homeOf(const OffloadRecord& record) {
    // The held folder is used only when it holds this record's own item path. Any other record's
    // folder is proven afresh.
    if (heldHome_ && heldHome_->itemPath() == record.originalPath) return heldHome_;
    return provenHome(record);
}

void RecoveryManager::putOriginalBack(const OffloadRecord& record, const std::string& displaced,
                                      const HomeFolder& home) {
    // An empty place takes the original back by exclusive rename. Over anything else, only the
    // record's own link is replaced, and whatever else stands there keeps its place while the
    // original goes beside it.
    if (!FileStat::peek(home.item()))
        renameExclusive(displaced, home.item());
    else if (!replaceOwnLink(record, displaced, home))
        keepBeside(record, displaced, home.path());
}

std::optional<RecoveryResult> RecoveryManager::deferUnlessDriveCopyStands(const OffloadRecord& record,
                                                                          const std::optional<std::string>& root,
                                                                          const std::string& displaced,
                                                                          const HomeFolder& home) {
    // The order matters. If the original is gone, nothing is left to protect. If no drive is
    // mounted, the repair waits. If the verified copy stands, the original may go. If a different
    // copy stands, the move is undone. If no copy is there, the repair waits with a warning.
    if (!FileStat::peek(displaced)) return std::nullopt;  // nothing left to delete
    if (!root) {
        context.journal->log(quoted(ItemName::display(record.originalPath)) +
                                 " is on your drive. Its original stays on your computer until the drive is connected "
                                 "and its copy there can be checked.",
                             EventLevel::info, record.id);
        return result(record, RecoveryAction::deferred, RecoveryTexts::driveNotConnected);
    }
    if (driveCopyStands(record, root)) return std::nullopt;
    const std::string drivePath = record.drivePath(*root);
    // A drive path that leaves the root is never walked. It counts as no copy there.
    const auto place = DrivePath::isBeneath(*root, drivePath) ? onDrive(record, *root) : std::nullopt;
    if (place && FileStat::peek(place->path())) {
        // A copy stands there but isn't the one verified: the original takes the link's
        // place again and the move is undone.
        putOriginalBack(record, displaced, home);
        return rollBackOffload(record, EngineError::checksumMismatch(record.originalPath).message());
    }
    const std::string detail = EngineError::driveCopyMissing(record.originalPath).message();
    context.journal->log(detail + " Its original stays on your computer.",
                         EventLevel::warning, record.id);
    return result(record, RecoveryAction::deferred, detail);
}

void RecoveryManager::removeDriveCopy(const OffloadRecord& record, const std::string& root) {
    auto drive = heldDrive(record.driveID);
    if (!drive || drive->root() != root) throw EngineError::driveUnavailable();
    // Every deletion beneath the Keldwick folder held, never one put in its place.
    drive->confirm();
    const auto place = reached(*drive, record.drivePath(root));
    if (!place) return;
    const std::string drivePath = place->path();
    // The record's own partial and trash working names go first, whatever stands at the copy's
    // place.
    PathUtil::removeTree(temporaryPath(drivePath, TemporaryKind::partial, record.id));
    PathUtil::removeTree(temporaryPath(drivePath, TemporaryKind::trash, record.id));
    if (FileStat::peek(drivePath)) {
        // Only a copy whose full digest matches the record is deleted.
        if (isOwnDriveCopy(record, root))
            clearAway(drivePath, record);
        else
            context.journal->log("Left what's at " + quoted(ItemName::display(record.originalPath)) +
                                     "'s place on the drive alone: it isn't the copy Keldwick made.",
                                 EventLevel::warning, record.id);
    }
    // Folders left empty on the way are removed and flushed even when the copy itself was left
    // alone.
    flushDriveDeletions(drive->appFolder(), place->removeEmptyFolders());
}

RecoveryResult RecoveryManager::finishMove(const OffloadRecord& record) {
    // The phase changes before the manifest line is written.
    context.journal->setPhase(record.id, Phase::offloaded);
    context.journal->log("Finished moving " + quoted(ItemName::display(record.originalPath)) + " after an interruption.",
                         EventLevel::info, record.id);
    // A refused volume gets no new line: the item comes back from it checked against the journal.
    if (auto root = mountPoint(record.driveID); root && driveIsTrusted(record)) {
        // The manifest line is written from a copy of the record set to offloaded, because
        // `record` is const and still holds its interrupted phase.
        OffloadRecord finished = record;
        finished.phase = Phase::offloaded;
        appendManifestEntry(finished, DriveManifest::Entry::Event::offloaded, *root);
    }
    return result(record, RecoveryAction::rolledForward);
}

}  // namespace keldwick
