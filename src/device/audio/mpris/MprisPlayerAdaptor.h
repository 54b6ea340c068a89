/*
 * Declares the Player interface as Qt D-Bus sees it: each Q_PROPERTY becomes a bus property and
 * each public slot a bus method, named as the interface spells them. Fixed answers (volume 1.0,
 * CanGoNext and CanGoPrevious false, CanPlay, CanPause and CanControl true) come from inline
 * getters.
 */
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QVariantMap>

class EPAudioPlayerRemote;

// The MPRIS player interface of one record: play, pause, stop, seeking and the rate; no
// tracks to skip to.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(double MinimumRate READ minimumRate)
    Q_PROPERTY(double MaximumRate READ maximumRate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ no)
    Q_PROPERTY(bool CanGoPrevious READ no)
    Q_PROPERTY(bool CanPlay READ yes)
    Q_PROPERTY(bool CanPause READ yes)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ yes)
public:
    // The remote becomes the adaptor's parent and owns it.
    explicit MprisPlayerAdaptor(EPAudioPlayerRemote* remote);

    QString playbackStatus() const;
    double rate() const;
    void setRate(double rate);
    double minimumRate() const;
    double maximumRate() const;
    bool canSeek() const;
    QVariantMap metadata() const;
    double volume() const { return 1.0; }
    qlonglong position() const;
    bool yes() const { return true; }
    bool no() const { return false; }

public slots:
    void Play();
    void Pause();
    void PlayPause();
    void Stop();
    // Next and Previous accept the call and do nothing, as CanGoNext and CanGoPrevious say.
    void Next() {}
    void Previous() {}
    void Seek(qlonglong Offset);
    void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position);
    void OpenUri(const QString&) {}

signals:
    // Emitted through the constructor's connection to the remote's `seekedTo`.
    void Seeked(qlonglong Position);

private:
    // Not owned: the remote is the parent, so it outlives the adaptor.
    EPAudioPlayerRemote* m_remote;
};
