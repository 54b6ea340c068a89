/*
 * Declares EPGlobalConstant, a class of static accessors only. Each accessor reads or writes one
 * user-defaults key on every call, and the class caches nothing. Most accessors come in getter and
 * setter pairs. What a getter returns depends on how its pair stores the key: as a presence flag,
 * an absence flag, an unsigned counter or an optional value.
 */
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

// Small persistent flags and values, each under its own key of the standard user
// defaults. A presence flag is YES while its key holds anything; an absence flag is YES
// while its key is missing.
class EPGlobalConstant {
public:
    // A presence flag under any key: YES while the key exists. Calling setBool with NO removes the
    // key.
    static bool getBoolValue(const std::string& key);
    static void setBool(bool value, const std::string& key);

    static bool isDialAssistantGuideFinished();
    static void setDialAssistantGuideFinished(bool value);
    static bool isDialAssistantWakeupEnableGuideFinished();
    static void setDialAssistantWakeupEnableGuideFinished(bool value);
    static bool isBluetooth5NotSupportAlertFinished();
    static void setBluetooth5NotSupportAlertFinished(bool value);
    // Always returns true, although its setter still writes a key.
    static bool isCallRecordUsingRecEngine();
    static void setCallRecordUsingRecEngine(bool value);
    // An absence flag: YES while its key is missing, which includes before the first write.
    static bool isCallRecordUsingCNEngine();
    static void setCallRecordUsingCNEngine(bool value);
    static bool isCallRecordRecognitionEnable();
    static void setCallRecordRecognitionEnable(bool value);
    static bool isCallRecordLocationEnable();
    static void setLocationEnable(bool value);
    static bool isEarPhoneUsageGuideFinished();
    static void setEarPhoneUsageGuideFinished(bool value);
    static bool isCallReocordSampleInserted();
    static void setCallReocordSampleInserted(bool value);
    static bool isCallRecognitionUsageGuideFinished();
    static void setCallRecognitionUsageGuideFinished(bool value);
    // An absence flag whose setter stores true for NO. Only the key's existence matters to the
    // getter.
    static bool isNuboUseStableEnv();
    static void setNuboUseStableEnv(bool value);
    static bool isCallRobotServiceEnabled();
    static void setCallRobotServiceEnabled(bool value);
    static bool isCallRecordMuteGuideFinished();
    static void setCallRecordMuteGuideFinished(bool value);
    static bool isPBAPEnable();
    static void setPBAPEnable(bool value);
    static bool isDeveloperModeEnable();
    static void setDeveloperModeEnable(bool value);
    static bool isExportWAVEnable();
    static void setExportWAVEnable(bool value);
    // On the first read of a missing key, writes cn or en and returns it, so reading has a side
    // effect.
    static std::optional<std::string> callRecordLanguage();
    static void setCallRecordLanguage(const std::optional<std::string>& value);
    // Writes normal on the first read of a missing key.
    static std::optional<std::string> quorRecognizeDomain();
    static void setQuorRecognizeDomain(const std::optional<std::string>& value);
    static bool isA2DPModeChangeGuideFinished();
    static void setA2DPModeChangeGuideFinished(bool value);
    static bool isA2DPModeChangeBubbleFinished();
    static void setA2DPModeChangeBubbleFinished(bool value);
    static bool isUserAgreeMentGuideFinished();
    static void setUserAgreeMentGuideFinished(bool value);
    static void setCallRecordStartGuideFinished(const std::optional<nlohmann::json>& value);
    // Reads 0 when the key is missing, negative or not a number.
    static uint64_t talkTranslateEnableStrategy();
    static void setTalkTranslateEnableStrategy(uint64_t value);
    static std::optional<std::string> talkTranslateEnableDateString();
    static void setTalkTranslateEnableDateString(const std::optional<std::string>& value);
    static uint64_t cachedDeviceCategory();
    static void setCachedDeviceCategory(uint64_t value);
    // An absence flag, so it reads YES until it is set to NO.
    static bool applicationAnalysisEnbale();
    static void setApplicationAnalysisEnbale(bool value);
    static bool recordAccuracyAlertFinished();
    static void setRecordAccuracyAlertFinished(bool value);
    static bool recordAutoBackupEnbale();
    static void setRecordAutoBackupEnbale(bool value);
    // Seeds the key with 1 on the first read when it is missing.
    static uint64_t cachedAutoBackupAlertInterval();
    static void setCachedAutoBackupAlertInterval(uint64_t value);
    static uint64_t cachedRecordCountWhenBackupAlertShow();
    static void setCachedRecordCountWhenBackupAlertShow(uint64_t value);
    // Returns raw JSON of any type, or nullopt when the key is missing.
    static std::optional<nlohmann::json> strongAppUpgradeAlertShowingToken();
    static void setStrongAppUpgradeAlertShowingToken(const std::optional<nlohmann::json>& value);
    static bool addWidgetGuideFinished();
    static void setAddWidgetGuideFinished(bool value);
    static bool findHeadsetFunctionEnable();
    static void setFindHeadsetFunctionEnable(bool value);
    static bool autoQuitDuolConnectBeforeRecord();
    static void setAutoQuitDuolConnectBeforeRecord(bool value);
    static bool autoQuitDuolConnectBeforeFlashTrans();
    static void setAutoQuitDuolConnectBeforeFlashTrans(bool value);
    static bool autoRealTimeSplitRoleEnable();
    static void setAutoRealTimeSplitRoleEnable(bool value);
};
