/*
 * Answers questions about mount-table entries, mostly by looking their type up in the
 * FileSystemKinds table. A FUSE type that doesn't name its format is resolved through a probed
 * type, or by scanning processes under roots.proc for the daemon serving the source device. The
 * other functions decide whether the file manager shows a mount, whether it is the startup volume
 * (by device number), where its owners and modes come from, and which entries later mounts at the
 * same point cover.
 */
#include "platform/MountFacts.h"

#include <charconv>
#include <string_view>

#include "platform/FileSystemKinds.h"
#include "platform/ProcFS.h"

namespace keldwick::platform::MountFacts {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Equal to the folder, or inside it.
bool isInside(std::string_view path, std::string_view folder) {
    // The check on the next character keeps "/procfs" from counting as inside "/proc", while
    // "/proc" itself and "/proc/sys" count.
    return path == folder || (startsWith(path, folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

std::string normalized(const std::string& type) {
    const FileSystemKind* kind = FileSystemKinds::mounted(type);
    // A type the table doesn't know is returned as given.
    return kind ? std::string(kind->name) : type;
}

}  // namespace

bool needsProbe(const std::string& mountType) {
    const FileSystemKind* kind = FileSystemKinds::mounted(mountType);
    // Only kinds marked fuseItself ("fuseblk", "fuse") hide their format behind the mount type.
    return kind && kind->fuseItself;
}

std::string fileSystemName(const std::string& mountType, const std::optional<std::string>& probedType) {
    // An empty probe result counts as none, so the mount type decides. A probed name is normalised
    // too, e.g. "fuseblk" with "vfat" gives "msdos".
    if (needsProbe(mountType) && probedType && !probedType->empty()) return normalized(*probedType);
    return normalized(mountType);
}

std::optional<std::string> fuseDaemonType(const MountEntry& entry, const SystemRoots& roots) {
    // Only such mounts with an absolute source, a device path, are searched for.
    if (!needsProbe(entry.fsType) || entry.source.empty() || entry.source.front() != '/') return std::nullopt;
    const ProcFS procfs(roots.proc);
    for (int32_t pid : procfs.processIDs()) {
        const std::vector<std::string> arguments = procfs.commandLine(pid);
        // A process with no argument after its program name can't name the device, so it is
        // skipped.
        if (arguments.size() < 2) continue;
        // rfind giving npos plus one is 0, so a bare program name stays whole; "/usr/bin/ntfs-3g"
        // gives "ntfs-3g".
        const std::string_view program = std::string_view(arguments[0]).substr(arguments[0].rfind('/') + 1);
        const FileSystemKind* served = FileSystemKinds::servedByDaemon(program);
        if (!served || !served->disk) continue;
        for (size_t i = 1; i < arguments.size(); ++i) {
            // The match is exact: the first disk-format daemon given the same path string decides,
            // and a different link to the same device doesn't match.
            if (arguments[i] == entry.source) return std::string(served->name);
        }
    }
    return std::nullopt;
}

bool isNetwork(const std::string& mountType) {
    const FileSystemKind* kind = FileSystemKinds::mounted(mountType);
    return kind && kind->network;
}

bool isRootFileSystem(const MountEntry& entry, const std::vector<MountEntry>& table) {
    if (entry.mountPoint == "/") return true;
    const MountEntry* root = MountTable::rootEntry(table);
    if (!root) return false;
    // Same device number = same super block: the startup volume seen through another mount.
    // (Network and FUSE file systems get a device number of their own per mount.)
    return root->major == entry.major && root->minor == entry.minor;
}

bool isHidden(const MountEntry& entry) {
    const FileSystemKind* kind = FileSystemKinds::mounted(entry.fsType);
    if (kind && kind->hidden) return true;
    // A folder of a file system mounted elsewhere (bind mounts of subfolders, btrfs subvolumes).
    if (entry.root != "/") return true;

    const std::string& point = entry.mountPoint;
    if (point == "/") return false;  // the startup volume is listed (and then refused)
    static const char* systemFolders[] = {"/proc", "/sys", "/dev", "/boot", "/efi", "/snap", "/var/snap",
                                          "/var/lib/snapd", "/var/lib/docker", "/var/lib/containers",
                                          "/var/lib/lxcfs", "/var/lib/kubelet"};
    for (const char* folder : systemFolders) {
        if (isInside(point, folder)) return true;
    }
    // /run holds the system's runtime mounts; removable drives mount under /run/media.
    if (isInside(point, "/run") && !isInside(point, "/run/media")) return true;
    return false;
}

MountModes modesOf(const MountEntry& entry) {
    MountModes modes;
    if (FileSystemKinds::servedByFuse(entry.fsType)) {
        modes.source = MountModes::Source::fuse;
        modes.allowOther = entry.hasOption("allow_other");
        modes.defaultPermissions = entry.hasOption("default_permissions");
        return modes;
    }
    // Kernel drivers of formats without owners and modes make them up from the mount's options.
    const FileSystemKind* kind = FileSystemKinds::mounted(entry.fsType);
    // Only kinds that keep no metadata, mounted under their kernel driver's name, get masks; FUSE
    // types returned above, and everything else stays Source::files.
    if (!kind || kind->storesMetadata || !kind->hasKernelName(entry.fsType)) return modes;
    modes.source = MountModes::Source::kernelMount;
    // Parses an octal mask: "umask=22" gives 022 and "fmask=0133" gives 0133. An empty value,
    // trailing characters, or a value over 0777 give nothing.
    auto mask = [&entry](std::string_view name) -> std::optional<mode_t> {
        auto text = entry.superOptionValue(name);
        if (!text || text->empty()) return std::nullopt;
        unsigned value = 0;
        auto result = std::from_chars(text->data(), text->data() + text->size(), value, 8);
        if (result.ec != std::errc() || result.ptr != text->data() + text->size() || value > 0777) return std::nullopt;
        return static_cast<mode_t>(value);
    };
    const auto both = mask("umask");
    modes.fileMask = mask("fmask");
    // fmask and dmask win over umask; where neither is given, the mask stays empty.
    if (!modes.fileMask) modes.fileMask = both;
    modes.folderMask = mask("dmask");
    if (!modes.folderMask) modes.folderMask = both;
    return modes;
}

std::vector<MountEntry> visibleEntries(const std::vector<MountEntry>& table) {
    std::vector<MountEntry> visible;
    // Entry i is kept only if no later entry has the same mount point, and order is kept: [A at
    // /mnt, B at /media, C at /mnt] gives [B, C].
    for (size_t i = 0; i < table.size(); ++i) {
        bool covered = false;
        for (size_t j = i + 1; j < table.size() && !covered; ++j) {
            covered = table[j].mountPoint == table[i].mountPoint;
        }
        if (!covered) visible.push_back(table[i]);
    }
    return visible;
}

}  // namespace keldwick::platform::MountFacts
