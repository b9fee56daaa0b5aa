/*
 * Gives the identifier to post under: the notice's own, else a random UUID.
 */
#include "model/Notice.h"

#include "foundation/UUID.h"

namespace keldwick {

std::string Notice::postingIdentifier() const {
    return identifier ? *identifier : UUID::random();
}

}  // namespace keldwick
