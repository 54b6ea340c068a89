/*
 * Reads and writes EPGlobalConstant's flags and values in the standard user defaults, with every
 * accessor going through the few helpers in the anonymous namespace. Presence flags turn YES into
 * a stored true and NO into a removed key. Absence flags invert that, so a missing key reads YES.
 * Counters are stored as JSON numbers and read back with missing, non-numeric or out-of-range
 * values turned into 0. Two optional strings write their own default back on the first read, so
 * the stored value stays fixed from then on.
 */
#include "foundation/EPGlobalConstant.h"

#include "base/UserDefaults.h"

// The user defaults file is rewritten on every change, so "synchronise" needs no call of
// its own; the writes that skip it elsewhere are ordinary writes here.

namespace {

// Every accessor goes through this one store, so all keys live in the same defaults file.
base::UserDefaults& defaults()
{
    return base::UserDefaults::standard();
}

// Tests only that the key exists. A stored false, 0 or empty string still reads YES, so the value
// written by setPresence is never looked at.
bool presence(const char* key)
{
    return defaults().object(key).has_value();
}

// NO removes the key rather than storing false, because presence() would read a stored false as
// YES.
void setPresence(const char* key, bool value)
{
    if (value)
        defaults().set(key, true);
    else
        defaults().remove(key);
}

// The mirror of presence: YES only while the key is missing, whatever value it holds.
bool absence(const char* key)
{
    return !defaults().object(key).has_value();
}

// Setting an absence flag to NO stores a boolean whose value differs from key to key.
void setAbsence(const char* key, bool value, bool storedForNo)
{
    // YES removes the key. NO stores storedForNo, whose value never matters to absence(). For
    // example, setNuboUseStableEnv(false) stores true, yet isNuboUseStableEnv() then reads NO
    // because the key now exists.
    if (value)
        defaults().remove(key);
    else
        defaults().set(key, storedForNo);
}

// Reads a counter as uint64_t, turning a missing key or any non-number, such as a stored string,
// into 0.
uint64_t unsignedValue(const char* key)
{
    auto value = defaults().object(key);
    if (!value || !value->is_number())
        return 0;
    // Values stored from uint64_t arrive as unsigned, including those above the int64_t range, so
    // they are taken before the signed case.
    if (value->is_number_unsigned())
        return value->get<uint64_t>();
    if (value->is_number_integer()) // negative: out of range, read as the default
        return value->get<int64_t>() >= 0 ? static_cast<uint64_t>(value->get<int64_t>()) : 0;
    // A floating value is truncated toward zero, so 3.7 reads 3. Zero, negatives, NaN and anything
    // at or above 2^64 read 0, so the cast never leaves uint64_t's range.
    const double d = value->get<double>();
    return d > 0 && d < 18446744073709551616.0 ? static_cast<uint64_t>(d) : 0;
}

std::optional<std::string> stringValue(const char* key)
{
    return defaults().string(key);
}

// Shared by the optional setters: nullopt removes the key, and any value replaces what was stored.
void setOptional(const char* key, const std::optional<nlohmann::json>& value)
{
    if (value)
        defaults().set(key, *value);
    else
        defaults().remove(key);
}

} // namespace

// A presence flag under a key chosen by the caller. The autoQuit and split-role accessors below go
// through it, so they behave exactly like the named presence flags.
bool EPGlobalConstant::getBoolValue(const std::string& key)
{
    return presence(key.c_str());
}

void EPGlobalConstant::setBool(bool value, const std::string& key)
{
    setPresence(key.c_str(), value);
}

bool EPGlobalConstant::isDialAssistantGuideFinished()
{
    return presence("DialAssistantGuideFinishedKey");
}

void EPGlobalConstant::setDialAssistantGuideFinished(bool value)
{
    setPresence("DialAssistantGuideFinishedKey", value);
}

bool EPGlobalConstant::isDialAssistantWakeupEnableGuideFinished()
{
    return presence("DialAssistantWakeupEnableGuideFinishedKey");
}

void EPGlobalConstant::setDialAssistantWakeupEnableGuideFinished(bool value)
{
    setPresence("DialAssistantWakeupEnableGuideFinishedKey", value);
}

