#pragma once
// Every file-system kind the program knows, in one table: how the mount table and statfs
// name it, and what it can do. Every list of file systems (which are disks, which may
// hold a drive, whose fsync can be trusted, ...) is derived from it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace keldwick::platform {

// How lookups on the kind compare names.
enum class NamesMatch {
    unknown,    // not known to compare byte for byte (FAT, network and FUSE file systems, ...)
    exact,      // every folder compares byte for byte
    perFolder,  // byte for byte unless a folder is marked case-insensitive (casefold)
    byFormat,   // decided when the volume was formatted (XFS's ASCII case-insensitive option)
};

// What a drive formatted as the kind is told when it is refused.
enum class RefusalAdvice {
    format,   // the format is named, and the usable ones suggested
    fat32,    // its files can't pass 4 GB
    windows,  // Keldwick doesn't use it, though Linux can write it
    hfsPlus,  // Linux writes it only with its journal turned off
    apfs,     // this computer can't save files to it
};

struct FileSystemKind {
    // The name the drive checks use (VolumeInfo::fileSystem): "msdos", "ntfs", "hfs", "ext4", ...
    std::string_view name = {};
    // Mount types (/proc/self/mountinfo) the kernel mounts it as, space-separated.
    std::string_view kernelNames = {};
    // Names it has when a FUSE daemon serves it ("fuse.X" mount types, the daemon's own name).
    std::string_view fuseNames = {};
    // FUSE itself ("fuseblk", "fuse"): the mount type doesn't name the format its daemon serves.
    bool fuseItself = false;
    // statfs f_type (0 = none to recognise it by).
    uint32_t magic = 0;
    uint32_t otherMagic = 0;        // a second driver's magic (ntfs3 beside ntfs)
    bool disk = false;              // kept on a block device
    bool network = false;           // served by another computer
    bool hidden = false;            // the file manager doesn't list its mounts (kernel and pseudo file systems)
    bool native = false;            // keeps Linux modes, links and attributes: may hold projects and emulator devices
    bool usable = false;            // may hold a Keldwick drive
    bool fsyncTrusted = true;       // fsync makes durable all it covers (not where the driver may flush less)
    bool sharesExtents = false;     // files may share extents (reflinks)
    bool storesMetadata = true;     // each file keeps its own owner and modes (not made up by the mount)
    bool storesAttributes = true;   // a file may keep extended attributes (none on FAT or exFAT)
    // A file keeps its inode number while it exists. FAT and exFAT drivers, and FUSE daemons
    // that keep no numbers of their own (exfat-fuse), number a file anew whenever the kernel
    // forgets it and looks it up again.
    bool keepsInodeNumbers = true;
    // A folder's listing read whole ends with the largest position, which no entry has.
    bool marksListingEnd = false;
    // The coarsest step, in seconds, in which a file's modification time is kept (2 on FAT);
    // 0 where times are kept to the nanosecond.
    double timeGrain = 0;
    NamesMatch names = NamesMatch::unknown;
    RefusalAdvice advice = RefusalAdvice::format;
    // Names follow Windows's rules: no " * / : < > ? \ | or control character, capitals not
    // told apart (NTFS as Windows writes it, whatever ntfs-3g allows).
    bool windowsNames = false;
    bool dropsTrailingDotsOrSpaces = false;  // a name's trailing dots and spaces are dropped (FAT)
    std::string_view title = {};  // the format's name as a user reads it ("FAT32"); none: as it is named
    bool suggested = false;       // named when another format is refused

    bool hasMountName(std::string_view mountType) const;
    bool hasKernelName(std::string_view mountType) const;
    bool hasFuseName(std::string_view mountType) const;
    bool hasMagic(uint32_t fType) const { return fType != 0 && (fType == magic || fType == otherMagic); }
};

namespace FileSystemKinds {

std::span<const FileSystemKind> all();

// The kind by the drive checks' name, by a mount type (kernel or FUSE name), or by statfs
// f_type; null when unknown. Kinds sharing a magic (ext2/3/4, fuse and fuseblk) agree on
// everything a magic decides.
const FileSystemKind* named(std::string_view name);
const FileSystemKind* mounted(std::string_view mountType);
const FileSystemKind* withMagic(uint32_t fType);

// The kind's statfs f_type, looked up by name: the one place a magic number is written.
uint32_t magicOf(std::string_view name);

// Whether a FUSE daemon serves mounts of the type: FUSE itself, any "fuse.X" type, or a
// name the table gives a format's daemon.
bool servedByFuse(std::string_view mountType);
// The format a FUSE daemon serves, by the name its program was started as ("ntfs-3g",
// "mount.exfat-fuse", "mount.exfat": with or without "mount.", as its own name or as its
// "fuse.X" mount type); null for any other program.
const FileSystemKind* servedByDaemon(std::string_view program);

// The derived lists, in table order.
std::vector<std::string> names(bool FileSystemKind::*column);
std::vector<std::string> mountNames(bool FileSystemKind::*column);
std::vector<std::string> kernelMountNames(bool FileSystemKind::*column, bool value);
std::vector<uint32_t> magics(bool FileSystemKind::*column, bool value);

}  // namespace FileSystemKinds

}  // namespace keldwick::platform
