#include "X11HotKeyBackend.h"

#include "KeyTable.h"

#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTimer>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdlib>

namespace Chordwell {

Q_LOGGING_CATEGORY(lcX11, "chordwell.x11")

namespace {

// Xlib reports errors through one process-wide handler; a grab installs its own for the
// length of one round trip so that a refused grab does not end the process.
int g_lastError = 0;

int recordError(Display*, XErrorEvent* event)
{
    g_lastError = event->error_code;
    return 0;
}

class ScopedErrorTrap {
public:
    explicit ScopedErrorTrap(Display* display)
        : m_display(display)
    {
        XSync(m_display, False);
        g_lastError = 0;
        m_previous = XSetErrorHandler(recordError);
    }
    // Waits for the server's answers, then restores the handler; the first error, or 0.
    int finish()
    {
        XSync(m_display, False);
        XSetErrorHandler(m_previous);
        m_previous = nullptr;
        return g_lastError;
    }
    ~ScopedErrorTrap()
    {
        if (m_previous != nullptr) {
            XSync(m_display, False);
            XSetErrorHandler(m_previous);
        }
    }

private:
    Display* m_display;
    int (*m_previous)(Display*, XErrorEvent*) = nullptr;
};

constexpr unsigned kCombinationMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

} // namespace

X11HotKeyBackend::X11HotKeyBackend() = default;

X11HotKeyBackend::~X11HotKeyBackend()
{
    m_notifier.reset();
    if (m_display != nullptr)
        XCloseDisplay(m_display);
}

bool X11HotKeyBackend::connect(const KeyCombo& firstWanted)
{
    if (m_display != nullptr)
        return true;
    if (m_triedToConnect)
        return false;
    m_triedToConnect = true;
    // Said once, with the key the user asked for, as the user's keyboard names it.
    const QString notRegistered =
        QStringLiteral("the hot key %1 is not registered: global hot keys are unavailable").arg(firstWanted.nativeText());
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') {
        qCWarning(lcX11).noquote() << "no X display (a Wayland session without Xwayland?):" << notRegistered;
        return false;
    }
    m_display = XOpenDisplay(name);
    if (m_display == nullptr) {
        qCWarning(lcX11).noquote() << "cannot open the X display" << name << ":" << notRegistered;
        return false;
    }
    // Held keys repeat as presses alone, so a release is a real release.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(m_display, True, &supported);

    findNumLock();
    // The server tells of a new layout or keyboard through XKB; clients that do not ask
    // for these get the core MappingNotify instead, which is handled as well.
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (XkbQueryExtension(m_display, &opcode, &m_xkbEventBase, &error, &major, &minor)) {
        const unsigned long which = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
        XkbSelectEvents(m_display, XkbUseCoreKbd, which, which);
    } else {
        m_xkbEventBase = -1;
    }
    // No key events are selected on the root window: a passive grab reports its own
    // presses, and nothing else of the keyboard is any business of ours.
    m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(m_display), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, &m_context, [this] { readEvents(); });
    return true;
}

void X11HotKeyBackend::findNumLock()
{
    // Num Lock is whichever modifier the server's map puts its key on.
    m_numLockMask = 0;
    const KeyCode numLock = keycodeOf(XK_Num_Lock);
    if (XModifierKeymap* map = XGetModifierMapping(m_display)) {
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int i = 0; i < map->max_keypermod; ++i) {
                if (numLock != 0 && map->modifiermap[modifier * map->max_keypermod + i] == numLock)
                    m_numLockMask = 1u << modifier;
            }
        }
        XFreeModifiermap(map);
    }
}

// The keycode that carries the keysym in the server's current map, read afresh: Xlib's
// own cached copy is only brought up to date when it happens to see the change.
unsigned X11HotKeyBackend::keycodeOf(unsigned long keysym) const
{
    int first = 0, last = 0;
    XDisplayKeycodes(m_display, &first, &last);
    int perKeycode = 0;
    KeySym* map = XGetKeyboardMapping(m_display, static_cast<KeyCode>(first), last - first + 1, &perKeycode);
    if (map == nullptr)
        return 0;
    unsigned found = 0;
    // As XKeysymToKeycode: the first level that has the symbol wins, then the lowest key.
    for (int level = 0; level < perKeycode && found == 0; ++level) {
        for (int code = first; code <= last; ++code) {
            if (map[(code - first) * perKeycode + level] == keysym) {
                found = static_cast<unsigned>(code);
                break;
            }
        }
    }
    XFree(map);
    return found;
}

std::optional<X11HotKeyBackend::Grab> X11HotKeyBackend::toServer(const KeyCombo& keyCombo) const
{
    const auto key = keyCombo.key();
    if (!key)
        return std::nullopt;
    const unsigned long keysym = KeyTable::row(*key).keysym;
    if (keysym == 0)
        return std::nullopt;
    const unsigned keycode = keycodeOf(keysym);
    if (keycode == 0)
        return std::nullopt;
    unsigned mask = 0;
    const uint32_t carbon = keyCombo.carbonModifiers;
    if (carbon & ModifierFlags::cmdKey)
        mask |= ControlMask;
    if (carbon & ModifierFlags::controlKey)
        mask |= Mod4Mask;
    if (carbon & ModifierFlags::optionKey)
        mask |= Mod1Mask;
    if (carbon & ModifierFlags::shiftKey)
        mask |= ShiftMask;
    return Grab{keycode, mask};
}

std::vector<unsigned> X11HotKeyBackend::lockVariants() const
{
    std::vector<unsigned> variants = {0, LockMask};
    if (m_numLockMask != 0) {
        variants.push_back(m_numLockMask);
        variants.push_back(m_numLockMask | LockMask);
    }
    return variants;
}

