/*
 * Words each reason a drive can't be chosen and picks the one reason worth showing first. For an
 * unsupported format, the advice FileSystemFormats gives for that format selects a sentence aimed
 * at Windows, HFS+ or APFS drives, or else a general sentence listing the suggested formats.
 * mostHelpful ranks a list of problems by whether erasing the drive could cure them, weighed
 * against whether the drive is too small anyway.
 */
#include "drives/DriveProblem.h"

#include <algorithm>

#include "drives/DriveEligibility.h"
#include "drives/FileSystemFormats.h"
#include "foundation/Formatting.h"

namespace keldwick {

std::string DriveProblem::explanation() const {
    switch (kind) {
        case Kind::unsupportedFormat:
            // Format and fat32 advice fall through to the general sentence below, which names the
            // format as it was given.
            switch (FileSystemFormats::refusalAdvice(format)) {
                case platform::RefusalAdvice::windows:
                    return "This drive is formatted for Windows (NTFS). Linux can save files to it, but only through "
                           "drivers Keldwick can't rely on to keep your files safe, so Keldwick doesn't use NTFS "
                           "drives. Use a different drive, or erase it as ext4 or exFAT in the Disks utility \u2014 "
                           "erasing deletes everything on it.";
                case platform::RefusalAdvice::hfsPlus:
                    return "This drive is formatted as Mac OS Extended (HFS+), which Linux writes only with its "
                           "journal turned off. Use a different drive, or erase it as ext4 or exFAT in the Disks "
                           "utility \u2014 erasing deletes everything on it.";
                case platform::RefusalAdvice::apfs:
                    return "This drive is formatted as APFS, so your computer can't save files to it. Use a different "
                           "drive, or erase it as ext4 or exFAT in the Disks utility \u2014 erasing deletes everything "
                           "on it.";
                case platform::RefusalAdvice::format:
                case platform::RefusalAdvice::fat32:
                    break;
            }
            return "Keldwick can't use this drive's format (" + format + "). Use a drive formatted as " +
                   FileSystemFormats::suggestedFormats() + ".";
        case Kind::startupDisk: return "This is your computer's own disk.";
        case Kind::internalDisk: return "This disk is inside your computer. Keldwick needs an external drive.";
        case Kind::networkVolume: return "Network drives can disappear without warning, so Keldwick doesn't use them.";
        case Kind::readOnly: return "Your computer can't save files to this drive (it's read-only).";
        case Kind::diskImage: return "This is a disk image, not a drive.";
        case Kind::backups:
            return "This drive holds your Timeshift backups. Use a different drive for Keldwick.";
        case Kind::fat32:
            return "This drive can't hold files bigger than 4 GB (it's formatted as FAT32). Use a different drive, "
                   "or erase it as ext4 or exFAT in the Disks utility \u2014 erasing deletes everything on it.";
        // For untrusted, the caller's own reason is shown as it stands.
        case Kind::untrusted: return reason;
        case Kind::tooSmall:
            // Both amounts come from DriveEligibility, so this text follows any change to its
            // limits.
            return "This drive is too small: Keldwick keeps " + byteCountText(DriveEligibility::kReserveBytes) +
                   " free on it, so nothing would fit. Use a drive of at least " +
                   byteCountText(DriveEligibility::kSmallestUsableBytes) + ".";
    }
    // Reached only for a value outside the listed kinds, which gives an empty text.
    return {};
}

// When some problem is tooSmall, erasing can't help, so the first problem erasing wouldn't fix is
// chosen; otherwise the first one erasing would fix. For example, [fat32, tooSmall] gives
// tooSmall, and [readOnly, fat32] gives fat32. With no such match the first problem is shown, and
// an empty list gives nothing.
std::optional<DriveProblem> DriveProblem::mostHelpful(const std::vector<DriveProblem>& problems) {
    auto erasingHelps = [](const DriveProblem& problem) {
        return problem.kind == Kind::fat32 || problem.kind == Kind::unsupportedFormat;
    };
    const bool small = std::any_of(problems.begin(), problems.end(),
                                   [](const DriveProblem& problem) { return problem.kind == Kind::tooSmall; });
    for (const auto& problem : problems) {
        if (erasingHelps(problem) != small) return problem;
    }
    if (problems.empty()) return std::nullopt;
    return problems.front();
}

}  // namespace keldwick
