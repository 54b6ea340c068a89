#include "uikit/controls/KeyboardFocusCue.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

namespace {

QPointer<KeyboardFocusCue>& instance()
{
    static QPointer<KeyboardFocusCue> cue;
    return cue;
}

bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return true;
    default:
        return false;
    }
}

} // namespace

KeyboardFocusCue::KeyboardFocusCue(QObject* parent)
    : QObject(parent)
{
}

void KeyboardFocusCue::install()
{
    QCoreApplication* application = QCoreApplication::instance();
    if (instance() || !application)
        return;
    // Owned by the application, so that it goes with it.
    instance() = new KeyboardFocusCue(application);
    application->installEventFilter(instance());
}

// Watching starts with the application, before the first key or click.
static void installKeyboardFocusCue()
{
    KeyboardFocusCue::install();
}
Q_COREAPP_STARTUP_FUNCTION(installKeyboardFocusCue)

bool KeyboardFocusCue::keyboardInUse()
{
    return instance() && instance()->m_keyboardInUse;
}

bool KeyboardFocusCue::showsRing(const QWidget* widget)
{
    return widget && widget->hasFocus() && keyboardInUse();
}

void KeyboardFocusCue::setKeyboardInUse(bool inUse)
{
    if (m_keyboardInUse == inUse)
        return;
    m_keyboardInUse = inUse;
    // The control that has the focus now gains or loses its ring.
    if (QWidget* focused = QApplication::focusWidget())
        focused->update();
}

bool KeyboardFocusCue::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        // Shortcuts with Ctrl or the command key (a new recording, copy) are not moving
        // around the window; plain keys and Shift+Tab are.
        const auto* key = static_cast<const QKeyEvent*>(event);
        if (!isModifierKey(key->key()) && !(key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)))
            setKeyboardInUse(true);
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
        setKeyboardInUse(false);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
