#pragma once

#include "uikit/text/AttributedString.h"

#include <QIcon>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <memory>
#include <optional>

// Something that rides inside a text on a line of its own: a picture or a widget. It is
// carried by a single space character under the accessory key, and takes the room of its
// size on the line.
class MK_Accessory {
public:
    // What the accessory shows.
    struct ContentType {
        enum class Kind { Image, View };
        Kind kind = Kind::Image;
        QIcon image;
        // The label places the widget while it shows the text; the caller keeps it
        // otherwise.
        QPointer<QWidget> view;
        QSizeF size;
    };
    // Where it sits against the line's centre line.
    struct AlignType {
        enum class Kind { Custom, Center, Bottom, Top };
        Kind kind = Kind::Center;
        double custom = 0;
        static AlignType makeCustom(double offset) { return {Kind::Custom, offset}; }
        static AlignType center() { return {Kind::Center, 0}; }
        static AlignType bottom() { return {Kind::Bottom, 0}; }
        static AlignType top() { return {Kind::Top, 0}; }
    };
    struct AccessorySize {
        double MK_Accessory_Height = 0;
        double MK_Accessory_Width = 0;
        // How far the accessory's centre sits from the line's centre: H/2 with top
        // alignment puts it wholly below the centre line, -H/2 (bottom) wholly above.
        double MK_Accessory_Descent = 0;
    };

    std::optional<ContentType> content;
    std::optional<AlignType> align;
    AccessorySize acc_Size;

    // The one-character text carrying a new image accessory. A zero size takes the
    // image's own size.
    static AttributedString makeAccessoryString(const QIcon& image, const AlignType& align, QSizeF size);
    // The same for a widget; the size is used as given.
    static AttributedString makeAccessoryString(QWidget* view, const AlignType& align, QSizeF size);

    // Fills acc_Size from the content and the alignment and gives the carrying text.
    // Without content or alignment it gives an empty text.
    AttributedString accessoryAttributedString(const std::shared_ptr<MK_Accessory>& self);
};

Q_DECLARE_METATYPE(std::shared_ptr<MK_Accessory>)
