/*
 * Exposes the player as an MPRIS object. The constructor hangs both adaptors on it,
 * `registerOnSessionBus` exports them and takes the per-process name, and the getters turn the
 * handlers' seconds and states into MPRIS values. Change notices go out as PropertiesChanged or
 * Seeked only once registration has succeeded, and the destructor undoes registration only then.
 */
#include "device/audio/mpris/EPAudioPlayerRemote.h"

#include "device/audio/mpris/MprisPlayerAdaptor.h"
#include "device/audio/mpris/MprisRootAdaptor.h"
#include "foundation/log/LogHelper.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>

QString EPAudioPlayerRemote::serviceName()
{
    // One name per process, as the MPRIS naming rule allows for several instances.
    return QStringLiteral("org.mpris.MediaPlayer2.sonquill_kit.instance%1").arg(QCoreApplication::applicationPid());
}

EPAudioPlayerRemote::EPAudioPlayerRemote(Handlers handlers)
    : m_handlers(std::move(handlers))
{
    // Both adaptors take this object as their parent, so they die with it; ExportAdaptors at
    // registration publishes them.
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this);
}

EPAudioPlayerRemote::~EPAudioPlayerRemote()
{
    if (!m_registered)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(QString::fromLatin1(kObjectPath));
    bus.unregisterService(serviceName());
}

bool EPAudioPlayerRemote::registerOnSessionBus()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        KITLOG("no session bus: media keys cannot reach the player");
        return false;
    }
    // The object is exported before the name is taken, so the name never points at an empty path.
    if (!bus.registerObject(QString::fromLatin1(kObjectPath), this, QDBusConnection::ExportAdaptors)) {
        KITLOG("another player of ours holds the media keys");
        return false;
    }
    if (!bus.registerService(serviceName())) {
        // On a failed name the export is undone and `m_registered` stays false, leaving nothing
        // half registered.
        bus.unregisterObject(QString::fromLatin1(kObjectPath));
        KITLOG("cannot take the bus name", serviceName(), bus.lastError().message());
        return false;
    }
    m_registered = true;
    return true;
}

QString EPAudioPlayerRemote::playbackStatus() const
{
    // State 1 reads as Playing, 2 as Paused and any other value as Stopped.
    switch (m_handlers.state()) {
    case 1:
        return QStringLiteral("Playing");
    case 2:
        return QStringLiteral("Paused");
    default:
        return QStringLiteral("Stopped");
    }
}

qlonglong EPAudioPlayerRemote::positionMicroseconds() const
{
    // Seconds become truncated microseconds: 1.5 s gives 1500000.
    return static_cast<qlonglong>(m_handlers.positionSeconds() * 1e6);
}

QVariantMap EPAudioPlayerRemote::metadata() const
{
    QVariantMap map;
    // The track id is always `kTrackId`, the one id `setPosition` accepts.
    map.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(kTrackId))));
    map.insert(QStringLiteral("mpris:length"), static_cast<qlonglong>(m_handlers.lengthSeconds() * 1e6));
    map.insert(QStringLiteral("xesam:title"), QString::fromStdString(m_handlers.title()));
    return map;
}

void EPAudioPlayerRemote::playbackStatusChanged()
{
    announce({{QStringLiteral("PlaybackStatus"), playbackStatus()}});
}

void EPAudioPlayerRemote::trackChanged()
{
    announce({{QStringLiteral("Metadata"), metadata()}, {QStringLiteral("CanSeek"), canSeek()}});
}

void EPAudioPlayerRemote::rateChanged()
{
    announce({{QStringLiteral("Rate"), rate()}});
}

void EPAudioPlayerRemote::seeked(int64_t positionMicroseconds)
{
    // Like `announce`, nothing is sent before registration.
    if (m_registered)
        emit seekedTo(static_cast<qlonglong>(positionMicroseconds));
}

void EPAudioPlayerRemote::setPosition(const QString& trackId, qlonglong position)
{
    // A request for another track (one that was current when the caller looked) is stale.
    if (trackId != QString::fromLatin1(kTrackId))
        return;
    m_handlers.setPosition(position);
}

void EPAudioPlayerRemote::announce(const QVariantMap& changed)
{
    if (!m_registered)
        return;
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kObjectPath),
                                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // The arguments are the interface whose properties changed, their new values and an empty list
    // of invalidated names.
    signal << QStringLiteral("org.mpris.MediaPlayer2.Player") << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}
