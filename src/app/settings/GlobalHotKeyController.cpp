/*
 * Keeps the one global hot key bound to its action and tells the settings page how far a press can
 * reach. findDesktop runs once, from restore or apply. It either keeps the default X-grab backend
 * or installs a portal backend, whose availability and outcome signals are handled one event-loop
 * turn later by portalAnswered and portalOutcome. Each parsed combination, or null when the hot
 * key is switched off, comes back through the mapping-changed subject into adopt, which pauses the
 * old key and gives the stored action to the new one. m_reach, m_portalFailed and
 * m_desktopKeepsKey together decide note() and shownKey(), and changes to them emit noteChanged.
 */
#include "app/settings/GlobalHotKeyController.h"

#include "base/UserDefaults.h"
#include "foundation/log/LogHelper.h"

#include <Chordwell/HotKey.h>
#include <Chordwell/HotKeyBackend.h>
#include <Chordwell/HotKeyFormatter.h>
#include <Chordwell/HotKeyMappingChangedSubject.h>

#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

const QString GlobalHotKeyController::kNoteNowhere = QStringLiteral("此桌面不允许应用程序使用全局快捷键");
const QString GlobalHotKeyController::kNoteX11WindowsOnly =
    QStringLiteral("此桌面不允许应用程序使用全局快捷键，它只在 X11 窗口中有效");
const QString GlobalHotKeyController::kNoteRefused =
    QStringLiteral("桌面询问时没有得到允许，这个快捷键不会开始录音。要使用它，请关掉再打开“启用全局快捷键”，并在桌面询问时选择允许");
const QString GlobalHotKeyController::kNoteFailed =
    QStringLiteral("桌面没能设置这个快捷键，按下它不会开始录音。请关掉再打开“启用全局快捷键”重试");
const QString GlobalHotKeyController::kNoteFailedX11WindowsOnly =
    QStringLiteral("桌面没能设置这个快捷键，现在它只在 X11 窗口中有效。下次打开本应用时会再试");
const QString GlobalHotKeyController::kNoteSetting = QStringLiteral("正在请桌面设置这个快捷键……");
const QString GlobalHotKeyController::kNoteRestarting =
    QStringLiteral("桌面的快捷键服务重新启动了，正在重新设置这个快捷键；设置好之前按下它不会开始录音");
const QString GlobalHotKeyController::kNoteDesktopKey = QStringLiteral("桌面设定的按键：%1");
const QString GlobalHotKeyController::kNoteDesktopKeepsKey =
    QStringLiteral("这个按键由桌面管理：%1。要换用别的按键，请在系统设置的“快捷键”中更改");
const QString GlobalHotKeyController::kNoteNoDesktopKey =
    QStringLiteral("桌面还没有给它按键，按下任何键都不会开始录音。请在系统设置的“快捷键”中为“开始录音”设定按键");

GlobalHotKeyController& GlobalHotKeyController::shared()
{
    // A function-local static, built on the first call and never deleted, so the subject
    // connection made in the constructor stays live until the process exits.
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
    // The action is stored before it is handed on, so a key adopted later gets the same action,
    // and a key already adopted is given the new one at once.
    m_action = std::move(action);
    if (m_current)
        m_current->setKeyDownHandler(m_action);
}

