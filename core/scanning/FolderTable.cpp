#include "scanning/FolderTable.h"

namespace keldwick {

void FolderTable::add(std::string_view folder, uint32_t value) {
    // The components of the folder with a slash after it, each ending in a slash.
    const bool endsInSlash = !folder.empty() && folder.back() == '/';
    const std::string withSlash = endsInSlash ? std::string(folder) : std::string(folder) + "/";
    uint32_t node = 0;
    size_t start = 0;
    while (start < withSlash.size()) {
        const size_t slash = withSlash.find('/', start);
        const std::string token = withSlash.substr(start, slash - start);
        int next = child(node, token);
        if (next < 0) {
            next = static_cast<int>(nodes_.size());
            auto& children = nodes_[node].children;
            const auto at = std::lower_bound(children.begin(), children.end(), token,
                                             [](const auto& entry, const std::string& wanted) { return entry.first < wanted; });
            children.insert(at, {token, static_cast<uint32_t>(next)});
            nodes_.emplace_back();
        }
        node = static_cast<uint32_t>(next);
        start = slash + 1;
    }
    nodes_[node].below.push_back(value);
    if (!endsInSlash) nodes_[node].exact.push_back(value);
}

}  // namespace keldwick