bool EPGlobalConstant::isBluetooth5NotSupportAlertFinished()
{
    return presence("Bluetooth5NotSupportAlertFinishedKey");
}

void EPGlobalConstant::setBluetooth5NotSupportAlertFinished(bool value)
{
    setPresence("Bluetooth5NotSupportAlertFinishedKey", value);
}

bool EPGlobalConstant::isEarPhoneUsageGuideFinished()
{
    return presence("EarPhoneUsageGuideFinishedKey");
}

void EPGlobalConstant::setEarPhoneUsageGuideFinished(bool value)
{
    setPresence("EarPhoneUsageGuideFinishedKey", value);
}

bool EPGlobalConstant::isCallReocordSampleInserted()
{
    return presence("callReocordSampleInsertedKey");
}

void EPGlobalConstant::setCallReocordSampleInserted(bool value)
{
    setPresence("callReocordSampleInsertedKey", value);
}

bool EPGlobalConstant::isCallRecognitionUsageGuideFinished()
{
    return presence("CallRecognitionUsageGuideFinishedKey");
}

void EPGlobalConstant::setCallRecognitionUsageGuideFinished(bool value)
{
    setPresence("CallRecognitionUsageGuideFinishedKey", value);
}

// A presence flag despite its k-prefixed key, unlike kCallRecordLocationEnableKey and
// kNuboUseStableEnvKey, which are absence flags.
bool EPGlobalConstant::isCallRobotServiceEnabled()
{
    return presence("kCallRobotServiceEnabled");
}

void EPGlobalConstant::setCallRobotServiceEnabled(bool value)
{
    setPresence("kCallRobotServiceEnabled", value);
}

bool EPGlobalConstant::isCallRecordMuteGuideFinished()
{
    return presence("CallRecordMuteGuideFinishedKey");
}

void EPGlobalConstant::setCallRecordMuteGuideFinished(bool value)
{
    setPresence("CallRecordMuteGuideFinishedKey", value);
}

bool EPGlobalConstant::isDeveloperModeEnable()
{
    return presence("DeveloperModeEnable");
}

void EPGlobalConstant::setDeveloperModeEnable(bool value)
{
    setPresence("DeveloperModeEnable", value);
}

bool EPGlobalConstant::isExportWAVEnable()
{
    return presence("ExportWAVEnable");
}

void EPGlobalConstant::setExportWAVEnable(bool value)
{
    setPresence("ExportWAVEnable", value);
}

bool EPGlobalConstant::isA2DPModeChangeGuideFinished()
{
    return presence("A2DPModeChangeGuideFinishedKey");
}

void EPGlobalConstant::setA2DPModeChangeGuideFinished(bool value)
{
    setPresence("A2DPModeChangeGuideFinishedKey", value);
}

bool EPGlobalConstant::isA2DPModeChangeBubbleFinished()
{
    return presence("A2DPModeChangeBubbleFinishedKey");
}

void EPGlobalConstant::setA2DPModeChangeBubbleFinished(bool value)
{
    setPresence("A2DPModeChangeBubbleFinishedKey", value);
}

bool EPGlobalConstant::isUserAgreeMentGuideFinished()
{
    return presence("EPUserAgreeMentGuideFinishedKey");
}

void EPGlobalConstant::setUserAgreeMentGuideFinished(bool value)
{
    setPresence("EPUserAgreeMentGuideFinishedKey", value);
}

bool EPGlobalConstant::recordAccuracyAlertFinished()
{
    return presence("RecordAccuracyAlertFinishedKey");
}

void EPGlobalConstant::setRecordAccuracyAlertFinished(bool value)
{
    setPresence("RecordAccuracyAlertFinishedKey", value);
}

bool EPGlobalConstant::recordAutoBackupEnbale()
{
    return presence("RecordAutoBackupEnbaleKey");
}

void EPGlobalConstant::setRecordAutoBackupEnbale(bool value)
{
    setPresence("RecordAutoBackupEnbaleKey", value);
}

bool EPGlobalConstant::addWidgetGuideFinished()
{
    return presence("AddWdigetGuideFinishedKey");
}

