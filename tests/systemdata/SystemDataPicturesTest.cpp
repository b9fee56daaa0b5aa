/*
 * Renders the System Data window in its main states and saves a picture of each under a
 * systemdata- name. ScriptedHost answers the window's requests synchronously from its public
 * fields, or not at all when answer is false. It keeps the clearing callback, so the test decides
 * when and how a clearing ends. Each window lives in its own block, so every state starts from a
 * fresh window over the same host, whose fields are changed in between.
 */
#include <algorithm>
#include <gtest/gtest.h>

#include "desktop/Pictures.h"
#include "support/TempDir.h"
#include "support/FakeWindowHost.h"
#include "systemdata/SystemDataHost.h"
#include "systemdata/SystemDataWindow.h"
#include "ui/Symbols.h"

namespace keldwick {
namespace {

// Decimal megabytes, so 48'200 * MB is 48.2 billion bytes.
constexpr int64_t MB = 1'000'000;
constexpr double day = 86400;
// A fixed now, so every lastUsed and the relative date drawn from it stay the same from run to
// run.
const Date kNow{1'800'000'000};

// Answers the window's questions at once from fixtures; a clearing waits for the test.
class ScriptedHost final : public test::FakeWindowHost<SystemDataHost> {
public:
    std::vector<CacheLocation> caches;
    std::vector<MovableData> movable;
    bool answer = true;
    std::function<void(CacheClearing)> clearing;
    std::vector<std::string> applicationFolders;

    ScriptedHost() { clock = kNow; }

    void cacheLocations(std::function<void(std::vector<CacheLocation>)> done) override {
        // With answer false the callback is dropped, so the window stays in its adding-up state.
        if (answer) done(caches);
    }
    void clearCaches(std::vector<CacheLocation>, std::function<void(CacheClearing)> done) override {
        // Held instead of called, so the picture taken right after clearChosen shows the clearing
        // under way.
        clearing = std::move(done);
    }
    void findMovable(std::function<void(std::vector<MovableData>)> done) override {
        if (answer) done(movable);
    }
    void moveToDrive(std::vector<std::string>, std::function<void(std::optional<std::string>)>) override {}
    void installedApps(std::function<void(InstalledApps)> done) override {
        // Entries are read from the test's folder, so Steam and Krita get their themed icons and
        // Odd Tool gets none.
        if (answer) done(InstalledApps::read(applicationFolders));
    }
    QIcon appIcon(const std::string& icon) override { return keldwick::appIcon(icon); }
};

CacheLocation cache(const char* name, const char* note, int64_t size, bool byDefault = true) {
    CacheLocation location;
    location.name = name;
    location.note = note;
    location.size = size;
    location.selectedByDefault = byDefault;
    return location;
}

MovableData item(const std::string& name, MovableData::Kind kind, int64_t size, double daysAgo,
                 std::optional<std::string> openIn = std::nullopt) {
    MovableData data;
    // Where each kind lives: an emulator's device folder is named by its device.
    std::string folder = name;
    std::replace(folder.begin(), folder.end(), ' ', '_');
    // Emulator items sit under the avd folder with spaces turned into underscores, so Pixel 7 API
    // 34 becomes /home/u/.android/avd/Pixel_7_API_34.avd. Other kinds keep the name under
    // .local/share.
    data.path = kind == MovableData::Kind::emulator ? "/home/u/.android/avd/" + folder + ".avd"
                                                    : "/home/u/.local/share/" + name;
    data.name = name;
    data.kind = kind;
    data.size = size;
    // daysAgo becomes seconds before the fixed now: 12 days is 1'036'800 seconds back.
    data.lastUsed = kNow.adding(-daysAgo * day);
    data.openIn = std::move(openIn);
    return data;
}

void save(SystemDataWindow& window, const char* name) {
    // Every picture is drawn at the window's default size, so all the states can be compared side
    // by side.
    test::savePicture(window, QSize(SystemDataWindow::defaultWidth, SystemDataWindow::defaultHeight),
                      QStringLiteral("systemdata-%1").arg(QLatin1String(name)));
}

TEST(SystemDataPicturesTest, TheWindowInItsMainStates) {
    Symbols::useDesktopIconTheme();
    // Two installed apps whose folders hold their files; the third folder has no app.
    test::TempDir applications;
    test::writeFile(applications / "steam.desktop", "[Desktop Entry]\nName=Steam\nIcon=applications-games\n");
    test::writeFile(applications / "krita.desktop", "[Desktop Entry]\nName=Krita\nIcon=applications-graphics\n");

    ScriptedHost host;
    host.applicationFolders = {applications.path()};
    host.model.settings.onboardingComplete = true;
    host.model.settings.drive = Drive{"ID", test::longDriveName};
    host.model.driveRoot = "/media/u/Archive";
    host.caches = {
        cache("App and tool caches", "Apps, browsers and tools rebuild them as you use them", 4'870 * MB),
        cache("Gradle caches", "Android builds download what they need again", 2'310 * MB),
        cache("npm cache", "Packages download again when you install them", 612 * MB),
        cache("Rust downloads", "Crates download again when you build", 1'240 * MB),
    };
    host.movable = {
        item("Steam", MovableData::Kind::appFiles, 48'200 * MB, 12),
        item("Pixel 7 API 34", MovableData::Kind::emulator, 11'600 * MB, 40),
        item("Krita", MovableData::Kind::appFiles, 2'100 * MB, 3, std::string("krita")),
        item("Ollama models", MovableData::Kind::models, 9'800 * MB, 75),
        item("Odd Tool", MovableData::Kind::appFiles, 740 * MB, 200),
    };
    {
        // The callback returns true for any widget and text, so clearChosen goes on to ask the
        // host to clear, as the assert below checks.
        SystemDataWindow window(host, [](QWidget*, const QString&) { return true; });
        save(window, "ready");

        // Clearing the ticked caches, then what came of it.
        window.clearChosen();
        save(window, "clearing");
        ASSERT_TRUE(host.clearing);
        // Finishing with 8'910 MB freed and one item kept gives the cleared message its sentence
        // about an item that stayed.
        host.clearing(CacheClearing{8'910 * MB, 1});
        save(window, "cleared");
    }
    {
        host.answer = false;
        SystemDataWindow window(host);
        save(window, "adding-up");
        // Set back so the later windows get their answers again.
        host.answer = true;
    }
    {
        host.model.driveRoot.reset();
        // With no drive root and an empty cache list, this picture shows the unplugged state
        // together with the no-caches one.
        host.caches.clear();
        SystemDataWindow window(host);
        save(window, "drive-away");
    }
    {
        // The longest names, with no space to break at: a drive label and an app's folder.
        host.model.driveRoot = "/media/u/Archive";
        // The drive root is restored so only the long names differ from the ready picture.
        host.model.settings.drive = Drive{"ID", test::longDriveLabel};
        host.movable = {item(test::longFolderName, MovableData::Kind::appFiles, 48'200 * MB, 12)};
        SystemDataWindow window(host);
        save(window, "long-names");
    }
}

}  // namespace
}  // namespace keldwick
