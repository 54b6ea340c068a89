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
const QString GlobalHotKeyController::kNoteRefused = QStringLiteral("桌面没有允许这个快捷键");
const QString GlobalHotKeyController::kNoteFailed = QStringLiteral("桌面未能设置这个快捷键");
const QString GlobalHotKeyController::kNoteFailedX11WindowsOnly =
    QStringLiteral("桌面未能设置这个快捷键（%1），它只在 X11 窗口中有效");
const QString GlobalHotKeyController::kNoteDesktopKey = QStringLiteral("桌面设定的按键：%1");
const QString GlobalHotKeyController::kNoteOtherDesktopKey = QStringLiteral("桌面设定的按键：%1，可在系统设置的快捷键中更改");
const QString GlobalHotKeyController::kNoteNoDesktopKey = QStringLiteral("桌面没有给它按键，可在系统设置的快捷键中设定");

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

void GlobalHotKeyController::findDesktop()
{
    if (m_foundDesktop)
        return;
    m_foundDesktop = true;
    const QByteArray session = qgetenv("XDG_SESSION_TYPE").toLower();
    const bool wayland = session == "wayland" || (session != "x11" && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
    m_hasX = !qEnvironmentVariableIsEmpty("DISPLAY");
    if (!wayland && m_hasX) {
        m_reach = Reach::everywhere; // the X server's grabs, Chordwell's own backend
        return;
    }
    // A Wayland session, or no X server at all: only the desktop itself can hand out keys.
    auto portal = std::make_unique<PortalHotKeyBackend>(m_busForTesting.value_or(QDBusConnection::sessionBus()), m_deadlines);
    portal->setDescription(QStringLiteral("开始录音"));
    portal->setParentWindow([this] { return parentWindowHandle(); });
    m_portal = portal.get();
    m_reach = Reach::asking;
    // Acted on from the event loop: the answer may replace the backend that gives it.
    connect(portal.get(), &PortalHotKeyBackend::availabilityChanged, this,
            [this] { QTimer::singleShot(0, this, [this] { portalAnswered(); }); });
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
    const QWidget* window = m_parentWindow->window();
    if (window == nullptr || window->windowHandle() == nullptr)
        return {};
    return QStringLiteral("x11:%1").arg(static_cast<qulonglong>(window->windowHandle()->winId()), 0, 16);
}

void GlobalHotKeyController::portalAnswered()
{
    if (!m_portal || m_reach != Reach::asking)
        return;
    switch (m_portal->availability()) {
    case PortalHotKeyBackend::Availability::asking:
        return;
    case PortalHotKeyBackend::Availability::available:
        m_reach = Reach::everywhere;
        break;
    case PortalHotKeyBackend::Availability::unavailable:
        m_whyNotEverywhere = m_portal->unavailableReason();
        if (m_hasX) {
            // Xwayland's grabs: better than nothing, in X11 windows.
            m_reach = Reach::x11WindowsOnly;
            Chordwell::HotKeyBackend::install(nullptr);
        } else {
            m_reach = Reach::nowhere;
        }
        break;
    }
    emit noteChanged();
    logOnceIfUnreachable();
}

void GlobalHotKeyController::portalOutcome()
{
    // A desktop that fails to bind the key (not one whose user says no) leaves it to
    // Xwayland where there is one.
    if (!m_portal || m_reach != Reach::everywhere || !m_hasX)
        return;
    if (m_portal->outcome() == PortalHotKeyBackend::Outcome::failed)
        fallBackToX(m_portal->reason());
}

void GlobalHotKeyController::fallBackToX(const QString& why)
{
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
    if (m_saidUnreachable || !m_current || !m_current->keyCombo())
        return;
    const std::string name = m_current->keyCombo()->nativeText().toStdString();
    const std::string why = (m_whyNotEverywhere.isEmpty() ? kNoteNowhere : m_whyNotEverywhere).toStdString();
    if (m_reach == Reach::nowhere)
        KITLOG("全局快捷键", name, "未注册:", kNoteNowhere.toStdString(), "-", why);
    else if (m_reach == Reach::x11WindowsOnly)
        KITLOG("全局快捷键", name, "只在 X11 窗口中有效:", why);
    else
        return;
    m_saidUnreachable = true;
}

QString GlobalHotKeyController::note() const
{
    switch (m_reach) {
    case Reach::nowhere:
        return kNoteNowhere;
    case Reach::x11WindowsOnly:
        // A desktop without global shortcuts, or one that failed: what it answered.
        return m_portalFailed ? kNoteFailedX11WindowsOnly.arg(m_whyNotEverywhere) : kNoteX11WindowsOnly;
    case Reach::asking:
        return {};
    case Reach::everywhere:
        break;
    }
    if (!m_portal || !m_current || !m_current->keyCombo())
        return {};
    const auto outcome = m_portal->outcome();
    if (!outcome)
        return {};
    switch (*outcome) {
    case PortalHotKeyBackend::Outcome::waiting:
        return {};
    case PortalHotKeyBackend::Outcome::bound:
        if (m_portal->trigger().isEmpty())
            return kNoteNoDesktopKey;
        // The desktop keeps the key it has (the user's, it may be) over a new one asked for.
        if (m_portal->trigger().compare(m_current->keyCombo()->nativeText(), Qt::CaseInsensitive) != 0)
            return kNoteOtherDesktopKey.arg(m_portal->trigger());
        return kNoteDesktopKey.arg(m_portal->trigger());
    case PortalHotKeyBackend::Outcome::refused:
        return kNoteRefused;
    case PortalHotKeyBackend::Outcome::failed:
        return kNoteFailed;
    }
    return {};
}

void GlobalHotKeyController::resetForTesting(std::optional<QDBusConnection> bus,
                                             std::optional<PortalHotKeyBackend::Deadlines> deadlines)
{
    if (m_portal)
        Chordwell::HotKeyBackend::install(nullptr);
    m_portal = nullptr;
    m_foundDesktop = false;
    m_reach = Reach::everywhere;
    m_saidUnreachable = false;
    m_whyNotEverywhere.clear();
    m_portalFailed = false;
    m_busForTesting = std::move(bus);
    m_deadlines = deadlines.value_or(PortalHotKeyBackend::Deadlines{});
    emit noteChanged();
}

void GlobalHotKeyController::restore()
{
    findDesktop();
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
    findDesktop();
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
        KITLOG("全局快捷键:", m_current->keyCombo() ? m_current->keyCombo()->nativeText().toStdString() : "");
        m_current->setKeyDownHandler(m_action);
        logOnceIfUnreachable();
    } else {
        KITLOG("全局快捷键已关闭");
    }
    emit noteChanged();
}
