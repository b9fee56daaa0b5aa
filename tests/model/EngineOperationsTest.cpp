#include <gtest/gtest.h>

#include "ModelStateFixtures.h"
#include "model/EngineOperations.h"
#include "model/RestoreOutcome.h"

using namespace keldwick;
using keldwick::test::readyState;
using keldwick::test::record;

namespace {

// A value other than the one given, for each kind of setting.
bool another(bool value) { return !value; }
int64_t another(int64_t value) { return value + 1'000'000'000; }
std::optional<bool> another(const std::optional<bool>& value) { return !value.value_or(false); }
std::optional<std::string> another(const std::optional<std::string>&) { return "EF01-2345"; }
std::optional<Drive> another(const std::optional<Drive>&) { return Drive{"ID-2", "Backup"}; }
std::optional<DriveProfile> another(const std::optional<DriveProfile>& value) {
    return value ? std::nullopt : std::optional<DriveProfile>(DriveProfile{});
}
std::vector<std::string> another(const std::vector<std::string>& value) {
    auto changed = value;
    changed.push_back("/home/u/Music");
    return changed;
}

}  // namespace

// A setting reaches the engine's configuration exactly when its follow-up rebuilds the
// engine: one that reached it without would leave the running engine with the old value,
// one marked for the engine that doesn't reach it would rebuild the engine for nothing.
TEST(EngineConfigurationRoadTest, ASettingReachesTheEngineOnlyWithItsRebuild) {
    struct Case {
        const char* name;
        SettingFollowUp followUp;
        void (*change)(AppSettings&);
    };
    const std::vector<Case> cases = {
#define KELDWICK_SETTING_CASE(name, key, type, initial, range, followUp) \
    {#name, SettingFollowUp::followUp, [](AppSettings& s) { s.name = another(s.name); }},
        KELDWICK_APP_SETTINGS(KELDWICK_SETTING_CASE)
#undef KELDWICK_SETTING_CASE
    };
    ModelState state = readyState();
    state.engineBase.machineID = "0B5E7A3C-2D4F-4E61-8A9B-1C2D3E4F5A6B";
    state.engineBase.machineFolder = "Studio (0B5E7A3C)";
    const EngineConfiguration before = engineConfiguration(state);
    EngineConfiguration expected = state.engineBase;
    expected.homeFolder = "/home/u";
    EXPECT_EQ(before, expected);
    for (const auto& c : cases) {
        ModelState changed = state;
        c.change(changed.settings);
        ASSERT_NE(changed.settings, state.settings) << c.name;
        const bool reaches = engineConfiguration(changed) != before;
        const bool rebuilds = c.followUp == SettingFollowUp::engine || c.followUp == SettingFollowUp::drive;
        EXPECT_TRUE(!reaches || rebuilds) << c.name << " reaches the engine, which isn't rebuilt for it";
        EXPECT_TRUE(reaches || c.followUp != SettingFollowUp::engine) << c.name << " never reaches the engine";
    }
}

// What the files window tells about bringing items back counts by the engine's reserve,
// not by a default of its own.
TEST(EngineConfigurationRoadTest, FiguresFollowTheEnginesReserve) {
    struct Case {
        int64_t reserve;
        int64_t room;
        int64_t fits;
    };
    const std::vector<Case> cases = {
        {1'073'741'824, 0, 0},
        {5'000'000, 3'000'000, 2'000'000},
        {0, 8'000'000, 2'000'000 + 5'000'000},
    };
    ModelState state = readyState();
    state.computerFreeBytes = 8'000'000;
    const std::vector<OffloadRecord> records = {record("/home/u/a", Phase::offloaded, false, 2'000'000),
                                                record("/home/u/b", Phase::offloaded, false, 5'000'000)};
    for (const auto& c : cases) {
        state.engineBase.computerReserveBytes = c.reserve;
        EXPECT_EQ(computerReserveBytes(state), c.reserve);
        EXPECT_EQ(roomForBringingBack(state), c.room) << c.reserve;
        EXPECT_EQ(bytesThatFit(state, records), c.fits) << c.reserve;
    }
}
