// Names an exFAT drive takes for one: the capitals rule against the pairs as the drive
// itself judges them, and the same pairs on a real exFAT image through FUSE.

#include "drives/NameRules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/RealMounts.h"
#include "support/TempDir.h"

using namespace keldwick;

namespace {

struct Pair {
    const char* first;
    const char* second;
    bool oneName;  // as exFAT's up-case table compares them
};

const Pair kPairs[] = {
    {"Memo.odt", "memo.odt", true},
    {"ΟΔΟΣ 1.txt", "οδοσ 1.txt", true},
    {"ΟΔΟΣ 1.txt", "οδος 1.txt", true},    // the final sigma has the same capital
    {"ǅemal.txt", "ǆemal.txt", false},     // a title-case letter stays itself
    {"ǄEMAL.txt", "ǆemal.txt", true},
    {"straße", "STRASSE", false},           // no letter becomes two
    {"straße", "STRAßE", true},
    {"ﬃx", "FFIX", false},
    {"İ.txt", "i.txt", false},              // Turkish capital dotted i
    {"ı.txt", "I.txt", false},              // and dotless small i
    {"µ.txt", "Μ.txt", false},              // the micro sign is no Greek mu
    {"ა.txt", "Ა.txt", false},              // capitals newer than the table
    {"\U00010400.txt", "\U00010428.txt", false},  // beyond U+FFFF nothing is folded
    {"Ärger.txt", "äRGER.TXT", true},
};

TEST(NameRulesTest, CapitalsAreComparedAsExfatsUpcaseTableDoes) {
    for (const auto& pair : kPairs) {
        SCOPED_TRACE(std::string(pair.first) + " / " + pair.second);
        EXPECT_EQ(NameRules::caseKey(pair.first) == NameRules::caseKey(pair.second), pair.oneName);
    }
    EXPECT_EQ(NameRules::caseKey("a\xFF"), "a\xFF");  // not text: compared as it is
}

TEST(NameRulesTest, ARealExfatDriveHoldsApartWhatTheRuleDoes) {
    if (auto reason = test::mountSkipReason("mount.exfat-fuse")) GTEST_SKIP() << *reason;
    if (auto reason = test::mountSkipReason("mkfs.exfat")) GTEST_SKIP() << *reason;
    test::TempDir temp;
    const std::string point = temp / "names";
    test::LoopVolume exfat(temp / "exfat.img", 16, "mkfs.exfat -L NAMES", "mount.exfat-fuse", point);
    if (!exfat.mounted()) GTEST_SKIP() << exfat.error();
    int folder = 0;
    for (const auto& pair : kPairs) {
        SCOPED_TRACE(std::string(pair.first) + " / " + pair.second);
        const std::filesystem::path here = point + "/" + std::to_string(folder++);
        std::filesystem::create_directory(here);
        std::ofstream(here / pair.first) << "1";
        std::ofstream(here / pair.second) << "2";
        const auto entries = std::distance(std::filesystem::directory_iterator(here), {});
        EXPECT_EQ(entries, pair.oneName ? 1 : 2);
    }
}

}  // namespace
