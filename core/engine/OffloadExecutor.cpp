#include "engine/OffloadExecutor.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>

#include "drives/DriveLayout.h"
#include "drives/FileSystemFormats.h"
#include "drives/DriveTrust.h"
#include "drives/NameRules.h"
#include "drives/VolumeInfo.h"
#include "engine/DrivePath.h"
#include "engine/FaultInjecting.h"
#include "engine/OthersAccess.h"
#include "engine/RepairOnFailure.h"
#include "foundation/EngineError.h"
#include "foundation/FileStat.h"
#include "foundation/Formatting.h"
#include "foundation/ItemChecks.h"
#include "foundation/ItemName.h"
#include "foundation/KeptAttributes.h"
#include "foundation/PathUtil.h"
#include "foundation/AndroidDevices.h"
#include "foundation/Utf8.h"
#include "foundation/VolumeSpace.h"
#include "platform/FileIO.h"
#include "platform/FileStatus.h"
#include "platform/FileSystemKinds.h"
#include "platform/POSIXFailure.h"
#include "scanning/ScannerChecks.h"
#include "scanning/WholeFolderInspector.h"

namespace keldwick {

namespace {

// Whether the item lies at or inside the drive's root, or holds it, links on the way
// resolved. A path that can't be resolved counts as overlapping.
bool overlapsDrive(const std::string& path, const std::string& root) {
    auto realRoot = PathUtil::canonical(root);
    auto realFolder = PathUtil::canonical(PathUtil::parent(path));
    if (!realRoot || !realFolder) return true;
    const std::string real = PathUtil::join(*realFolder, PathUtil::name(path));
    return PathUtil::isInside(real, *realRoot) || PathUtil::isInside(*realRoot, real);
}

// Whether the drive at `root` can give one file several names.
// The largest file FAT32 holds: 4 GiB less one byte.
constexpr int64_t kFat32LargestFile = 4'294'967'295;

bool keepsHardLinks(const std::string& root) {
    platform::Fd folder = platform::openDirectory(AT_FDCWD, root);
    if (!folder) throw POSIXFailure("open", root, errno);
    return platform::keepsHardLinks(folder.get());
}

// The newest of a status's modification and creation dates.
Date newestOf(const FileStat& status) { return std::max(status.modificationDate(), status.creationDate()); }

// Why an item dated after its check can't move: a date ahead of the clock (beyond the
// second a check allows) is the clock's doing, not a use.
const char* newerThanCheckReason(Date newest, Date now) {
    return newest > now.adding(1) ? "Its date is in the future: check this computer's clock"
                                  : "Used since the last check";
}

}  // namespace

OffloadExecutor::OffloadExecutor(EngineContext context, Drive drive, std::shared_ptr<const LocatedDrive> located)
    : context(std::move(context)),
      drive(std::move(drive)),
      places(this->context.journal, this->drive.id),
      located_(std::move(located)) {}

OffloadExecutor::Outcome OffloadExecutor::offload(const Candidate& candidate, bool dryRun,
                                                  const std::shared_ptr<CancellationFlag>& cancel,
                                                  const Progress& progress) try {
    const std::string& path = candidate.path;
    // The item's folder, opened at the first look and held to its cleanup: the item is
    // judged, copied and swapped in that very folder, which the record names.
    const auto home = std::make_shared<const HomeFolder>(path);
    const FileStat status = checkItem(candidate, *home);
    // The run's drive, unless it changed since the last item; else the drive now.
    if (located_)
        located_->confirm();
    else
        located_ = std::make_shared<const LocatedDrive>(LocatedDrive::locate(context.locator.get(), drive.id, !dryRun,
                                                                                    context.configuration.machineFolder));
    const LocatedDrive& located = *located_;
    const std::string root = located.root();
    checkPlace(candidate, status, root);
    checkNames(candidate, status, root);
    checkPrivacy(candidate, status, root);
    const Destination destination = chooseDestination(path, status, root, dryRun);
    const int64_t total = checkContents(candidate, status, root);
    checkRoomAndUse(candidate, total, root);

    // A dry run ends here, with nothing written but its event.
    if (dryRun) {
        context.journal->log("Dry run: would move " + quoted(ItemName::display(path)) + " (" + byteCountText(candidate.size) +
                                 ") to " + drive.name + ".",
                             EventLevel::info);
        return Outcome::wouldMove(candidate);
    }

    // Something appeared at the destination since it was chosen.
    if (!destination.clearLeftovers && FileStat::read(destination.path))
        throw EngineError::destinationExists(destination.path);

    // The record and its event in one commit: one wait for the medium, not two.
    const OffloadRecord record = context.journal->transaction([&] {
        OffloadRecord inserted = insertRecord(candidate, status, destination.relativePath, home->identity());
        context.journal->log("Moving " + quoted(ItemName::display(path)) + " to " + drive.name + "\u2026", EventLevel::info,
                             inserted.id);
        return inserted;
    });
    recorded_ = true;
    std::optional<std::string> unfinished;
    runRepairingOnFailure(context, located, record.id, "Couldn't move " + quoted(ItemName::display(path)), [&] {
        try {
            copyAndSwap(record, located, *home, destination.clearLeftovers, cancel, progress);
        } catch (const std::exception& failure) {
            // The item is on the drive and its link in place: the move happened. Its
            // record's phase (written before each step) lets the next start's
            // recovery finish it; undoing it now would move the item back.
            if (!swapped_) throw;
            unfinished = failureText(failure);
        }
    }, home);

    if (unfinished) {
        // The journal may be what failed: what it can't record, recovery settles, at the
        // next operation already when another program held the journal.
        context.journal->noteCutShort(record.id);
        OffloadRecord known = record;
        try {
            if (auto stored = context.journal->record(record.id)) known = *stored;
            context.journal->log(quoted(ItemName::display(path)) + " is on " + drive.name +
                                     "; its last steps finish at the next start: " + *unfinished,
                                 EventLevel::warning, record.id);
        } catch (const std::exception&) {
        }
        return Outcome::finishing(known, *unfinished);
    }
    auto stored = context.journal->record(record.id);
    return Outcome::moved(stored ? *stored : record);
} catch (const std::exception& failure) {
    // The drive went away: the run tells that once, never as this item's failure.
    if (located_ && driveWentAway(failure, *located_)) throw EngineError::driveUnavailable();
    throw;
}

FileStat OffloadExecutor::checkItem(const Candidate& candidate, const HomeFolder& home) const {
    const std::string& path = candidate.path;

    // The item itself, never what a link points at, in the folder held.
    auto status = FileStat::read(home.item());
    if (!status) throw EngineError::sourceMissing(path);
    if (!status->isFile() && !status->isDirectory())
        throw EngineError::notEligible(path, "not a regular file or folder");
    // Only the item chosen moves: another put at its path since (a folder on the way
    // exchanged with a sibling holding the same names, say) stays where it is.
    if (candidate.identity && !candidate.identity->matches(*status))
        throw EngineError::notEligible(path, "changed since it was chosen");

    // Movability; and a path the journal and the manifest can't record as text.
    if (auto reason = reasonNotMovable(*status, PathUtil::name(path))) throw EngineError::notEligible(path, *reason);
    if (!Utf8::isValid(path)) throw EngineError::notEligible(path, "Name has characters that can't be recorded");

    // The rules, which may have changed since the scan (a new pin, say).
    if (auto reason = recheckItem(path, context.rules, candidate.whole)) throw EngineError::notEligible(path, *reason);
    return *status;
}

void OffloadExecutor::checkPlace(const Candidate& candidate, const FileStat& status, const std::string& root) const {
    const std::string& path = candidate.path;

    // A folder used as the drive may hold the user's files and other items' copies:
    // nothing on it, nor anything holding it, is moved onto it.
    if (overlapsDrive(path, root)) throw EngineError::notEligible(path, "On the drive Keldwick moves items to");

    // A folder that moves as one piece.
    if (candidate.whole) recheckWhole(candidate, *candidate.whole, root);

    // A database file must not leave its side files behind (or the other way round).
    if (status.isFile()) {
        if (auto companion = databaseCompanion(path))
            throw EngineError::notEligible(path, "Part of a database (with " + quoted(PathUtil::name(*companion)) + ")");
    }
}

void OffloadExecutor::checkNames(const Candidate& candidate, const FileStat& status, const std::string& root) const {
    const auto rules = located_ ? NameRules::of(located_->fileSystem()) : std::nullopt;
    if (!rules) return;
    const std::string& path = candidate.path;
    auto refuse = [&](const std::string& why) { throw EngineError::notEligible(path, why); };

    const std::string relative =
        DriveLayout::relativePath(path, context.configuration.machineFolder, DriveLayout::folderName(root));
    std::vector<std::string> parts;
    for (size_t start = 0; start <= relative.size();) {
        const size_t slash = std::min(relative.find('/', start), relative.size());
        if (slash > start) parts.push_back(relative.substr(start, slash - start));
        start = slash + 1;
    }
    for (const auto& part : parts)
        if (auto why = NameRules::problem(part, *rules)) refuse(*why);

    if (status.isDirectory()) {
        // Each folder's names by the key the drive compares them by.
        std::map<std::string, std::map<std::string, std::string>> folders;
        for (const auto& entry : context.copier.walk(path, FileCopier::SpecialFiles::skip)) {
            const size_t slash = entry.path.rfind('/');
            const std::string name = slash == std::string::npos ? entry.path : entry.path.substr(slash + 1);
            if (auto why = NameRules::problem(name, *rules)) refuse(*why);
            if (!rules->ignoresCase) continue;
            const std::string folder = slash == std::string::npos ? "" : entry.path.substr(0, slash);
            const auto [known, fresh] = folders[folder].emplace(NameRules::caseKey(name), name);
            if (!fresh) refuse(NameRules::capitalsOnly(name, known->second, "in the same folder"));
        }
    }

    // What the drive holds on the way: a name it would take for another.
    if (!rules->ignoresCase) return;
    std::string folder = root;
    for (const auto& part : parts) {
        platform::Fd listed = platform::openDirectory(AT_FDCWD, folder, O_NOFOLLOW);
        if (!listed) break;
        const auto names = platform::readNames(std::move(listed), folder);
        bool present = false;
        for (const auto& name : names) {
            if (name == part) present = true;
            else if (NameRules::caseKey(name) == NameRules::caseKey(part))
                refuse(NameRules::capitalsOnly(part, name, "already on your drive"));
        }
        if (!present) break;
        folder = PathUtil::join(folder, part);
    }
}

void OffloadExecutor::checkPrivacy(const Candidate& candidate, const FileStat& status, const std::string& root) const {
    using OthersAccess::Step;
    const auto* kind = located_ ? platform::FileSystemKinds::named(located_->fileSystem()) : nullptr;
    if (!kind || kind->storesMetadata) return;  // a copy keeps its own mode, in folders closed to others
    const auto modes = DriveTrust::modesAt(root);
    if (!modes.othersCanReach()) return;  // a FUSE mount nobody else may enter
    const auto trusted = DriveTrust::User::current();
    const OthersAccess::User user{trusted.uid, trusted.privateGroup};
    const std::string& path = candidate.path;

    // The way to a copy: the folders down to the drive's top folder, judged as they are,
    // then the folders and the file below it, which all take the modes the mount gives
    // (from the mount table for a kernel driver, else as the top folder shows them). A
    // way that can't be looked at is taken as open.
    struct stat top {};
    if (platform::statusFollowing(root, top) != 0) return;  // gone: the copy fails on its own
    std::vector<Step> drive = OthersAccess::foldersDownTo(PathUtil::parent(root)).value_or(std::vector<Step>{});
    auto given = [&](const std::optional<mode_t>& mask) {
        const mode_t mode = modes.checksNothing() ? 0777 : top.st_mode & 0777;
        return modes.source == platform::MountModes::Source::kernelMount && mask ? 0777 & ~*mask : mode;
    };
    if (auto step = OthersAccess::stepOf(root, top, OthersAccess::kSearch); step && !modes.checksNothing())
        drive.push_back(std::move(*step));
    drive.push_back(Step{root, top.st_uid, top.st_gid, platform::AccessAcl::ofMode(given(modes.folderMask)),
                         OthersAccess::kSearch});
    drive.push_back(Step{root, top.st_uid, top.st_gid, platform::AccessAcl::ofMode(given(modes.fileMask)),
                         OthersAccess::kRead});
    if (!OthersAccess::keptOutOnlyBy(drive, nullptr, user)) return;  // nobody else reaches a copy there

    // Others may read copies there: each file must be one every such account can read
    // here already. Somebody is kept from it by one item on its way, folder or file.
    struct Kept {
        Step step;
        OthersAccess::Outsider who;
    };
    auto keptBy = [&](const Step& step) -> std::optional<Kept> {
        if (auto who = OthersAccess::keptOutOnlyBy(drive, &step, user)) return Kept{step, *who};
        return std::nullopt;
    };
    auto refuse = [&](const std::string& entry, const std::string& full, const std::optional<Kept>& kept) {
        if (!kept)
            throw EngineError::notEligible(path, quoted(entry) + "'s permissions can't be read, so it isn't known "
                                                                 "who could read it on this drive");
        const auto reason = OthersAccess::whyKeptOut(kept->step, kept->who);
        const std::string where = kept->step.path == full ? "it is" : quoted(kept->step.path) + " is";
        throw EngineError::notEligible(
            path, quoted(entry) + " can't be read by " + reason.whom + " (" + where + " closed to them by " +
                      reason.what + "), but on this drive they could read it, because of how the drive is mounted "
                                    "(for example with \u201cumask=022\u201d). Mount it with \u201cumask=077\u201d, "
                                    "or format it as ext4");
    };
    const std::string itemName = PathUtil::name(path);
    const auto above = OthersAccess::foldersDownTo(PathUtil::parent(path));
    if (!above) return refuse(itemName, path, std::nullopt);
    std::optional<Kept> keptAbove;
    for (const auto& step : *above)
        if ((keptAbove = keptBy(step))) break;
    // Each item's own step; nothing when its permissions can't be read, which refuses it.
    auto own = [&](const std::string& full, int bits, const std::optional<Kept>& outer) -> std::optional<Kept> {
        if (outer) return outer;
        struct stat entry {};
        if (platform::statusNoFollow(full, entry) != 0) return std::nullopt;
        auto step = OthersAccess::stepOf(full, entry, bits);
        if (!step) refuse(full == path ? itemName : full.substr(path.size() + 1), full, std::nullopt);
        return step ? keptBy(*step) : std::nullopt;
    };
    if (status.isFile()) {
        if (auto kept = own(path, OthersAccess::kRead, keptAbove)) refuse(itemName, path, kept);
        return;
    }
    // A folder's files: those below a folder that keeps somebody out are kept from them too.
    std::map<std::string, std::optional<Kept>> folders;  // by path below the item
    folders[""] = own(path, OthersAccess::kSearch, keptAbove);
    for (const auto& entry : context.copier.walk(path, FileCopier::SpecialFiles::skip)) {
        const std::string full = PathUtil::join(path, entry.path);
        const size_t slash = entry.path.rfind('/');
        const auto& outer = folders[slash == std::string::npos ? "" : entry.path.substr(0, slash)];
        if (entry.kind == TreeEntry::Kind::directory) {
            folders[entry.path] = own(full, OthersAccess::kSearch, outer);
        } else if (entry.kind == TreeEntry::Kind::file) {
            if (auto kept = own(full, OthersAccess::kRead, outer)) refuse(entry.path, full, kept);
        }
    }
}

OffloadExecutor::Destination OffloadExecutor::chooseDestination(const std::string& path, const FileStat& status,
                                                                const std::string& root, bool dryRun) {
    // Its place on the drive, unless a record already holds it.
    Destination destination;
    destination.relativePath =
        DriveLayout::relativePath(path, context.configuration.machineFolder, DriveLayout::folderName(root));
    places.check(path, destination.relativePath);

    // Whatever lies there now: our own unfinished copy is cleared and reused; anything
    // else keeps its place and the item takes a free name beside it. A dry run compares
    // sizes only, so that it never reads whole copies on the drive.
    destination.path = PathUtil::join(root, destination.relativePath);
    DrivePath::requireBeneath(root, destination.path);
    if (FileStat::read(destination.path)) {
        const auto compare = dryRun ? FileCopier::Compare::sizes : FileCopier::Compare::contents;
        if (context.copier.holdsOnlyPartsOf(path, destination.path, root, compare)) {
            destination.clearLeftovers = true;
        } else {
            destination.relativePath = uniqueRelativePath(
                destination.relativePath, status.isDirectory(),
                [&](const std::string& lowercased) { return places.isTaken(lowercased); }, root);
            places.check(path, destination.relativePath);
            destination.path = PathUtil::join(root, destination.relativePath);
            DrivePath::requireBeneath(root, destination.path);
        }
    }
    return destination;
}

int64_t OffloadExecutor::checkContents(const Candidate& candidate, const FileStat& status,
                                       const std::string& root) const {
    const std::string& path = candidate.path;

    // The newest date of the item itself.
    Date newest = std::max(newestOf(status), ExtraStat::read(path).added.value_or(WholeFolderInspector::distantPast));

    // What it holds now: every entry of a folder must be movable and on the same disk,
    // unless the folder moves as one piece.
    int64_t total = 0;
    int64_t largestFile = 0;
    if (status.isFile()) {
        total = status.size;
        largestFile = status.size;
    } else {
        FileCopier::HardLinks links;
        const auto entries = context.copier.walk(path, FileCopier::SpecialFiles::refuse, links);
        // Names of one file are copied once.
        std::set<int64_t> counted;
        for (const auto& entry : entries) {
            auto group = links.groups.find(entry.path);
            if (group == links.groups.end() || counted.insert(group->second).second) total += entry.size;
            if (entry.kind == TreeEntry::Kind::file) largestFile = std::max(largestFile, entry.size);
        }
        if (!links.groups.empty() && !keepsHardLinks(root))
            throw EngineError::notEligible(path, "Has files that are hard links of each other, which this drive's "
                                                 "format can't keep as links");
        if (!candidate.whole) {
            for (const auto& entry : entries) {
                const std::string full = PathUtil::join(path, entry.path);
                if (entry.kind == TreeEntry::Kind::symlink) throw EngineError::unsupportedItem(full);
                auto inner = FileStat::read(full);
                if (!inner) continue;  // vanished since the walk
                // Links among the folder's own files move with it; one reaching outside keeps it here.
                if (inner->isFile() && links.groups.count(entry.path) && !links.reachingOutside.count(entry.path))
                    inner->linkCount = 1;
                auto reason = reasonNotMovable(*inner, PathUtil::name(full));
                if (!reason && inner->device != status.device) reason = "On another disk";
                if (reason)
                    throw EngineError::notEligible(path, quoted(entry.path) + ": " + *reason);
                if (inner->isFile()) newest = std::max(newest, newestOf(*inner));
            }
        }
    }
    // FAT32 takes no file of 4 GiB or more: refused before anything is copied, not after 4 GiB of it.
    if (located_ && FileSystemFormats::cantHoldBigFiles(located_->fileSystem()) && largestFile > kFat32LargestFile)
        throw EngineError::notEligible(path, "Has a file bigger than 4 GB, which a drive formatted as FAT32 can't "
                                             "hold");
    // So is an item whose attributes a drive that stores none would leave to the journal,
    // past what it keeps for one item.
    if (located_ && !FileSystemFormats::storesMetadataNatively(located_->fileSystem()) &&
        KeptAttributes::bytesOf(path) > KeptAttributes::kLimit)
        throw EngineError::metadataNotCopied(path, KeptAttributes::tooMuchText(path));

    // Used since the scan dated it, or dated ahead of this computer's clock, which no use
    // explains: the user hears which.
    if (!candidate.whole && newest > candidate.lastUsed.adding(1))
        throw EngineError::notEligible(path, newerThanCheckReason(newest, context.clock->now()));
    return total;
}

void OffloadExecutor::checkRoomAndUse(const Candidate& candidate, int64_t total, const std::string& root) const {
    // Room on the drive above its reserve.
    const int64_t available = VolumeSpace::availableBytes(root).value_or(0);
    const int64_t usable = available - context.configuration.driveReserveBytes;
    const int64_t needed = std::max(candidate.size, total);
    if (needed > usable)
        throw EngineError::notEnoughSpaceOnDrive(needed, std::max<int64_t>(usable, 0),
                                                 context.configuration.driveReserveBytes);

    // Held open by a running process (descriptors, mappings, working folders).
    if (context.openFiles) checkNotInUse(candidate.path, *context.openFiles);
}

OffloadRecord OffloadExecutor::insertRecord(const Candidate& candidate, const FileStat& status,
                                            const std::string& relativePath,
                                            const std::optional<std::string>& homeFolder) {
    // The record, from which recovery settles whatever happens next.
    NewRecord newRecord;
    newRecord.originalPath = candidate.path;
    newRecord.driveID = drive.id;
    newRecord.driveRelativePath = relativePath;
    newRecord.isDirectory = status.isDirectory();
    newRecord.size = candidate.size;
    newRecord.lastUsed = candidate.lastUsed;
    newRecord.phase = Phase::offloadCopying;
    newRecord.homeFolder = homeFolder;
    newRecord.itemStamp = HomeFolder::stampOf(status);
    std::lock_guard guard(context.journal->lock());
    return context.journal->insertUnlocked(newRecord);
}

void OffloadExecutor::recheckWhole(const Candidate& candidate, WholeKind kind, const std::string& root) const {
    const std::string& path = candidate.path;
    std::optional<Date> lastBooted;
    if (kind == WholeKind::emulator) {
        auto device = AndroidDevice::read(path);
        // A folder without its NAME.ini beside it is no device the emulator would start.
        if (!device) throw EngineError::notEligible(path, "Not an Android emulator device");
        if (!device->isIdle) throw EngineError::notEligible(path, "Running");
        lastBooted = device->lastBooted;
    }

    const bool native = VolumeInfo::storesMetadataNatively(root);
    if (!native && (kind == WholeKind::project || kind == WholeKind::emulator))
        throw EngineError::notEligible(path, "Only moves to a drive formatted for Linux");

    WholeFolderInspector inspector;
    inspector.alsoUsed = lastBooted;
    inspector.keepsSymlinks = native;
    const auto result = inspector.inspect(path);
    switch (result.kind) {
        case WholeFolderInspector::Result::Kind::blocked:
            throw EngineError::notEligible(path, result.reason);
        case WholeFolderInspector::Result::Kind::movable:
            if (result.summary.lastUsed > candidate.lastUsed.adding(1))
                throw EngineError::notEligible(path, newerThanCheckReason(result.summary.lastUsed, context.clock->now()));
            break;
        case WholeFolderInspector::Result::Kind::usedRecently:
            break;
    }
}

bool sameSnapshot(const FingerprintSnapshot& before, const FingerprintSnapshot& after,
                  Fingerprint::Comparison comparison) {
    if (before.fingerprints.size() != after.fingerprints.size() || before.folders != after.folders) return false;
    for (const auto& [path, fingerprint] : after.fingerprints)
        if (!fingerprintUnchanged(path, fingerprint, before, comparison)) return false;
    return true;
}

}  // namespace keldwick
