#pragma once

#include "speech/datasource/KitTranscriptDataSource.h"

// The live transcript of a media recording: one channel (sentence source 5), translated
// as a whole, stored only while the setting "save data in media recordings" is on.
class KitA2DPDataSource : public KitTranscriptDataSource {
    Q_OBJECT

public:
    explicit KitA2DPDataSource(QObject* parent = nullptr);

    void appendResult(const EPRecResultModel& result) { KitTranscriptDataSource::appendResult(result, 0); }
    // Closes the open sentence at the engine's audio position.
    void finishCurrentSentence() { KitTranscriptDataSource::finishCurrentSentence(0); }

    const EPSentenceModelPtr& curSpeakerSentence() const { return channel(0).curSentence; }
    const EPSentenceModelPtr& lastSpeakerSentence() const { return channel(0).lastSentence; }
    bool lastSentenceFinished() const { return channel(0).lastSentenceFinished; }

protected:
    EPRecordModelPtr makeRecordModel() const override;
    bool readShouldSaveData() const override;
    std::vector<std::string> audioFilePaths() const override;
};
