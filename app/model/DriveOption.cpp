/*
 * Lists mounted volumes as drive options and runs the speed test and marking through a System of
 * functions. The live System connects those functions to the drive modules, while tests can supply
 * their own. all() fills each option from the System, then sorts the options. testSpeed, mark and
 * measure call the benchmark and adopt functions on the option's mount path.
 * driveChoiceFailureText turns a failure from these calls into a sentence for the user.
 */
#include "model/DriveOption.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <typeinfo>

#include "drives/DriveBenchmark.h"
#include "drives/DriveEligibility.h"
#include "drives/DriveLayout.h"
#include "drives/DriveMarker.h"
#include "drives/DriveTrust.h"
#include "foundation/MachineIdentity.h"
#include "foundation/UserFolders.h"

namespace keldwick {

DriveOption::System DriveOption::System::live(std::shared_ptr<const Clock> clock) {
    // adopt and benchmark capture the clock and dereference it on every call, so a null clock is
    // refused here.
    if (!clock) throw std::invalid_argument("the drive system needs a clock");
    System system;
    system.volumes = [] { return VolumeInfo::externalCandidates(VolumeInfo::Offeree::current(UserFolders::home())); };
    system.hardware = [](const std::string& kernelName) { return DriveHardware::inspect(kernelName); };
    system.marker = [](const std::string& root) { return DriveMarker::read(root); };
    system.adopt = [clock](const std::string& root, const std::string& name) {
        return DriveMarker::adopt(root, name, *clock);
    };
    system.benchmark = [clock](const std::string& root) {
        DriveBenchmark benchmark;
        benchmark.clock = clock;
        return benchmark.run(root, nullptr);
    };
    // The current user is read once, when live() runs, and captured for every later judgment.
    system.trust = [user = DriveTrust::User::current()](const VolumeInfo& volume) -> std::optional<DriveRefusal> {
        // A refusal from the mount judgment wins, and the medium is examined only when there is
        // none.
        if (auto refusal = DriveTrust::judgeMountedAt(volume.mountPath, user, std::nullopt).refusal) return refusal;
        // What the engine refuses before a move, beyond the format the eligibility judges by
        // the same table: a volume whose copies couldn't be read back from the medium.
        return DriveTrust::mediumRefusal(volume.mountPath);
    };
    system.records = [](const std::string& root) {
        return DriveLayout::holdsRecords(root, MachineIdentity::current(), MachineIdentity::folderName());
    };
    return system;
}

std::vector<DriveOption> DriveOption::all(const System& system) {
    std::vector<DriveOption> options;
    for (auto& volume : system.volumes()) {
        DriveOption option;
        // Without a kernel name, hardware stays none, and eligibility judges the volume without
        // it.
        if (volume.kernelName) option.hardware = system.hardware(*volume.kernelName);
        option.problems = DriveEligibility::problems(volume, option.hardware);
        // For a non-local volume, trust, the marker and the records are never asked, so existing
        // stays none and usedBefore stays false.
        if (volume.isLocal) {
            if (system.trust) {
                if (auto refusal = system.trust(volume)) {
                    // The refusal goes in front so that it is the first problem shown.
                    option.problems.insert(option.problems.begin(), DriveProblem::untrusted(refusal->explanation()));
                }
            }
            option.existing = system.marker(volume.mountPath);
            // Records are looked up only on a volume that already carries a marker.
            if (option.existing && system.records) option.usedBefore = system.records(volume.mountPath);
        }
        // The volume is moved out of the listed element only after every read above has used it.
        option.volume = std::move(volume);
        options.push_back(std::move(option));
    }
    // Usable options sort before ones with problems, and names are compared by std::string's byte
    // order. Usable "b", usable "a" and "A" with a problem sort as "a", "b", "A".
    std::stable_sort(options.begin(), options.end(), [](const DriveOption& a, const DriveOption& b) {
        if (a.problems.empty() != b.problems.empty()) return a.problems.empty();
        return a.volume.name < b.volume.name;
    });
    return options;
}

DriveProfile DriveOption::testSpeed(const System& system) const {
    // This reuses the hardware found when the list was made instead of reading it again.
    return DriveProfile{hardware, system.benchmark(volume.mountPath)};
}

Drive DriveOption::mark(const System& system) const { return system.adopt(volume.mountPath, volume.name); }

namespace {

// The reason completes the sentence "couldn't use <name>: …", so each phrase starts in lower case.
std::string reasonOf(const POSIXFailure& failure) {
    switch (failure.code()) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTDIR:
        case ESTALE:
            return "it isn't plugged in anymore.";
        case EACCES:
        case EPERM:
            return "you aren't allowed to write on it. Its owner or the way it's mounted keeps you out.";
        case EROFS:
            return "it can only be read, not written to.";
        case ENOSPC:
        case EDQUOT:
            return "there's no room left on it.";
        case EIO:
            return "it had a problem reading or writing. Check it in the Disks utility.";
        default:
            return "it couldn't be written to.";
    }
}

}  // namespace

std::string driveChoiceFailureText(const std::string& volumeName, const std::exception_ptr& error) {
    std::string reason = "Unknown error";
    try {
        // A null pointer throws nothing, and an exception of an unknown type is swallowed, so both
        // leave "Unknown error".
        if (error) std::rethrow_exception(error);
    } catch (const POSIXFailure& failure) {
        // A failure of its own kind already says what it means (no room for the folder).
        reason = typeid(failure) == typeid(POSIXFailure) ? reasonOf(failure) : std::string(failure.what());
    } catch (const std::exception& other) {
        reason = other.what();
    } catch (...) {
    }
    // Error EROFS on a volume named Backup gives "Keldwick couldn't use Backup: it can only be
    // read, not written to."
    return "Keldwick couldn't use " + volumeName + ": " + reason;
}

std::pair<Drive, DriveProfile> DriveOption::measure(const System& system) const {
    // If marking throws, the speed test never runs.
    Drive drive = mark(system);
    return {std::move(drive), testSpeed(system)};
}

}  // namespace keldwick
