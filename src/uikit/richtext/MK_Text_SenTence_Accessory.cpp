/*
 * A line item that draws an accessory. Its ascent and descent split the accessory's height around
 * the line's centre line, shifted by MK_Accessory_Descent. draw paints an image accessory from the
 * images prepared in the draw context. Only on the main thread does it fall back to the content's
 * own image. A widget accessory is recorded in the context's placements for its host to position.
 */
#include "uikit/richtext/MK_Text_SenTence_Accessory.h"

#include "base/MainQueue.h"

MK_Text_SenTence_Accessory::MK_Text_SenTence_Accessory(std::shared_ptr<MK_Accessory> accessory, QSizeF size,
                                                       QPointer<QWidget> host)
    : acc(std::move(accessory))
    , m_size(size)
    , superV(std::move(host))
{
}

double MK_Text_SenTence_Accessory::ascentHeight() const
{
    // For height 20 and descent 4, ascent is 6 and descent is 14; together they always equal the
    // height.
    return acc->acc_Size.MK_Accessory_Height / 2 - acc->acc_Size.MK_Accessory_Descent;
}

double MK_Text_SenTence_Accessory::descentHeight() const
{
    return acc->acc_Size.MK_Accessory_Height / 2 + acc->acc_Size.MK_Accessory_Descent;
}

QRectF MK_Text_SenTence_Accessory::frameAt(double x, double y) const
{
    // The top is the centre line less the accessory's ascent.
    return QRectF(x, y - ascentHeight(), m_size.width(), m_size.height());
}

void MK_Text_SenTence_Accessory::draw(QPainter& painter, double x, double y,
                                      MK_DrawContext& context) const
{
    if (!acc->content)
        return;
    const QRectF frame = frameAt(x, y);
    if (acc->content->kind == MK_Accessory::ContentType::Kind::Image) {
        // Prepared images are looked up by the accessory's address.
        const auto picture = context.images.constFind(acc.get());
        if (picture != context.images.constEnd())
            painter.drawImage(frame, *picture);
        else if (base::MainQueue::isMainThread() && !acc->content->image.isNull())
            acc->content->image.paint(&painter, frame.toAlignedRect());
        // Image accessories end here and never record a widget placement.
        return;
    }
    // Without a host (no label) the widget stays where it is.
    if (superV && acc->content->view)
        context.placements.push_back({acc->content->view, frame});
}
