// Every list of file systems comes from the one table: each is derived here and pinned, so
// a row changed by mistake shows as the lists it changes.
#include "platform/FileSystemKinds.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "drives/DriveEligibility.h"
#include "drives/DriveProblem.h"
#include "drives/FileSystemFormats.h"
#include "drives/NameRules.h"
#include "platform/MountFacts.h"

namespace keldwick {
namespace {

using platform::FileSystemKind;
namespace Kinds = platform::FileSystemKinds;
using Names = std::vector<std::string>;

// Kinds::names takes a pointer to a boolean member and returns, in table order, the name of each
// row where it is true. Usable is the native list plus exfat. The disk list adds formats that are
// recognised but refused, such as jfs, ntfs, apfs and fuseblk.
TEST(FileSystemKindsTest, TheDriveListsComeFromTheTable) {
    EXPECT_EQ(Kinds::names(&FileSystemKind::usable),
              (Names{"ext2", "ext3", "ext4", "btrfs", "xfs", "f2fs", "bcachefs", "exfat"}));
    EXPECT_EQ(Kinds::names(&FileSystemKind::native),
              (Names{"ext2", "ext3", "ext4", "btrfs", "xfs", "f2fs", "bcachefs"}));
    EXPECT_EQ(Kinds::names(&FileSystemKind::disk),
              (Names{"ext2", "ext3", "ext4", "btrfs", "xfs", "f2fs", "bcachefs", "jfs", "reiserfs", "nilfs2", "udf", "iso9660",
                     "msdos", "exfat", "ntfs", "hfs", "hfs-standard", "apfs", "fuseblk"}));
    // FileSystemFormats must answer from the same row flags, so no list can drift from the table.
    for (const auto& kind : Kinds::all()) {
        const std::string name(kind.name);
        EXPECT_EQ(FileSystemFormats::isUsable(name), kind.usable) << name;
        EXPECT_EQ(FileSystemFormats::storesMetadataNatively(name), kind.native) << name;
        // A native kind is usable, and keeps what a native drive is trusted to keep.
        EXPECT_TRUE(!kind.native || (kind.usable && kind.disk && kind.storesMetadata && kind.fsyncTrusted)) << name;
        // A usable kind must be a disk that is neither network nor hidden, so nothing offered can
        // also be filtered out as a share or a pseudo file system.
        EXPECT_TRUE(!kind.usable || (kind.disk && !kind.network && !kind.hidden)) << name;
    }
    // A format with no row, and the empty name, get false rather than a default.
    EXPECT_FALSE(FileSystemFormats::isUsable("zfs"));
    EXPECT_FALSE(FileSystemFormats::storesMetadataNatively(""));
}

TEST(FileSystemKindsTest, BcachefsIsAUsableNativeDriveThatSharesExtents) {
    const FileSystemKind* bcachefs = Kinds::named("bcachefs");
    ASSERT_NE(bcachefs, nullptr);
    // The same row pointer must come back by name, by magic and by mount type, so all three
    // lookups see one set of flags.
    EXPECT_EQ(Kinds::withMagic(0xca451a4e), bcachefs);
    EXPECT_EQ(Kinds::mounted("bcachefs"), bcachefs);
    EXPECT_TRUE(bcachefs->usable && bcachefs->native && bcachefs->disk && bcachefs->sharesExtents);
    EXPECT_EQ(bcachefs->names, platform::NamesMatch::perFolder);

    // Only the file system, path, locality and size are set. An empty problem list shows the
    // bcachefs row alone is enough to make the drive eligible.
    VolumeInfo volume;
    volume.fileSystem = "bcachefs";
    volume.mountPath = "/media/ann/BIG";
    volume.isLocal = true;
    volume.totalBytes = 4'000'000'000'000;
    EXPECT_TRUE(DriveEligibility::problems(volume, std::nullopt).empty());
}

// Collects every disk mount type that differs from its kind's name and maps it to that name. Note
// that "hfs" is both the name of one kind and a mount type of hfs-standard, so the mount type
// "hfs" maps to "hfs-standard", while "hfsplus" maps to "hfs".
TEST(FileSystemKindsTest, MountTypesNameTheDriveChecksVocabulary) {
    std::map<std::string, std::string> renamed;
    for (const auto& kind : Kinds::all()) {
        for (const auto& mountType : Kinds::mountNames(&FileSystemKind::disk)) {
            // hasMountName covers both the kernel and the FUSE names of a row. Types equal to the
            // kind's own name are skipped, since they need no renaming.
            if (kind.hasMountName(mountType) && mountType != kind.name) renamed[mountType] = std::string(kind.name);
        }
    }
    EXPECT_EQ(renamed, (std::map<std::string, std::string>{{"vfat", "msdos"},
                                                           {"fat", "msdos"},
                                                           {"umsdos", "msdos"},
                                                           {"fuse.fusefat", "msdos"},
                                                           {"fuse.exfat", "exfat"},
                                                           {"exfat-fuse", "exfat"},
                                                           {"ntfs3", "ntfs"},
                                                           {"fuse.ntfs-3g", "ntfs"},
                                                           {"fuse.ntfs", "ntfs"},
                                                           {"ntfs-3g", "ntfs"},
                                                           {"lowntfs-3g", "ntfs"},
                                                           {"hfsplus", "hfs"},
                                                           {"hfs", "hfs-standard"},
                                                           {"fuse.apfs", "apfs"},
                                                           {"fuse.apfs-fuse", "apfs"}}));
    for (const auto& [mountType, name] : renamed) {
        // MountFacts must apply exactly this renaming with no device probe; a type with no row,
        // such as "zfs", comes back unchanged.
        EXPECT_EQ(platform::MountFacts::fileSystemName(mountType, std::nullopt), name) << mountType;
    }
    EXPECT_EQ(platform::MountFacts::fileSystemName("zfs", std::nullopt), "zfs");

    // Each mount type belongs to one kind, and each kind has one name.
    std::set<std::string> names;
    for (const auto& kind : Kinds::all()) {
        // insert returns false for a repeated name, which fails the check.
        EXPECT_TRUE(names.insert(std::string(kind.name)).second) << kind.name;
        // Kernel and FUSE names are space-separated lists joined by one space. Each word must map
        // back through mounted() to this very row, so no mount type is claimed by two rows.
        std::string words = std::string(kind.kernelNames) + " " + std::string(kind.fuseNames);
        for (size_t start = 0; start < words.size();) {
            size_t end = words.find(' ', start);
            if (end == std::string::npos) end = words.size();
            // Empty words are skipped. With no kernel names and fuseNames "fuse.x", the words are
            // " fuse.x": the first word, from 0 to 0, is skipped, and the next is "fuse.x".
            if (end > start) {
                EXPECT_EQ(Kinds::mounted(words.substr(start, end - start)), &kind) << words;
            }
            // After the last word, end equals the size, so start passes it and the loop stops.
            start = end + 1;
        }
    }
}

TEST(FileSystemKindsTest, TheMountListsComeFromTheTable) {
    const Names network = Kinds::mountNames(&FileSystemKind::network);
    // Compared as sets, because only membership of this list is pinned, not its order.
    // "fuse.gvfsd-fuse" is also in the hidden list below.
    EXPECT_EQ(std::set<std::string>(network.begin(), network.end()),
              (std::set<std::string>{"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "ncp", "9p", "ceph", "glusterfs",
                                     "afs", "lustre", "davfs", "coda", "ocfs2", "gfs2", "orangefs", "fuse.sshfs",
                                     "fuse.rclone", "fuse.s3fs", "fuse.gcsfuse", "fuse.curlftpfs", "fuse.gvfsd-fuse",
                                     "fuse.smbnetfs", "fuse.glusterfs", "fuse.davfs2", "fuse.afpfs-ng", "fuse.goofys",
                                     "fuse.ceph-fuse", "fuse.juicefs", "fuse.s3ql", "fuse.blobfuse2",
                                     "fuse.onedriver"}));
    for (const auto& type : network) EXPECT_TRUE(platform::MountFacts::isNetwork(type)) << type;
    // Block-backed FUSE, local kernel formats, tmpfs and the bare "fuse" type must not count as
    // network.
    for (const char* type : {"ext4", "fuseblk", "fuse.exfat", "tmpfs", "fuse"}) {
        EXPECT_FALSE(platform::MountFacts::isNetwork(type)) << type;
    }
    const Names hidden = Kinds::mountNames(&FileSystemKind::hidden);
    EXPECT_EQ(std::set<std::string>(hidden.begin(), hidden.end()),
              (std::set<std::string>{"proc", "sysfs", "cgroup", "cgroup2", "devtmpfs", "devpts", "mqueue", "debugfs",
                                     "tracefs", "securityfs", "bpf", "pstore", "hugetlbfs", "binfmt_misc", "configfs",
                                     "fusectl", "autofs", "efivarfs", "rpc_pipefs", "nsfs", "overlay", "squashfs",
                                     "ramfs", "selinuxfs", "nfsd", "fuse.portal", "fuse.gvfsd-fuse", "fuse.lxcfs",
                                     "fuse.snapfuse"}));
    platform::MountEntry entry;
    // The mount point is under /media and the root is "/", so hiding can come only from the type,
    // not from where or what is mounted.
    entry.mountPoint = "/media/ann/x";
    entry.root = "/";
    for (const auto& type : Kinds::mountNames(&FileSystemKind::hidden)) {
        entry.fsType = type;
        EXPECT_TRUE(platform::MountFacts::isHidden(entry)) << type;
    }
    // The kernel drivers that make owners and modes up from the mount's options.
    EXPECT_EQ(Kinds::kernelMountNames(&FileSystemKind::storesMetadata, false),
              (Names{"vfat", "msdos", "fat", "umsdos", "exfat", "ntfs", "ntfs3"}));
    for (const auto& type : Kinds::mountNames(&FileSystemKind::disk)) {
        entry.fsType = type;
        const auto source = platform::MountFacts::modesOf(entry).source;
        // The kernelMount source applies only to a row's kernel names, and only when that row
        // stores no metadata. The FUSE names of the same rows, such as fuse.exfat, must get
        // another source.
        const bool kernel = Kinds::mounted(type)->hasKernelName(type) && !Kinds::mounted(type)->storesMetadata;
        EXPECT_EQ(source == platform::MountModes::Source::kernelMount, kernel) << type;
    }
}

TEST(FileSystemKindsTest, WhatFuseServesComesFromTheTable) {
    const std::vector<std::pair<std::string, bool>> served = {
        {"fuseblk", true}, {"fuse", true},     {"fuse.sshfs", true}, {"fuse.exfat", true}, {"ntfs-3g", true},
        {"fusectl", false}, {"ext4", false},   {"exfat", false},     {"ntfs3", false},     {"", false},
    };
    // fusectl is excluded despite its prefix, as are kernel drivers and the empty type.
    for (const auto& [mountType, fuse] : served) EXPECT_EQ(Kinds::servedByFuse(mountType), fuse) << mountType;
    // Only the generic fuseblk and fuse types need a probe; fuse.exfat already names its format.
    for (const auto& [mountType, probed] :
         std::vector<std::pair<std::string, bool>>{{"fuseblk", true}, {"fuse", true}, {"fuse.exfat", false}, {"exfat", false}})
        EXPECT_EQ(platform::MountFacts::needsProbe(mountType), probed) << mountType;

    // Daemons by the names they are started as (sshfs serves a network file system, which
    // no drive is); the FUSE transport itself serves no format.
    const std::vector<std::pair<std::string, std::string>> daemons = {
        {"ntfs-3g", "ntfs"},       {"mount.ntfs-3g", "ntfs"},      {"lowntfs-3g", "ntfs"},   {"mount.lowntfs-3g", "ntfs"},
        {"mount.ntfs", "ntfs"},    {"exfat-fuse", "exfat"},        {"mount.exfat-fuse", "exfat"},
        {"mount.exfat", "exfat"},  {"fusefat", "msdos"},           {"sshfs", "fuse.sshfs"},  {"fuse", ""},
        {"mount.fuseblk", ""},     {"mount.", ""},                 {"mount.ext4", ""},       {"", ""},
    };
    for (const auto& [program, name] : daemons) {
        const FileSystemKind* kind = Kinds::servedByDaemon(program);
        // A null kind is shown as "". "mount." alone, mount.ext4 (a kernel format) and
        // mount.fuseblk (the transport) each resolve to no kind.
        EXPECT_EQ(kind ? std::string(kind->name) : "", name) << program;
    }

    const std::vector<std::pair<std::string, double>> grains = {
        {"msdos", 2}, {"exfat", 0.01}, {"fuseblk", 1}, {"fuse", 1}, {"ntfs", 0}, {"ext4", 0}};
    // The grains pinned per row: msdos 2, exfat 0.01, both FUSE types 1, and ntfs and ext4 0.
    for (const auto& [name, grain] : grains) EXPECT_EQ(Kinds::named(name)->timeGrain, grain) << name;
}

TEST(FileSystemKindsTest, TheMagicListsComeFromTheTable) {
    using Magics = std::vector<uint32_t>;
    // magics lists, in table order, the magic of each row whose member equals the given value.
    EXPECT_EQ(Kinds::magics(&FileSystemKind::fsyncTrusted, false),
              (Magics{0x4d44, 0x2011BAB0, 0x5346544e, 0x7366746e, 0x65735546}));
    // No row distrusts fsync without also lacking stored metadata, and the reverse holds too.
    EXPECT_EQ(Kinds::magics(&FileSystemKind::storesMetadata, false), Kinds::magics(&FileSystemKind::fsyncTrusted, false));
    EXPECT_EQ(Kinds::magics(&FileSystemKind::sharesExtents, true),
              (Magics{0x9123683E, 0x58465342, 0xca451a4e, 0x7461636f}));
    EXPECT_EQ(Kinds::magics(&FileSystemKind::marksListingEnd, true), (Magics{0xEF53}));
    // Rows with magic 0 are skipped. The remaining magics, grouped by name matching, give one
    // exact, one byFormat and five perFolder.
    std::map<platform::NamesMatch, std::set<uint32_t>> byMatch;
    for (const auto& kind : Kinds::all()) {
        if (kind.magic) byMatch[kind.names].insert(kind.magic);
    }
    EXPECT_EQ(byMatch[platform::NamesMatch::exact], (std::set<uint32_t>{0x9123683E}));
    EXPECT_EQ(byMatch[platform::NamesMatch::byFormat], (std::set<uint32_t>{0x58465342}));
    EXPECT_EQ(byMatch[platform::NamesMatch::perFolder],
              (std::set<uint32_t>{0xEF53, 0xF2F52010, 0xca451a4e, 0x01021994, 0x794c7630}));

    // Kinds sharing a magic (ext2/3/4; fuse and fuseblk) agree on all a magic decides.
    for (const auto& kind : Kinds::all()) {
        // withMagic returns a single row, so every row sharing its magic must agree on the five
        // fields a magic decides.
        const FileSystemKind* first = Kinds::withMagic(kind.magic);
        // This skip must come before first is dereferenced, because withMagic(0) is null.
        if (!kind.magic) continue;
        EXPECT_EQ(kind.fsyncTrusted, first->fsyncTrusted) << kind.name;
        EXPECT_EQ(kind.storesMetadata, first->storesMetadata) << kind.name;
        EXPECT_EQ(kind.sharesExtents, first->sharesExtents) << kind.name;
        EXPECT_EQ(kind.names, first->names) << kind.name;
        EXPECT_EQ(kind.marksListingEnd, first->marksListingEnd) << kind.name;
    }
    EXPECT_EQ(Kinds::withMagic(0), nullptr);
    EXPECT_EQ(Kinds::withMagic(0x6969), nullptr);  // NFS: unknown, so fsync stays trusted
}

TEST(FileSystemKindsTest, FormatsAreNamedAndRuledFromTheTable) {
    // By the drive checks' name or any mount type of the kind; unnamed kinds as they are.
    for (const auto& [given, shown] : std::vector<std::pair<std::string, std::string>>{
             {"vfat", "FAT32"}, {"ntfs3", "NTFS"}, {"hfsplus", "HFS+"}, {"iso9660", "ISO 9660"}, {"zfs", "zfs"}})
        EXPECT_EQ(FileSystemFormats::displayName(given), shown) << given;
    // NameRules exist exactly for rows with windowsNames, and their trailing dots-or-spaces rule
    // mirrors dropsTrailingDotsOrSpaces.
    for (const auto& kind : Kinds::all()) {
        const auto rules = NameRules::of(std::string(kind.name));
        EXPECT_EQ(rules.has_value(), kind.windowsNames) << kind.name;
        if (rules) {
            EXPECT_EQ(rules->trailingDotsOrSpaces, kind.dropsTrailingDotsOrSpaces) << kind.name;
        }
    }
    EXPECT_TRUE(NameRules::of("msdos")->trailingDotsOrSpaces);
    EXPECT_TRUE(NameRules::ignoresCase("ntfs"));
    EXPECT_FALSE(NameRules::ignoresCase("ext4"));
}

TEST(FileSystemKindsTest, RefusedFormatsAdviseFromTheTable) {
    // The advice names only the usable formats, spelled as display names.
    EXPECT_EQ(FileSystemFormats::suggestedFormats(), "ext4, Btrfs, XFS or exFAT");
    EXPECT_EQ(DriveProblem::unsupportedFormat("zfs").explanation(),
              "Keldwick can't use this drive's format (zfs). Use a drive formatted as ext4, Btrfs, XFS or exFAT.");
    // NTFS gets its own explanation instead of the generic refusal.
    EXPECT_NE(DriveProblem::unsupportedFormat("ntfs").explanation().find("doesn't use NTFS drives"), std::string::npos);
    VolumeInfo stick;
    stick.fileSystem = "msdos";
    stick.mountPath = "/media/ann/STICK";
    stick.isLocal = true;
    stick.totalBytes = 32'000'000'000;
    // msdos is not usable, yet the stick gets exactly one problem: the FAT32-specific kind rather
    // than an unsupported-format one.
    ASSERT_EQ(DriveEligibility::problems(stick, std::nullopt).size(), 1u);
    EXPECT_EQ(DriveEligibility::problems(stick, std::nullopt)[0].kind, DriveProblem::Kind::fat32);
}

}  // namespace
}  // namespace keldwick