int X11HotKeyBackend::grabOnServer(const Grab& grab)
{
    const Window root = DefaultRootWindow(m_display);
    ScopedErrorTrap trap(m_display);
    for (const unsigned lock : lockVariants())
        XGrabKey(m_display, static_cast<int>(grab.first), grab.second | lock, root, True, GrabModeAsync, GrabModeAsync);
    const int error = trap.finish();
    if (error == 0)
        return 0;
    // Another client holds it (BadAccess): take back whatever variants we did get.
    ScopedErrorTrap cleanup(m_display);
    for (const unsigned lock : lockVariants())
        XUngrabKey(m_display, static_cast<int>(grab.first), grab.second | lock, root);
    cleanup.finish();
    return error;
}

bool X11HotKeyBackend::take(const Grab& grab, const KeyCombo& keyCombo, bool sayRefusal)
{
    int& count = m_grabCount[grab];
    if (count > 0) {
        ++count;
        return true;
    }
    if (const int error = grabOnServer(grab); error != 0) {
        m_grabCount.erase(grab);
        if (sayRefusal)
            qCInfo(lcX11).noquote() << "the X server refused the hot key" << keyCombo.nativeText()
                                << QStringLiteral("(another program holds it; X error %1)").arg(error);
        return false;
    }
    count = 1;
    return true;
}

void X11HotKeyBackend::ungrabOnServer(const Grab& grab)
{
    const Window root = DefaultRootWindow(m_display);
    ScopedErrorTrap trap(m_display);
    for (const unsigned lock : lockVariants())
        XUngrabKey(m_display, static_cast<int>(grab.first), grab.second | lock, root);
    trap.finish();
}

bool X11HotKeyBackend::grab(uint32_t id, const KeyCombo& keyCombo)
{
    if (!connect(keyCombo))
        return false;
    ungrab(id);
    m_comboOfId.insert_or_assign(id, keyCombo);
    const auto target = toServer(keyCombo);
    if (!target) {
        qCInfo(lcX11).noquote() << "the hot key" << keyCombo.nativeText() << "has no key on this keyboard";
        return false;
    }
    const bool taken = take(*target, keyCombo, true);
    if (taken)
        m_grabOfId[id] = *target;
    scheduleRead();
    return taken;
}

void X11HotKeyBackend::ungrab(uint32_t id)
{
    m_comboOfId.erase(id);
    const auto found = m_grabOfId.find(id);
    if (found == m_grabOfId.end() || m_display == nullptr)
        return;
    const Grab target = found->second;
    m_grabOfId.erase(found);
    if (--m_grabCount[target] <= 0) {
        m_grabCount.erase(target);
        ungrabOnServer(target);
    }
    scheduleRead();
}

void X11HotKeyBackend::regrabAll()
{
    // All old grabs go first: two keys that swapped places (y and z between layouts)
    // would otherwise take each other's new grab away.
    for (const auto& [grab, count] : m_grabCount)
        ungrabOnServer(grab);
    m_grabCount.clear();
    m_grabOfId.clear();
    findNumLock();
    for (const auto& [id, combo] : m_comboOfId) {
        const auto target = toServer(combo);
        // Refusals were said when the hot keys were asked for; the count below sums up.
        if (target && take(*target, combo, false))
            m_grabOfId[id] = *target;
    }
    qCInfo(lcX11) << "keyboard mapping changed: grabbed" << m_grabOfId.size() << "of" << m_comboOfId.size()
                  << "hot keys again";
}

bool X11HotKeyBackend::isMappingChange(XEvent* event) const
{
    if (event->type == MappingNotify) {
        XRefreshKeyboardMapping(&event->xmapping);
        return event->xmapping.request == MappingKeyboard || event->xmapping.request == MappingModifier;
    }
    if (m_xkbEventBase >= 0 && event->type == m_xkbEventBase) {
        auto* xkb = reinterpret_cast<XkbEvent*>(event);
        if (xkb->any.xkb_type == XkbMapNotify) {
            XkbRefreshKeyboardMapping(&xkb->map);
            return true;
        }
        return xkb->any.xkb_type == XkbNewKeyboardNotify;
    }
    return false;
}

void X11HotKeyBackend::scheduleRead()
{
    // A round trip may have queued events without the socket becoming readable again.
    QTimer::singleShot(0, &m_context, [this] { readEvents(); });
}

void X11HotKeyBackend::readEvents()
{
    if (m_display == nullptr)
        return;
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (isMappingChange(&event)) {
            regrabAll();
            continue;
        }
        if (event.type != KeyPress && event.type != KeyRelease)
            continue;
        const unsigned keycode = event.xkey.keycode;
        Grab combination;
        uint32_t kind;
        if (event.type == KeyPress) {
            if (m_down.count(keycode) != 0)
                continue; // held down: the desktop's auto-repeat
            combination = {keycode, event.xkey.state & kCombinationMask};
            m_down[keycode] = combination;
            kind = HotKeyBackend::kindPressed;
        } else {
            const auto down = m_down.find(keycode);
            if (down == m_down.end())
                continue;
            combination = down->second;
            m_down.erase(down);
            kind = HotKeyBackend::kindReleased;
        }
        // Handlers may register and release hot keys: collect the ids first.
        std::vector<uint32_t> ids;
        for (const auto& [id, grab] : m_grabOfId) {
            if (grab == combination)
                ids.push_back(id);
        }
        for (const uint32_t id : ids)
            HotKeyBackend::dispatchEvent(HotKeyBackend::signature(), id, kind);
    }
}

} // namespace Chordwell
