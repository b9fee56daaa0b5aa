/*
 * Each override updates the in-memory `model` or `facts`, and most also emit stateChanged. Windows
 * built on the fake redraw from the same object the test inspects. Work the real host finishes
 * later is queued, and the test chooses when it finishes: every unpin waits for finishUnpins(),
 * and drive listings wait in heldListings while holdListings is set. Failures are scripted by
 * setting unpinError or loginError before the call.
 */
#pragma once
// A settings host that keeps the model's state in memory, applies each settings change
// as the model does and records every call, so the window's tests see what it wrote.

#include <stdexcept>

#include "settings/SettingsHost.h"
#include "support/FakeWindowHost.h"

namespace keldwick::test {

class FakeSettingsHost final : public FakeWindowHost<SettingsHost> {
public:
    // Tests that use real folders overwrite this home.
    FakeSettingsHost() { model.home = "/home/u"; }

    std::optional<std::string> settingsProblem() const override { return problem; }
    void setSettingsTab(SettingsTab tab) override {
        tabs.push_back(tab);
        model.settingsTab = tab;
        // Emits like the real host; `tabs` keeps each tab in the order it was set.
        emit stateChanged();
    }
    void updateSettings(const SettingsChange& change) override {
        ++writes;
        // Uses the same applySettingsChange as the model, so changes build on the ones before.
        model.settings = applySettingsChange(model.settings, change);
        emit stateChanged();
    }
    RuleList scanRules() const override { return rules; }
    std::optional<std::vector<std::string>> pick(const PickRequest& request) override {
        picks.push_back(request);
        // Returns `answer` whatever was asked, and leaving it empty makes every pick come back
        // empty.
        return answer;
    }
    void pin(const std::vector<std::string>& paths) override {
        pinned.push_back(paths);
        // Takes effect at once, with no check for duplicates.
        for (const auto& path : paths) model.pins.push_back(path);
        emit stateChanged();
    }
    // Held until finishUnpins(), as the journal's worker would.
    void unpin(const std::string& path, std::function<void(std::optional<std::string>)> done) override {
        unpinned.push_back(path);
        pendingUnpins.emplace_back(path, std::move(done));
    }
    void finishUnpins() {
        // Moved out and cleared first, so an unpin made from a callback waits for the next
        // finishUnpins() instead of joining this loop.
        auto pending = std::move(pendingUnpins);
        pendingUnpins.clear();
        for (auto& [path, done] : pending) {
            // With unpinError set, the pins stay and no stateChanged is emitted, but each callback
            // still receives the error.
            if (!unpinError) {
                std::erase(model.pins, path);
                emit stateChanged();
            }
            done(unpinError);
        }
    }
    bool loginItemEnabled() override { return login; }
    bool isSandboxed() const override { return sandboxed; }
    void setLoginItem(bool on) override {
        loginSets.push_back(on);
        // Recorded before the throw, so a failed attempt still shows in loginSets while `login`
        // keeps its old value.
        if (loginError) throw std::runtime_error(*loginError);
        login = on;
    }
    UpdateFacts updates() const override { return facts; }
    void setChecksForUpdatesAutomatically(bool on) override {
        automaticChecks.push_back(on);
        facts.checksAutomatically = on;
    }
    void setDownloadsUpdatesAutomatically(bool on) override {
        automaticDownloads.push_back(on);
        facts.downloadsAutomatically = on;
    }
    void checkForUpdates() override { ++updateChecks; }
    DriveWork driveWork() const override { return work; }
    bool useDrive(const DriveOption& option) override {
        used.push_back(option);
        // Always accepts, unlike the real check.
        return true;
    }
    bool checkSpeed() override {
        ++speedChecks;
        return true;
    }
    void listDrives(std::function<void(std::vector<DriveOption>)> done) override {
        // Answered at once with the current drives unless listings are held.
        if (!holdListings) return done(drives);
        // Copies `drives` when asked, so a held listing answers with the drives of that moment
        // even if the test changes them later.
        heldListings.push_back([done = std::move(done), drives = drives] { done(drives); });
    }
    void showDriveFolder() override { ++foldersShown; }

    // A change made elsewhere (the menu, another window): the window redraws, nothing is
    // written here.
    void changeElsewhere(const std::function<void(ModelState&)>& change) {
        // Counts no write, unlike updateSettings.
        change(model);
        emit stateChanged();
    }

    std::optional<std::string> problem;
    int writes = 0;
    std::vector<SettingsTab> tabs;
    RuleList rules;
    std::optional<std::vector<std::string>> answer;
    std::vector<PickRequest> picks;
    std::vector<std::vector<std::string>> pinned;
    std::vector<std::string> unpinned;
    std::optional<std::string> unpinError;
    std::vector<std::pair<std::string, std::function<void(std::optional<std::string>)>>> pendingUnpins;
    bool login = false;
    bool sandboxed = false;
    std::optional<std::string> loginError;
    std::vector<bool> loginSets;
    UpdateFacts facts{false, false, false, "1.4 (212)", false, false, ""};
    std::vector<bool> automaticChecks, automaticDownloads;
    int updateChecks = 0;
    // Returned as-is by driveWork(); tests set it directly to show a check under way or an error.
    DriveWork work;
    std::vector<DriveOption> used;
    int speedChecks = 0;
    std::vector<DriveOption> drives;
    // Listings answered only when a test calls them, in any order, with the drives of their asking.
    bool holdListings = false;
    std::vector<std::function<void()>> heldListings;
    int foldersShown = 0;
};

}  // namespace keldwick::test
