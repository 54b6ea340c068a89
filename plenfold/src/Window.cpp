/*
 * Builds the menu's frameless, non-focusable, translucent window and hosts one content view inside
 * a rounded background clipped to its corners. The background is created with the first content
 * view, and later content views replace the earlier one inside it.
 */
#include "Window.h"

#include "RoundedClipEffect.h"
#include "RoundedRectangleView.h"

#include <QVBoxLayout>

namespace Plenfold {

Window::Window(std::shared_ptr<const Configuration> configuration, QWidget* parentWindow)
    : QWidget(parentWindow, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
    , m_configuration(std::move(configuration))
{
    if (!m_configuration->hasShadow())
        setWindowFlag(Qt::NoDropShadowWindowHint);
    // Translucency lets the area outside the rounded corners show through.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void Window::setContentView(QWidget* view)
{
    // A null view, or the one already shown, is ignored.
    if (!view || view == m_childContentView)
        return;
    if (!m_backgroundView) {
        m_backgroundView = new RoundedRectangleView(m_configuration, this);
        auto* backgroundLayout = new QVBoxLayout(m_backgroundView);
        backgroundLayout->setContentsMargins(0, 0, 0, 0);
        backgroundLayout->setSpacing(0);
        // The content, hover highlights included, keeps to the background's corners.
        m_backgroundView->setGraphicsEffect(new RoundedClipEffect(m_configuration, m_backgroundView));
        layout()->addWidget(m_backgroundView);
    }
    // The replaced view is hidden and unparented, not deleted, so ownership returns to the caller.
    if (m_childContentView) {
        m_backgroundView->layout()->removeWidget(m_childContentView);
        m_childContentView->hide();
        m_childContentView->setParent(nullptr);
    }
    m_childContentView = view;
    m_backgroundView->layout()->addWidget(view);
    view->show();
}

} // namespace Plenfold
