#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <string>

// The record player on the session bus as an MPRIS media player, so that the desktop's
// media keys and its player applets can play and pause it. Registered under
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
        std::function<uint64_t()> state;
        std::function<double()> positionSeconds;
        std::function<double()> lengthSeconds;
        std::function<std::string()> title;
    };

    static constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
    static QString serviceName();

    explicit EPAudioPlayerRemote(Handlers handlers);
    ~EPAudioPlayerRemote() override;

    // False (and a log line) when there is no session bus or the name is taken.
    bool registerOnSessionBus();

    // The player's side tells listeners what changed.
    void playbackStatusChanged();
    void metadataChanged();

    // What the bus interfaces read and call.
    void play() { m_handlers.play(); }
    void pause() { m_handlers.pause(); }
    void playPause() { m_handlers.playPause(); }
    void stop() { m_handlers.stop(); }
    QString playbackStatus() const;
    qlonglong positionMicroseconds() const;
    QVariantMap metadata() const;

private:
    void announce(const QVariantMap& changed);

    Handlers m_handlers;
    bool m_registered = false;
};
