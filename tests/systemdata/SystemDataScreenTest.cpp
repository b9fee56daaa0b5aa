/*
 * Tests the pure functions that turn a ModelState and a SystemDataState into what the System Data
 * window shows. These cover the cache rows and clear button, the movable rows with their names,
 * icons, subtitles and move gates, the footer, and the messages after clearing or moving. Most
 * tests are tables of cases run under SCOPED_TRACE, so a failure names its case. The last test
 * works on real symlinks in a temporary folder to pin down when linksIntoDrive counts a path as
 * moved.
 */
#include "systemdata/SystemDataScreen.h"

#include <QLocale>
#include <gtest/gtest.h>
#include <unistd.h>

#include "foundation/Formatting.h"
#include "foundation/ItemName.h"
#include "foundation/PathUtil.h"
#include "support/TempDir.h"
#include "ui/RelativeDate.h"

namespace keldwick {
namespace {

// A fixed now keeps the relative dates in the subtitles stable.
const Date kNow{1'700'000'000};

// The note is derived from the name, so each row's expected note follows from its name alone.
CacheLocation cache(const std::string& name, int64_t size, bool byDefault = true) {
    CacheLocation location;
    location.name = name;
    location.note = name + " note";
    location.size = size;
    location.selectedByDefault = byDefault;
    return location;
}

// Every item is 2'000'000'000 bytes and named after the last part of its path, e.g. avd for
// /home/u/.android/avd, which the move messages below quote.
MovableData item(const std::string& path, MovableData::Kind kind = MovableData::Kind::appFiles) {
    MovableData data;
    data.path = path;
    data.name = PathUtil::name(path);
    data.kind = kind;
    data.size = 2'000'000'000;
    return data;
}

// The baseline in which moving is allowed: setup done and a drive mounted.
ModelState ready() {
    ModelState state;
    state.settings.onboardingComplete = true;
    state.driveRoot = "/media/u/Drive";
    return state;
}

// The rows' ticks follow the user's choice, not the defaults (Tools is off by default).
TEST(SystemDataScreenTest, ChosenBytesTicksAndTheClearButton) {
    struct Case {
        const char* what;
        std::optional<std::vector<CacheLocation>> caches;
        std::set<std::string> chosen;
        std::optional<std::string> working;
        int64_t bytes;
        bool enabled;
    };
    const std::vector<CacheLocation> two = {cache("Browsers", 1'200'000'000), cache("Tools", 300'000'000, false)};
    // The bytes are the summed sizes of chosen names that exist in the list: Browsers plus Tools
    // is 1'200'000'000 + 300'000'000 = 1'500'000'000, and Gone adds nothing. Before measuring, a
    // chosen Browsers still counts 0. The button needs bytes above zero and no work under way.
    const std::vector<Case> cases = {
        {"before measuring", std::nullopt, {"Browsers"}, std::nullopt, 0, false},
        {"no caches", std::vector<CacheLocation>{}, {}, std::nullopt, 0, false},
        {"nothing ticked", two, {}, std::nullopt, 0, false},
        {"both ticked", two, {"Browsers", "Tools"}, std::nullopt, 1'500'000'000, true},
        {"a vanished name adds nothing", two, {"Tools", "Gone"}, std::nullopt, 300'000'000, true},
        {"busy here", two, {"Tools"}, std::string(kClearingCaches), 300'000'000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only caches, chosen and working vary; the other fields are given nullopt.
        SystemDataState view{c.caches, c.chosen, std::nullopt, c.working, std::nullopt, std::nullopt};
        EXPECT_EQ(chosenBytes(view), c.bytes);
        const SystemDataScreen screen = systemDataScreen(ready(), view, kNow);
        // The titles carry the chosen size in every case, zero included.
        EXPECT_EQ(screen.clearTitle, "Clear " + byteCountText(c.bytes) + "\u2026");
        EXPECT_EQ(screen.confirmTitle, "Delete " + byteCountText(c.bytes) + " of caches?");
        EXPECT_EQ(screen.clearEnabled, c.enabled);
        // Loading means no list yet; an empty list is a separate state, noCaches.
        EXPECT_EQ(screen.cachesLoading, !c.caches);
        EXPECT_EQ(screen.noCaches, c.caches && c.caches->empty());
        ASSERT_EQ(screen.caches.size(), c.caches ? c.caches->size() : 0u);
        for (size_t i = 0; i < screen.caches.size(); ++i) {
            const CacheLocation& shown = (*c.caches)[i];
            // Rows keep the list's order, and each tick comes from chosen, not from
            // selectedByDefault.
            EXPECT_EQ(screen.caches[i], (CacheRow{shown.name, shown.note, byteCountText(shown.size),
                                                  c.chosen.count(shown.name) > 0}));
        }
    }
}

TEST(SystemDataScreenTest, ClearedMessages) {
    const std::string freed = byteCountText(1'500'000'000);
    // The kept count picks the sentence: nothing after the freed size for 0, singular for 1,
    // plural above that.
    EXPECT_EQ(clearedMessage(1'500'000'000, 0), "Freed " + freed + ".");
    EXPECT_EQ(clearedMessage(1'500'000'000, 1), "Freed " + freed + ". 1 item was open in an app, so it stayed.");
    EXPECT_EQ(clearedMessage(1'500'000'000, 3),
              "Freed " + freed + ". 3 items were open in an app, so they stayed.");
}

TEST(SystemDataScreenTest, SubtitlesAndSymbols) {
    // An English locale keeps relativeDateText's wording predictable; the C locale is set back at
    // the end so later tests aren't affected.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const Date used = kNow.adding(-3 * 86400);
    const std::string relative = relativeDateText(used, kNow);
    struct Case {
        MovableData::Kind kind;
        std::optional<Date> lastUsed;
        std::optional<std::string> openIn;
        std::string subtitle;
        std::string symbol;
    };
    using K = MovableData::Kind;
    const std::vector<Case> cases = {
        {K::appFiles, used, {}, "App files \u00B7 changed " + relative, "application"},
        {K::appFiles, {}, {}, "App files", "application"},
        {K::emulator, used, {}, "Android emulator \u00B7 changed " + relative, "phone-basic"},
        {K::models, used, {}, "AI models \u00B7 changed " + relative, "brain"},
        {K::emulator, used, "qemu-system-x86_64", "Open in qemu-system-x86_64", "phone-basic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subtitle);
        MovableData data = item("/home/u/x", c.kind);
        data.lastUsed = c.lastUsed;
        data.openIn = c.openIn;
        EXPECT_EQ(movableSubtitle(data, kNow), c.subtitle);
        // The symbol depends only on the kind, so the open-in case keeps phone-basic.
        EXPECT_EQ(movableSymbol(c.kind), c.symbol);
    }
    QLocale::setDefault(QLocale::c());
}

// A row, its progress and its outcome name an item as the log, the files window and the
// refusals do; an app's own name shows in the subtitle and, for app files, picks the icon.
TEST(SystemDataScreenTest, ItemsKeepTheNameTheyHaveEverywhereElse) {
    const std::string device = "/home/u/.android/avd/Pixel_7_API_34.avd";
    // Registers Pixel 7 as the shared name for the emulator's path; the row, the progress and the
    // outcome are expected to read Pixel 7 emulator.
    ItemName::remember(device, "Pixel 7");
    struct Case {
        MovableData data;
        std::string name, appIcon, subtitle;
    };
    MovableData app = item("/home/u/.local/share/inkscape-data");
    // This item's name matches an installed app, which gives the row that app's icon and the
    // subtitle Files of Drawing Studio, while the row's own name stays the folder's,
    // inkscape-data.
    app.name = "Drawing Studio";
    // No installed app is named gimp, so the row gets no icon and the plain kind as subtitle.
    MovableData plainApp = item("/home/u/.local/share/gimp");
    MovableData emulator = item(device, MovableData::Kind::emulator);
    emulator.name = "Pixel 7";
    MovableData models = item("/home/u/.ollama/models", MovableData::Kind::models);
    models.name = "Ollama models";
    const std::vector<Case> cases = {
        {app, "inkscape-data", "drawing-studio", "Files of Drawing Studio"},
        {plainApp, "gimp", "", "App files"},
        {emulator, "Pixel 7 emulator", "", "Android emulator"},
        {models, "Ollama models", "", "AI models"},
    };
    // Pixel 7 is also an app with an icon, yet the emulator row gets none, because only app files
    // pick an icon by the app's name.
    const InstalledApps apps({{"org.inkscape", "Drawing Studio", "", "", "drawing-studio"},
                              {"pixel", "Pixel 7", "", "", "phone"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SystemDataState view;
        view.movable = std::vector<MovableData>{c.data};
        // Until the apps are read, no row has an app's icon.
        EXPECT_EQ(systemDataScreen(ready(), view, kNow).movable.at(0).appIcon, "");
        view.apps = apps;
        const SystemDataScreen screen = systemDataScreen(ready(), view, kNow);
        ASSERT_EQ(screen.movable.size(), 1u);
        EXPECT_EQ(screen.movable[0].name, c.name);
        EXPECT_EQ(screen.movable[0].appIcon, c.appIcon);
        EXPECT_EQ(screen.movable[0].subtitle, c.subtitle);
        // The progress and success texts quote the same name the row shows.
        EXPECT_EQ(movingText(c.data, ready()), "Moving \u201C" + c.name + "\u201D to your drive\u2026");
        EXPECT_EQ(moveOutcome(c.data, ready(), true, std::nullopt).message,
                  "Moved \u201C" + c.name + "\u201D to your drive.");
    }
}

TEST(SystemDataScreenTest, MovableSectionAndItsGates) {
    struct Case {
        const char* what;
        ModelState state;
        std::optional<std::string> working;
        bool openIn;
        std::string subtitle;
        bool enabled;
    };
    ModelState unplugged = ready();
    unplugged.driveRoot.reset();
    ModelState notSetUp = ready();
    notSetUp.settings.onboardingComplete = false;
    ModelState busy = ready();
    // A model that is already clearing blocks moves as well.
    busy.activity = Activity::clearing;
    // The gates below change only the button; the section's subtitle changes only when the drive
    // is unplugged.
    const std::string plugged = "Whatever uses them needs your drive plugged in.";
    const std::vector<Case> cases = {
        {"ready", ready(), {}, false, plugged, true},
        {"open in an app", ready(), {}, true, plugged, false},
        {"unplugged", unplugged, {}, false, "Plug in your drive to move these.", false},
        {"setup incomplete", notSetUp, {}, false, plugged, false},
        {"model busy", busy, {}, false, plugged, false},
        {"working here", ready(), std::string("Moving"), false, plugged, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SystemDataState view;
        MovableData data = item("/home/u/.android/avd");
        // An item open in an app can't be moved from its row, yet canMove, which looks only at the
        // model and the view, still allows moving.
        if (c.openIn) data.openIn = "Emulator";
        view.movable = std::vector<MovableData>{data};
        view.working = c.working;
        const SystemDataScreen screen = systemDataScreen(c.state, view, kNow);
        EXPECT_EQ(screen.movableTitle, "Move to your drive");
        EXPECT_EQ(screen.movableSubtitle, c.subtitle);
        ASSERT_EQ(screen.movable.size(), 1u);
        EXPECT_EQ(screen.movable[0].moveEnabled, c.enabled);
        // canMove therefore equals enabled in every case but the open one.
        EXPECT_EQ(canMove(c.state, view), c.enabled || c.openIn);
    }
    SystemDataState loading;
    // A view without a movable list is loading; an empty list means there is nothing to move.
    EXPECT_TRUE(systemDataScreen(ready(), loading, kNow).movableLoading);
    loading.movable = std::vector<MovableData>{};
    EXPECT_TRUE(systemDataScreen(ready(), loading, kNow).nothingToMove);
}

TEST(SystemDataScreenTest, FooterShowsWorkOverTheLastOutcome) {
    SystemDataState view;
    EXPECT_EQ(systemDataScreen(ready(), view, kNow).footer, "");
    view.message = "Freed 1 byte.";
    EXPECT_EQ(systemDataScreen(ready(), view, kNow).footer, "Freed 1 byte.");
    // Work under way takes the footer over the last message and turns on the progress display.
    view.working = kClearingCaches;
    SystemDataScreen screen = systemDataScreen(ready(), view, kNow);
    EXPECT_TRUE(screen.showsProgress);
    EXPECT_EQ(screen.footer, kClearingCaches);
    // The name goes into the text unchanged, markup-like characters included.
    EXPECT_EQ(movingText(item("/home/u/Big <b>"), ready()), "Moving \u201CBig <b>\u201D to your drive\u2026");
}

TEST(SystemDataScreenTest, MoveOutcomes) {
    // Test mode before any run gives the fixed nothing-moved text; once a test run has happened,
    // its summary is shown instead.
    ModelState testMode = ready();
    testMode.settings.dryRunMode = true;
    ModelState testRan = testMode;
    testRan.lastRun = "Test run: would have moved 1 item";
    struct Case {
        const char* what;
        ModelState state;
        bool linked;
        std::optional<std::string> returned;
        MoveOutcome outcome;
    };
    // A link that was made counts as moved whatever text came back. A refusal shows the returned
    // text or, without one, a generic Couldn't move.
    const std::vector<Case> cases = {
        {"linked", ready(), true, std::nullopt, {true, "Moved \u201Cavd\u201D to your drive."}},
        {"linked with a text", ready(), true, std::string("Some note"), {true, "Moved \u201Cavd\u201D to your drive."}},
        {"refused", ready(), false, std::string("Try again later."), {false, "Try again later."}},
        {"nothing said", ready(), false, std::nullopt, {false, "Couldn't move \u201Cavd\u201D."}},
        {"test mode", testMode, false, std::nullopt, {false, kTestModeNothingMoved}},
        {"test run", testRan, false, std::nullopt, {false, "Test run: would have moved 1 item"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(moveOutcome(item("/home/u/.android/avd"), c.state, c.linked, c.returned), c.outcome);
    }
    SystemDataState view;
    view.movable = std::vector<MovableData>{item("/a"), item("/b")};
    // Removes the row whose path matches and keeps the other.
    removeMovable(view, "/a");
    ASSERT_EQ(view.movable->size(), 1u);
    EXPECT_EQ(view.movable->front().path, "/b");
}

TEST(SystemDataScreenTest, OnlyALinkIntoTheDriveIsAMove) {
    test::TempDir dir;
    const std::string drive = dir / "Drive";
    // The drive holds avd under its Keldwick folder; elsewhere holds a lookalike outside the
    // drive.
    test::writeFile(drive + "/Keldwick/avd/file", "x");
    test::writeFile(dir / "elsewhere/avd/file", "x");
    test::makeDirs(dir / "home");
    ASSERT_EQ(::symlink((drive + "/Keldwick/avd").c_str(), (dir / "home/moved").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "elsewhere/avd").c_str(), (dir / "home/other").c_str()), 0);
    // Links to the drive's root and to a missing target, plus a real folder and a missing path,
    // make the cases that must not count.
    ASSERT_EQ(::symlink(drive.c_str(), (dir / "home/root").c_str()), 0);
    ASSERT_EQ(::symlink((drive + "/Keldwick/gone").c_str(), (dir / "home/dangling").c_str()), 0);
    test::makeDirs(dir / "home/folder");
    struct Case {
        const char* what;
        std::string path;
        std::optional<std::string> root;
        bool linked;
    };
    // Only a live link whose target lies inside the mounted drive root counts as a move; with no
    // root, nothing does.
    const std::vector<Case> cases = {
        {"a link into the drive", dir / "home/moved", drive, true},
        {"no drive mounted", dir / "home/moved", std::nullopt, false},
        {"a link elsewhere", dir / "home/other", drive, false},
        {"a link to the drive itself", dir / "home/root", drive, false},
        {"a dangling link", dir / "home/dangling", drive, false},
        {"still a folder", dir / "home/folder", drive, false},
        {"nothing there", dir / "home/none", drive, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(linksIntoDrive(c.path, c.root), c.linked);
    }
}

}  // namespace
}  // namespace keldwick
