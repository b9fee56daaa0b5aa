// The program's settings file (Keldwick.conf): edited by hand, or written by an earlier
// version through the toolkit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model/SettingsText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const keldwick::SettingsText::Values values = keldwick::SettingsText::parse(text);
    // What was read is written back on the next change of a setting: it must read back the same.
    if (keldwick::SettingsText::parse(keldwick::SettingsText::render(values)) != values) std::abort();
    return 0;
}
