#pragma once

#include <Plenfold/Configuration.h>

#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <memory>

namespace Plenfold {

// Lies under a standard row's contents and fills the row: draws the hover highlight,
// reports hover changes, and turns a click into the row's action after a short delay
// so that the highlight is seen to go before the menu fades.
class Control : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor fillColor READ fillColor)
    Q_PROPERTY(bool pickPending READ pickPending)
public:
    static constexpr int kActionDelayMs = 150;

    explicit Control(std::shared_ptr<const Configuration> configuration, QWidget* parent = nullptr);

    // Called with true when the pointer enters, false when it leaves or on a click.
    std::function<void(bool)> hover;
    // Asked on a click whether a pick may start; the menu allows one pick only.
    std::function<bool()> mayBeginPick;
    std::function<void()> action;

    QColor fillColor() const { return m_fill; }
    bool pickPending() const { return m_pickPending; }
    QRectF highlightRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void animateHoverFill(const QColor& from, const QColor& to);

    std::shared_ptr<const Configuration> m_configuration;
    QColor m_fill = Qt::transparent;
    QVariantAnimation m_hoverAnimation;
    bool m_pickPending = false;
};

} // namespace Plenfold
