/*
 * Gathers the running user's environment for the model: the home folder, made canonical when that
 * succeeds, the support folder, a volume-searching drive locator and this computer's identity.
 */
#include "model/AppEnvironment.h"

#include "drives/VolumeDriveLocator.h"
#include "foundation/MachineIdentity.h"
#include "foundation/PathUtil.h"
#include "foundation/UserFolders.h"

namespace keldwick {

AppEnvironment AppEnvironment::live() {
    std::string home = UserFolders::home();
    if (auto canonical = PathUtil::canonical(home)) home = *canonical;
    // moveEntry stays empty here; main fills it in only after taking the instance lock.
    return AppEnvironment{home,
                          UserFolders::support(),
                          std::make_shared<VolumeDriveLocator>(),
                          {},
                          MachineIdentity::current(),
                          MachineIdentity::folderName()};
}

}  // namespace keldwick
