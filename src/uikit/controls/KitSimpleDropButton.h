#pragma once

#include "uikit/controls/TintColorButton.h"

#include <QIcon>

// A drop-down look-alike with a label at the leading edge (in the button's font) and a
// small arrow at the trailing edge, both in the foreground colour. No image.
class KitSimpleDropButton : public TintColorButton {
    Q_OBJECT
public:
    explicit KitSimpleDropButton(QWidget* parent = nullptr,
                                 const QString& arrowImageName = QStringLiteral("icon_arrow_16"));

    const QString& customText() const { return m_customText; }
    void setCustomText(const QString& text);
    bool hasArrow() const { return !m_arrow.isNull(); }

    QRectF labelRect() const;
    QRectF arrowRect() const;

    QSize sizeHint() const override;

protected:
    void paintContent(QPainter& painter) override;

private:
    QIcon m_arrow;
    QString m_customText;
};
