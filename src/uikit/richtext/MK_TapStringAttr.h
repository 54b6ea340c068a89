#pragma once

#include "uikit/richtext/MK_TapResponse.h"

#include <memory>
#include <optional>

// Marks a tappable range of a text. Tap attributes with the same id are one target, even
// over separate ranges. Each new attribute takes a new id from a counter, so that two
// ranges made at the same moment stay apart.
class MK_TapStringAttr {
public:
    MK_TapStringAttr();

    std::optional<MK_TapResponse> response;
    qint64 id = 0;

    // The range the target covers in the text: from the first run that carries it to the
    // end of the last one; nothing when no run does.
    std::optional<MK_TapResponse::Range> range(const AttributedString& text) const;

    // Marks a range (none: the whole text) as a new tap target; gives the target.
    static std::shared_ptr<MK_TapStringAttr>
    addTap(AttributedString& text, std::optional<MK_TapResponse::Range> range,
           std::function<std::optional<TextAttributes>(const AttributedString&)> highlighted,
           std::function<void(const AttributedString&, MK_TapResponse::Range)> click = {});
};

Q_DECLARE_METATYPE(std::shared_ptr<MK_TapStringAttr>)
