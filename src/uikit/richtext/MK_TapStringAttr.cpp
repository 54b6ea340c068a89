/*
 * Tap attributes and the ranges they mark in a text. Each attribute takes a distinct id from a
 * process-wide atomic counter. range finds a target by scanning the text's runs for tap-key values
 * that hold an attribute with the same id. addTap makes a new attribute and stores it as an object
 * attribute over the chosen span.
 */
#include "uikit/richtext/MK_TapStringAttr.h"

#include "uikit/richtext/MK_AttributeKeys.h"

#include <atomic>

namespace {

// Starts at 1, so no constructed attribute keeps the default id 0.
std::atomic<qint64> g_nextTapId{1};

} // namespace

MK_TapStringAttr::MK_TapStringAttr()
    : id(g_nextTapId.fetch_add(1))
{
}

std::optional<MK_TapResponse::Range> MK_TapStringAttr::range(const AttributedString& text) const
{
    std::optional<MK_TapResponse::Range> found;
    for (const auto& run : text.runs()) {
        const auto it = run.attributes.objects.constFind(MK_AttributeKeys::tapKey());
        // Runs whose tap-key value holds some other type are skipped.
        if (it == run.attributes.objects.constEnd() || it->metaType() != QMetaType::fromType<std::shared_ptr<MK_TapStringAttr>>())
            continue;
        const auto tap = it->value<std::shared_ptr<MK_TapStringAttr>>();
        if (!tap || tap->id != id)
            continue;
        // Runs at 2 (length 3) and 8 (length 2) give {2, 8}: length is 8 + 2 - 2, so the gap
        // between them is included.
        if (!found)
            found = MK_TapResponse::Range{run.start, run.length};
        else
            found->length = run.start + run.length - found->location;
    }
    return found;
}

std::shared_ptr<MK_TapStringAttr>
MK_TapStringAttr::addTap(AttributedString& text, std::optional<MK_TapResponse::Range> range,
                         std::function<std::optional<TextAttributes>(const AttributedString&)> highlighted,
                         std::function<void(const AttributedString&, MK_TapResponse::Range)> click)
{
    auto tap = std::make_shared<MK_TapStringAttr>();
    tap->response = MK_TapResponse{std::move(highlighted), std::move(click)};
    // With no range given, the target covers the whole text from 0.
    const MK_TapResponse::Range where = range.value_or(MK_TapResponse::Range{0, text.length()});
    text.addObject(MK_AttributeKeys::tapKey(), QVariant::fromValue(tap), where.location, where.length);
    return tap;
}
