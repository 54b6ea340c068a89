#pragma once

#include <Chordwell/HotKeyBackend.h>

#include <QObject>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class QSocketNotifier;
typedef struct _XDisplay Display;
union _XEvent;

namespace Chordwell {

// Hot keys grabbed on the X server's root window through a connection of our own to
// DISPLAY, read on the main thread. Each combination is grabbed once however many hot
// keys share it, and with every state of Caps Lock and Num Lock, since X matches the
// lock modifiers like any other. Without an X server every grab fails, and the log says
// so once; a combination the server refuses is logged by its name. A change of the keyboard mapping (another layout, a new keyboard) moves keys
// to other keycodes: every hot key is then grabbed again where its key now lies.
class X11HotKeyBackend : public HotKeyBackend {
public:
    X11HotKeyBackend();
    ~X11HotKeyBackend() override;

    bool grab(uint32_t id, const KeyCombo& keyCombo) override;
    void ungrab(uint32_t id) override;

private:
    // The server's keycode and the core modifier mask of a combination.
    using Grab = std::pair<unsigned, unsigned>;

    // The first call connects, or says once that no hot key can be registered (naming the
    // one asked for); later calls answer from that outcome.
    bool connect(const KeyCombo& firstWanted);
    void findNumLock();
    unsigned keycodeOf(unsigned long keysym) const;
    std::optional<Grab> toServer(const KeyCombo& keyCombo) const;
    // Lets go of every grab on the server and takes each hot key's combination again
    // with the keyboard's current mapping.
    void regrabAll();
    // Brings Xlib's copy of the map up to date; true when keys may have moved.
    bool isMappingChange(_XEvent* event) const;
    // The X error of a refused grab, or 0.
    int grabOnServer(const Grab& grab);
    // Counts one more hot key on the grab, grabbing it on the server for the first; a
    // refusal is logged with the key's name when asked to.
    bool take(const Grab& grab, const KeyCombo& keyCombo, bool sayRefusal);
    void ungrabOnServer(const Grab& grab);
    std::vector<unsigned> lockVariants() const;
    void readEvents();
    void scheduleRead();

    Display* m_display = nullptr;
    bool m_triedToConnect = false;
    unsigned m_numLockMask = 0;
    int m_xkbEventBase = -1;
    QObject m_context;
    std::unique_ptr<QSocketNotifier> m_notifier;
    // Every hot key handed to us, granted or not: a new mapping may place it again.
    std::map<uint32_t, KeyCombo> m_comboOfId;
    std::map<uint32_t, Grab> m_grabOfId;
    std::map<Grab, int> m_grabCount;
    // Keys held down, with the combination they were pressed as: their release belongs
    // to it whatever modifiers are let go first.
    std::map<unsigned, Grab> m_down;
};

} // namespace Chordwell
