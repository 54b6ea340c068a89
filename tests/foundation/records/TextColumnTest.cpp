#include "foundation/records/TextColumn.h"

#include <gtest/gtest.h>

// The record model's text columns stand in for std::optional<std::string>; code written
// against the optional must keep its meaning.
TEST(TextColumn, BehavesLikeAnOptionalString)
{
    TextColumn absent;
    EXPECT_FALSE(absent.has_value());
    EXPECT_FALSE(absent);
    EXPECT_EQ(absent, std::nullopt);
    EXPECT_EQ(absent.value_or("fallback"), "fallback");
    EXPECT_THROW(absent.value(), std::bad_optional_access);
    EXPECT_EQ(std::optional<std::string>(absent), std::nullopt);

    TextColumn empty = std::string();
    EXPECT_TRUE(empty.has_value()); // an empty text is not a missing one
    EXPECT_NE(empty, absent);

    TextColumn title = "会议纪要 with a text longer than the small-string buffer";
    TextColumn copy = title;
    copy->append(" (copy)");
    EXPECT_EQ(*title, "会议纪要 with a text longer than the small-string buffer");
    EXPECT_NE(copy, title);
    copy = title;
    EXPECT_EQ(copy, title);

    const std::optional<std::string> fromOptional = "x";
    TextColumn text = fromOptional;
    EXPECT_EQ(text, fromOptional);
    EXPECT_EQ(text, std::string("x"));
    EXPECT_EQ(text, "x");
    text = std::optional<std::string>();
    EXPECT_FALSE(text);
    text = std::nullopt;
    EXPECT_FALSE(text);
    text.emplace("y");
    EXPECT_EQ(text.value(), "y");
    TextColumn moved = std::move(text);
    EXPECT_EQ(moved, "y");
    moved.reset();
    EXPECT_EQ(moved, std::nullopt);
    const char* none = nullptr;
    moved = none;
    EXPECT_FALSE(moved);
}
