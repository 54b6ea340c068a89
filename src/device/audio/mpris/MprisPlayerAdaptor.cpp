/*
 * Forwards each Player property read, write and method call to the remote. Only the rate bounds
 * come from EPAudioPlayer's constants instead, and the remote's `seekedTo` signal is relayed as
 * Seeked.
 */
#include "device/audio/mpris/MprisPlayerAdaptor.h"

#include "device/audio/EPAudioPlayer.h"
#include "device/audio/mpris/EPAudioPlayerRemote.h"

MprisPlayerAdaptor::MprisPlayerAdaptor(EPAudioPlayerRemote* remote)
    : QDBusAbstractAdaptor(remote)
    , m_remote(remote)
{
    // This connection is the only way Seeked reaches the bus.
    connect(remote, &EPAudioPlayerRemote::seekedTo, this, &MprisPlayerAdaptor::Seeked);
}

double MprisPlayerAdaptor::rate() const
{
    return m_remote->rate();
}

void MprisPlayerAdaptor::setRate(double rate)
{
    m_remote->setRate(rate);
}

double MprisPlayerAdaptor::minimumRate() const
{
    return EPAudioPlayer::kMinimumRate;
}

double MprisPlayerAdaptor::maximumRate() const
{
    return EPAudioPlayer::kMaximumRate;
}

bool MprisPlayerAdaptor::canSeek() const
{
    return m_remote->canSeek();
}

void MprisPlayerAdaptor::Seek(qlonglong Offset)
{
    m_remote->seek(Offset);
}

void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath& TrackId, qlonglong Position)
{
    // Only the path's string goes on, which the remote compares with its one track id to drop
    // stale requests.
    m_remote->setPosition(TrackId.path(), Position);
}

QString MprisPlayerAdaptor::playbackStatus() const
{
    return m_remote->playbackStatus();
}

QVariantMap MprisPlayerAdaptor::metadata() const
{
    return m_remote->metadata();
}

qlonglong MprisPlayerAdaptor::position() const
{
    return m_remote->positionMicroseconds();
}

void MprisPlayerAdaptor::Play()
{
    m_remote->play();
}

void MprisPlayerAdaptor::Pause()
{
    m_remote->pause();
}

void MprisPlayerAdaptor::PlayPause()
{
    m_remote->playPause();
}

void MprisPlayerAdaptor::Stop()
{
    m_remote->stop();
}
