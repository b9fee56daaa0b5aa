#include "foundation/OptionalText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/OffloadRecord.h"

namespace keldwick {
namespace {

// A record's optional texts read as std::optional<std::string> did: absent and empty
// apart, equal by their text, and converted both ways without losing either.
TEST(OptionalTextTest, ReadsAsAnOptionalString) {
    struct Case {
        const char* name;
        std::optional<std::string> value;
    };
    const std::vector<Case> cases = {
        {"absent", std::nullopt},
        {"empty", std::string()},
        {"short", std::string("2049:77")},
        {"long", std::string(64, 'f')},
        {"with a nul", std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        const OptionalText text = c.value;
        EXPECT_EQ(text.has_value(), c.value.has_value()) << c.name;
        EXPECT_EQ(static_cast<std::optional<std::string>>(text), c.value) << c.name;
        EXPECT_TRUE(text == c.value) << c.name;
        EXPECT_EQ(text == std::nullopt, !c.value) << c.name;
        EXPECT_EQ(text.value_or("none"), c.value.value_or("none")) << c.name;
        if (c.value) {
            EXPECT_EQ(*text, *c.value) << c.name;
        }
        for (const auto& other : cases)
            EXPECT_EQ(text == OptionalText(other.value), c.value == other.value) << c.name << " vs " << other.name;
    }
    EXPECT_THROW((void)OptionalText().value(), std::bad_optional_access);
}

// Records are copied between threads and lists: a copy is the copy's own, and a record
// moved from leaves its texts behind whole in the one it moved to.
TEST(OptionalTextTest, ACopiedRecordOwnsItsTexts) {
    OffloadRecord record;
    record.checksum = std::string(64, 'a');
    record.error = "The drive was unplugged";
    OffloadRecord copy = record;
    *copy.checksum = std::string(64, 'b');
    copy.error.reset();
    EXPECT_EQ(record.checksum, std::string(64, 'a'));
    EXPECT_EQ(record.error, "The drive was unplugged");
    EXPECT_NE(record, copy);

    copy = record;
    EXPECT_EQ(copy, record);
    const OffloadRecord moved = std::move(copy);
    EXPECT_EQ(moved, record);

    // One pointer's room, set or not: records are held by the hundred thousand.
    static_assert(sizeof(OptionalText) == sizeof(void*));
}

}  // namespace
}  // namespace keldwick
