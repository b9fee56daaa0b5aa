// The program's command line, as a file manager passes the names of the chosen items:
// the input is the current folder, then each argument, separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "shell/Launch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    for (;;) {
        const size_t end = text.find('\0');
        parts.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    const std::string folder = parts.front();
    parts.erase(parts.begin());
    const keldwick::Launch launch = keldwick::parseLaunch(parts, folder);
    if (static_cast<size_t>(launch.moveUris.size()) + launch.toolkitArguments.size() > parts.size()) std::abort();
    // A path's URI is plain ASCII whatever bytes its name holds.
    for (const std::string& part : parts) {
        for (const QChar c : keldwick::fileUri(part)) {
            if (c.unicode() < 0x21 || c.unicode() > 0x7e) std::abort();
        }
    }
    keldwick::usageText(folder);
    return 0;
}
