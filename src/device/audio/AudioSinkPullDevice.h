#pragma once

#include "device/audio/AudioPlaybackOutput.h"

#include <QIODevice>

// The read side that a pulling QAudioSink reads the player's mixed samples from.
class AudioSinkPullDevice : public QIODevice {
    Q_OBJECT
public:
    explicit AudioSinkPullDevice(AudioPlaybackOutput::Pull pull, QObject* parent = nullptr);

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    AudioPlaybackOutput::Pull m_pull;
};
