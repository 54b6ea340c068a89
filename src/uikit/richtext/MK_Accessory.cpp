/*
 * Builds the one-space text that carries an inline picture or widget. Each maker fills a new
 * shared accessory, and accessoryAttributedString works out its width, height and descent and
 * stores the shared pointer under the accessory key, so the text keeps the accessory alive.
 */
#include "uikit/richtext/MK_Accessory.h"

#include "uikit/helpers/DrawingHelper.h"
#include "uikit/richtext/MK_AttributeKeys.h"

AttributedString MK_Accessory::makeAccessoryString(const QIcon& image, const AlignType& align, QSizeF size)
{
    auto accessory = std::make_shared<MK_Accessory>();
    // Only when both sides are zero; a size of 0 by 16 is kept as given.
    if (size.width() == 0 && size.height() == 0)
        size = DrawingHelper::pixelSize(image);
    accessory->content = ContentType{ContentType::Kind::Image, image, nullptr, size};
    accessory->align = align;
    return accessory->accessoryAttributedString(accessory);
}

AttributedString MK_Accessory::makeAccessoryString(QWidget* view, const AlignType& align, QSizeF size)
{
    auto accessory = std::make_shared<MK_Accessory>();
    accessory->content = ContentType{ContentType::Kind::View, QIcon(), view, size};
    accessory->align = align;
    return accessory->accessoryAttributedString(accessory);
}

AttributedString MK_Accessory::accessoryAttributedString(const std::shared_ptr<MK_Accessory>& self)
{
    if (!content || !align)
        return {};
    acc_Size.MK_Accessory_Width = content->size.width();
    acc_Size.MK_Accessory_Height = content->size.height();
    const double height = acc_Size.MK_Accessory_Height;
    // For a 20-high accessory: top gives 10, bottom gives -10, center gives 0, and a custom offset
    // of 6 gives 3.
    switch (align->kind) {
    case AlignType::Kind::Custom:
        acc_Size.MK_Accessory_Descent = align->custom / 2;
        break;
    case AlignType::Kind::Center:
        acc_Size.MK_Accessory_Descent = 0;
        break;
    case AlignType::Kind::Bottom:
        acc_Size.MK_Accessory_Descent = -height / 2;
        break;
    case AlignType::Kind::Top:
        acc_Size.MK_Accessory_Descent = height / 2;
        break;
    }
    AttributedString text = AttributedString::matt(QStringLiteral(" "));
    // The value is the same shared pointer the maker holds, so readers of the text get this very
    // object.
    text.addObject(MK_AttributeKeys::accessoryKey(), QVariant::fromValue(self), 0, 1);
    return text;
}
