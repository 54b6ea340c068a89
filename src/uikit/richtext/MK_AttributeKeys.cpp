/*
 * Reads the kit's objects back out of a text, keeping only values of the wanted type under each
 * key.
 */
#include "uikit/richtext/MK_AttributeKeys.h"

#include "uikit/richtext/MK_Accessory.h"
#include "uikit/richtext/MK_Label.h"
#include "uikit/richtext/MK_TapStringAttr.h"

std::vector<std::shared_ptr<MK_Accessory>> MK_AttributeKeys::accessories(const AttributedString& text)
{
    return text.objectValues<std::shared_ptr<MK_Accessory>>(accessoryKey());
}

// Holds entries that refresh left; a pointer may already be null.
std::vector<QPointer<MK_Label>> MK_AttributeKeys::labels(const AttributedString& text)
{
    return text.objectValues<QPointer<MK_Label>>(labelKey());
}

std::vector<std::shared_ptr<MK_TapStringAttr>> MK_AttributeKeys::tapAttributes(const AttributedString& text)
{
    return text.objectValues<std::shared_ptr<MK_TapStringAttr>>(tapKey());
}
