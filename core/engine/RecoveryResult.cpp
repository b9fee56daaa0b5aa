/*
 * Spells each RecoveryAction by its case name, through a table that EnumNames checks at compile
 * time, and hashes a RecoveryResult from all four of its fields, so equal results (operator==
 * compares the same four) always hash alike.
 */
#include "engine/RecoveryResult.h"

#include "foundation/EnumNames.h"

namespace keldwick {

namespace {

constexpr EnumNames::Name<RecoveryAction> kActionNames[] = {
    {RecoveryAction::rolledBack, "rolledBack"},
    {RecoveryAction::rolledForward, "rolledForward"},
    {RecoveryAction::deferred, "deferred"},
    {RecoveryAction::markedReturned, "markedReturned"},
    {RecoveryAction::markedLinkMissing, "markedLinkMissing"},
    {RecoveryAction::relinked, "relinked"},
    {RecoveryAction::adopted, "adopted"},
    {RecoveryAction::unchanged, "unchanged"},
};
// Fails the build if a RecoveryAction case has no entry in the table above.
static_assert(EnumNames::listsEvery(kActionNames));

}  // namespace

std::string_view toString(RecoveryAction action) { return EnumNames::spellingOf(kActionNames, action); }

}  // namespace keldwick

size_t std::hash<keldwick::RecoveryResult>::operator()(const keldwick::RecoveryResult& result) const noexcept {
    size_t seed = std::hash<int64_t>{}(result.recordID);
    auto mix = [&seed](size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    mix(std::hash<std::string>{}(result.name));
    mix(static_cast<size_t>(result.action));
    // A result without a detail mixes in a fixed value instead of a string's hash.
    mix(result.detail ? std::hash<std::string>{}(*result.detail) : 0x51ed27);
    return seed;
}
