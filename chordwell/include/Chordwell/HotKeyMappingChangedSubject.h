#pragma once

#include <Chordwell/Export.h>

#include <QObject>

#include <memory>

namespace Chordwell {

class HotKey;

// Announces each hot key parsed from its text form, or none. Delivered synchronously on
// the thread that announces (the main thread); nothing is replayed to late subscribers.
class CHORDWELL_EXPORT HotKeyMappingChangedSubject : public QObject {
    Q_OBJECT
public:
    void onNext(std::shared_ptr<HotKey> hotKey) { emit next(std::move(hotKey)); }

signals:
    void next(std::shared_ptr<HotKey> hotKey);
};

// The one subject of the process, made on first use.
CHORDWELL_EXPORT HotKeyMappingChangedSubject& hotKeyMappingChangedSubject();

} // namespace Chordwell
