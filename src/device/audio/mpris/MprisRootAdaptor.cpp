/*
 * Answers the identity with a fixed name; parented to the remote, which owns it.
 */
#include "device/audio/mpris/MprisRootAdaptor.h"

#include "device/audio/mpris/EPAudioPlayerRemote.h"

MprisRootAdaptor::MprisRootAdaptor(EPAudioPlayerRemote* remote)
    : QDBusAbstractAdaptor(remote)
{
}

QString MprisRootAdaptor::identity() const
{
    return QStringLiteral("Sonquill_Kit");
}
