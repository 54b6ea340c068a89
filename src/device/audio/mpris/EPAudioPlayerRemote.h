#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <string>

// The record player on the session bus as an MPRIS media player, so that the desktop's
// media keys and its player applets can play, pause, seek it and set its rate. Registered under
// "org.mpris.MediaPlayer2.sonquill_kit.instance<pid>" at "/org/mpris/MediaPlayer2" for
// as long as the object lives.
class EPAudioPlayerRemote : public QObject {
    Q_OBJECT
public:
    struct Handlers {
        std::function<void()> play;
        std::function<void()> pause;
        std::function<void()> playPause;
        std::function<void()> stop;
        std::function<void(int64_t offsetMicroseconds)> seek;
        std::function<void(int64_t positionMicroseconds)> setPosition;
        std::function<void(double rate)> setRate;
        std::function<uint64_t()> state;
        std::function<double()> positionSeconds;
        std::function<double()> lengthSeconds;
        std::function<double()> rate;
        std::function<bool()> canSeek;
        std::function<std::string()> title;
    };

    static constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
    // The one track's id, which SetPosition must name.
    static constexpr const char* kTrackId = "/org/sonquill/kit/record";
    static QString serviceName();

    explicit EPAudioPlayerRemote(Handlers handlers);
    ~EPAudioPlayerRemote() override;

    // False (and a log line) when there is no session bus or the name is taken.
    bool registerOnSessionBus();

    // The player's side tells listeners what changed.
    void playbackStatusChanged();
    // The record, its title or its length changed; so may have whether it can seek.
    void trackChanged();
    void rateChanged();
    // The position jumped (any seek, whoever asked for it).
    void seeked(int64_t positionMicroseconds);

    // What the bus interfaces read and call.
    void play() { m_handlers.play(); }
    void pause() { m_handlers.pause(); }
    void playPause() { m_handlers.playPause(); }
    void stop() { m_handlers.stop(); }
    void seek(qlonglong offset) { m_handlers.seek(offset); }
    void setPosition(const QString& trackId, qlonglong position);
    QString playbackStatus() const;
    qlonglong positionMicroseconds() const;
    QVariantMap metadata() const;
    double rate() const { return m_handlers.rate(); }
    void setRate(double rate) { m_handlers.setRate(rate); }
    bool canSeek() const { return m_handlers.canSeek(); }

signals:
    // Relayed as the player interface's Seeked signal.
    void seekedTo(qlonglong positionMicroseconds);

private:
    void announce(const QVariantMap& changed);

    Handlers m_handlers;
    bool m_registered = false;
};
