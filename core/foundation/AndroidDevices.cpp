/*
 * Finds the Android emulator's virtual devices and reads each one's shown name, whether it is idle
 * and when it last booted. AndroidDevice::read checks a "NAME.avd" folder in order: its name first
 * with no file-system access, then that it is a directory, then that the NAME.ini beside it is a
 * regular file. The name starts from the folder name and is replaced by config.ini's display name
 * when that reads. deviceFolders lists the candidate folders that read is then given.
 */
#include "foundation/AndroidDevices.h"

#include <algorithm>

#include "foundation/AtomicFile.h"
#include "foundation/FileOps.h"
#include "foundation/FileStat.h"
#include "foundation/PathUtil.h"

namespace keldwick {

namespace {

// Serves both sides: devicesFolder appends it to a home folder, and isDeviceFolder tests that a
// parent path ends with it.
constexpr std::string_view kDevicesSuffix = "/.android/avd";
constexpr std::string_view kFolderExtension = ".avd";
// A real config.ini is a few kilobytes; anything far larger was not written by the emulator.
constexpr size_t kMaxConfigBytes = size_t(1) << 20;

// The size test comes first so the substr offset can't wrap; an empty suffix always matches.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Trims only spaces, tabs and carriage returns, since callers have already split on line feeds; "
// a b\r" gives "a b", and an all-blank line gives an empty view.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The strict size test keeps NAME non-empty: ".avd" alone is refused and "x.avd" accepted.
bool isDeviceFolderName(std::string_view name) {
    return name.size() > kFolderExtension.size() && endsWith(name, kFolderExtension);
}

// "…/NAME.avd" -> "…/NAME.ini".
std::string iniBeside(const std::string& folder) {
    // Assumes `folder` ends with ".avd" and cuts those four characters: "/h/.android/avd/P.avd"
    // becomes "/h/.android/avd/P.ini".
    return folder.substr(0, folder.size() - kFolderExtension.size()) + ".ini";
}

// False both when peek gives nothing and when the entry is anything but a file, a directory
// included.
bool isRegularFile(const std::string& path) {
    const auto status = FileStat::peek(path);
    return status && status->kind == FileStat::Kind::file;
}

}  // namespace

std::optional<AndroidDevice> AndroidDevice::read(const std::string& folder) {
    const std::string folderName = PathUtil::name(folder);
    if (!isDeviceFolderName(folderName)) return std::nullopt;
    const auto status = FileStat::peek(folder);
    if (!status || !status->isDirectory() || !isRegularFile(iniBeside(folder))) return std::nullopt;

    AndroidDevice device;
    device.name = AndroidDevices::nameFromFolder(folderName);
    // The folder-derived name stays unless config.ini gives a non-empty display name.
    if (auto shown = AndroidDevices::configName(folder)) device.name = std::move(*shown);

    try {
        const auto names = listDirectory(folder);
        device.isIdle = std::none_of(names.begin(), names.end(),
                                     [](const std::string& name) { return endsWith(name, ".lock"); });
    } catch (const std::exception&) {
        device.isIdle = false;
    }
    // Keeps the later of the two modification dates; a part that is missing is skipped, and with
    // neither part lastBooted stays empty.
    for (const char* part : {"snapshots", "userdata-qemu.img"}) {
        if (auto partStatus = FileStat::peek(PathUtil::join(folder, part))) {
            const Date modified = partStatus->modificationDate();
            if (!device.lastBooted || modified > *device.lastBooted) device.lastBooted = modified;
        }
    }
    return device;
}

namespace AndroidDevices {

std::string devicesFolder(const std::string& home) { return home + std::string(kDevicesSuffix); }

bool isDeviceFolder(const std::string& path) {
    // "/home/u/.android/avd/P.avd" passes: its name is "P.avd" and its parent
    // "/home/u/.android/avd" ends with the suffix.
    return isDeviceFolderName(PathUtil::name(path)) && endsWith(PathUtil::parent(path), kDevicesSuffix);
}

std::string nameFromFolder(std::string_view folderName) {
    std::string name(folderName);
    // Only a real "NAME.avd" loses its extension; any other name is kept whole, though its
    // underscores are still replaced.
    if (isDeviceFolderName(name)) name.resize(name.size() - kFolderExtension.size());
    std::replace(name.begin(), name.end(), '_', ' ');
    return name;
}

std::optional<std::string> configName(const std::string& folder) {
    try {
        // The read is capped at kMaxConfigBytes, and any exception from it ends in nothing rather
        // than escaping.
        return displayName(AtomicFile::read(PathUtil::join(folder, "config.ini"), kMaxConfigBytes));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> displayName(std::string_view configText) {
    std::optional<std::string> result;
    // A final line without a line feed is still read. A later valid match overwrites an earlier
    // one, but an empty or NUL-holding value is skipped without clearing it: "avd.ini.displayname
    // = Pixel\navd.ini.displayname=\n" gives "Pixel".
    while (!configText.empty()) {
        const auto end = configText.find('\n');
        const std::string_view line = configText.substr(0, end);
        configText = end == std::string_view::npos ? std::string_view() : configText.substr(end + 1);
        const auto equals = line.find('=');
        if (equals == std::string_view::npos || trimmed(line.substr(0, equals)) != "avd.ini.displayname") continue;
        const std::string_view value = trimmed(line.substr(equals + 1));
        if (value.empty() || value.find('\0') != std::string_view::npos) continue;
        result = std::string(value);
    }
    return result;
}

// Entries are judged by name and by the regular NAME.ini beside them only; whether the .avd entry
// is itself a directory is left to read.
std::vector<std::string> deviceFolders(const std::string& folder) {
    std::vector<std::string> names;
    try {
        names = listDirectory(folder);
    } catch (const std::exception&) {
        return {};
    }
    std::vector<std::string> result;
    for (const auto& name : names) {
        if (!isDeviceFolderName(name)) continue;
        const std::string path = PathUtil::join(folder, name);
        if (isRegularFile(iniBeside(path))) result.push_back(path);
    }
    return result;
}

}  // namespace AndroidDevices
}  // namespace keldwick
