#pragma once
// The name under which messages, records and windows show an item.

#include <string>

namespace keldwick::ItemName {

// For an Android virtual device folder: the device's name + " emulator", the name being
// the one remembered for it when its device was last listed, else the folder's name
// with "_" as spaces. For any other path: its last component. Reads no file, so a
// window may call it; safe from any thread.
std::string display(const std::string& path);
// Whether display(path) is the path's last component: true but for device folders.
// Allocates nothing on most paths, for searches over many of them.
bool isLastComponent(const std::string& path);

// Remembers a device's name for display(), for the life of the process; called by the
// worker that read it.
void remember(const std::string& deviceFolder, const std::string& deviceName);
// Remembers the name of a device folder no listing has remembered yet, from its config.ini
// (AndroidDevices::configName, through a link to its copy on a drive too), so that a list
// shown after a restart names it as the listing and the messages did. Reads the disk: a
// worker calls it. Nothing for other paths, names known, or a config that can't be read.
void learn(const std::string& path);

}  // namespace keldwick::ItemName
