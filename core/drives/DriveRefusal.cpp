/*
 * Builds the panel's explanation for each way a volume carrying the drive's marker can be refused:
 * what is wrong, then a command or step that would make the volume usable. Most sentences put the
 * refusal's detail in place, such as a folder name, a mount type or a path below the Keldwick
 * folder. A duplicate also uses the mount path, and an unusable format borrows the drive chooser's
 * own sentence for that format.
 */
#include "drives/DriveRefusal.h"

#include "drives/DriveProblem.h"
#include "foundation/Formatting.h"
#include "foundation/PathUtil.h"

namespace keldwick {

std::string DriveRefusal::explanation() const {
    switch (kind) {
        case Kind::notADisk:
            return "It isn't a disk drive (" + detail + "). Keldwick uses only a drive plugged into this computer.";
        // A detail of exactly "top folder" gets a plain chown on the drive's top folder; every
        // other detail gets a recursive chown on the Keldwick folder.
        case Kind::anotherOwner:
            return "Its " + detail + " belongs to another account on this computer. If the drive is yours, make your "
                   "account its owner, for example with " +
                   (detail == "top folder" ? "\u201csudo chown $USER\u201d on the drive's top folder."
                                           : "\u201csudo chown -R $USER\u201d on its Keldwick folder.");
        case Kind::othersCanChange:
            return "Other users of this computer can change its " + detail +
                   ". Make it writable only by you, for example with \u201cchmod go-w\u201d on it.";
        case Kind::modesFromMount:
            // These two kinds ignore detail and give a fixed sentence.
            return "Every user of this computer can change it: mount it with \u201cumask=022\u201d, or format it as ext4.";
        case Kind::noPermissionChecks:
            return "Every user of this computer can change it, because it is mounted without permission checks: "
                   "mount it with \u201cdefault_permissions\u201d, or format it as ext4.";
        case Kind::othersCanReplace:
            return "Other users of this computer can rename its " + detail +
                   " and put another in its place. Make the drive's top folder writable only by you, for example "
                   "with \u201csudo chmod 755\u201d on it.";
        case Kind::innerFolderForeign:
            return "A folder inside Keldwick on this drive belongs to another account: \u201c" + detail +
                   "\u201d. If the drive is yours, make your account its owner (for example with \u201csudo chown -R "
                   "$USER\u201d on it), or move it out of the Keldwick folder.";
        case Kind::innerFolderOpen:
            return "Other users of this computer can change a folder inside Keldwick on this drive: \u201c" + detail +
                   "\u201d. Make it writable only by you, for example with \u201cchmod go-w\u201d on it.";
        case Kind::duplicate: {
            // Named as the desktop shows them, by their mount folders; by their paths where those agree.
            std::string one = PathUtil::name(mountPath), other = PathUtil::name(detail);
            if (one == other) one = mountPath, other = detail;
            return "Two drives carry the same Keldwick id: " + quoted(one) + " and " + quoted(other) +
                   ". Unplug the one that is a copy of the other: until then Keldwick uses neither, and the files on "
                   "them wait.";
        }
        case Kind::innerFolderReplaced:
            return "Something that isn't a folder stands inside Keldwick on this drive where Keldwick keeps one: \u201c" +
                   detail + "\u201d. Move it out of the Keldwick folder.";
        case Kind::unreachable:
            return "It stopped answering, as a drive does when it is unplugged. Plug it in again.";
        // Names both halves: items on the drive still come back, while new moves need a kernel
        // driver or ext4.
        case Kind::cannotReadBack:
            return "Keldwick can't read back from this drive itself, so it can't check the copies it makes there. "
                   "What it holds still comes back. To move files to it, mount it with Linux's own driver for its "
                   "format (not through FUSE), or format it as ext4.";
        // Built through DriveProblem::unsupportedFormat, so the panel and the drive chooser word
        // the same format the same way.
        case Kind::formatNotUsable:
            // The drive chooser's sentence for the format.
            return DriveProblem::unsupportedFormat(detail).explanation();
    }
    // Reached only for a value outside the listed kinds, which gives an empty text.
    return {};
}

}  // namespace keldwick