void GlobalHotKeyController::findDesktop()
{
    // The flag makes this run once, until resetForTesting clears it, so restore and apply can both
    // call it without installing a second portal backend.
    if (m_foundDesktop)
        return;
    m_foundDesktop = true;
    const QByteArray session = qgetenv("XDG_SESSION_TYPE").toLower();
    // XDG_SESSION_TYPE decides when it says wayland or x11; otherwise a set WAYLAND_DISPLAY counts
    // as Wayland. For example, with no session type and both WAYLAND_DISPLAY and DISPLAY set, the
    // session is Wayland and the portal is asked even though X is there.
    const bool wayland = session == "wayland" || (session != "x11" && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
    // Kept for later, because it decides whether an unavailable or failing portal falls back to X
    // grabs or to nothing.
    m_hasX = !qEnvironmentVariableIsEmpty("DISPLAY");
    if (!wayland && m_hasX) {
        m_reach = Reach::everywhere; // the X server's grabs, Chordwell's own backend
        return;
    }
    // A Wayland session, or no X server at all: only the desktop itself can hand out keys.
    auto portal = std::make_unique<PortalHotKeyBackend>(m_busForTesting.value_or(QDBusConnection::sessionBus()), m_deadlines);
    portal->setDescription(QStringLiteral("开始录音"));
    // A callback rather than a value, so the handle is read when the portal asks, after the
    // settings page may have set its window.
    portal->setParentWindow([this] { return parentWindowHandle(); });
    // Kept as a QPointer that does not own the backend, because install below takes ownership.
    m_portal = portal.get();
    // note() stays empty until the portal says whether it offers global shortcuts.
    m_reach = Reach::asking;
    // Acted on from the event loop: the answer may replace the backend that gives it.
    connect(portal.get(), &PortalHotKeyBackend::availabilityChanged, this,
            [this] { QTimer::singleShot(0, this, [this] { portalAnswered(); }); });
    // noteChanged is emitted at once so the page shows a waiting, refused or bound state, while
    // any swap of the backend waits for the deferred call.
    connect(portal.get(), &PortalHotKeyBackend::outcomesChanged, this, [this] {
        emit noteChanged();
        QTimer::singleShot(0, this, [this] { portalOutcome(); });
    });
    Chordwell::HotKeyBackend::install(std::move(portal));
}

QString GlobalHotKeyController::parentWindowHandle() const
{
    // Only an X11 window has an id the desktop can find; a Wayland one would need an
    // exported handle.
    if (!m_parentWindow || QGuiApplication::platformName() != QLatin1String("xcb"))
        return {};
    // Uses the top-level window, so the id is the one the desktop manages and not a child
    // widget's.
    const QWidget* window = m_parentWindow->window();
    if (window == nullptr || window->windowHandle() == nullptr)
        return {};
    // The id is written in hexadecimal after the x11: prefix; for example, a window id of 48234506
    // becomes x11:2e0000a.
    return QStringLiteral("x11:%1").arg(static_cast<qulonglong>(window->windowHandle()->winId()), 0, 16);
}

void GlobalHotKeyController::portalAnswered()
{
    // Ignores signals after the portal has been dropped or the reach is settled, so the answer is
    // acted on only once.
    if (!m_portal || m_reach != Reach::asking)
        return;
    switch (m_portal->availability()) {
    case PortalHotKeyBackend::Availability::asking:
        // Still waiting: the reach stays asking and the note stays empty.
        return;
    case PortalHotKeyBackend::Availability::available:
        m_reach = Reach::everywhere;
        break;
    case PortalHotKeyBackend::Availability::unavailable:
        m_whyNotEverywhere = m_portal->unavailableReason();
        if (m_hasX) {
            // Xwayland's grabs: better than nothing, in X11 windows.
            m_reach = Reach::x11WindowsOnly;
            // Removing the portal backend leaves the key to the X server's grabs.
            Chordwell::HotKeyBackend::install(nullptr);
        } else {
            // With no X server to fall back on, the key cannot fire anywhere, and note() says so.
            m_reach = Reach::nowhere;
        }
        break;
    }
    emit noteChanged();
    // This logs only if a key is already adopted; otherwise adopt logs when a key arrives.
    logOnceIfUnreachable();
}

void GlobalHotKeyController::portalOutcome()
{
    // A desktop that fails to bind the key (not one whose user says no) leaves it to
    // Xwayland where there is one.
    if (!m_portal || m_reach != Reach::everywhere)
        return;
    // Refused and waiting outcomes are not acted on here; note() reports them.
    const auto outcome = m_portal->outcome();
    if (outcome == PortalHotKeyBackend::Outcome::bound)
        followTheDesktopsKey();
    else if (outcome == PortalHotKeyBackend::Outcome::failed && m_hasX)
        fallBackToX(m_portal->reason());
}

void GlobalHotKeyController::followTheDesktopsKey()
{
    // There is nothing to compare against while no key with a combination is adopted.
    if (!m_current || !m_current->keyCombo())
        return;
    const QString& trigger = m_portal->trigger();
    const auto combo = PortalHotKeyBackend::comboOfTrigger(trigger);
    // The desktop gave the key that was asked for, so nothing is stored.
    if (combo && *combo == *m_current->keyCombo())
        return;
    // noteChanged is emitted only on the first difference; later calls leave the flag set without
    // emitting again.
    if (!m_desktopKeepsKey)
        emit noteChanged();
    m_desktopKeepsKey = true;
    // A trigger that maps to no combination cannot be recorded in the field, so it is not stored,
    // and shownKey returns it as text instead.
    if (!combo)
        return; // shown as the desktop writes it (shownKey())
    const QString text = combo->description();
    KITLOG("全局快捷键", m_current->keyCombo()->nativeText().toStdString(), "由桌面定为", combo->nativeText().toStdString(),
           "- 设置页改存、改显示桌面的按键");
    // Storing and parsing the desktop's key sends it back through adopt. The next time the desktop
    // reports this trigger, the comparison above matches and nothing is stored again.
    base::UserDefaults::standard().set(kTextKey, text.toStdString());
    Chordwell::handleStringToHotKey(text);
}

void GlobalHotKeyController::fallBackToX(const QString& why)
{
    // m_portal is cleared before the backend is removed, so later signals from it return early in
    // portalAnswered and portalOutcome. m_portalFailed selects the failed form of the X11 note.
    m_whyNotEverywhere = why;
    m_portalFailed = true;
    m_reach = Reach::x11WindowsOnly;
    m_portal = nullptr;
    Chordwell::HotKeyBackend::install(nullptr);
    emit noteChanged();
    logOnceIfUnreachable();
}

void GlobalHotKeyController::logOnceIfUnreachable()
{
    // Logs once per run (until resetForTesting), and only after a key with a combination is
    // adopted, because the log line names that key.
    if (m_saidUnreachable || !m_current || !m_current->keyCombo())
        return;
    const std::string name = m_current->keyCombo()->nativeText().toStdString();
    // Uses the generic nowhere note when the desktop gave no reason.
    const std::string why = (m_whyNotEverywhere.isEmpty() ? kNoteNowhere : m_whyNotEverywhere).toStdString();
    if (m_reach == Reach::nowhere)
        KITLOG("全局快捷键", name, "未注册:", kNoteNowhere.toStdString(), "-", why);
    else if (m_reach == Reach::x11WindowsOnly && m_portalFailed)
        // The portal's failure, with its reason, is in the log already.
        KITLOG("全局快捷键", name, "改由 X 服务器抓取，只在 X11 窗口中有效");
    else if (m_reach == Reach::x11WindowsOnly)
        KITLOG("全局快捷键", name, "只在 X11 窗口中有效:", why);
    else
        return;
    m_saidUnreachable = true;
}

QString GlobalHotKeyController::note() const
{
    // The reach decides first; the portal's outcome matters only under everywhere.
    switch (m_reach) {
    case Reach::nowhere:
        return kNoteNowhere;
    case Reach::x11WindowsOnly:
        // A desktop without global shortcuts, or one that failed: what it answered.
        return m_portalFailed ? kNoteFailedX11WindowsOnly : kNoteX11WindowsOnly;
    case Reach::asking:
        return {};
    case Reach::everywhere:
        break;
    }
    // Under X grabs there is no portal, so everywhere gives an empty note, as it does while no key
    // is set.
    if (!m_portal || !m_current || !m_current->keyCombo())
        return {};
    const auto outcome = m_portal->outcome();
    // With no outcome yet, the key has not been sent to the portal.
    if (!outcome)
        return {};
    switch (*outcome) {
    case PortalHotKeyBackend::Outcome::waiting:
        return m_portal->restarting() ? kNoteRestarting : kNoteSetting;
    case PortalHotKeyBackend::Outcome::bound: {
        if (m_portal->trigger().isEmpty())
            return kNoteNoDesktopKey;
        // The desktop keeps the key it has (the user's, it may be) over a new one asked for.
        const auto combo = PortalHotKeyBackend::comboOfTrigger(m_portal->trigger());
        // Shown in the form the field records when the trigger parses, otherwise as the desktop's
        // own text.
        const QString shown = combo ? combo->nativeText() : m_portal->trigger();
        // A key already followed, or a trigger that differs from the adopted combination
        // (including one that does not parse), gets the note that points to the desktop's
        // settings.
        if (m_desktopKeepsKey || combo != m_current->keyCombo())
            return kNoteDesktopKeepsKey.arg(shown);
        return kNoteDesktopKey.arg(shown);
    }
    case PortalHotKeyBackend::Outcome::refused:
        return kNoteRefused;
    case PortalHotKeyBackend::Outcome::failed:
        return kNoteFailed;
    }
    return {};
}

std::optional<QString> GlobalHotKeyController::shownKey() const
{
    // The field shows something other than the stored key only under a bound portal outcome.
    if (m_reach != Reach::everywhere || !m_portal || !m_current || !m_current->keyCombo()
        || m_portal->outcome() != PortalHotKeyBackend::Outcome::bound)
        return std::nullopt;
    const QString& trigger = m_portal->trigger();
    // Returns an empty string rather than nullopt, so the field is blanked because the desktop
    // assigned no key.
    if (trigger.isEmpty())
        return QString();
    if (!PortalHotKeyBackend::comboOfTrigger(trigger))
        return trigger;
    // A trigger that parses is either the stored key already or is stored by followTheDesktopsKey,
    // so the field's own text is right.
    return std::nullopt;
}

void GlobalHotKeyController::resetForTesting(std::optional<QDBusConnection> bus,
                                             std::optional<PortalHotKeyBackend::Deadlines> deadlines)
{
    // Only a portal backend is removed; under X grabs this controller installed nothing.
    if (m_portal)
        Chordwell::HotKeyBackend::install(nullptr);
    m_portal = nullptr;
    m_foundDesktop = false;
    m_reach = Reach::everywhere;
    m_saidUnreachable = false;
    m_whyNotEverywhere.clear();
    m_portalFailed = false;
    m_desktopKeepsKey = false;
    m_busForTesting = std::move(bus);
    m_deadlines = deadlines.value_or(PortalHotKeyBackend::Deadlines{});
    // A page already showing the note redraws from the reset state.
    emit noteChanged();
}

void GlobalHotKeyController::restore()
{
    // The backend is chosen before any key is registered, so the first combination goes to the
    // right one.
    findDesktop();
    // Nothing is registered when the switch is off or no text is stored.
    if (savedEnabled() && !savedText().isEmpty())
        Chordwell::handleStringToHotKey(savedText());
}

QString GlobalHotKeyController::savedText() const
{
    // A missing entry reads as an empty string.
    return QString::fromStdString(base::UserDefaults::standard().string(kTextKey).value_or(""));
}

bool GlobalHotKeyController::savedEnabled() const
{
    return base::UserDefaults::standard().boolean(kEnabledKey);
}

void GlobalHotKeyController::apply(const QString& text, bool enabled)
{
    findDesktop();
    auto& defaults = base::UserDefaults::standard();
    // Both values are stored even when the switch is off, so turning it back on brings back the
    // same combination.
    defaults.set(kTextKey, text.toStdString());
    defaults.set(kEnabledKey, enabled);
    if (enabled && !text.isEmpty()) {
        Chordwell::handleStringToHotKey(text);
    } else {
        // Publishing null reaches adopt, which pauses and drops the current key.
        Chordwell::hotKeyMappingChangedSubject().onNext(nullptr);
    }
}

void GlobalHotKeyController::adopt(std::shared_ptr<Chordwell::HotKey> hotKey)
{
    // The same key object again changes nothing and emits no noteChanged.
    if (m_current == hotKey)
        return;
    // Let the old key go before the new one is grabbed: the same combination may come again.
    if (m_current) {
        // The old key loses its handler and is paused before the new one is taken on.
        m_current->setKeyDownHandler({});
        m_current->setIsPaused(true);
    }
    m_current = std::move(hotKey);
    if (m_current) {
        KITLOG("全局快捷键:", m_current->keyCombo() ? m_current->keyCombo()->nativeText().toStdString() : "");
        m_current->setKeyDownHandler(m_action);
        // The adopted key may be the first one to name in the log if the reach was settled
        // earlier.
        logOnceIfUnreachable();
    } else {
        KITLOG("全局快捷键已关闭");
    }
    emit noteChanged();
}
