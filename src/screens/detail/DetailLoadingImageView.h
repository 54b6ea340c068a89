#pragma once

#include <QIcon>
#include <QWidget>

class QVariantAnimation;

// The detail's waiting picture: an image drawn at the centre of the view that turns
// against the clock, once a second, while its animation runs. It lets clicks through.
class DetailLoadingImageView : public QWidget {
    Q_OBJECT
public:
    DetailLoadingImageView(QIcon image, QSize imageSize, QWidget* parent = nullptr);

    void startLoadingAnimation();
    // Stops turning and puts the image back upright.
    void removeAllAnimations();
    bool isAnimating() const;
    qreal angle() const { return m_angle; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QIcon m_image;
    QSize m_imageSize;
    qreal m_angle = 0;
    QVariantAnimation* m_rotation = nullptr;
};
