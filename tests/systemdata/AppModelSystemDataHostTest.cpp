/*
 * Exercises AppModelSystemDataHost over a real model built by the test world, checking that each
 * of the window's requests reaches the model or the file system and answers through its callback.
 * Answers arrive later, so each request is followed by pumpUntil, which waits for its callback to
 * fill an optional. The test ends by building the System Data window through its registry entry
 * over the same host.
 */
#include "systemdata/AppModelSystemDataHost.h"

#include <QImage>
#include <QSignalSpy>
#include <filesystem>
#include <gtest/gtest.h>

#include "model/ModelFakes.h"
#include "systemdata/SystemDataWindow.h"

namespace keldwick {
namespace {

TEST(AppModelSystemDataHostTest, TheWindowsCallsReachTheModel) {
    test::ModelWorld world;
    world.writeReadySettings();
    const std::string cached = world.home + "/.npm/_cacache/index-v5/entry";
    test::makeDirs(world.home + "/.npm/_cacache/index-v5");
    // A 300,000-byte file in the npm cache folder gives that cache a size the test can bound from
    // below.
    test::writeFile(cached, std::string(300'000, 'x'));
    test::makeDirs(world.dir / "applications");
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(QString::fromStdString(world.dir / "viewer.png")));
    test::writeFile(world.dir / "applications/viewer.desktop",
                    "[Desktop Entry]\nName=Viewer\nIcon=" + (world.dir / "viewer.png") + "\n");
    auto model = world.make();
    AppModelSystemDataHost host(*model, {world.dir / "applications"});
    // Equal addresses show the host hands out the model's own state object.
    EXPECT_EQ(&host.state(), &model->state());
    EXPECT_EQ(host.now(), world.clock->now());

    QSignalSpy changed(&host, &SystemDataHost::stateChanged);
    model->setFilesTab(FilesTab::everything);
    EXPECT_GE(changed.count(), 1);

    // The caches measured in the model's home, then the chosen one emptied.
    std::optional<std::vector<CacheLocation>> measured;
    host.cacheLocations([&](std::vector<CacheLocation> locations) { measured = std::move(locations); });
    ASSERT_TRUE(test::pumpUntil([&] { return measured.has_value(); }));
    std::vector<CacheLocation> appCaches;
    for (const CacheLocation& location : *measured) {
        // Only the npm cache is picked, so the clearing touches just the fixture's file.
        if (location.name == "npm cache") appCaches.push_back(location);
    }
    ASSERT_EQ(appCaches.size(), 1u);
    EXPECT_GE(appCaches[0].size, 300'000);
    std::optional<CacheClearing> cleared;
    host.clearCaches(appCaches, [&](CacheClearing result) { cleared = result; });
    ASSERT_TRUE(test::pumpUntil([&] { return cleared.has_value(); }));
    EXPECT_GE(cleared->freed, 300'000);
    // kept counts items left behind; none are expected here.
    EXPECT_EQ(cleared->kept, 0);
    EXPECT_FALSE(std::filesystem::exists(cached));

    // Nothing big in an empty home.
    std::optional<std::vector<MovableData>> found;
    host.findMovable([&](std::vector<MovableData> items) { found = std::move(items); });
    ASSERT_TRUE(test::pumpUntil([&] { return found.has_value(); }));
    EXPECT_TRUE(found->empty());

    // A move of something that isn't there comes back with the reason.
    std::optional<std::optional<std::string>> answer;
    // This path was never created, so the host must answer with a non-empty reason instead of
    // nothing.
    host.moveToDrive({world.home + "/Android/avd"}, [&](std::optional<std::string> text) { answer = text; });
    ASSERT_TRUE(test::pumpUntil([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->has_value());
    EXPECT_FALSE((*answer)->empty());

    // The apps come from the folders the host was given, read off the main thread.
    std::optional<InstalledApps> apps;
    host.installedApps([&](InstalledApps read) { apps = std::move(read); });
    // The callback hasn't run right after the call, which shows the folders are read
    // asynchronously.
    EXPECT_FALSE(apps.has_value());
    ASSERT_TRUE(test::pumpUntil([&] { return apps.has_value(); }));
    const auto viewer = apps->match("Viewer");
    ASSERT_TRUE(viewer.has_value());
    EXPECT_FALSE(host.appIcon(viewer->icon).isNull());
    // A path to no file gives a null icon.
    EXPECT_TRUE(host.appIcon(world.dir / "nothing.png").isNull());

    // The registry's entry makes the window over the host.
    const WindowRegistry::Entry entry = systemDataWindowEntry(host);
    EXPECT_EQ(entry.title, QStringLiteral("System Data"));
    EXPECT_EQ(entry.size, QSize(600, 520));
    std::unique_ptr<QWidget> window(entry.make());
    auto* systemData = qobject_cast<SystemDataWindow*>(window.get());
    ASSERT_TRUE(systemData);
    // The window asks the host by itself; both lists arriving shows its calls went through.
    EXPECT_TRUE(test::pumpUntil([&] { return systemData->view().caches && systemData->view().movable; }));
}

}  // namespace
}  // namespace keldwick
