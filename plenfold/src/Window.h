#pragma once

#include <Plenfold/Configuration.h>

#include <QPointer>
#include <QWidget>

#include <memory>

namespace Plenfold {

class RoundedRectangleView;

// The menu's own window: frameless, transparent outside the rounded background,
// a tool window that stays above its parent window and never takes the focus, so
// clicks in the menu leave the parent active. The content fills the background.
class Window : public QWidget {
    Q_OBJECT
public:
    Window(std::shared_ptr<const Configuration> configuration, QWidget* parentWindow);

    // The view given last, never the background.
    QWidget* contentView() const { return m_childContentView; }
    // Null and the current content are ignored. A replaced view is taken out of the
    // window and handed back to the caller, who owns it from then on.
    void setContentView(QWidget* view);

private:
    QPointer<QWidget> m_childContentView;
    RoundedRectangleView* m_backgroundView = nullptr;
    std::shared_ptr<const Configuration> m_configuration;
};

} // namespace Plenfold
