#pragma once

#include "uikit/richtext/MK_Accessory.h"
#include "uikit/richtext/MK_Text_Sentence.h"

#include <memory>

// An accessory on a line. Its centre sits MK_Accessory_Descent below the line's centre
// line (above when negative).
class MK_Text_SenTence_Accessory : public MK_Text_Sentence {
public:
    MK_Text_SenTence_Accessory(std::shared_ptr<MK_Accessory> acc, QSizeF size, QPointer<QWidget> superV);

    std::shared_ptr<MK_Accessory> acc;
    QSizeF m_size;
    // The widget that will host an accessory widget (the label); none leaves the widget
    // unplaced.
    QPointer<QWidget> superV;

    QSizeF size() const override { return m_size; }
    double ascentHeight() const override;
    double descentHeight() const override;
    void draw(QPainter& painter, double x, double y, MK_DrawContext& context) const override;
    bool isAccessory() const override { return true; }
    // The accessory's rectangle for a left edge x and a centre line y.
    QRectF frameAt(double x, double y) const;
};
