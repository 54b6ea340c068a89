#include <Chordwell/Key.h>

#include "KeyTable.h"

#include <QHash>

namespace Chordwell {

const std::vector<Key>& allKeys()
{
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

} // namespace Chordwell
