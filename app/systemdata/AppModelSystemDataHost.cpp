#include "systemdata/AppModelSystemDataHost.h"

#include "model/AppModel.h"

namespace keldwick {

AppModelSystemDataHost::AppModelSystemDataHost(AppModel& model, std::vector<std::string> applicationFolders,
                                               QObject* parent)
    : AppModelWindowHost(model, {}, parent),
      applicationFolders_(std::move(applicationFolders)),
      work_(model.services().background, relay_.shared()) {}

void AppModelSystemDataHost::cacheLocations(std::function<void(std::vector<CacheLocation>)> done) {
    model_.cacheLocations(std::move(done));
}

void AppModelSystemDataHost::clearCaches(std::vector<CacheLocation> locations, std::function<void(CacheClearing)> done) {
    model_.clearCaches(std::move(locations), std::move(done));
}

void AppModelSystemDataHost::findMovable(std::function<void(std::vector<MovableData>)> done) {
    model_.movableSystemData(std::move(done));
}

void AppModelSystemDataHost::moveToDrive(std::vector<std::string> paths,
                                      std::function<void(std::optional<std::string>)> done) {
    model_.moveToDrive(paths, std::move(done));
}

void AppModelSystemDataHost::installedApps(std::function<void(InstalledApps)> done) {
    work_.run<InstalledApps>(
        WorkPriority::user, [folders = applicationFolders_] { return InstalledApps::read(folders); },
        [done = std::move(done)](EngineOutcome<InstalledApps> outcome) {
            // Reading never fails; were it to, the rows keep their kind's symbol.
            done(outcome.value ? std::move(*outcome.value) : InstalledApps());
        });
}

QIcon AppModelSystemDataHost::appIcon(const std::string& icon) {
    if (auto known = icons_.find(icon); known != icons_.end()) return known->second;
    return icons_.emplace(icon, keldwick::appIcon(icon)).first->second;
}

}  // namespace keldwick
