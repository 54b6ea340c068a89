/*
 * Every hot key gets a fresh UUID, by which the controller finds its entry. Constructing one with
 * a combination registers it and destroying it unregisters it. Handler changes and pauses are
 * passed on so that the desktop grab follows the hot key.
 */
#include <Chordwell/HotKey.h>

#include "HotKeysController.h"

namespace Chordwell {

HotKey::HotKey()
    : m_identifier(QUuid::createUuid())
{
}

HotKey::HotKey(const KeyCombo& keyCombo, Handler keyDownHandler, Handler keyUpHandler)
    : m_identifier(QUuid::createUuid())
    , m_keyCombo(keyCombo)
    , m_keyDownHandler(std::move(keyDownHandler))
    , m_keyUpHandler(std::move(keyUpHandler))
{
    // The entry copies the combination now, and it is grabbed only if a handler is set.
    HotKeysController::registerHotKey(*this);
}

HotKey::HotKey(Key key, ModifierFlags modifiers, Handler keyDownHandler, Handler keyUpHandler)
    : HotKey(KeyCombo(key, modifiers), std::move(keyDownHandler), std::move(keyUpHandler))
{
}

HotKey::HotKey(uint32_t carbonKeyCode, uint32_t carbonModifiers, Handler keyDownHandler, Handler keyUpHandler)
    : HotKey(KeyCombo(carbonKeyCode, carbonModifiers), std::move(keyDownHandler), std::move(keyUpHandler))
{
}

HotKey::~HotKey()
{
    HotKeysController::unregister(*this);
}

void HotKey::setKeyDownHandler(Handler handler)
{
    m_keyDownHandler = std::move(handler);
    HotKeysController::handlersChanged(*this);
}

void HotKey::setKeyUpHandler(Handler handler)
{
    m_keyUpHandler = std::move(handler);
    HotKeysController::handlersChanged(*this);
}

void HotKey::setIsPaused(bool paused)
{
    m_isPaused = paused;
    // Resuming files the hot key anew, under a higher id than before.
    if (paused)
        HotKeysController::unregister(*this);
    else
        HotKeysController::registerHotKey(*this);
}

uint32_t HotKey::carbonHotKeyID() const
{
    // 0 while unfiled, since ids start at 1.
    const auto* entry = HotKeysController::box(*this);
    return entry ? entry->carbonHotKeyID : 0;
}

} // namespace Chordwell
