#pragma once

#include <Plenfold/Configuration.h>

#include <QWidget>

#include <memory>

namespace Plenfold {

// The menu's background: a rounded rectangle in the configured colour and radius,
// both read on every paint.
class RoundedRectangleView : public QWidget {
    Q_OBJECT
public:
    RoundedRectangleView(std::shared_ptr<const Configuration> configuration, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<const Configuration> m_configuration;
};

} // namespace Plenfold
