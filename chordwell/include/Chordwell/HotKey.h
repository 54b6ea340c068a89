#pragma once

#include <Chordwell/Export.h>
#include <Chordwell/KeyCombo.h>

#include <QUuid>

#include <functional>
#include <optional>

namespace Chordwell {

// One global hot key: a combination and what to run when it is pressed and released,
// whichever program is in front. A hot key made with a combination registers itself;
// it is unregistered when paused and when it is destroyed. The desktop's key is grabbed
// only while the hot key has something to run, so that a combination nobody acts on is
// not taken away from other programs.
//
// Main thread only. Handlers run on the main thread.
class CHORDWELL_EXPORT HotKey {
public:
    using Handler = std::function<void()>;

    // No combination, no handlers, not registered.
    HotKey();
    HotKey(const KeyCombo& keyCombo, Handler keyDownHandler = {}, Handler keyUpHandler = {});
    HotKey(Key key, ModifierFlags modifiers, Handler keyDownHandler = {}, Handler keyUpHandler = {});
    HotKey(uint32_t carbonKeyCode, uint32_t carbonModifiers, Handler keyDownHandler = {}, Handler keyUpHandler = {});
    ~HotKey();

    HotKey(const HotKey&) = delete;
    HotKey& operator=(const HotKey&) = delete;

    const QUuid& identifier() const { return m_identifier; }

    // Changing the combination of a registered hot key takes effect once it is paused and
    // resumed; until then the old combination stays in force.
    const std::optional<KeyCombo>& keyCombo() const { return m_keyCombo; }
    void setKeyCombo(std::optional<KeyCombo> keyCombo) { m_keyCombo = std::move(keyCombo); }

    const Handler& keyDownHandler() const { return m_keyDownHandler; }
    void setKeyDownHandler(Handler handler);
    const Handler& keyUpHandler() const { return m_keyUpHandler; }
    void setKeyUpHandler(Handler handler);

    bool isPaused() const { return m_isPaused; }
    // True unregisters; false registers again (under a new id), or does nothing when
    // the hot key is registered already.
    void setIsPaused(bool paused);

    // The id the hot key is filed under, 0 while it is not registered.
    uint32_t carbonHotKeyID() const;

private:
    QUuid m_identifier;
    std::optional<KeyCombo> m_keyCombo;
    Handler m_keyDownHandler;
    Handler m_keyUpHandler;
    bool m_isPaused = false;
};

} // namespace Chordwell
