#pragma once

#include "uikit/controls/TintColorButton.h"

#include <QIcon>

// A tinted button with an image at its leading edge and a label after it, both drawn
// in the foreground colour (selectedColor when on or pressed, else normalColor). With a
// disableAlpha other than 0.4, a disabled button keeps an opaque background and dims
// only its image and label.
class KitCustomButton : public TintColorButton {
    Q_OBJECT
    Q_PROPERTY(qreal contentAlpha READ contentAlpha)
public:
    explicit KitCustomButton(QWidget* parent = nullptr);

    const QString& customText() const { return m_customText; }
    void setCustomText(const QString& text);
    const QIcon& customImage() const { return m_customImage; }
    void setCustomImage(const QIcon& image);
    double disableAlpha() const { return m_disableAlpha; }
    void setDisableAlpha(double alpha);
    qreal contentAlpha() const { return m_contentAlpha; }

    void updateImageLeading(double leading);
    void updateLabelInsets(double spacing, double trailing);

    // Where the last paint put the image and the label.
    QRectF imageRect() const;
    QRectF labelRect() const;

    QSize sizeHint() const override;

protected:
    void updateLayer() override;
    void paintContent(QPainter& painter) override;

private:
    QString m_customText;
    QIcon m_customImage;
    double m_disableAlpha = 0.4;
    double m_imageLeading = 8;
    double m_labelSpacing = 4;
    double m_labelTrailing = 8;
};
