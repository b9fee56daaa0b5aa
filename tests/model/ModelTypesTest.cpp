/*
 * Checks the model's plain types against what the rest of the program relies on. It covers the
 * window table's ids, titles and folders, fresh tokens for window requests and notices, and which
 * activities count as busy. It also covers how the live environment derives its home and support
 * folders from HOME and XDG_DATA_HOME. The environment test changes variables through a scoped
 * helper that puts each one back when its block ends, so later tests see the process environment
 * as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "model/AppEnvironment.h"
#include "model/AppWindow.h"
#include "model/ModelState.h"
#include "model/Notice.h"
#include "foundation/PathUtil.h"
#include "support/TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace keldwick;

// The windows' table gives the ids requests carry, the titles and the folders the build and
// the scripts read; the ids are exchanged between instances, so their spellings stay.
TEST(ModelTypesTest, TheWindowsTableGivesIdsTitlesAndFolders) {
    std::vector<std::string> ids;
    // The five windows are visited in a fixed order so the collected ids can be compared against
    // one literal list; a renamed case or a changed spelling shows up as a mismatch in that list.
    for (AppWindow window : {AppWindow::onboarding, AppWindow::preview, AppWindow::offloaded, AppWindow::permission,
                             AppWindow::systemData}) {
        ids.emplace_back(toString(window));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"onboarding", "preview", "offloaded", "permission", "systemData"}));
    EXPECT_EQ(windowTitle(AppWindow::offloaded), "Files on Your Drive");
    EXPECT_EQ(windowTitle(AppWindow::permission), "Keldwick Permission");
    // No window at all stands for the settings window, so its title is "Settings".
    EXPECT_EQ(windowTitle(std::nullopt), "Settings");
    EXPECT_EQ(trayPanelTitle(), "Keldwick");

    std::vector<std::string> folders;
    for (const WindowFacts& row : windowTable()) {
        // Folders are gathered in first-seen order without repeats, because rows may share a
        // folder; the expected list therefore also pins the order in which the table first names
        // each folder.
        if (std::find(folders.begin(), folders.end(), row.folder) == folders.end()) folders.emplace_back(row.folder);
        EXPECT_FALSE(row.title.empty()) << row.id;
    }
    EXPECT_EQ(folders, (std::vector<std::string>{"tray", "onboarding", "preview", "files", "systemdata", "settings"}));
}

TEST(ModelTypesTest, RequestsAndNoticesGetFreshIdentifiers) {
    WindowRequest first = WindowRequest::make(AppWindow::preview);
    WindowRequest second = WindowRequest::make(AppWindow::preview);
    EXPECT_EQ(first.window, second.window);
    // Both requests name the same window and still differ, so make() must give each request its
    // own token; 36 characters is the length of a hyphenated UUID in text form.
    EXPECT_NE(first, second);
    EXPECT_EQ(first.token.size(), 36u);
    EXPECT_EQ(WindowRequest::make(std::nullopt).window, std::nullopt);

    Notice fixed{"Test run finished", "body", NoticeTarget::menu, "test-run"};
    EXPECT_EQ(fixed.postingIdentifier(), "test-run");
    Notice fresh{"Freed up 1 GB", "body", NoticeTarget::offloaded, std::nullopt};
    // Without a fixed identifier, each call makes a new one, so two calls on the same notice
    // differ; with one, the fixed identifier comes back unchanged.
    EXPECT_NE(fresh.postingIdentifier(), fresh.postingIdentifier());
}

TEST(ModelTypesTest, OnlyFileWorkIsBusy) {
    const std::vector<std::pair<Activity, bool>> cases = {
        {Activity::idle, false},     {Activity::scanning, false},  {Activity::clearing, false},
        {Activity::moving, true},    {Activity::restoring, true},  {Activity::recovering, true},
    };
    // The int cast makes the failing case's enum value printable in the failure message.
    for (const auto& [activity, busy] : cases) EXPECT_EQ(isBusy(activity), busy) << static_cast<int>(activity);
}

namespace {

// Sets an environment variable for the scope and puts the old value back.
class ScopedEnv {
public:
    // The old value is copied into a std::string before setenv runs, because the pointer getenv
    // returned may not stay valid once the variable changes; a null value unsets the variable for
    // the scope.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    // With no old value the variable is removed rather than set to empty, so a variable that was
    // absent before the scope is absent after it.
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Only the caller's pointer is kept, not a copy, so the name passed in must outlive the
    // object; the tests pass string literals.
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

TEST(ModelTypesTest, LiveEnvironmentFromTheUsersFolders) {
    test::TempDir temp;
    const std::string real = temp.path() + "/real-home";
    // Reaching home through a symlink lets the test tell a canonical path apart from the path as
    // given.
    ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(real.c_str(), (temp.path() + "/home-link").c_str()), 0);
    {
        ScopedEnv home("HOME", (temp.path() + "/home-link").c_str());
        ScopedEnv data("XDG_DATA_HOME", nullptr);
        AppEnvironment env = AppEnvironment::live();
        // Home is resolved through the link to the real folder, while support keeps the link's
        // spelling, so only home is canonicalized.
        EXPECT_EQ(env.home, *PathUtil::canonical(real));
        EXPECT_EQ(env.support, temp.path() + "/home-link/.local/share/Keldwick");
        EXPECT_NE(env.locator, nullptr);
    }
    {
        // A home folder that doesn't exist can't be resolved, so it is kept as given; an absolute
        // XDG_DATA_HOME takes the place of HOME/.local/share as the support folder's parent.
        ScopedEnv home("HOME", (temp.path() + "/missing").c_str());
        ScopedEnv data("XDG_DATA_HOME", "/srv/data");
        AppEnvironment env = AppEnvironment::live();
        EXPECT_EQ(env.home, temp.path() + "/missing");  // not canonical: kept as given
        EXPECT_EQ(env.support, "/srv/data/Keldwick");
    }
    {
        ScopedEnv data("XDG_DATA_HOME", "relative/data");  // not absolute: ignored
        ScopedEnv home("HOME", "/home/u");
        // With the relative XDG_DATA_HOME ignored, support falls back to
        // HOME/.local/share/Keldwick, just as when the variable is unset.
        EXPECT_EQ(AppEnvironment::live().support, "/home/u/.local/share/Keldwick");
    }
}
