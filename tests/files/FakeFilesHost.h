/*
 * Records what the files window asks of the model instead of acting on it. The constructor fills
 * the inherited `model` with a home folder, a drive and a drive root. Each action override either
 * appends to `calls`, `restored`, `moved`, `shown` or `opened`, or bumps a counter, so a test can
 * check what a key or click led to. `exists` answers from `present`, and `listFolder` goes through
 * `lister`. Only `clearFilesProblem`, `setFilesTab` and `readFreeSpace` change `model`.
 */
#pragma once
// The files window's tests and pictures run over this stand-in for the model.

#include "model/BackgroundExecutor.h"
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "drives/DriveBrowser.h"
#include "drives/DriveLayout.h"
#include "files/FilesHost.h"
#include "support/FakeWindowHost.h"

namespace keldwick::test {

// A model stand-in that records what the window asks of it.
class FakeFilesHost final : public FakeWindowHost<FilesHost> {
public:
    // One string per recorded action, with an id or count appended where there is one, such as
    // "restoreCopy 7" or "keepOnComputer 2".
    std::vector<std::string> calls;
    // Each `restoreRecords` call appends its whole id list, so two calls with {1, 3} leave two
    // entries.
    std::vector<std::vector<int64_t>> restored;
    std::vector<std::vector<std::string>> moved, shown;
    std::vector<std::string> opened;
    std::set<std::string> present;
    // By default this lists the real folder through `DriveBrowser::items`; a test can swap in its
    // own listing.
    std::function<std::vector<DriveItem>(const std::string&)> lister = DriveBrowser::items;
    int refreshes = 0;
    int freeSpaceReads = 0;
    // When empty, `readFreeSpace` leaves `computerFreeBytes` as it was.
    std::optional<int64_t> freshFree;

    FakeFilesHost() {
        model.home = "/home/u";
        model.settings.drive = Drive{"ID", "Vault"};
        model.driveRoot = "/media/u/Vault";
    }
    // Waits up to 30 seconds on the shared pool before the host's members are destroyed.
    ~FakeFilesHost() override { ThreadPoolExecutor::shared()->finishWithin(std::chrono::seconds(30)); }

    DriveStatus driveStatus(const OffloadRecord&) const override {
        // Falls back to "Vault" when no drive is set; the flag is true only while `driveRoot`
        // holds a value.
        return {model.settings.drive ? model.settings.drive->name : "Vault", model.driveRoot.has_value()};
    }
    bool exists(const std::string& path) const override { return present.count(path) > 0; }
    void refresh() override { ++refreshes; }
    // The free space read afresh: what `freshFree` holds then, when it holds any.
    void readFreeSpace(std::function<void()> done) override {
        ++freeSpaceReads;
        if (freshFree) model.computerFreeBytes = *freshFree;
        // Called before returning, so the caller sees the new free space at once.
        done();
    }
    // Announces the change as the model does.
    void clearFilesProblem() override {
        calls.push_back("clearFilesProblem");
        // The call is recorded either way, but `changed()` runs only when there was a problem to
        // clear.
        if (!model.filesProblem) return;
        model.filesProblem.reset();
        changed();
    }
    void setFilesTab(FilesTab tab) override {
        model.filesTab = tab;
        changed();
    }
    void restoreRecords(const std::vector<int64_t>& ids) override { restored.push_back(ids); }
    void restoreCopy(int64_t id) override { calls.push_back("restoreCopy " + std::to_string(id)); }
    void keepOnComputer(const std::vector<OffloadRecord>& records) override {
        calls.push_back("keepOnComputer " + std::to_string(records.size()));
    }
    void restoreAll() override { calls.push_back("restoreAll"); }
    void deleteDriveCopy(const OffloadRecord& record) override {
        calls.push_back("deleteDriveCopy " + std::to_string(record.id));
    }
    void moveToDrive(const std::vector<std::string>& paths) override { moved.push_back(paths); }
    void chooseFilesToMove() override { calls.push_back("chooseFilesToMove"); }
    void openPreview() override { calls.push_back("openPreview"); }
    void cancel() override { calls.push_back("cancel"); }
    void open(const std::string& path) override { opened.push_back(path); }
    void showItems(const std::vector<std::string>& paths) override { shown.push_back(paths); }
    std::vector<DriveItem> listFolder(const std::string& folder) const override { return lister(folder); }
    std::string appFolder(const std::string& root) const override { return DriveLayout::appFolder(root); }
};

}  // namespace keldwick::test
