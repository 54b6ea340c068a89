/*
 * Shows and clears a press highlight on a label's tappable text, then fires the click. The two
 * calls share currentTapAtt and currentAttStr, so press must come before release. press finds the
 * target under the point, saves the label's text, and shows the highlighted copy. release puts the
 * saved text back, finds the target again, and sends the click to the main queue.
 */
#include "uikit/richtext/MK_TapManager.h"

#include "base/MainQueue.h"
#include "uikit/richtext/MK_Label.h"
#include "uikit/richtext/MK_TapStringAttr.h"

void MK_TapManager::press(MK_Label& label, QPointF point)
{
    if (!label.text())
        return;
    auto tap = label.layout().tapAttribute(point);
    if (!tap)
        return;
    currentTapAtt = tap;
    const auto range = tap->range(*label.text());
    if (!range || !tap->response || !tap->response->highlitedBlock)
        return;
    const auto highlight = tap->response->highlitedBlock(*label.text());
    if (!highlight)
        return;
    // The saved copy is what release restores, and release acts only when this copy exists.
    currentAttStr = *label.text();
    AttributedString highlighted = *label.text();
    highlighted.addAttributes(*highlight, range->location, range->length);
    label.replaceWorkingText(std::move(highlighted));
}

void MK_TapManager::release(MK_Label& label, QPointF point)
{
    if (!currentAttStr)
        return;
    // The label gets its plain text back first, so the highlight goes away whether or not the
    // release clicks.
    AttributedString restored = std::move(*currentAttStr);
    currentAttStr.reset();
    label.replaceWorkingText(std::move(restored));
    if (!currentTapAtt)
        return;
    const auto found = label.layout().tapAttribute(point);
    if (!found)
        return;
    const auto range = currentTapAtt->range(*label.text());
    // Matching is by id: a release on any range of the same target still counts.
    if (!range || found->id != currentTapAtt->id)
        return;
    if (!found->response || !found->response->clickBlock)
        return;
    const AttributedString text = *label.text();
    const auto click = found->response->clickBlock;
    const MK_TapResponse::Range where = *range;
    // The text and range are captured by value, so the click later sees them as they were at
    // release.
    base::MainQueue::async([click, text, where] { click(text, where); });
}
