#include "model/SettingsText.h"

#include <cstdio>
#include <vector>

namespace keldwick::SettingsText {

namespace {

constexpr std::string_view kTopLevel = "General";

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Keys and group names: %XX stands for a byte outside letters, digits and - _ . ;
// a backslash in a key stands for a further "/".
std::string unescapedKey(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i] == '\\' ? '/' : text[i]);
        }
    }
    return out;
}

// A whole key as the toolkit reads it: a run of "/" is one, and none leads or trails, so
// "a//b/" is "a/b". Written back, a key with an empty part would read as another key.
std::string normalizedKey(std::string_view key) {
    std::string out;
    for (const char c : key) {
        if (c == '/' && (out.empty() || out.back() == '/')) continue;
        out.push_back(c);
    }
    if (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

std::string escapedKey(std::string_view key) {
    std::string out;
    for (const char c : key) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' || c == '_' ||
            c == '.') {
            out.push_back(c);
        } else if (c == '/') {
            out.push_back('\\');
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", u);
            out += hex;
        }
    }
    return out;
}

// A value as the toolkit writes one: quoted parts joined, backslash escapes, and spaces
// outside quotes kept only between words.
std::string unescapedValue(std::string_view text) {
    std::string out;
    bool quoted = false;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i++];
        if (c == '"') {
            quoted = !quoted;
        } else if (c == '\\' && i < text.size()) {
            const char e = text[i++];
            switch (e) {
            case 'a': out.push_back('\a'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'v': out.push_back('\v'); break;
            case '0': out.push_back('\0'); break;
            case 'x': {
                unsigned value = 0;
                while (i < text.size() && hexDigit(text[i]) >= 0) value = value * 16 + static_cast<unsigned>(hexDigit(text[i++]));
                out.push_back(static_cast<char>(value & 0xff));
                break;
            }
            default: out.push_back(e); break;
            }
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string escapedValue(std::string_view value) {
    std::string out;
    bool needsQuotes = value.empty() ? false : (value.front() == ' ' || value.back() == ' ');
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        case ';': case ',': case '=': needsQuotes = true; out.push_back(c); break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
                out += hex;
                // The reader takes every hex digit after \x: a quote pair ends the number.
                if (i + 1 < value.size() && hexDigit(value[i + 1]) >= 0) {
                    out += "\"\"";
                    needsQuotes = true;
                }
            } else {
                out.push_back(c);
            }
        }
    }
    // A value starting with @ would read as a typed one.
    if (!out.empty() && out.front() == '@') out.insert(out.begin(), '@');
    return needsQuotes ? "\"" + out + "\"" : out;
}

}  // namespace

Values parse(std::string_view text) {
    Values values;
    std::string group;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            const auto close = line.find(']');
            const std::string_view section = line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1);
            // "[%General]" is a group of that name, "[General]" the keys without one: as
            // written, so that "[%25General]" is the group "%General".
            group = section == kTopLevel ? "" : (section == "%General" ? "General" : unescapedKey(section)) + "/";
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view name = trimmed(line.substr(0, equals));
        const std::string key = normalizedKey(group + unescapedKey(name));
        // A name of slashes alone names no key, not its group.
        if (normalizedKey(unescapedKey(name)).empty()) continue;
        std::string value = unescapedValue(trimmed(line.substr(equals + 1)));
        if (value.starts_with("@@")) {
            value.erase(0, 1);
        } else if (value.starts_with("@ByteArray(") && value.ends_with(")")) {
            value = value.substr(11, value.size() - 12);
        } else if (value.starts_with("@")) {
            values.erase(key);
            continue;
        }
        values[key] = std::move(value);
    }
    return values;
}

std::string render(const Values& values) {
    // Grouped as the toolkit groups them: the keys without a group first, under [General].
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> groups;
    for (const auto& [key, value] : values) {
        const auto slash = key.find('/');
        if (slash == std::string::npos || slash == 0) {
            groups[""].emplace_back(key, value);
        } else {
            groups[key.substr(0, slash)].emplace_back(key.substr(slash + 1), value);
        }
    }
    std::string out;
    for (const auto& [group, entries] : groups) {
        if (!out.empty()) out += "\n";
        const std::string section = group.empty() ? std::string(kTopLevel) : escapedKey(group);
        out += "[" + (section == kTopLevel && !group.empty() ? "%" + section : section) + "]\n";
        for (const auto& [key, value] : entries) out += escapedKey(key) + "=" + escapedValue(value) + "\n";
    }
    return out;
}

}  // namespace keldwick::SettingsText
