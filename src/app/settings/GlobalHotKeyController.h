#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace Chordwell {
class HotKey;
}

// The one global hot key the user records on the settings screen. It runs the same action
// as Ctrl+N in the main window. The combination and its switch are stored in the user
// defaults and registered again at launch. The desktop's key is grabbed only while the
// hot key is switched on and has that action; a new combination or the switch turned off
// lets the old one go.
class GlobalHotKeyController : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kTextKey = "globalHotKeyText";
    static constexpr const char* kEnabledKey = "globalHotKeyEnabled";

    static GlobalHotKeyController& shared();

    // What a press runs; an empty action lets the key go (nothing to run, nothing grabbed).
    void setAction(std::function<void()> action);
    // Registers the stored combination when it is switched on.
    void restore();

    QString savedText() const;
    bool savedEnabled() const;
    // Stores the combination and the switch; registers the combination when on, lets
    // the current one go when off.
    void apply(const QString& text, bool enabled);

    const std::shared_ptr<Chordwell::HotKey>& current() const { return m_current; }

private:
    GlobalHotKeyController();
    void adopt(std::shared_ptr<Chordwell::HotKey> hotKey);

    std::function<void()> m_action;
    std::shared_ptr<Chordwell::HotKey> m_current;
};
