#pragma once
// What the program's model is built from: the home folder, the support folder, how the
// drive is found, where the file manager's entry is, and this computer's identity.

#include <memory>
#include <optional>
#include <string>

#include "drives/DriveLocating.h"

namespace keldwick {

struct AppEnvironment {
    std::string home;
    std::string support;
    std::shared_ptr<DriveLocating> locator;
    // Where the file manager shows "Move to Keldwick Drive", when it is installed for
    // this program.
    std::optional<std::string> moveEntry;
    // This computer's id and its folder's name on drives (MachineIdentity): every engine
    // the model builds writes and reads the drive under them.
    std::string machineID;
    std::string machineFolder;

    // The running user's: the home folder made canonical (as given when that fails), the
    // support folder under the XDG data folder, the volume-searching drive locator and
    // this computer's identity, read once for the process (the locator judges drives by it
    // too).
    static AppEnvironment live();
};

}  // namespace keldwick
