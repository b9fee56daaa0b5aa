/*
 * Converts DriveTier values to and from their spellings through one shared name table, so toString
 * and parseDriveTier use the same words.
 */
#include "drives/DriveTier.h"

#include "foundation/EnumNames.h"

namespace keldwick {

namespace {

constexpr EnumNames::Name<DriveTier> kTierNames[] = {
    {DriveTier::fastSSD, "fastSSD"},
    {DriveTier::slow, "slow"},
    {DriveTier::hardDrive, "hardDrive"},
};
static_assert(EnumNames::listsEvery(kTierNames));

}  // namespace

std::string toString(DriveTier tier) {
    // A value outside the table is spelled "hardDrive".
    return std::string(EnumNames::spellingOf(kTierNames, tier, "hardDrive"));
}

std::optional<DriveTier> parseDriveTier(std::string_view raw) {
    return EnumNames::valueOf(kTierNames, raw);
}

}  // namespace keldwick
