#pragma once
// How fast the chosen drive is, as far as what may be moved to it goes.

namespace keldwick {

enum class DriveTier { fastSSD, slow, hardDrive };

}  // namespace keldwick
