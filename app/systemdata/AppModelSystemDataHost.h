#pragma once
// The System Data window's host in the running program: the program's model, whose slow
// calls already run off the main thread, and the installed apps, read on the model's
// workers, for the icons of app files. Every change the model announces may redraw the
// window.

#include <map>

#include "model/BackgroundWork.h"
#include "systemdata/InstalledApps.h"
#include "systemdata/SystemDataHost.h"
#include "ui/AppModelWindowHost.h"

namespace keldwick {

class AppModelSystemDataHost final : public AppModelWindowHost<SystemDataHost> {
    Q_OBJECT

public:
    // `model` outlives the host. The apps are read from `applicationFolders`.
    explicit AppModelSystemDataHost(AppModel& model,
                                    std::vector<std::string> applicationFolders = InstalledApps::applicationFolders(),
                                    QObject* parent = nullptr);

    void cacheLocations(std::function<void(std::vector<CacheLocation>)> done) override;
    void clearCaches(std::vector<CacheLocation> locations, std::function<void(CacheClearing)> done) override;
    void findMovable(std::function<void(std::vector<MovableData>)> done) override;
    void moveToDrive(std::vector<std::string> paths, std::function<void(std::optional<std::string>)> done) override;
    void installedApps(std::function<void(InstalledApps)> done) override;
    // Remembered per Icon for the program's run, misses included.
    QIcon appIcon(const std::string& icon) override;

private:
    std::vector<std::string> applicationFolders_;
    std::map<std::string, QIcon> icons_;
    OwnedRelay relay_{this};
    BackgroundWork work_;
};

}  // namespace keldwick
