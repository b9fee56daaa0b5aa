#pragma once
// Enumerations whose values are stored or exchanged as text keep one table each of
// {value, "spelling"} pairs, read both ways by these functions, so a value and its
// spelling are written down once. Spellings are part of the files and messages that carry
// them: never change one.
//
// A table indexed by an enumeration must list every value: one left out would be spelled
// "" and never read back. `listsEvery` checks that at compile time against the values the
// enumeration declares (`count`), so a value added there and not to its table stops the
// build: each table sits under `static_assert(EnumNames::listsEvery(table))`.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace keldwick::EnumNames {

namespace detail {

// Whether `Value` is one the enumeration declares. The compilers we build with (GCC and
// Clang) spell a template argument that names an enumerator by its name
// ("... = keldwick::Phase::offloaded]") and any other value as a cast
// ("... = (keldwick::Phase)13]"); the self-check below stops the build should one stop
// doing so.
template <auto Value>
constexpr bool declared() {
    constexpr std::string_view signature = __PRETTY_FUNCTION__;
    constexpr size_t equals = signature.rfind("= ");
    return equals != std::string_view::npos && equals + 2 < signature.size() && signature[equals + 2] != '(';
}

// Enumerations here number their values from 0 with no gaps and stay well below this.
inline constexpr int kLargestProbed = 256;

template <typename Enum, int... Index>
constexpr size_t countDeclared(std::integer_sequence<int, Index...>) {
    return (size_t{0} + ... + (declared<static_cast<Enum>(Index)>() ? 1 : 0));
}

template <typename Enum, int... Index>
constexpr size_t leadingDeclared(std::integer_sequence<int, Index...>) {
    size_t leading = 0;
    bool open = true;
    ((open = open && declared<static_cast<Enum>(Index)>(), leading += open ? 1 : 0), ...);
    return leading;
}

}  // namespace detail

// How many values `Enum` declares, counted from 0. It doesn't compile for an enumeration
// whose values leave a gap or start elsewhere, as no table here could be indexed by one.
template <typename Enum>
constexpr size_t count() {
    constexpr auto probed = std::make_integer_sequence<int, detail::kLargestProbed>{};
    constexpr size_t leading = detail::leadingDeclared<Enum>(probed);
    static_assert(leading == detail::countDeclared<Enum>(probed), "values number from 0 without gaps");
    return leading;
}

// Every value of `Enum` in declaration order, as many as it declares: a list of all values
// that a value added to the enumeration can't be left out of.
template <typename Enum>
constexpr auto allValues() {
    return []<size_t... Index>(std::index_sequence<Index...>) {
        return std::array<Enum, sizeof...(Index)>{static_cast<Enum>(Index)...};
    }(std::make_index_sequence<count<Enum>()>{});
}

namespace detail {
enum class SelfCheck { first, second, third };
static_assert(count<SelfCheck>() == 3, "this compiler names enumerators as EnumNames expects");
}  // namespace detail

template <typename Enum>
struct Name {
    Enum value;
    std::string_view spelling;
};

// Every value of the enumeration once, in declaration order: the table's row i is value i.
template <typename Enum, size_t N>
constexpr bool listsEvery(const Name<Enum> (&names)[N]) {
    if (N != count<Enum>()) return false;
    for (size_t i = 0; i < N; ++i) {
        if (names[i].value != static_cast<Enum>(i) || names[i].spelling.empty()) return false;
        for (size_t j = 0; j < i; ++j)
            if (names[j].spelling == names[i].spelling) return false;
    }
    return true;
}

// The value's spelling; `fallback` for a value the table lacks.
template <typename Enum, size_t N>
constexpr std::string_view spellingOf(const Name<Enum> (&names)[N], Enum value, std::string_view fallback = {}) {
    for (const Name<Enum>& name : names) {
        if (name.value == value) return name.spelling;
    }
    return fallback;
}

// The value spelled exactly `text` (bytes compared, case included); nothing for any other text.
template <typename Enum, size_t N>
constexpr std::optional<Enum> valueOf(const Name<Enum> (&names)[N], std::string_view text) {
    for (const Name<Enum>& name : names) {
        if (name.spelling == text) return name.value;
    }
    return std::nullopt;
}

// Every value, in the table's order.
template <typename Enum, size_t N>
std::vector<Enum> values(const Name<Enum> (&names)[N]) {
    std::vector<Enum> all;
    all.reserve(N);
    for (const Name<Enum>& name : names) all.push_back(name.value);
    return all;
}

}  // namespace keldwick::EnumNames
