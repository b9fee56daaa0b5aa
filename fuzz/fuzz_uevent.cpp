// A datagram on the kernel's or udevd's device-event socket.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/Uevent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto event = keldwick::Uevent::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (event && (event->action.empty() || event->subsystem.empty())) std::abort();
    return 0;
}
