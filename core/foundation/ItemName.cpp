/*
 * Chooses the name shown for a path. An Android virtual device folder shows a device name followed
 * by " emulator"; any other path shows its last component. Device names sit in one process-wide
 * map keyed by folder path and guarded by one mutex. Workers fill the map through remember() and
 * learn(), and display() only reads it, so display never reads the disk.
 */
#include "foundation/ItemName.h"

#include <mutex>
#include <unordered_map>

#include "foundation/AndroidDevices.h"
#include "foundation/PathUtil.h"

namespace keldwick::ItemName {

namespace {

// A function-local static is built on its first call, so the lock exists before any use, whichever
// file calls first.
std::mutex& cacheLock() {
    static std::mutex lock;
    return lock;
}

std::unordered_map<std::string, std::string>& cache() {
    static std::unordered_map<std::string, std::string> names;
    return names;
}

}  // namespace

std::string display(const std::string& path) {
    if (!AndroidDevices::isDeviceFolder(path)) return PathUtil::name(path);
    {
        std::lock_guard<std::mutex> guard(cacheLock());
        auto hit = cache().find(path);
        // Example: a remembered name "My Phone" shows as "My Phone emulator".
        if (hit != cache().end()) return hit->second + " emulator";
    }
    // The lock is already released here; the name is derived from the folder name alone.
    return AndroidDevices::nameFromFolder(PathUtil::name(path)) + " emulator";
}

bool isLastComponent(const std::string& path) {
    // Only a folder whose name ends in ".avd" can be a device's, whatever slashes end it.
    std::string_view name = path;
    while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
    // Trailing slashes are dropped before the suffix test; "/" itself is kept. Example:
    // "/x/Test.avd//" is tested as "/x/Test.avd". Most paths fail this cheap test and never reach
    // the device check.
    if (name.size() < 4 || name.substr(name.size() - 4) != ".avd") return true;
    return !AndroidDevices::isDeviceFolder(path);
}

void remember(const std::string& deviceFolder, const std::string& deviceName) {
    std::lock_guard<std::mutex> guard(cacheLock());
    cache()[deviceFolder] = deviceName;
}

void learn(const std::string& path) {
    if (!AndroidDevices::isDeviceFolder(path)) return;
    {
        std::lock_guard<std::mutex> guard(cacheLock());
        // The lock is not held while the config is read below; remember() takes it again to store
        // the name.
        if (cache().count(path)) return;
    }
    if (auto name = AndroidDevices::configName(path)) remember(path, *name);
}

}  // namespace keldwick::ItemName
