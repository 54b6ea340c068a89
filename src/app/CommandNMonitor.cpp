#include "app/CommandNMonitor.h"

#include <Chordwell/HotKeyFiledEditor.h>

#include <QApplication>
#include <QKeyEvent>

CommandNMonitor::CommandNMonitor(std::function<bool()> enabled, std::function<void()> onCommandN, QObject* parent)
    : QObject(parent)
    , m_enabled(std::move(enabled))
    , m_onCommandN(std::move(onCommandN))
{
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->installEventFilter(this);
}

CommandNMonitor::~CommandNMonitor()
{
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->removeEventFilter(this);
}

bool CommandNMonitor::isCommandN(const QKeyEvent& event)
{
    if (event.type() != QEvent::KeyPress || event.key() != Qt::Key_N)
        return false;
    // Control is the Command key of this desktop; Shift and Alt may come with it, the
    // Meta (Super) key belongs to the desktop itself.
    const Qt::KeyboardModifiers mods = event.modifiers() & ~Qt::KeypadModifier;
    return (mods & Qt::ControlModifier) && !(mods & Qt::MetaModifier);
}

bool CommandNMonitor::eventFilter(QObject* watched, QEvent* event)
{
    // A key press reaches the application filter again at every widget it is passed up
    // to; the window gets it exactly once, first.
    if (event->type() == QEvent::KeyPress && watched->isWindowType()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // A press in a hot-key field is a combination being recorded, not a command.
        const bool recordingAKey = qobject_cast<Chordwell::HotKeyFiledEditor*>(QApplication::focusWidget()) != nullptr;
        if (isCommandN(*key) && !recordingAKey && m_enabled && m_enabled() && m_onCommandN)
            m_onCommandN();
    }
    return false;
}
