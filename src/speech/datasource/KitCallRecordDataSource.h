#pragma once

#include "speech/datasource/KitTranscriptDataSource.h"

// The live transcript of a phone call: the other party (sentence source 2, translated)
// and the own side (source 1, never translated), each with its own open sentence and
// bubble, so the list reads as a dialogue. A call record is always stored.
class KitCallRecordDataSource : public KitTranscriptDataSource {
    Q_OBJECT

public:
    explicit KitCallRecordDataSource(QObject* parent = nullptr);

    // isSpeaker: the piece is the other party's.
    void appendResult(const EPRecResultModel& result, bool isSpeaker)
    {
        KitTranscriptDataSource::appendResult(result, isSpeaker ? kSpeaker : kMic);
    }
    // Closes both open sentences at the engine's audio position, the other party first.
    void finishCurrentSentences();
    // One side's open sentence ends now, with its text and the current audio time (its
    // speech session was lost: the next session's words start a new sentence).
    void finishSideSentence(bool isSpeaker) { finishCurrentSentence(isSpeaker ? kSpeaker : kMic); }

    // Whether the mic channel's file is filed as well (a two-channel recording).
    void setTwoChannelFiles(bool twoChannels) { m_twoChannelFiles = twoChannels; }

    const EPSentenceModelPtr& curSpeakerSentence() const { return channel(kSpeaker).curSentence; }
    const EPSentenceModelPtr& curMicSentence() const { return channel(kMic).curSentence; }
    // A bubble is labelled with its speaker when it is the first or the speaker changed.
    bool showsSpeakerLabel(int row) const override;

protected:
    EPRecordModelPtr makeRecordModel() const override;
    bool readShouldSaveData() const override { return true; }
    std::vector<std::string> audioFilePaths() const override;

private:
    static constexpr size_t kSpeaker = 0;
    static constexpr size_t kMic = 1;
    bool m_twoChannelFiles = true;
};
