/*
 * Derives the drive's tier from what is known of it, its hardware report and the last speed test,
 * and builds the texts shown about the drive from that tier. kind and summary both switch on
 * tier(). notCheckedYet then splits the hard-drive tier between a drive that hasn't been measured
 * and one that truly behaves like a hard drive. The profile goes to JSON and back with both
 * records optional.
 */
#include "drives/DriveProfile.h"

#include <cmath>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "foundation/JsonFields.h"

namespace keldwick {

namespace {

// An unmeasured drive without a solid-state or rotational report: the speed test
// hasn't run yet.
bool notCheckedYet(const DriveProfile& p) {
    // With no hardware and no benchmark, tier() is hardDrive yet this holds, so kind() shows "Not
    // checked yet" rather than "Hard drive".
    return !p.benchmark && (!p.hardware || p.hardware->medium != DriveHardware::Medium::rotational);
}

// Speeds of 100 or more go to the nearest ten, smaller ones to the nearest whole number,
// halves away from zero. Nothing for a value that can't be shown as a 64-bit integer.
std::optional<std::string> roundedSpeed(double mbps) {
    // The bound keeps the cast below within long long. NaN and infinities give nothing, so
    // speedDetails shows no line.
    if (!std::isfinite(mbps) || std::fabs(mbps) >= 9.0e18) return std::nullopt;
    // 234.6 gives 230, 245 gives 250 and 99.5 gives 100, since std::round sends halves away from
    // zero.
    double rounded = std::fabs(mbps) >= 100 ? std::round(mbps / 10) * 10 : std::round(mbps);
    return std::to_string(static_cast<long long>(rounded));
}

const char* const slowUse = "Keldwick will use it for documents, photos, videos, music and downloads";
const char* const appsStay = "Apps stay on your computer, where they run faster.";

}  // namespace

DriveTier DriveProfile::tier() const {
    using Medium = DriveHardware::Medium;
    // A rotational report outranks any measurement.
    if (hardware && hardware->medium == Medium::rotational) return DriveTier::hardDrive;
    if (benchmark) {
        const auto& b = *benchmark;
        // The checks run in order. A median of 2.5 ms or more is a hard drive; fast needs all
        // three limits met; everything else is slow. For example, 300 MB/s read, 180 MB/s write
        // and 1.8 ms gives slow.
        if (b.randomReadMedianMs >= Thresholds::spinningLatencyMs) return DriveTier::hardDrive;
        if (b.sequentialReadMBps >= Thresholds::fastReadMBps && b.sequentialWriteMBps >= Thresholds::fastWriteMBps &&
            b.randomReadMedianMs <= Thresholds::flashLatencyMs)
            return DriveTier::fastSSD;
        return DriveTier::slow;
    }
    // Without a benchmark, only a solid-state report escapes the hard-drive tier; an unknown
    // medium or no hardware at all stays there.
    if (!hardware || hardware->medium != Medium::solidState) return DriveTier::hardDrive;
    return hardware->isUSB2() ? DriveTier::slow : DriveTier::fastSSD;
}

bool DriveProfile::misreportsMedium() const {
    return hardware && hardware->medium == DriveHardware::Medium::solidState && benchmark &&
           benchmark->randomReadMedianMs >= Thresholds::spinningLatencyMs;
}

std::string DriveProfile::kind() const {
    switch (tier()) {
        case DriveTier::fastSSD: return "Fast SSD";
        case DriveTier::slow: return "Slow drive";
        // The hard-drive tier shows "Not checked yet" until a benchmark exists, unless the drive
        // reports a rotational medium.
        case DriveTier::hardDrive: return notCheckedYet(*this) ? "Not checked yet" : "Hard drive";
    }
    return "Hard drive";
}

std::string DriveProfile::summary() const {
    switch (tier()) {
        case DriveTier::fastSSD:
            return "This is a fast drive, so Keldwick can move whole folders to it too. Apps stay on your computer.";
        case DriveTier::slow: {
            // USB 2 is named as the cause only when the hardware report says so; otherwise the
            // wording stays general.
            std::string reason = hardware && hardware->isUSB2() ? "is connected over USB 2, which is slow" : "is on the slow side";
            return "This drive " + reason + ", so " + slowUse + ". " + appsStay;
        }
        case DriveTier::hardDrive:
            break;
    }
    // Reached only in the hard-drive tier, so this sentence covers a drive that hasn't been
    // measured and doesn't report a rotational medium.
    if (notCheckedYet(*this))
        return "Until Keldwick has checked this drive's speed, it will only use it for documents, photos, videos, "
               "music and downloads.";
    std::string opening =
        misreportsMedium() ? "This drive says it's an SSD, but it works like a hard drive" : "This is a hard drive";
    return opening + ", so " + slowUse + ". " + appsStay;
}

std::optional<std::string> DriveProfile::speedDetails() const {
    if (!benchmark) return std::nullopt;
    auto read = roundedSpeed(benchmark->sequentialReadMBps);
    auto write = roundedSpeed(benchmark->sequentialWriteMBps);
    // Both speeds must round to a number, or no line is shown.
    if (!read || !write) return std::nullopt;
    return "Reads about " + *read + " MB/s, writes about " + *write + " MB/s";
}

nlohmann::json DriveProfile::toJson() const {
    nlohmann::json j = nlohmann::json::object();
    // Goes through DriveHardware's to_json, which leaves out absent fields.
    if (hardware) j["hardware"] = *hardware;
    if (benchmark) j["benchmark"] = benchmark->toJson();
    return j;
}

DriveProfile DriveProfile::fromJson(const nlohmann::json& object) {
    using namespace JsonFields;
    if (!object.is_object()) throw Mismatch("drive profile is not an object");
    DriveProfile p;
    // A null record reads as absent. Errors from decoding DriveHardware, whether nlohmann's own or
    // invalid_argument, become Mismatch; errors from BenchmarkResult::fromJson pass through as
    // they are.
    if (const nlohmann::json* h = member(object, "hardware"); h && !h->is_null()) {
        try {
            p.hardware = h->get<DriveHardware>();
        } catch (const nlohmann::json::exception& error) {
            throw Mismatch(error.what());
        } catch (const std::invalid_argument& error) {
            throw Mismatch(error.what());
        }
    }
    if (const nlohmann::json* b = member(object, "benchmark"); b && !b->is_null())
        p.benchmark = BenchmarkResult::fromJson(*b);
    return p;
}

}  // namespace keldwick
