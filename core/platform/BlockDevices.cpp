/*
 * Maps mounts and device numbers to kernel block-device names by reading sysfs and /dev under
 * SystemRoots, and identifies a device's file system from udev's database or a libblkid probe.
 * Every name is checked with isValidName before it is joined into a path, so it stays one
 * component under class/block or the dev root. identify orders the sources: a size of "0" ends at
 * once, udev data comes next, and the device is opened only when udev knows no type and the caller
 * allows it.
 */
#include "platform/BlockDevices.h"

#include <blkid/blkid.h>

#include <fstream>

#include "platform/Sysfs.h"

namespace keldwick::platform::BlockDevices {

bool isValidName(std::string_view name) {
    // The NUL test matters because names are later passed on through c_str(), where an embedded
    // NUL would cut the path short.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::optional<std::string> deviceFolder(const std::string& name, const SystemRoots& roots) {
    if (!isValidName(name)) return std::nullopt;
    return Sysfs::resolved(roots.sys + "/class/block/" + name);
}

std::optional<std::string> nameForNumber(uint32_t major, uint32_t minor, const SystemRoots& roots) {
    // The kernel makes each entry of dev/block a link to the device's folder, named as the
    // device: one readlink tells, where resolving the whole path reads every link above it.
    auto name = Sysfs::linkName(roots.sys + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor));
    if (!name || !isValidName(*name)) return std::nullopt;
    return name;
}

std::optional<std::string> nameForSource(const std::string& source, const SystemRoots& roots) {
    static const std::string prefix = "/dev/";
    // Only sources under "/dev/" with something after it qualify, and the rest is resolved under
    // roots.dev. For example, "/dev/mapper/vault" may resolve to a node ending in "dm-0", and that
    // last component must also exist in class/block.
    if (source.compare(0, prefix.size(), prefix) != 0 || source.size() == prefix.size()) return std::nullopt;
    auto node = Sysfs::resolved(roots.dev + "/" + source.substr(prefix.size()));
    if (!node) return std::nullopt;
    std::string name = Sysfs::lastComponent(*node);
    if (!isValidName(name) || !Sysfs::exists(roots.sys + "/class/block/" + name)) return std::nullopt;
    return name;
}

std::optional<std::string> nameForMount(const MountEntry& entry, const SystemRoots& roots) {
    // Major 0 marks an anonymous device number, and a real number that maps to no name also falls
    // through to the source.
    if (entry.major != 0) {
        if (auto name = nameForNumber(entry.major, entry.minor, roots)) return name;
    }
    return nameForSource(entry.source, roots);
}

std::string decodeUdevEscapes(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only the full form with two hex digits is decoded: "\x20" becomes a space, while "\x2"
        // at the end or "\xzz" is copied as written.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && hex(text[i + 2]) >= 0 &&
            hex(text[i + 3]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 2]) * 16 + hex(text[i + 3])));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

namespace {

std::optional<Identity> fromUdev(const std::string& name, const SystemRoots& roots) {
    auto number = Sysfs::attribute(roots.sys + "/class/block/" + name + "/dev");
    if (!number) return std::nullopt;
    // The dev attribute holds the number as "major:minor", and the record read is the udev data
    // file named "b" followed by it.
    std::ifstream in(roots.udevData + "/b" + *number);
    if (!in) return std::nullopt;
    Identity identity;
    std::optional<std::string> plainLabel, encodedLabel, plainUUID, encodedUUID;
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 2, "E:") != 0) continue;
        auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        // Only "E:KEY=value" property lines count, empty values are dropped, and a key seen twice
        // keeps its last value.
        std::string key = line.substr(2, equals - 2);
        std::string value = line.substr(equals + 1);
        if (value.empty()) continue;
        if (key == "ID_FS_TYPE") identity.type = value;
        else if (key == "ID_FS_UUID") plainUUID = value;
        else if (key == "ID_FS_UUID_ENC") encodedUUID = decodeUdevEscapes(value);
        else if (key == "ID_FS_LABEL") plainLabel = value;
        else if (key == "ID_FS_LABEL_ENC") encodedLabel = decodeUdevEscapes(value);
    }
    // Without a type udev has not probed this device (or found nothing): let libblkid look.
    if (!identity.type) return std::nullopt;
    // The plain label has spaces and unsafe bytes replaced; the encoded one is the real name.
    identity.label = encodedLabel ? encodedLabel : plainLabel;
    identity.uuid = encodedUUID ? encodedUUID : plainUUID;
    return identity;
}

Identity fromBlkid(const std::string& name, const SystemRoots& roots) {
    Identity identity;
    blkid_probe probe = blkid_new_probe_from_filename((roots.dev + "/" + name).c_str());
    if (!probe) return identity;
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE);
    // Zero means a superblock was found; any other result leaves the identity empty. The probe is
    // freed on every path once it exists.
    if (blkid_do_safeprobe(probe) == 0) {
        auto value = [&](const char* key) -> std::optional<std::string> {
            const char* data = nullptr;
            size_t length = 0;
            if (blkid_probe_lookup_value(probe, key, &data, &length) != 0 || !data) return std::nullopt;
            std::string text(data, length);
            while (!text.empty() && text.back() == '\0') text.pop_back();  // length counts the terminator
            if (text.empty()) return std::nullopt;
            return text;
        };
        identity.type = value("TYPE");
        identity.uuid = value("UUID");
        identity.label = value("LABEL");
    }
    blkid_free_probe(probe);
    return identity;
}

}  // namespace

Identity identify(const std::string& name, const SystemRoots& roots, bool mayOpen) {
    if (!isValidName(name)) return {};
    // No medium (a detached loop device, a card reader without a card): nothing to probe,
    // and opening the device would only wait for it.
    if (Sysfs::attribute(roots.sys + "/class/block/" + name + "/size") == "0") return {};
    if (auto udev = fromUdev(name, roots)) return *udev;
    if (!mayOpen) return {};
    return fromBlkid(name, roots);
}

}  // namespace keldwick::platform::BlockDevices
