#include "device/audio/mpris/MprisPlayerAdaptor.h"

#include "device/audio/mpris/EPAudioPlayerRemote.h"

MprisPlayerAdaptor::MprisPlayerAdaptor(EPAudioPlayerRemote* remote)
    : QDBusAbstractAdaptor(remote)
    , m_remote(remote)
{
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
