#pragma once

#include "uikit/controls/KitCustomButton.h"

#include <QIcon>

// A drop-down look-alike: image, label and a trailing arrow, all in the foreground
// colour. The arrow picture is looked up by name; when it is missing the button shows
// no arrow. With shouldAdjustAlphaWhenDisabled off it stays opaque when disabled.
class KitCustomDropButton : public KitCustomButton {
    Q_OBJECT
public:
    explicit KitCustomDropButton(QWidget* parent = nullptr,
                                 const QString& arrowImageName = QStringLiteral("icon_record_list_arrow"));

    bool shouldAdjustAlphaWhenDisabled() const { return m_shouldAdjustAlphaWhenDisabled; }
    void setShouldAdjustAlphaWhenDisabled(bool adjust);
    bool hasArrow() const { return !m_arrow.isNull(); }
    QRectF arrowRect() const;

    QSize sizeHint() const override;

protected:
    void updateLayer() override;
    void paintContent(QPainter& painter) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QIcon m_arrow;
    bool m_shouldAdjustAlphaWhenDisabled = true;
};
