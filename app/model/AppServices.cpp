/*
 * Builds the default SystemFacts from the core's readers, each entry a lambda that forwards to its
 * reader. Also defines AppServices' defaulted constructor, so the header's member initializers
 * supply the live services.
 */
#include "model/AppServices.h"

#include "drives/DriveHardware.h"
#include "drives/DriveTrust.h"
#include "foundation/HomeAccess.h"
#include "foundation/VolumeSpace.h"
#include "model/OtherDrives.h"

namespace keldwick {

SystemFacts SystemFacts::live() {
    SystemFacts facts;
    facts.availableBytes = [](const std::string& path) { return VolumeSpace::availableBytes(path); };
    facts.totalBytes = [](const std::string& path) { return VolumeSpace::totalBytes(path); };
    facts.homeAccess = [](const std::string& home, const std::vector<std::string>& managed) {
        return HomeAccess::read(home, managed);
    };
    facts.sandbox = HomeAccess::sandbox();
    facts.volumeInfo = [](const std::string& mountPath) { return VolumeInfo::read(mountPath); };
    // Turns a refusal object into its explanation text, so callers only ever see words; no refusal
    // gives none.
    facts.moveRefusal = [](const std::string& mountPath) -> std::optional<std::string> {
        if (auto refusal = DriveTrust::moveRefusal(mountPath)) return refusal->explanation();
        return std::nullopt;
    };
    facts.driveNameAt = [](const std::string& mountPath) { return keldwick::driveNameAt(mountPath); };
    facts.powerState = [](const std::string& kernelName) { return DriveHardware::powerState(kernelName); };
    // Ignores the desktop path and gives no placer, so by default icons are not kept in place.
    facts.iconPlacing = [](const std::string&) -> std::shared_ptr<IconPlacing> { return nullptr; };
    return facts;
}

AppServices::AppServices() = default;

}  // namespace keldwick