void EPGlobalConstant::setAddWidgetGuideFinished(bool value)
{
    setPresence("AddWdigetGuideFinishedKey", value);
}

bool EPGlobalConstant::findHeadsetFunctionEnable()
{
    return presence("FindHeadsetFunctionEnableKey");
}

void EPGlobalConstant::setFindHeadsetFunctionEnable(bool value)
{
    setPresence("FindHeadsetFunctionEnableKey", value);
}

bool EPGlobalConstant::autoQuitDuolConnectBeforeRecord()
{
    return getBoolValue("autoQuitDuolConnectBeforeRecord");
}

void EPGlobalConstant::setAutoQuitDuolConnectBeforeRecord(bool value)
{
    setBool(value, "autoQuitDuolConnectBeforeRecord");
}

bool EPGlobalConstant::autoQuitDuolConnectBeforeFlashTrans()
{
    return getBoolValue("autoQuitDuolConnectBeforeFlashTrans");
}

void EPGlobalConstant::setAutoQuitDuolConnectBeforeFlashTrans(bool value)
{
    setBool(value, "autoQuitDuolConnectBeforeFlashTrans");
}

bool EPGlobalConstant::autoRealTimeSplitRoleEnable()
{
    return getBoolValue("autoRealTimeSplitRoleEnableKey");
}

void EPGlobalConstant::setAutoRealTimeSplitRoleEnable(bool value)
{
    setBool(value, "autoRealTimeSplitRoleEnableKey");
}

// An absence flag: YES until set to NO, which stores false. callRecordLanguage() consults it only
// while no language is stored yet.
bool EPGlobalConstant::isCallRecordUsingCNEngine()
{
    return absence("CallRecordUsingCNEngineKey");
}

void EPGlobalConstant::setCallRecordUsingCNEngine(bool value)
{
    setAbsence("CallRecordUsingCNEngineKey", value, false);
}

bool EPGlobalConstant::isCallRecordRecognitionEnable()
{
    return absence("CallRecordRecognitionEnableKey");
}

void EPGlobalConstant::setCallRecordRecognitionEnable(bool value)
{
    setAbsence("CallRecordRecognitionEnableKey", value, false);
}

bool EPGlobalConstant::isCallRecordLocationEnable()
{
    return absence("kCallRecordLocationEnableKey");
}

// Writes the same key that isCallRecordLocationEnable reads, so the two form one pair despite
// their different names.
void EPGlobalConstant::setLocationEnable(bool value)
{
    setAbsence("kCallRecordLocationEnableKey", value, false);
}

bool EPGlobalConstant::isNuboUseStableEnv()
{
    return absence("kNuboUseStableEnvKey");
}

void EPGlobalConstant::setNuboUseStableEnv(bool value)
{
    setAbsence("kNuboUseStableEnvKey", value, true);
}

bool EPGlobalConstant::isPBAPEnable()
{
    return absence("PBAPEnable");
}

void EPGlobalConstant::setPBAPEnable(bool value)
{
    setAbsence("PBAPEnable", value, true);
}

// An absence flag, so analysis reads YES on a fresh install until it is explicitly set to NO.
bool EPGlobalConstant::applicationAnalysisEnbale()
{
    return absence("ApplicationAnalysisEnbaleKey");
}

void EPGlobalConstant::setApplicationAnalysisEnbale(bool value)
{
    setAbsence("ApplicationAnalysisEnbaleKey", value, false);
}

// The recognition engine is always the same one now; the stored choice is kept only for
// older versions reading the same defaults.
bool EPGlobalConstant::isCallRecordUsingRecEngine()
{
    return true;
}

void EPGlobalConstant::setCallRecordUsingRecEngine(bool value)
{
    setPresence("CallRecordUsingRecEngine", value);
}

// Returns the stored code when the key holds a string, and nullopt when it holds any other JSON
// type, without overwriting it.
std::optional<std::string> EPGlobalConstant::callRecordLanguage()
{
    if (auto stored = defaults().object("CallRecordLanguageCode"))
        return stored->is_string() ? std::optional<std::string>(stored->get<std::string>()) : std::nullopt;
    // Only a missing key reaches this point. The language is derived once and persisted, so later
    // changes to the CN-engine flag no longer change it. On a fresh install the CN key is missing,
    // the flag reads YES, and cn is stored and returned.
    const std::string language = isCallRecordUsingCNEngine() ? "cn" : "en";
    setCallRecordLanguage(language);
    return language;
}

