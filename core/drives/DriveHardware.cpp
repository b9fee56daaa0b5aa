/*
 * Turns the device registry's facts about a disk, named by its kernel name, into a DriveHardware
 * record, and derives from that record the texts and checks shown about the drive: its connection,
 * its display name and whether it is a disk image. Vendor and product come through trimmed, so
 * blank names count as absent. A power state is taken either from the system power reader or,
 * given a registry, from the first usable power entry. One name table serves both toString and
 * parseMedium, and to_json and from_json write and read the record with absent fields left out.
 */
#include "drives/DriveHardware.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "drives/DrivePowerReader.h"
#include "foundation/EnumNames.h"
#include "platform/SysfsDeviceRegistry.h"

namespace keldwick {

namespace {

// Strips whitespace from both ends, so "  Acme \n" gives "Acme"; absent or all-whitespace text
// gives nothing, which lets displayName skip a blank vendor or product.
std::optional<std::string> trimmed(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    static const char* whitespace = " \t\n\r\v\f";
    auto first = text->find_first_not_of(whitespace);
    if (first == std::string::npos) return std::nullopt;
    auto last = text->find_last_not_of(whitespace);
    return text->substr(first, last - first + 1);
}

// Nothing when absent or outside int range (3'000'000'000 gives nothing), so powerState skips such
// an entry instead of truncating it.
std::optional<int> asInt(const std::optional<int64_t>& value) {
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(*value);
}

}  // namespace

bool DriveHardware::isDiskImage() const { return interconnect == "Virtual Interface" || location == "File"; }

// The link speed is in bits per second; with no USB speed known, the drive is not taken for USB 2.
bool DriveHardware::isUSB2() const { return usbLinkSpeed && *usbLinkSpeed < 1'000'000'000; }

// Without a USB speed this falls back to the interconnect text, which may itself be absent. Speeds
// map by band: 480'000'000 gives "USB 2", 5'000'000'000 gives "USB 3 (5 Gb/s)", 10'000'000'000
// gives "USB 3 (10 Gb/s)", and 20'000'000'000 gives "USB (20 Gb/s)", the whole gigabits rounded
// down.
std::optional<std::string> DriveHardware::connection() const {
    if (!usbLinkSpeed) return interconnect;
    int64_t speed = *usbLinkSpeed;
    if (isUSB2()) return "USB 2";
    if (speed < 6'000'000'000) return "USB 3 (5 Gb/s)";
    if (speed < 12'000'000'000) return "USB 3 (10 Gb/s)";
    return "USB (" + std::to_string(speed / 1'000'000'000) + " Gb/s)";
}

// Vendor and product "Acme" and "X1" give "Acme X1"; either alone is used by itself; with neither,
// nothing.
std::optional<std::string> DriveHardware::displayName() const {
    if (vendor && product) return *vendor + " " + *product;
    if (vendor) return vendor;
    return product;
}

std::optional<DriveHardware> DriveHardware::inspect(const std::string& kernelName) {
    return inspect(kernelName, platform::SysfsDeviceRegistry::system());
}

std::optional<DriveHardware> DriveHardware::inspect(const std::string& kernelName, const platform::DeviceRegistry& registry) {
    auto facts = registry.characteristics(kernelName);
    // A kernel name the registry has no characteristics for yields no record at all.
    if (!facts) return std::nullopt;
    DriveHardware hardware;
    // Any other medium text, including an absent one, maps to unknown.
    if (facts->mediumType == "Solid State") hardware.medium = Medium::solidState;
    else if (facts->mediumType == "Rotational") hardware.medium = Medium::rotational;
    else hardware.medium = Medium::unknown;
    hardware.interconnect = facts->physicalInterconnect;
    hardware.location = facts->physicalInterconnectLocation;
    hardware.vendor = trimmed(facts->vendorName);
    hardware.product = trimmed(facts->productName);
    hardware.usbLinkSpeed = facts->usbLinkSpeed;
    return hardware;
}

// Unlike the overload below, this reads through DrivePowerReader rather than a device registry.
std::optional<DrivePowerState> DriveHardware::powerState(const std::string& kernelName) {
    return DrivePowerReader::system().read(kernelName);
}

std::optional<DrivePowerState> DriveHardware::powerState(const std::string& kernelName,
                                                         const platform::DeviceRegistry& registry) {
    auto entries = registry.powerEntries(kernelName);
    if (!entries) return std::nullopt;
    for (const auto& entry : *entries) {
        // Entries that are null or lack an idle timer period are skipped; the first entry with
        // both power levels in int range wins, while an absent or out-of-range time since the last
        // tickle is passed on as nothing.
        if (!entry || !entry->idleTimerPeriod) continue;
        auto device = asInt(entry->devicePowerState);
        auto highest = asInt(entry->maxPowerState);
        if (!device || !highest) continue;
        return DrivePowerState{*device, *highest, asInt(entry->timeSinceLastTickle)};
    }
    return std::nullopt;
}

namespace {

constexpr EnumNames::Name<DriveHardware::Medium> kMediumNames[] = {
    {DriveHardware::Medium::solidState, "solidState"},
    {DriveHardware::Medium::rotational, "rotational"},
    {DriveHardware::Medium::unknown, "unknown"},
};
// The build fails unless EnumNames::listsEvery accepts the table.
static_assert(EnumNames::listsEvery(kMediumNames));

}  // namespace

std::string toString(DriveHardware::Medium medium) {
    return std::string(EnumNames::spellingOf(kMediumNames, medium, "unknown"));
}

std::optional<DriveHardware::Medium> parseMedium(std::string_view text) {
    return EnumNames::valueOf(kMediumNames, text);
}

// The medium is always written; every other key only when it is present.
void to_json(nlohmann::json& json, const DriveHardware& hardware) {
    json = nlohmann::json::object();
    json["medium"] = toString(hardware.medium);
    if (hardware.interconnect) json["interconnect"] = *hardware.interconnect;
    if (hardware.location) json["location"] = *hardware.location;
    if (hardware.vendor) json["vendor"] = *hardware.vendor;
    if (hardware.product) json["product"] = *hardware.product;
    if (hardware.usbLinkSpeed) json["usbLinkSpeed"] = *hardware.usbLinkSpeed;
}

void from_json(const nlohmann::json& json, DriveHardware& hardware) {
    // Decodes into a fresh record and assigns it only at the end, so a throw leaves the caller's
    // record unchanged. A missing "medium" key throws through json.at.
    DriveHardware decoded;
    auto medium = parseMedium(json.at("medium").get<std::string>());
    if (!medium) throw std::invalid_argument("unknown drive medium \"" + json.at("medium").get<std::string>() + "\"");
    decoded.medium = *medium;
    // Missing keys and null values both decode as absent.
    auto optionalString = [&](const char* key) -> std::optional<std::string> {
        auto found = json.find(key);
        if (found == json.end() || found->is_null()) return std::nullopt;
        return found->get<std::string>();
    };
    decoded.interconnect = optionalString("interconnect");
    decoded.location = optionalString("location");
    decoded.vendor = optionalString("vendor");
    decoded.product = optionalString("product");
    if (auto found = json.find("usbLinkSpeed"); found != json.end() && !found->is_null()) {
        // Only integers are accepted, so 5e9 written as a float is refused; an unsigned value
        // above the int64 maximum, such as 2^63, is refused too.
        if (!found->is_number_integer() ||
            (found->is_number_unsigned() && found->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())))
            throw std::invalid_argument("usbLinkSpeed is not a whole number within 64 bits");
        decoded.usbLinkSpeed = found->get<int64_t>();
    }
    hardware = std::move(decoded);
}

}  // namespace keldwick
