/*
 * A compile-time table of file-system kinds, each built from a base shape (Linux disk, foreign
 * disk, network, system, FUSE) and then passed through small builders that set one or two fields.
 * Lookups by short name, mount type, statfs number or FUSE daemon program scan the table in order
 * and return the first match, so an entry's position decides ties. Mount types are kept as
 * space-separated word lists in kernelNames and fuseNames, split by listHas and addWords. The
 * column queries take a pointer to a bool member and gather the names, mount names or numbers of
 * the kinds where it is set.
 */
#include "platform/FileSystemKinds.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

namespace keldwick::platform {

namespace {

using Kind = FileSystemKind;

// A Linux file system on a disk that keeps every file's modes, links and attributes.
constexpr Kind linuxDisk(std::string_view name, uint32_t magic, NamesMatch names, bool usable) {
    // The kind's name doubles as its one kernel mount type; disk is always set, and native and
    // usable both follow `usable`.
    Kind kind{.name = name, .kernelNames = name, .magic = magic};
    kind.disk = true;
    kind.native = usable;
    kind.usable = usable;
    kind.names = names;
    return kind;
}

// One number shared by the three kinds built by extDisk.
constexpr uint32_t kExtMagic = 0xEF53;

// ext2, ext3 and ext4 (one driver): a listing read whole ends at the largest position,
// which the driver keeps from every entry's.
constexpr Kind extDisk(std::string_view name) {
    Kind kind = linuxDisk(name, kExtMagic, NamesMatch::perFolder, true);
    // The only builder that sets marksListingEnd, so among these kinds only ext2, ext3 and ext4
    // carry it.
    kind.marksListingEnd = true;
    return kind;
}

// A disk format from elsewhere: its drivers make up owners and modes, and may flush less than fsync says.
constexpr Kind foreignDisk(std::string_view name, std::string_view kernelNames, std::string_view fuseNames,
                           uint32_t magic, uint32_t otherMagic = 0) {
    // otherMagic defaults to 0, which magics() skips, so a format with a single number adds one.
    Kind kind{.name = name, .kernelNames = kernelNames, .fuseNames = fuseNames, .magic = magic,
              .otherMagic = otherMagic};
    kind.disk = true;
    kind.fsyncTrusted = false;
    kind.storesMetadata = false;
    return kind;
}

constexpr Kind network(std::string_view mountType, bool hidden = false) {
    const bool fuse = mountType.starts_with("fuse.");
    // A type starting with "fuse." goes only into fuseNames, any other only into kernelNames:
    // network("fuse.sshfs") gets an empty kernel list, so hasKernelName never matches it.
    Kind kind{.name = mountType, .kernelNames = fuse ? "" : mountType, .fuseNames = fuse ? mountType : ""};
    kind.network = true;
    kind.hidden = hidden;
    return kind;
}

// Kernel and pseudo file systems, and the system's own FUSE mounts.
constexpr Kind system(std::string_view mountType, uint32_t magic = 0, NamesMatch names = NamesMatch::unknown) {
    const bool fuse = mountType.starts_with("fuse.");
    Kind kind{.name = mountType, .kernelNames = fuse ? "" : mountType, .fuseNames = fuse ? mountType : "",
              .magic = magic};
    // Every system kind is hidden; network kinds are hidden only when asked.
    kind.hidden = true;
    kind.names = names;
    return kind;
}

constexpr Kind titled(Kind kind, std::string_view title) {
    kind.title = title;
    return kind;
}

constexpr Kind suggested(Kind kind) {
    kind.suggested = true;
    return kind;
}

constexpr Kind windowsNames(Kind kind) {
    kind.windowsNames = true;
    return kind;
}

constexpr Kind fatNames(Kind kind) {
    // FAT kinds get both flags, so fatNames implies windowsNames.
    kind.dropsTrailingDotsOrSpaces = true;
    return windowsNames(kind);
}

constexpr Kind withExtentsShared(Kind kind) {
    kind.sharesExtents = true;
    return kind;
}

constexpr Kind advising(Kind kind, RefusalAdvice advice) {
    kind.advice = advice;
    return kind;
}

// FAT and exFAT: no owner, no extended attribute, of the mode bits only a read-only flag.
constexpr Kind withoutAttributes(Kind kind) {
    kind.storesAttributes = false;
    return kind;
}

constexpr Kind numberedAnew(Kind kind) {
    kind.keepsInodeNumbers = false;
    return kind;
}

constexpr Kind usableNotNative(Kind kind) {
    // Used for exFAT: usable even though native stays false.
    kind.usable = true;
    kind.native = false;
    return kind;
}

constexpr Kind grained(Kind kind, double seconds) {
    kind.timeGrain = seconds;
    // In seconds: 2 for FAT32 and 0.01 for exFAT below.
    return kind;
}

constexpr Kind fuse(std::string_view mountType, bool disk) {
    // Both FUSE kinds carry the same number and fuseItself, which servedByDaemon skips so a daemon
    // resolves to the format it serves rather than to FUSE in general.
    Kind kind{.name = mountType, .fuseNames = mountType, .fuseItself = true, .magic = 0x65735546};
    kind.disk = disk;  // fuseblk: mounted from a block device, by root alone
    kind.timeGrain = 1;  // the daemons that serve drives (exfat-fuse, ntfs-3g) keep whole seconds
    kind.fsyncTrusted = false;
    kind.storesMetadata = false;
    kind.keepsInodeNumbers = false;
    return kind;
}

// Builders apply inside out: the FAT32 entry starts as foreignDisk, then loses attributes, inode
// numbers and trailing dots or spaces, gets a 2-second grain, then advice and a title. Order
// matters, since every lookup returns the first match.
constexpr auto kKinds = std::to_array<Kind>({
    titled(extDisk("ext2"), "ext2"),
    titled(extDisk("ext3"), "ext3"),
    suggested(titled(extDisk("ext4"), "ext4")),
    suggested(titled(withExtentsShared(linuxDisk("btrfs", 0x9123683E, NamesMatch::exact, true)), "Btrfs")),
    suggested(titled(withExtentsShared(linuxDisk("xfs", 0x58465342, NamesMatch::byFormat, true)), "XFS")),
    titled(linuxDisk("f2fs", 0xF2F52010, NamesMatch::perFolder, true), "F2FS"),
    withExtentsShared(linuxDisk("bcachefs", 0xca451a4e, NamesMatch::perFolder, true)),
    linuxDisk("jfs", 0x3153464a, NamesMatch::unknown, false),
    linuxDisk("reiserfs", 0x52654973, NamesMatch::unknown, false),
    linuxDisk("nilfs2", 0x3434, NamesMatch::unknown, false),
    titled(linuxDisk("udf", 0x15013346, NamesMatch::unknown, false), "UDF"),
    titled(linuxDisk("iso9660", 0x9660, NamesMatch::unknown, false), "ISO 9660"),
    titled(advising(grained(fatNames(numberedAnew(withoutAttributes(
                                foreignDisk("msdos", "vfat msdos fat umsdos", "fuse.fusefat", 0x4d44)))),
                            2),
                    RefusalAdvice::fat32),
           "FAT32"),
    suggested(titled(grained(windowsNames(numberedAnew(usableNotNative(withoutAttributes(
                                 foreignDisk("exfat", "exfat", "fuse.exfat exfat-fuse", 0x2011BAB0))))),
                             0.01),
                     "exFAT")),
    titled(advising(windowsNames(foreignDisk("ntfs", "ntfs ntfs3", "fuse.ntfs-3g fuse.ntfs ntfs-3g lowntfs-3g",
                                             0x5346544e, 0x7366746e)),
                    RefusalAdvice::windows),
           "NTFS"),
    // Refused: Linux writes HFS+ only with its journal turned off, and can't write APFS.
    titled(advising(Kind{.name = "hfs", .kernelNames = "hfsplus", .magic = 0x482b, .disk = true}, RefusalAdvice::hfsPlus),
           "HFS+"),
    Kind{.name = "hfs-standard", .kernelNames = "hfs", .magic = 0x4244, .disk = true},
    advising(Kind{.name = "apfs", .kernelNames = "apfs", .fuseNames = "fuse.apfs fuse.apfs-fuse", .disk = true},
             RefusalAdvice::apfs),
    fuse("fuseblk", true),
    fuse("fuse", false),
    Kind{.name = "tmpfs", .kernelNames = "tmpfs", .magic = 0x01021994, .names = NamesMatch::perFolder},
    system("overlay", 0x794c7630, NamesMatch::perFolder),
    system("squashfs"),
    system("ramfs"),
    system("proc"),
    system("sysfs"),
    system("cgroup"),
    system("cgroup2"),
    system("devtmpfs"),
    system("devpts"),
    system("mqueue"),
    system("debugfs"),
    system("tracefs"),
    system("securityfs"),
    system("bpf"),
    system("pstore"),
    system("hugetlbfs"),
    system("binfmt_misc"),
    system("configfs"),
    system("fusectl"),
    system("autofs"),
    system("efivarfs"),
    system("rpc_pipefs"),
    system("nsfs"),
    system("selinuxfs"),
    system("nfsd"),
    system("fuse.portal"),
    system("fuse.lxcfs"),
    system("fuse.snapfuse"),
    network("nfs"),
    network("nfs4"),
    network("cifs"),
    network("smb3"),
    network("smbfs"),
    network("ncpfs"),
    network("ncp"),
    network("9p"),
    network("ceph"),
    network("glusterfs"),
    network("afs"),
    network("lustre"),
    network("davfs"),
    network("coda"),
    withExtentsShared([] {
        // A network kind given a magic number explicitly after construction, so withMagic can
        // reach it.
        Kind kind = network("ocfs2");
        kind.magic = 0x7461636f;
        return kind;
    }()),
    network("gfs2"),
    network("orangefs"),
    network("fuse.sshfs"),
    network("fuse.rclone"),
    network("fuse.s3fs"),
    network("fuse.gcsfuse"),
    network("fuse.curlftpfs"),
    network("fuse.gvfsd-fuse", true),
    network("fuse.smbnetfs"),
    network("fuse.glusterfs"),
    network("fuse.davfs2"),
    network("fuse.afpfs-ng"),
    network("fuse.goofys"),
    network("fuse.ceph-fuse"),
    network("fuse.juicefs"),
    network("fuse.s3ql"),
    network("fuse.blobfuse2"),
    network("fuse.onedriver"),
});

// A kind suggested for a drive is named as a user reads it.
constexpr bool suggestionsTitled() {
    // Checked through the static_assert below: the build fails if a suggested kind has an empty
    // title.
    for (const Kind& kind : kKinds)
        if (kind.suggested && kind.title.empty()) return false;
    return true;
}
static_assert(suggestionsTitled());

bool listHas(std::string_view list, std::string_view word) {
    // Splits on single spaces and compares whole words: in "vfat msdos fat umsdos", "fat" is found
    // as the third word, not inside "vfat". An empty list matches nothing.
    while (!list.empty()) {
        const size_t space = list.find(' ');
        if (list.substr(0, space) == word) return true;
        // No space left: the word just compared was the last.
        if (space == std::string_view::npos) break;
        list.remove_prefix(space + 1);
    }
    return false;
}

void addWords(std::vector<std::string>& out, std::string_view list) {
    while (!list.empty()) {
        const size_t space = list.find(' ');
        // Appends every word in list order; repeats across kinds are kept.
        out.emplace_back(list.substr(0, space));
        if (space == std::string_view::npos) break;
        list.remove_prefix(space + 1);
    }
}

}  // namespace

bool FileSystemKind::hasMountName(std::string_view mountType) const {
    // An empty mount type matches no kind, whatever its lists hold.
    return !mountType.empty() && (listHas(kernelNames, mountType) || listHas(fuseNames, mountType));
}

bool FileSystemKind::hasKernelName(std::string_view mountType) const {
    return !mountType.empty() && listHas(kernelNames, mountType);
}

bool FileSystemKind::hasFuseName(std::string_view mountType) const {
    return !mountType.empty() && listHas(fuseNames, mountType);
}

namespace FileSystemKinds {

std::span<const FileSystemKind> all() { return kKinds; }

const FileSystemKind* named(std::string_view name) {
    // Matches the short name, not the mount lists: "hfs" finds the HFS+ kind (mounted as
    // "hfsplus"), while mounted("hfs") finds "hfs-standard".
    auto found = std::ranges::find(kKinds, name, &Kind::name);
    return found == kKinds.end() ? nullptr : &*found;
}

const FileSystemKind* mounted(std::string_view mountType) {
    auto found = std::ranges::find_if(kKinds, [mountType](const Kind& kind) { return kind.hasMountName(mountType); });
    return found == kKinds.end() ? nullptr : &*found;
}

const FileSystemKind* withMagic(uint32_t fType) {
    // First match in table order, so where kinds share a number (the three from extDisk, or
    // fuseblk and fuse) the earliest wins.
    auto found = std::ranges::find_if(kKinds, [fType](const Kind& kind) { return kind.hasMagic(fType); });
    return found == kKinds.end() ? nullptr : &*found;
}

uint32_t magicOf(std::string_view name) {
    const Kind* kind = named(name);
    // Looked up by short name through named; an unknown name or a kind whose number is 0 is
    // treated as a programming error.
    if (!kind || kind->magic == 0) throw std::logic_error("no magic number for " + std::string(name));
    return kind->magic;
}

bool servedByFuse(std::string_view mountType) {
    // Any "fuse."-prefixed type counts without a lookup; otherwise the first kind holding the type
    // must hold it in its FUSE list, so "ntfs-3g" and "fuseblk" count while the kernel type
    // "ntfs3" does not.
    if (mountType.starts_with("fuse.")) return true;
    const Kind* kind = mounted(mountType);
    return kind && kind->hasFuseName(mountType);
}

const FileSystemKind* servedByDaemon(std::string_view program) {
    // "mount." has six characters: "mount.ntfs-3g" becomes "ntfs-3g", which is then tried as is
    // and as "fuse.ntfs-3g". "mount." alone leaves nothing and gives null.
    if (program.starts_with("mount.")) program.remove_prefix(6);
    if (program.empty()) return nullptr;
    const std::string asMountType = "fuse." + std::string(program);
    auto found = std::ranges::find_if(kKinds, [&](const Kind& kind) {
        return !kind.fuseItself && (kind.hasFuseName(program) || kind.hasFuseName(asMountType));
    });
    return found == kKinds.end() ? nullptr : &*found;
}

// The member pointer picks a bool column: names(&FileSystemKind::suggested) gives ext4, btrfs, xfs
// and exfat, in table order.
std::vector<std::string> names(bool FileSystemKind::*column) {
    std::vector<std::string> out;
    for (const Kind& kind : kKinds) {
        if (kind.*column) out.emplace_back(kind.name);
    }
    return out;
}

std::vector<std::string> mountNames(bool FileSystemKind::*column) {
    std::vector<std::string> out;
    for (const Kind& kind : kKinds) {
        if (!(kind.*column)) continue;
        // Kernel words come before FUSE words for each kind; duplicates are not removed.
        addWords(out, kind.kernelNames);
        addWords(out, kind.fuseNames);
    }
    return out;
}

std::vector<std::string> kernelMountNames(bool FileSystemKind::*column, bool value) {
    std::vector<std::string> out;
    for (const Kind& kind : kKinds) {
        // Only kernel mount names, of kinds whose column equals `value`, so false lists those
        // where it is clear.
        if (kind.*column == value) addWords(out, kind.kernelNames);
    }
    return out;
}

std::vector<uint32_t> magics(bool FileSystemKind::*column, bool value) {
    std::vector<uint32_t> out;
    for (const Kind& kind : kKinds) {
        if (kind.*column != value) continue;
        // Both numbers of a kind, skipping 0 and repeats: the ext number appears once, and NTFS
        // contributes two.
        for (uint32_t magic : {kind.magic, kind.otherMagic}) {
            if (magic != 0 && std::ranges::find(out, magic) == out.end()) out.push_back(magic);
        }
    }
    return out;
}

}  // namespace FileSystemKinds

}  // namespace keldwick::platform
