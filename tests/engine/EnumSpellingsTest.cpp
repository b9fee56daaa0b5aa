// The spellings of every enumeration the program stores or exchanges as text, pinned as
// journals, manifests, settings and fault lists written before spell them: a value's
// spelling never changes, and parsing takes that spelling and no other.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "drives/DriveHardware.h"
#include "engine/FaultPoint.h"
#include "foundation/DriveManifest.h"
#include "foundation/EnumNames.h"
#include "foundation/JournalEvent.h"
#include "foundation/Phase.h"
#include "foundation/TreeManifest.h"

namespace keldwick {
namespace {

// `spellings` in the enumeration's order, from its first value on.
template <typename Enum, typename ToString, typename Parse>
void expectSpellings(const std::vector<std::string>& spellings, ToString toText, Parse parse) {
    // Each index is cast to the enumeration, so the list must begin at its first value and follow
    // declaration order without gaps: index 2 of {"info", "warning", "error"} is checked as the
    // third EventLevel and must spell "error".
    for (size_t index = 0; index < spellings.size(); ++index) {
        const auto value = static_cast<Enum>(index);
        const std::string& spelling = spellings[index];
        EXPECT_EQ(std::string(toText(value)), spelling);
        EXPECT_EQ(parse(spelling), value) << spelling;
        // Capitalising the first letter, "offloaded" to "Offloaded", checks that parsing doesn't
        // fold case.
        std::string capital = spelling;
        capital[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capital[0])));
        EXPECT_EQ(parse(capital), std::nullopt) << capital;
        // A trailing space must also be refused, so parsing neither trims nor takes a prefix.
        EXPECT_EQ(parse(spelling + " "), std::nullopt) << spelling;
    }
    // The empty text parses to no value.
    EXPECT_EQ(parse(""), std::nullopt);
}

TEST(EnumSpellingsTest, JournalAndManifestSpellingsStay) {
    // Thirteen phases; journal lines written with these spellings must keep parsing to the same
    // phases.
    expectSpellings<Phase>({"offload-copying", "offload-verified", "offload-swapping", "offload-cleanup", "offloaded",
                            "restore-copying", "restore-swapping", "restore-cleanup", "restored", "abandoned",
                            "superseded", "returned", "link-missing"},
                           [](Phase v) { return toString(v); }, [](std::string_view t) { return parsePhase(t); });
    expectSpellings<EventLevel>({"info", "warning", "error"}, [](EventLevel v) { return toString(v); },
                                [](std::string_view t) { return parseEventLevel(t); });
    expectSpellings<TreeEntry::Kind>({"file", "directory", "symlink"}, [](TreeEntry::Kind v) { return toString(v); },
                                     [](std::string_view t) { return parseTreeEntryKind(t); });
    expectSpellings<DriveManifest::Entry::Event>(
        {"offloaded", "restored", "discarded"}, [](DriveManifest::Entry::Event v) { return toString(v); },
        [](std::string_view t) { return parseDriveManifestEvent(t); });
}

TEST(EnumSpellingsTest, SettingsSpellingsStay) {
    // Medium names are camel case, not hyphenated like the phases, and are pinned as settings hold
    // them.
    expectSpellings<DriveHardware::Medium>({"solidState", "rotational", "unknown"},
                                           [](DriveHardware::Medium v) { return toString(v); },
                                           [](std::string_view t) { return parseMedium(t); });
}

TEST(EnumSpellingsTest, FaultPointsKeepTheirNamesAndOrder) {
    const std::vector<std::string> names = {
        "offloadRecorded", "offloadMidCopy",   "offloadCopied",      "offloadVerified",
        "offloadLinkStaged", "offloadSwapped", "restoreRecorded",    "restoreMidCopy",
        "restoreVerified", "restoreLinkRemoved", "restoreSwapped",   "restoreDriveCopyDeleted"};
    std::vector<std::string> listed;
    // allCases() must list the points in exactly this order, not just the same set.
    for (FaultPoint point : FaultPoints::allCases()) listed.push_back(toString(point));
    EXPECT_EQ(listed, names);
    // Each name parsed and spelled again gives the name back.
    for (const auto& name : names) EXPECT_EQ(toString(*parseFaultPoint(name)), name);
    EXPECT_EQ(parseFaultPoint("OffloadRecorded"), std::nullopt);
}

enum class Colour { red, green };
constexpr EnumNames::Name<Colour> kColours[] = {{Colour::red, "red"}, {Colour::green, "green"}};

TEST(EnumSpellingsTest, TheHelperReadsATableBothWays) {
    // static_assert makes spellingOf and valueOf work during constant evaluation.
    static_assert(EnumNames::spellingOf(kColours, Colour::green) == "green");
    static_assert(EnumNames::valueOf(kColours, "red") == Colour::red);
    // 7 is in no table entry: the third argument is returned when given, and an empty spelling
    // otherwise.
    EXPECT_EQ(EnumNames::spellingOf(kColours, static_cast<Colour>(7), "red"), "red");
    EXPECT_EQ(EnumNames::spellingOf(kColours, static_cast<Colour>(7)), "");
    EXPECT_EQ(EnumNames::valueOf(kColours, "Red"), std::nullopt);
    // values() lists the values in table order.
    EXPECT_EQ(EnumNames::values(kColours), (std::vector<Colour>{Colour::red, Colour::green}));
}

enum class Shade { light, dark, deep };
constexpr EnumNames::Name<Shade> kTwoShades[] = {{Shade::light, "light"}, {Shade::dark, "dark"}};
constexpr EnumNames::Name<Shade> kShadesOutOfOrder[] = {
    {Shade::dark, "dark"}, {Shade::light, "light"}, {Shade::deep, "deep"}};
constexpr EnumNames::Name<Shade> kShadesSpelledTwice[] = {
    {Shade::light, "light"}, {Shade::dark, "dark"}, {Shade::deep, "dark"}};

// A table short of the enumeration's last value, out of its order, or spelling two values
// alike is refused at compile time; each table of the program sits under this check.
static_assert(EnumNames::count<Colour>() == 2 && EnumNames::count<Shade>() == 3);
static_assert(EnumNames::listsEvery(kColours));
// kTwoShades leaves out deep, kShadesOutOfOrder puts dark before light, and kShadesSpelledTwice
// gives deep the spelling "dark"; listsEvery refuses each.
static_assert(!EnumNames::listsEvery(kTwoShades));
static_assert(!EnumNames::listsEvery(kShadesOutOfOrder));
static_assert(!EnumNames::listsEvery(kShadesSpelledTwice));

TEST(EnumSpellingsTest, FaultPointsAreSplitByTheRoadOfThePhasesTheyGuard) {
    for (FaultPoint point : FaultPoints::offloadPoints()) {
        // substr(0, 8) is exactly "offload-": every offload point's first phase must carry that
        // prefix, and its last phase must be in flight.
        EXPECT_EQ(toString(factsOf(point).first).substr(0, 8), "offload-") << toString(point);
        EXPECT_TRUE(isInFlight(factsOf(point).last)) << toString(point);
    }
    // Restore points are checked only on the prefix of their last phase.
    for (FaultPoint point : FaultPoints::restorePoints())
        EXPECT_EQ(toString(factsOf(point).last).substr(0, 8), "restore-") << toString(point);
    // A phase one past the last in allPhases has no facts: factsOf throws logic_error instead of
    // returning any.
    EXPECT_THROW(factsOf(static_cast<Phase>(allPhases.size())), std::logic_error);
}

}  // namespace
}  // namespace keldwick
