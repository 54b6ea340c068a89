#pragma once

#include <Plenfold/Configuration.h>

#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <memory>

namespace Plenfold {

// The selected row's mark: a ring and a tick in one stroke that can be revealed
// progressively (strokeEnd from 0 to 1): first the ring, then the tick.
class CheckmarkView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal strokeEnd READ strokeEnd)
public:
    CheckmarkView(std::shared_ptr<const Configuration> configuration, QWidget* parent = nullptr);

    qreal strokeEnd() const { return m_strokeEnd; }
    // Duration 0 shows the whole mark at once and runs the completion straight away.
    void showCheckmark(double duration, std::function<void()> completion);

    QPainterPath checkmarkPath() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<const Configuration> m_configuration;
    qreal m_strokeEnd = 0;
    QVariantAnimation m_animation;
    std::function<void()> m_animationCompletion;
};

} // namespace Plenfold
