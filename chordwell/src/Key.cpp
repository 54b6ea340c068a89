/*
 * Looks up each Key's facts in the KeyTable rows, and turns text, stored key codes, native key
 * codes and Qt key events back into a Key. Each reverse lookup builds a hash from the rows once,
 * on first use, in a function-local static. Later calls only search that hash. Text or a code that
 * matches no row gives nullopt. For a key event, the native code is tried before Qt's key value.
 */
#include <Chordwell/Key.h>

#include "KeyTable.h"
#include "QtKeyMapping.h"

#include <QHash>
#include <QKeyEvent>

namespace Chordwell {

const std::vector<Key>& allKeys()
{
    // Keys come out in table row order.
    static const std::vector<Key> keys = [] {
        std::vector<Key> all;
        for (const auto& row : KeyTable::rows())
            all.push_back(row.key);
        return all;
    }();
    return keys;
}

QString keyName(Key key)
{
    return KeyTable::row(key).name;
}

uint32_t carbonKeyCode(Key key)
{
    return KeyTable::row(key).carbonKeyCode;
}

QString description(Key key)
{
    return KeyTable::row(key).display;
}

std::optional<Key> keyFromString(const QString& text)
{
    // Holds the folded name and every folded accepted text of each row. QHash::insert replaces an
    // earlier entry, so when two rows share a text the later row wins.
    static const QHash<QString, Key> byText = [] {
        QHash<QString, Key> map;
        for (const auto& row : KeyTable::rows()) {
            map.insert(KeyTable::folded(row.name), row.key);
            for (const auto& accepted : row.accepted)
                map.insert(KeyTable::folded(accepted), row.key);
        }
        return map;
    }();
    const auto found = byText.constFind(KeyTable::folded(text));
    if (found == byText.constEnd())
        return std::nullopt;
    return *found;
}

std::optional<Key> keyFromCarbonKeyCode(uint32_t code)
{
    static const QHash<uint32_t, Key> byCode = [] {
        QHash<uint32_t, Key> map;
        for (const auto& row : KeyTable::rows())
            map.insert(row.carbonKeyCode, row.key);
        return map;
    }();
    const auto found = byCode.constFind(code);
    if (found == byCode.constEnd())
        return std::nullopt;
    return *found;
}

namespace {

// X11 (with the evdev keyboard rules every current server uses) and Wayland number the
// keys from the kernel's codes, 8 up.
constexpr uint32_t kNativeKeyCodeOffset = 8;

} // namespace

std::optional<uint32_t> nativeKeyCode(Key key)
{
    const auto code = KeyTable::evdevCode(key);
    if (!code)
        return std::nullopt;
    // For example, KEY_A, which is 30 in the kernel's header, becomes 38.
    return *code + kNativeKeyCodeOffset;
}

std::optional<Key> keyFromNativeKeyCode(uint32_t nativeKeyCode)
{
    static const QHash<uint32_t, Key> byPlace = [] {
        QHash<uint32_t, Key> map;
        // The function key has no evdev code, so no native code ever maps to it.
        for (const auto& row : KeyTable::rows())
            if (const auto code = Chordwell::nativeKeyCode(row.key))
                map.insert(*code, row.key);
        return map;
    }();
    const auto found = byPlace.constFind(nativeKeyCode);
    if (found == byPlace.constEnd())
        return std::nullopt;
    return *found;
}

std::optional<Key> keyOfEvent(const QKeyEvent& event)
{
    // A nonzero native code that matches no row gives nullopt. The Qt key is used only when the
    // event carries no native code at all.
    if (event.nativeScanCode() != 0)
        return keyFromNativeKeyCode(event.nativeScanCode());
    return QtKeyMapping::keyForQtKey(event.key());
}

} // namespace Chordwell
