#include "screens/floating/FloatingWindowController.h"

#include "screens/floating/EPWindow.h"
#include "screens/floating/FloatingTranslateContentController.h"

#include <QVBoxLayout>

FloatingWindowController::FloatingWindowController(QObject* parent)
    : QObject(parent)
{
}

FloatingWindowController::~FloatingWindowController()
{
    delete m_window;
}

EPWindow* FloatingWindowController::window()
{
    if (!m_window) {
        loadWindow();
        windowDidLoad();
    }
    return m_window;
}

FloatingTranslateContentController* FloatingWindowController::contentViewController()
{
    window();
    return m_content;
}

void FloatingWindowController::loadWindow()
{
    // Placed like a subtitle: 300 from the left and 100 above the bottom of the work area.
    m_window = new EPWindow(QRect(300, 100, EPWindow::kMinimumWidth, EPWindow::kMinimumHeight));
}

void FloatingWindowController::windowDidLoad()
{
    m_content = new FloatingTranslateContentController(m_window);
    auto* layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_content);
}

void FloatingWindowController::showWindow()
{
    EPWindow* shown = window();
    shown->show();
    shown->raise();
}

void FloatingWindowController::close()
{
    if (m_window)
        m_window->close();
}

bool FloatingWindowController::isWindowVisible() const
{
    return m_window && m_window->isVisible();
}
