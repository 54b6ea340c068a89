#pragma once

#include <Chordwell/Export.h>
#include <Chordwell/KeyCombo.h>

#include <cstdint>
#include <memory>

namespace Chordwell {

// What the hot-key registrar needs of the desktop: grabbing a combination for everyone
// and reporting its presses. The library brings one for the X server (its own
// connection to DISPLAY); tests and programs with a key source of their own install
// another.
class CHORDWELL_EXPORT HotKeyBackend {
public:
    // Event kinds and answers as the stored hot-key events have them.
    static constexpr uint32_t kindPressed = 5;
    static constexpr uint32_t kindReleased = 6;
    static constexpr int32_t noErr = 0;
    static constexpr int32_t eventNotHandledErr = -9874;

    virtual ~HotKeyBackend();

    // Takes the combination for the hot key of that id. False when the desktop refuses
    // (another program holds it, or there is no desktop to grab from); the backend says
    // why in its own log. A desktop that answers later (one that asks the user first)
    // answers true for a request passed on, and its backend reports the outcome itself.
    virtual bool grab(uint32_t id, const KeyCombo& keyCombo) = 0;
    virtual void ungrab(uint32_t id) = 0;

    // Replaces the process's backend; none goes back to the desktop's. Hot keys grabbed
    // through the old one are grabbed again through the new one. Main thread only.
    static void install(std::unique_ptr<HotKeyBackend> backend);

    // The mark of this library's hot keys in the events a backend delivers.
    static uint32_t signature();
    // A backend's report of a press (kind 5) or release (kind 6) of the hot key with
    // the id. Runs the hot key's handler and answers noErr, or answers
    // eventNotHandledErr when the event is not ours, the hot key is gone or paused, or
    // has no handler for that kind. Main thread only.
    static int32_t dispatchEvent(uint32_t signature, uint32_t id, uint32_t kind);
};

} // namespace Chordwell
