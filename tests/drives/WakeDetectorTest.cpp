/*
 * Tests how readings of a drive's power state are turned into asleep, waking or awake. Each
 * reading pairs a device value with a second value and an optional activity time in milliseconds.
 * WakeDetector compares every reading with the one before it, held in `previous`. It starts a
 * waking period on a rise of the device value or a fall of the activity time, and records the
 * start in `wakingSince`.
 */
#include <gtest/gtest.h>

#include "drives/WakeDetector.h"

using namespace keldwick;

namespace {
// The second value of 4 keeps every helper reading asleep, except awake(), whose device value of 4
// is not; `ms` is the activity time, absent unless given.
DrivePowerState asleep(int device = 1, std::optional<int> ms = std::nullopt) { return {device, 4, ms}; }
DrivePowerState awake() { return {4, 4, std::nullopt}; }
// Offsetting by 1000 s gives every test time a positive clock value, so "at(1)" reads as one
// second after the first reading.
Date at(double s) { return Date{1000.0 + s}; }
}  // namespace

// The pairs bracket the boundary: with a second value of 2, a first of 1 is asleep and 2 is not;
// with 4, a first of 2 is asleep and 3 is not.
TEST(DrivePowerStateTest, AsleepAtTheEdges) {
    EXPECT_TRUE((DrivePowerState{1, 2}).isAsleep());
    EXPECT_FALSE((DrivePowerState{2, 2}).isAsleep());
    EXPECT_TRUE((DrivePowerState{2, 4}).isAsleep());
    EXPECT_FALSE((DrivePowerState{3, 4}).isAsleep());
    EXPECT_TRUE((DrivePowerState{0, 1}).isAsleep());
}

// The sign comes at 1, so the period covers readings less than 20 s later: 20.9 (19.9 s) is still
// waking, 21 (20 s) is asleep again.
TEST(WakeDetectorTest, RisingDeviceStateShowsWakingForTwentySeconds) {
    WakeDetector detector;
    EXPECT_EQ(detector.update(asleep(1), at(0)), DriveWakeState::asleep);  // nothing to compare with
    EXPECT_EQ(detector.update(asleep(2), at(1)), DriveWakeState::waking);
    EXPECT_EQ(detector.update(asleep(2), at(20.9)), DriveWakeState::waking);  // 19.9 s after the sign
    EXPECT_EQ(detector.update(asleep(2), at(21)), DriveWakeState::asleep);    // exactly 20 s
    EXPECT_FALSE(detector.wakingSince);
    // The period was cleared, so a new sign starts a new one.
    EXPECT_EQ(detector.update(asleep(1), at(22)), DriveWakeState::asleep);
    EXPECT_EQ(detector.update(asleep(2), at(23)), DriveWakeState::waking);
    EXPECT_EQ(detector.wakingSince, at(23));
}

// 5000 to 200 ms is a fall and starts the period at 1; 200 to 100 at 5 falls again but leaves
// `wakingSince` at 1.
TEST(WakeDetectorTest, ActivityCountsOnlyWhenItsTimeGoesDown) {
    WakeDetector falling;
    falling.update(asleep(1, 5000), at(0));
    EXPECT_EQ(falling.update(asleep(1, 200), at(1)), DriveWakeState::waking);
    // Further signs keep the period's start.
    EXPECT_EQ(falling.update(asleep(1, 100), at(5)), DriveWakeState::waking);
    EXPECT_EQ(falling.wakingSince, at(1));

    // Neither an equal or rising time nor a missing time on either side counts as a sign.
    for (auto [first, second] : {std::pair<std::optional<int>, std::optional<int>>{500, 500}, {500, 900},
                                 {std::nullopt, 100}, {500, std::nullopt}}) {
        WakeDetector detector;
        detector.update(asleep(1, first), at(0));
        EXPECT_EQ(detector.update(asleep(1, second), at(1)), DriveWakeState::asleep);
    }
}

// An awake reading becomes the new `previous`, so its device value of 4 makes the following 2 a
// fall rather than a rise; a missing reading clears `previous`, leaving the next reading nothing
// to compare with.
TEST(WakeDetectorTest, AwakeOrMissingReadingsEndThePeriodAndBreakTheChain) {
    WakeDetector detector;
    detector.update(asleep(1), at(0));
    EXPECT_EQ(detector.update(asleep(2), at(1)), DriveWakeState::waking);
    EXPECT_EQ(detector.update(awake(), at(2)), DriveWakeState::awake);
    EXPECT_FALSE(detector.wakingSince);
    EXPECT_EQ(detector.update(asleep(2), at(3)), DriveWakeState::asleep);  // 4 -> 2 is no sign

    EXPECT_EQ(detector.update(std::nullopt, at(4)), DriveWakeState::awake);
    EXPECT_FALSE(detector.previous);
    EXPECT_EQ(detector.update(asleep(2), at(5)), DriveWakeState::asleep);
}
