/*
 * Spells each WholeKind by looking it up in a constant name table, which a compile-time assertion
 * checks with EnumNames::listsEvery.
 */
#include "scanning/WholeKind.h"

#include "foundation/EnumNames.h"

namespace keldwick {

namespace {

constexpr EnumNames::Name<WholeKind> kKindNames[] = {
    {WholeKind::project, "project"},
    {WholeKind::emulator, "emulator"},
    {WholeKind::chosen, "chosen"},
};
static_assert(EnumNames::listsEvery(kKindNames));

}  // namespace

std::string_view toString(WholeKind kind) {
    return EnumNames::spellingOf(kKindNames, kind, "chosen");
}

}  // namespace keldwick
