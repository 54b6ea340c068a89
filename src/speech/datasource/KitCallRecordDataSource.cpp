/*
 * Sets up two channels, speaker at index 0 and mic at index 1. close() files the mic audio beside
 * the other party's unless the source was set to one channel.
 */
#include "speech/datasource/KitCallRecordDataSource.h"

KitCallRecordDataSource::KitCallRecordDataSource(QObject* parent)
    : KitTranscriptDataSource({{EPSentenceSourceCallSpeaker, true, true}, {EPSentenceSourceCallMic, false, false}},
                              parent)
{
}

void KitCallRecordDataSource::finishCurrentSentences()
{
    finishCurrentSentence(kSpeaker);
    finishCurrentSentence(kMic);
}

bool KitCallRecordDataSource::showsSpeakerLabel(int row) const
{
    const auto bubble = bubbleAt(row);
    if (!bubble)
        return false;
    const auto previous = bubbleAt(row - 1);
    // Row 0 has no previous bubble and is labelled. Rows speaker, speaker, mic give true, false,
    // true.
    return !previous || previous->isSpeaker != bubble->isSpeaker;
}

EPRecordModelPtr KitCallRecordDataSource::makeRecordModel() const
{
    return EPRecordModel::defaultCallRecordModel();
}

std::vector<std::string> KitCallRecordDataSource::audioFilePaths() const
{
    // The other party's file comes first, and close() takes the record's duration from the first
    // path.
    std::vector<std::string> paths {recordModel()->absoluteOtherAudioPath()};
    if (m_twoChannelFiles)
        paths.push_back(recordModel()->absoluteMicAudioPath());
    return paths;
}
