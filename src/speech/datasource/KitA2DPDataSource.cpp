/*
 * Fills in the single-channel transcript: the default media record, the media-recording setting
 * that decides storage, and the other-audio file as the only path close() checks and finishes.
 */
#include "speech/datasource/KitA2DPDataSource.h"

#include "foundation/account/UserAccountManager.h"

KitA2DPDataSource::KitA2DPDataSource(QObject* parent)
    : KitTranscriptDataSource({{EPSentenceSourceMediaSpeaker, true, true}}, parent)
{
}

EPRecordModelPtr KitA2DPDataSource::makeRecordModel() const
{
    return EPRecordModel::defaultA2DPRecordModel();
}

bool KitA2DPDataSource::readShouldSaveData() const
{
    return UserAccountManager::shared().appSetting().recordingSetting().saveDataInA2dpRecord.wrappedValue;
}

std::vector<std::string> KitA2DPDataSource::audioFilePaths() const
{
    return {recordModel()->absoluteOtherAudioPath()};
}
