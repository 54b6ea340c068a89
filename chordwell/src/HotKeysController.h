#pragma once

#include <Chordwell/HotKey.h>
#include <Chordwell/HotKeyBackend.h>

#include <QUuid>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace Chordwell {

// The process's table of registered hot keys, filed under ids that only grow, and the
// dispatch of the backend's presses and releases to them. A registered hot key's
// combination is grabbed from the desktop only while it has a handler and while no
// hot-key field is recording. Main thread only.
class HotKeysController {
public:
    struct HotKeyBox {
        QUuid identifier;
        // Cleared by the hot key's destructor through unregister(); never owning.
        HotKey* hotKey = nullptr;
        uint32_t carbonHotKeyID = 0;
        // The combination as it was at registration: that is what stays grabbed.
        std::optional<KeyCombo> keyCombo;
        bool grabbed = false;
    };

    static void registerHotKey(HotKey& hotKey);
    static void unregister(const HotKey& hotKey);
    static HotKeyBox* box(const HotKey& hotKey);
    static HotKey* hotKey(uint32_t carbonHotKeyID);
    // A handler was set or removed: grab or let go accordingly.
    static void handlersChanged(const HotKey& hotKey);
    static int32_t handleEvent(uint32_t signature, uint32_t carbonHotKeyID, uint32_t kind);

    static uint32_t signature();
    static void setBackend(std::unique_ptr<HotKeyBackend> backend);

    // While a hot-key field records, every grab is let go so that its keys reach the
    // field; nested calls count.
    static void suspend();
    static void resume();

private:
    struct State;
    static State& state();
    static HotKeyBackend& backend();
    static bool wantsGrab(const HotKeyBox& box);
    static void grab(HotKeyBox& box);
    static void release(HotKeyBox& box);
};

} // namespace Chordwell
