/*
 * One process-wide state, never destroyed, files each registered hot key in a box under an id from
 * a counter that only grows. The same state holds the backend and a suspension depth. Registration
 * grabs the box's combination through the backend when wantsGrab allows. The backend's events come
 * back through handleEvent, which checks the signature and id before running the hot key's
 * handler. Suspension, resumption and a backend swap release or regrab every box.
 */
#include "HotKeysController.h"

#include "X11HotKeyBackend.h"

#include <QLoggingCategory>

#include <limits>
#include <vector>

namespace Chordwell {

Q_LOGGING_CATEGORY(lcHotKeys, "chordwell.hotkeys")

struct HotKeysController::State {
    std::map<uint32_t, HotKeyBox> hotKeys;
    uint32_t hotKeysCount = 0;
    std::unique_ptr<HotKeyBackend> backend;
    int suspendDepth = 0;
};

HotKeysController::State& HotKeysController::state()
{
    // Lives until the process ends, like the desktop's grabs it stands for.
    static State* s = new State;
    return *s;
}

HotKeyBackend& HotKeysController::backend()
{
    State& s = state();
    // Without an installed backend, the X11 one is made on first use.
    if (!s.backend)
        s.backend = std::make_unique<X11HotKeyBackend>();
    return *s.backend;
}

uint32_t HotKeysController::signature()
{
    return 0x4348574C; // 'CHWL'
}

bool HotKeysController::wantsGrab(const HotKeyBox& box)
{
    // Needs a live hot key, a combination, no suspension and at least one handler.
    return box.hotKey != nullptr && box.keyCombo && state().suspendDepth == 0
        && (box.hotKey->keyDownHandler() || box.hotKey->keyUpHandler());
}

void HotKeysController::grab(HotKeyBox& box)
{
    if (box.grabbed || !wantsGrab(box))
        return;
    // A refusal (another program holds the combination, or there is no desktop to grab
    // from) leaves the hot key filed but silent; the backend, which knows why, says so.
    box.grabbed = backend().grab(box.carbonHotKeyID, *box.keyCombo);
}

void HotKeysController::release(HotKeyBox& box)
{
    if (!box.grabbed)
        return;
    box.grabbed = false;
    backend().ungrab(box.carbonHotKeyID);
}

void HotKeysController::registerHotKey(HotKey& hotKey)
{
    // Already filed under its identifier: it keeps its id and its combination.
    if (box(hotKey) != nullptr)
        return;
    State& s = state();
    // Ids are never reused, so once the counter runs out new registrations are refused.
    if (s.hotKeysCount == std::numeric_limits<uint32_t>::max()) {
        qCWarning(lcHotKeys) << "no hot-key ids left in this process";
        return;
    }
    // The first id is 1, which leaves 0 for unfiled hot keys.
    const uint32_t id = ++s.hotKeysCount;
    HotKeyBox& entry = s.hotKeys[id];
    entry.identifier = hotKey.identifier();
    entry.hotKey = &hotKey;
    entry.carbonHotKeyID = id;
    entry.keyCombo = hotKey.keyCombo();
    grab(entry);
}

void HotKeysController::unregister(const HotKey& hotKey)
{
    HotKeyBox* entry = box(hotKey);
    if (entry == nullptr)
        return;
    release(*entry);
    entry->hotKey = nullptr;
    state().hotKeys.erase(entry->carbonHotKeyID);
}

HotKeysController::HotKeyBox* HotKeysController::box(const HotKey& hotKey)
{
    // A linear scan by identifier, not a lookup by id.
    for (auto& [id, entry] : state().hotKeys) {
        if (entry.identifier == hotKey.identifier())
            return &entry;
    }
    return nullptr;
}

HotKey* HotKeysController::hotKey(uint32_t carbonHotKeyID)
{
    State& s = state();
    const auto found = s.hotKeys.find(carbonHotKeyID);
    if (found == s.hotKeys.end())
        return nullptr;
    // A box left without its hot key is let go and dropped on lookup.
    if (found->second.hotKey == nullptr) {
        release(found->second);
        s.hotKeys.erase(found);
        return nullptr;
    }
    return found->second.hotKey;
}

void HotKeysController::handlersChanged(const HotKey& hotKey)
{
    HotKeyBox* entry = box(hotKey);
    if (entry == nullptr)
        return;
    // While suspended, neither branch acts; resume() then grabs according to the handlers present
    // at that time.
    if (wantsGrab(*entry))
        grab(*entry);
    else if (state().suspendDepth == 0)
        release(*entry);
}

int32_t HotKeysController::handleEvent(uint32_t eventSignature, uint32_t carbonHotKeyID, uint32_t kind)
{
    if (eventSignature != signature())
        return HotKeyBackend::eventNotHandledErr;
    HotKey* target = hotKey(carbonHotKeyID);
    if (target == nullptr)
        return HotKeyBackend::eventNotHandledErr;
    // A copy: the handler may release or change its own hot key.
    HotKey::Handler handler;
    if (kind == HotKeyBackend::kindPressed)
        handler = target->keyDownHandler();
    else if (kind == HotKeyBackend::kindReleased)
        handler = target->keyUpHandler();
    else
        return HotKeyBackend::eventNotHandledErr;
    // Pausing unregisters, so a paused hot key is normally not found above.
    if (target->isPaused() || !handler)
        return HotKeyBackend::eventNotHandledErr;
    handler();
    return HotKeyBackend::noErr;
}

void HotKeysController::setBackend(std::unique_ptr<HotKeyBackend> replacement)
{
    State& s = state();
    // The old grabs are forgotten without an ungrab; the flags must be false for grab() to try
    // again with the replacement.
    for (auto& [id, entry] : s.hotKeys)
        entry.grabbed = false;
    s.backend = std::move(replacement);
    for (auto& [id, entry] : s.hotKeys)
        grab(entry);
}

void HotKeysController::suspend()
{
    State& s = state();
    // Only the first of nested calls releases.
    if (s.suspendDepth++ > 0)
        return;
    for (auto& [id, entry] : s.hotKeys)
        release(entry);
}

void HotKeysController::resume()
{
    State& s = state();
    // A resume without a suspend is ignored, and only the last one regrabs.
    if (s.suspendDepth == 0 || --s.suspendDepth > 0)
        return;
    // Grabbing may run nothing of ours, but collect the ids first all the same.
    std::vector<uint32_t> ids;
    for (const auto& [id, entry] : s.hotKeys)
        ids.push_back(id);
    for (const uint32_t id : ids) {
        // Looked up again in case grabbing changed the table.
        const auto found = s.hotKeys.find(id);
        if (found != s.hotKeys.end())
            grab(found->second);
    }
}

} // namespace Chordwell
