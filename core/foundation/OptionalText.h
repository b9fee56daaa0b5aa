#pragma once
// A text that may be absent, read as std::optional<std::string> is, in the room of one
// pointer. A record keeps six such texts, most of them absent in most records; as
// std::optional<std::string> each took 40 bytes whether set or not, which with 100,000
// records held in memory came to 24 MB of nothing. A set text costs one allocation more.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace keldwick {

class OptionalText {
public:
    OptionalText() noexcept = default;
    OptionalText(std::nullopt_t) noexcept {}  // NOLINT: as std::optional converts
    OptionalText(std::string text) : text_(std::make_unique<std::string>(std::move(text))) {}  // NOLINT
    OptionalText(const char* text) : OptionalText(std::string(text)) {}  // NOLINT
    OptionalText(const std::optional<std::string>& text)  // NOLINT
        : text_(text ? std::make_unique<std::string>(*text) : nullptr) {}
    OptionalText(std::optional<std::string>&& text)  // NOLINT
        : text_(text ? std::make_unique<std::string>(std::move(*text)) : nullptr) {}
    OptionalText(const OptionalText& other) : text_(other ? std::make_unique<std::string>(*other) : nullptr) {}
    OptionalText(OptionalText&&) noexcept = default;
    OptionalText& operator=(const OptionalText& other) {
        if (this != &other) text_ = other ? std::make_unique<std::string>(*other) : nullptr;
        return *this;
    }
    OptionalText& operator=(OptionalText&&) noexcept = default;
    ~OptionalText() = default;

    bool has_value() const noexcept { return text_ != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    // Require has_value(), as std::optional does.
    const std::string& operator*() const { return *text_; }
    std::string& operator*() { return *text_; }
    const std::string* operator->() const { return text_.get(); }
    std::string* operator->() { return text_.get(); }
    // Throw std::bad_optional_access when absent.
    const std::string& value() const {
        if (!text_) throw std::bad_optional_access();
        return *text_;
    }
    std::string value_or(std::string fallback) const { return text_ ? *text_ : std::move(fallback); }
    void reset() noexcept { text_.reset(); }
    std::string& emplace(std::string text) {
        text_ = std::make_unique<std::string>(std::move(text));
        return *text_;
    }

    operator std::optional<std::string>() const {  // NOLINT: read where an optional is asked for
        return text_ ? std::optional<std::string>(*text_) : std::nullopt;
    }

    friend bool operator==(const OptionalText& a, const OptionalText& b) {
        return a.has_value() == b.has_value() && (!a || *a == *b);
    }
    friend bool operator==(const OptionalText& a, std::nullopt_t) { return !a; }
    friend bool operator==(const OptionalText& a, const std::optional<std::string>& b) {
        return a.has_value() == b.has_value() && (!a || *a == *b);
    }
    friend bool operator==(const OptionalText& a, const std::string& b) { return a && *a == b; }
    friend bool operator==(const OptionalText& a, const char* b) { return a && *a == b; }

private:
    std::unique_ptr<std::string> text_;  // none: absent
};

}  // namespace keldwick

template <>
struct std::hash<keldwick::OptionalText> {
    size_t operator()(const keldwick::OptionalText& text) const noexcept {
        return text ? std::hash<std::string>{}(*text) : 0x51ed27ULL;
    }
};
