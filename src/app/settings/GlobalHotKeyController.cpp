#include "app/settings/GlobalHotKeyController.h"

#include "base/UserDefaults.h"
#include "foundation/log/LogHelper.h"

#include <Chordwell/HotKey.h>
#include <Chordwell/HotKeyFormatter.h>
#include <Chordwell/HotKeyMappingChangedSubject.h>

GlobalHotKeyController& GlobalHotKeyController::shared()
{
    static auto* controller = new GlobalHotKeyController();
    return *controller;
}

GlobalHotKeyController::GlobalHotKeyController()
{
    // Every combination parsed from a hot-key field arrives here, and so does the nil of
    // the switched-off state: the newest one replaces (and so unregisters) the old one.
    connect(&Chordwell::hotKeyMappingChangedSubject(), &Chordwell::HotKeyMappingChangedSubject::next, this,
            [this](std::shared_ptr<Chordwell::HotKey> hotKey) { adopt(std::move(hotKey)); });
}

void GlobalHotKeyController::setAction(std::function<void()> action)
{
    m_action = std::move(action);
    if (m_current)
        m_current->setKeyDownHandler(m_action);
}

void GlobalHotKeyController::restore()
{
    if (savedEnabled() && !savedText().isEmpty())
        Chordwell::handleStringToHotKey(savedText());
}

QString GlobalHotKeyController::savedText() const
{
    return QString::fromStdString(base::UserDefaults::standard().string(kTextKey).value_or(""));
}

bool GlobalHotKeyController::savedEnabled() const
{
    return base::UserDefaults::standard().boolean(kEnabledKey);
}

void GlobalHotKeyController::apply(const QString& text, bool enabled)
{
    auto& defaults = base::UserDefaults::standard();
    defaults.set(kTextKey, text.toStdString());
    defaults.set(kEnabledKey, enabled);
    if (enabled && !text.isEmpty()) {
        Chordwell::handleStringToHotKey(text);
    } else {
        Chordwell::hotKeyMappingChangedSubject().onNext(nullptr);
    }
}

void GlobalHotKeyController::adopt(std::shared_ptr<Chordwell::HotKey> hotKey)
{
    if (m_current == hotKey)
        return;
    // Let the old key go before the new one is grabbed: the same combination may come again.
    if (m_current) {
        m_current->setKeyDownHandler({});
        m_current->setIsPaused(true);
    }
    m_current = std::move(hotKey);
    if (m_current) {
        KITLOG("全局快捷键:", m_current->keyCombo() ? m_current->keyCombo()->description().toStdString() : "");
        m_current->setKeyDownHandler(m_action);
    } else {
        KITLOG("全局快捷键已关闭");
    }
}