// Passing nullopt removes the key, so the next callRecordLanguage() derives and stores a language
// again.
void EPGlobalConstant::setCallRecordLanguage(const std::optional<std::string>& value)
{
    setOptional("CallRecordLanguageCode", value ? std::optional<nlohmann::json>(*value) : std::nullopt);
}

// Follows the same pattern as callRecordLanguage, but with the fixed default normal, which is
// written back on the first read of a missing key.
std::optional<std::string> EPGlobalConstant::quorRecognizeDomain()
{
    if (auto stored = defaults().object("QUORRecognizeDomainKey"))
        return stored->is_string() ? std::optional<std::string>(stored->get<std::string>()) : std::nullopt;
    setQuorRecognizeDomain("normal");
    return std::string("normal");
}

void EPGlobalConstant::setQuorRecognizeDomain(const std::optional<std::string>& value)
{
    setOptional("QUORRecognizeDomainKey", value ? std::optional<nlohmann::json>(*value) : std::nullopt);
}

// Takes any JSON value as is; nullopt removes the key.
void EPGlobalConstant::setCallRecordStartGuideFinished(const std::optional<nlohmann::json>& value)
{
    setOptional("CallRecordStartGuideFinishedKey", value);
}

// A missing key reads 0 and, unlike the backup interval, nothing is written back.
uint64_t EPGlobalConstant::talkTranslateEnableStrategy()
{
    return unsignedValue("TalkTranslateEnableStrategyKey");
}

// Stored as an unsigned JSON number, which unsignedValue() reads back unchanged.
void EPGlobalConstant::setTalkTranslateEnableStrategy(uint64_t value)
{
    defaults().set("TalkTranslateEnableStrategyKey", value);
}

std::optional<std::string> EPGlobalConstant::talkTranslateEnableDateString()
{
    return stringValue("TalkTranslateEnableDateStringKey");
}

void EPGlobalConstant::setTalkTranslateEnableDateString(const std::optional<std::string>& value)
{
    setOptional("TalkTranslateEnableDateStringKey", value ? std::optional<nlohmann::json>(*value) : std::nullopt);
}

uint64_t EPGlobalConstant::cachedDeviceCategory()
{
    return unsignedValue("CachedDeviceCategoryKey");
}

void EPGlobalConstant::setCachedDeviceCategory(uint64_t value)
{
    defaults().set("CachedDeviceCategoryKey", value);
}

// A missing key is seeded with 1, and 1 is returned. A present key goes through unsignedValue(),
// so a stored non-number reads 0, not 1.
uint64_t EPGlobalConstant::cachedAutoBackupAlertInterval()
{
    if (!defaults().object("NewCachedAutoBackupAlertInterval")) {
        setCachedAutoBackupAlertInterval(1);
        return 1;
    }
    return unsignedValue("NewCachedAutoBackupAlertInterval");
}

void EPGlobalConstant::setCachedAutoBackupAlertInterval(uint64_t value)
{
    defaults().set("NewCachedAutoBackupAlertInterval", value);
}

// A missing key reads 0 with nothing written back, unlike the interval above.
uint64_t EPGlobalConstant::cachedRecordCountWhenBackupAlertShow()
{
    return unsignedValue("NewCachedRecordCountWhenBackupAlertShow");
}

void EPGlobalConstant::setCachedRecordCountWhenBackupAlertShow(uint64_t value)
{
    defaults().set("NewCachedRecordCountWhenBackupAlertShow", value);
}

// Returns the raw stored JSON of any type; the result is nullopt only when the key is missing.
std::optional<nlohmann::json> EPGlobalConstant::strongAppUpgradeAlertShowingToken()
{
    return defaults().object("strongAppUpgradeAlertInfoToken");
}

void EPGlobalConstant::setStrongAppUpgradeAlertShowingToken(const std::optional<nlohmann::json>& value)
{
    setOptional("strongAppUpgradeAlertInfoToken", value);
}
