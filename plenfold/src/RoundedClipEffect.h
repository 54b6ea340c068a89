#pragma once

#include <Plenfold/Configuration.h>

#include <QGraphicsEffect>

#include <memory>

namespace Plenfold {

// Clips a view and everything in it to a rounded rectangle over its bounds, with
// antialiased corners: the menu's content, its rows' hover highlights included, keeps
// to the rounded background. The radius is the configuration's cornerRadius, read on
// every paint.
class RoundedClipEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    RoundedClipEffect(std::shared_ptr<const Configuration> configuration, QObject* parent = nullptr);

protected:
    void draw(QPainter* painter) override;

private:
    std::shared_ptr<const Configuration> m_configuration;
};

} // namespace Plenfold
