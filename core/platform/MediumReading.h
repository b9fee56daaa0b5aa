#pragma once
// Reading a copy back as the medium holds it, on volumes a FUSE daemon serves.
//
// Dropping a file's cached pages (posix_fadvise) sends the next read past the kernel's
// cache of that file. On a kernel file system that read reaches the medium. Under FUSE it
// reaches the daemon (exfat-fuse, ntfs-3g), which reads the block device through the
// device's own page cache, filled by the very writes being checked: a stick that lost or
// changed the bytes would pass. So on such a volume the device's cached pages go too,
// through a descriptor of the device this process may hold: the device opened for
// reading (root, or a user in the disk group), else one udisks2 hands out (OpenDevice,
// never prompting). Where neither works, nothing written there can be checked.

#include <optional>
#include <string>

#include "platform/FileIO.h"
#include "platform/MountTable.h"

namespace keldwick::platform {

// The block device behind a FUSE mount of a device ("/dev/sdb1"), or nothing: a kernel
// file system (whose own reads reach the medium), or a FUSE mount of no device.
std::optional<std::string> fuseBackingDevice(const MountEntry& entry);

// Why copies on the FUSE volume mounted as `entry` can't be read back from the medium by
// this process (its device can be opened neither directly nor through udisks2), or
// nothing when they can or the volume needs no such help.
std::optional<std::string> mediumUnreachable(const MountEntry& entry);
// The same for the volume holding the open file or folder `fd`.
std::optional<std::string> mediumUnreachable(int fd);

// Makes the next reads of files on the volume holding `fd` come from the medium where a
// FUSE daemon serves it from a block device: writes back the device's dirty pages, then
// drops its cached ones. Does nothing on other volumes. Throws POSIXFailure "read back"
// (naming `pathForErrors`) where the device can't be reached or the drop fails: what would
// be read then could be the cache's.
void dropDeviceCache(int fd, const std::string& pathForErrors);

// The block device a FUSE daemon serves the volume holding `fd` from, opened for reading
// (directly or through udisks2), so that what the daemon wrote there can be sent to the
// medium while a copy goes on (startDeviceWriteBack); an invalid descriptor on other
// volumes or where the device can't be opened.
Fd backingDevice(int fd);

// Whether a FUSE daemon serves the volume holding `fd` (as the layer's fstatfs reports it).
// Each call there is a round trip to that one process, which sleeps between requests, so
// a few calls in flight at once keep it busy where one after another leaves it waiting.
bool servedByDaemon(int fd);

// Starts writing the device's dirty pages to the medium without waiting for them. A
// hint: nothing is made durable, and a failure shows at the flush that follows.
void startDeviceWriteBack(int deviceFd);

// Whether the volume holding `fd` is of a format that keeps no owner, no extended
// attribute and, of a file's mode, only whether it may be written (FAT, exFAT), through the
// kernel or a FUSE daemon (told by probing its device, else by its daemon). Calls that would
// set the rest there change nothing, and each is a round trip to a FUSE daemon. False
// where it can't be told.
bool keepsNoFileMetadata(int fd);

// The coarsest step in which the volume holding `fd` keeps a file's modification time, in
// seconds: 2 for FAT, 0.01 for exFAT, 1 under a FUSE daemon (exfat-fuse, ntfs-3g report
// whole seconds), 0 where times are kept to the nanosecond or the volume can't be read.
double modificationTimeGrain(int fd);

}  // namespace keldwick::platform
