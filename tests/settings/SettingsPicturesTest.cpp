#include <QCoreApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <set>
#include <gtest/gtest.h>

#include "desktop/Pictures.h"
#include "settings/DriveTab.h"
#include "ui/DriveRow.h"
#include "settings/FakeSettingsHost.h"
#include "settings/SettingsWindow.h"
#include "support/TempDir.h"
#include "ui/Symbols.h"

namespace keldwick {
namespace {

constexpr int64_t GB = 1'000'000'000;

void save(QWidget& window, const char* name) {
    // The settings window sizes itself to its tab and the screen; the chooser to its rows
    // and the screen.
    if (qobject_cast<DriveChooser*>(&window)) window.show();
    else if (!qobject_cast<SettingsWindow*>(&window)) window.adjustSize();
    test::savePicture(window, window.size(),
                      QStringLiteral("settings-%1").arg(QLatin1String(name)));
}

OffloadRecord moved(const std::string& path, int64_t size, bool folder = false) {
    OffloadRecord record;
    record.originalPath = path;
    record.phase = Phase::offloaded;
    record.size = size;
    record.isDirectory = folder;
    return record;
}

// A computer set up a while ago: three folders (one gone), two pins, a fast drive plugged in.
void setUp(test::FakeSettingsHost& host, const std::string& home) {
    ModelState& m = host.model;
    m.home = home;
    m.settings.onboardingComplete = true;
    m.settings.drive = Drive{"D1", test::longDriveName};
    m.settings.managedFolders = {home + "/Downloads", home + "/Documents", home + "/Videos/Old"};
    m.pins = {home + "/Documents/Taxes", home + "/Downloads/passport scan.pdf"};
    DriveProfile profile;
    profile.hardware = DriveHardware(DriveHardware::Medium::solidState, "USB");
    profile.benchmark = BenchmarkResult{412, 468, 0.21, 0.38, 512 << 20, Date{1'795'000'000}};
    m.settings.driveProfile = profile;
    m.driveRoot = "/media/u/Archive";
    VolumeInfo volume;
    volume.name = test::longDriveName;
    volume.availableBytes = 1'214 * GB;
    volume.totalBytes = 2'000 * GB;
    m.driveVolume = volume;
    m.records = {moved(home + "/Downloads/ubuntu.iso", 6 * GB), moved(home + "/Documents/Photos 2019", 8 * GB, true),
                 moved(home + "/Downloads/win10.vdi", 32 * GB)};
}

TEST(SettingsPicturesTest, EachTab) {
    Symbols::useDesktopIconTheme();
    test::TempDir dir;
    const std::string home = dir / "home";
    test::makeDirs(home + "/Downloads");
    test::makeDirs(home + "/Documents/Taxes");
    test::writeFile(home + "/Downloads/passport scan.pdf", "x");

    const struct {
        SettingsTab tab;
        const char* name;
    } tabs[] = {{SettingsTab::general, "general"},
                {SettingsTab::folders, "folders"},
                {SettingsTab::drive, "drive"},
                {SettingsTab::advanced, "advanced"}};
    for (const auto& t : tabs) {
        test::FakeSettingsHost host;
        setUp(host, home);
        host.model.settingsTab = t.tab;
        SettingsWindow window(host);
        save(window, t.name);
    }
    {
        // A speed check under way, while a save failed.
        test::FakeSettingsHost host;
        setUp(host, home);
        host.model.settingsTab = SettingsTab::drive;
        host.work.working = kCheckingSpeed;
        host.problem = "rename failed for settings.json: No space left on device";
        SettingsWindow window(host);
        save(window, "drive-checking");
    }
    {
        // No drive chosen, no folders, nothing pinned, updates set up.
        test::FakeSettingsHost host;
        host.model.home = home;
        host.facts = {true, true, true, "1.4 (212)", false, false,
                      "Keldwick can't replace itself here: it runs from its build folder."};
        host.model.settings.managedFolders.clear();
        for (SettingsTab tab : {SettingsTab::general, SettingsTab::folders, SettingsTab::drive}) {
            host.model.settingsTab = tab;
            SettingsWindow window(host);
            const char* names[] = {"general-updates", "folders-empty", "drive-none"};
            save(window, names[static_cast<int>(tab)]);
        }
    }
    {
        test::FakeSettingsHost host;
        setUp(host, home);
        DriveOption archive, stick;
        archive.volume.name = test::longDriveName;
        archive.volume.mountPath = "/media/u/Archive";
        archive.volume.fileSystem = "ext4";
        archive.volume.availableBytes = 1'214 * GB;
        archive.volume.totalBytes = 2'000 * GB;
        archive.existing = Drive{"D1", test::longDriveName};
        archive.usedBefore = true;
        stick = archive;
        stick.volume.name = "STICK";
        stick.volume.mountPath = "/media/u/STICK";
        stick.volume.availableBytes = 60 * GB;
        stick.volume.totalBytes = 64 * GB;
        stick.existing.reset();
        stick.usedBefore = false;
        // A drive used before that one could switch to, and two that can't be used: each row
        // shows all its lines.
        DriveOption before = stick;
        before.volume.name = "Backup 2TB";
        before.volume.mountPath = "/media/u/Backup";
        before.existing = Drive{"D2", "Backup 2TB"};
        before.usedBefore = true;
        DriveOption readOnly = stick;
        readOnly.volume.name = "CAMERA";
        readOnly.volume.mountPath = "/media/u/CAMERA";
        readOnly.problems = {DriveProblem::readOnly()};
        DriveOption fat = stick;
        fat.volume.name = "OLD STICK";
        fat.volume.mountPath = "/media/u/OLD";
        fat.volume.fileSystem = "msdos";
        fat.problems = {DriveProblem::fat32()};
        DriveChooser chooser({archive, stick, before, readOnly, fat}, host.model.settings.drive, nullptr);
        save(chooser, "chooser");
        DriveChooser none({}, host.model.settings.drive, nullptr);
        save(none, "chooser-empty");
    }
}

// The window keeps one size whichever tab is shown, at any scale, and each tab shows whole
// (scrolling only where the screen is lower than the tallest tab), nothing in it cut.
TEST(SettingsPicturesTest, OneSizeAcrossTabs) {
    test::TempDir dir;
    const std::string home = dir / "home";
    test::makeDirs(home + "/Downloads");
    test::FakeSettingsHost host;
    setUp(host, home);
    SettingsWindow window(host);
    window.show();
    QCoreApplication::processEvents();
    std::set<int> heights;
    for (int tab = 0; tab < window.tabs()->count(); ++tab) {
        SCOPED_TRACE(tab);
        window.tabs()->setCurrentIndex(tab);
        QCoreApplication::processEvents();
        heights.insert(window.height());
        const QStringList cut = test::cutTexts(&window);
        EXPECT_TRUE(cut.isEmpty()) << cut.join("; ").toStdString();
        if (window.height() < window.sizeHint().height()) continue;  // held to a low screen: it scrolls
        EXPECT_EQ(window.scrollArea()->verticalScrollBar()->maximum(), 0) << "the whole tab shows";
    }
    EXPECT_EQ(heights.size(), 1u);
}

// The longest names, with no space to break at: a managed folder and a pin of 91 letters,
// a pinned item of 255 bytes, a drive label of 60, in each tab and the chooser.
TEST(SettingsPicturesTest, LongNames) {
    Symbols::useDesktopIconTheme();
    test::TempDir dir;
    const std::string home = dir / "home";
    const std::string folder = home + "/" + test::longFolderName;
    test::makeDirs(folder);
    test::writeFile(folder + "/" + test::longItemName(), "x");
    for (SettingsTab tab : {SettingsTab::general, SettingsTab::folders, SettingsTab::drive}) {
        test::FakeSettingsHost host;
        setUp(host, home);
        host.model.settings.drive = Drive{"D1", test::longDriveLabel};
        host.model.driveVolume->name = test::longDriveLabel;
        host.model.settings.managedFolders = {folder};
        host.model.pins = {folder + "/" + test::longItemName()};
        host.model.settingsTab = tab;
        SettingsWindow window(host);
        const char* names[] = {"long-names-general", "long-names-folders", "long-names-drive"};
        save(window, names[static_cast<int>(tab)]);
    }
    DriveOption archive;
    archive.volume.name = test::longDriveLabel;
    archive.volume.mountPath = "/media/u/Archive";
    archive.volume.fileSystem = "btrfs";
    archive.volume.availableBytes = 1'214 * GB;
    archive.volume.totalBytes = 2'000 * GB;
    DriveChooser chooser({archive}, std::nullopt, nullptr);
    save(chooser, "long-names-chooser");
}


// A computer with forty volumes mounted (snaps, loop images, partitions): the chooser is
// at least as tall as the guide's page and scrolls through every row.
TEST(SettingsPicturesTest, ChooserWithFortyDrives) {
    Symbols::useDesktopIconTheme();
    std::vector<DriveOption> options;
    for (int i = 0; i < 40; ++i) {
        DriveOption option;
        option.volume.name = "Volume " + std::to_string(i + 1);
        option.volume.mountPath = "/media/u/Volume" + std::to_string(i + 1);
        option.volume.fileSystem = "ext4";
        option.volume.availableBytes = (i + 1) * GB;
        option.volume.totalBytes = 64 * GB;
        if (i % 3 == 0) option.problems = {DriveProblem::readOnly()};
        options.push_back(option);
    }
    DriveChooser chooser(options, std::nullopt, nullptr);
    chooser.show();
    QCoreApplication::processEvents();
    EXPECT_GE(chooser.height(), 600);
    auto* scroll = chooser.findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    const auto rows = chooser.findChildren<DriveRow*>();
    ASSERT_EQ(rows.size(), 40);
    // Several rows whole in view, and the last reached by scrolling.
    int whole = 0;
    for (const DriveRow* row : rows) {
        const QPoint top = row->mapTo(scroll->viewport(), QPoint(0, 0));
        whole += top.y() >= 0 && top.y() + row->height() <= scroll->viewport()->height();
    }
    EXPECT_GE(whole, 3);
    scroll->ensureWidgetVisible(rows.back());
    EXPECT_GT(scroll->verticalScrollBar()->value(), 0);
    save(chooser, "chooser-forty");
}

}  // namespace
}  // namespace keldwick
