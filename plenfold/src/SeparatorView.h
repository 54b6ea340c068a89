#pragma once

#include <Plenfold/Configuration.h>

#include <QWidget>

#include <memory>

namespace Plenfold {

// A separator entry: a line of the configured thickness and colour with its
// margins above, below and at the sides. It has no highlight and takes no clicks.
class SeparatorView : public QWidget {
    Q_OBJECT
public:
    SeparatorView(std::shared_ptr<const Configuration> configuration, QWidget* parent = nullptr);

    QRectF lineRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<const Configuration> m_configuration;
};

} // namespace Plenfold
