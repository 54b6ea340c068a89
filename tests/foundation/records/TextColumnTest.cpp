#include "foundation/records/TextColumn.h"

#include "foundation/records/EPRecordModel.h"
#include "foundation/records/RowBlock.h"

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

// A row read from the database keeps its texts in the model's own block. Whatever a
// caller then does with the model (copy it, move a text out, change or drop a text, keep
// a text after the model is gone) must behave as with texts of their own; the sanitizer
// build catches a text freed twice, leaked or read after its block is gone.
TEST(TextColumn, PlacedTextsBehaveLikeTheirOwn)
{
    const std::string longTitle = "项目周会 with a title longer than the small-string buffer";
    std::string* slot = nullptr;
    auto record = RowBlock<EPRecordModel>::make(3, slot);
    record->recordId.place(slot++, "1594020600000");
    record->title.place(slot++, longTitle);
    record->location.place(slot++, "");
    EXPECT_EQ(record->recordId, "1594020600000");
    EXPECT_EQ(*record->title, longTitle);
    EXPECT_TRUE(record->location.has_value()); // an empty text is still there
    EXPECT_FALSE(record->subtitle);

    const EPRecordModel copy = *record;
    EXPECT_EQ(copy.title, record->title);

    TextColumn kept = std::move(record->title); // leaves the block with its text
    EXPECT_EQ(*kept, longTitle);
    EXPECT_FALSE(record->title);

    record->recordId = std::string("changed in place");
    record->recordId->append("!");
    EXPECT_EQ(record->recordId, "changed in place!");
    TextColumn other = "taken over";
    record->location = std::move(other);
    EXPECT_EQ(record->location, "taken over");
    record->title = "set again after the move";

    EPRecordModel moved = std::move(*record);
    record.reset(); // frees the block: nothing may point into it any more
    EXPECT_EQ(moved.recordId, "changed in place!");
    EXPECT_EQ(moved.title, "set again after the move");
    EXPECT_EQ(*kept, longTitle);
    EXPECT_EQ(*copy.title, longTitle);
}
