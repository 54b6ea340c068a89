#include "app/CommandNMonitor.h"

#include <Chordwell/HotKeyFiledEditor.h>
#include <Chordwell/Key.h>
#include <Chordwell/ModifierFlags.h>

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
    if (event.type() != QEvent::KeyPress)
        return false;
    // The key where N sits, by its place on the keyboard: on a layout that types another
    // letter there it is still the key, and the letter N typed elsewhere is not.
    const auto key = Chordwell::keyOfEvent(event);
    if (!key || Chordwell::carbonKeyCode(*key) != Chordwell::carbonKeyCode(Chordwell::Key::n))
        return false;
    // Command (the Ctrl key) must be held; Shift, Option (Alt) and Control (Super) may
    // come with it.
    return Chordwell::ModifierFlags::fromQt(event.modifiers()).contains(Chordwell::ModifierFlags::command);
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
