/*
 * Encodes, decodes, compares and describes the settings document and its recording and cloud
 * parts. Each field is a DefaultCodable, so the code here only names each member's JSON key and
 * leaves reading and writing to the field's own encode and decodeMember. AppSetting::decode throws
 * when the document is not an object, while the parts' decodeStrict refuse that case with nullopt
 * instead. reflectedFields and description give a text form for debugging, with each name prefixed
 * by an underscore.
 */
#include "foundation/account/AppSetting.h"

#include <stdexcept>

namespace {

// Makes a bool print as the word "true" or "false" rather than as 1 or 0 in the reflected fields
// and in description().
std::string boolText(bool value)
{
    return value ? "true" : "false";
}

} // namespace

// Compares all seven recording fields. A field added to the class must also be added here, in
// encode, decodeStrict and reflectedFields, or two settings that differ only in it compare equal.
bool operator==(const AppSettingRecording& a, const AppSettingRecording& b)
{
    return a.language == b.language && a.domian == b.domian && a.autoRecord == b.autoRecord &&
           a.autoSplitSpeaker == b.autoSplitSpeaker && a.convertTextInRecording == b.convertTextInRecording &&
           a.saveDataInA2dpRecord == b.saveDataInA2dpRecord && a.useSubtitleInA2dpRecord == b.useSubtitleInA2dpRecord;
}

nlohmann::json AppSettingRecording::encode() const
{
    // Each key must match the one decodeStrict reads exactly ("domian" included, spelled as it
    // stands), or a saved value is not found on the next read.
    return {
        {"language", language.encode()},
        {"domian", domian.encode()},
        {"autoRecord", autoRecord.encode()},
        {"autoSplitSpeaker", autoSplitSpeaker.encode()},
        {"convertTextInRecording", convertTextInRecording.encode()},
        {"saveDataInA2dpRecord", saveDataInA2dpRecord.encode()},
        {"useSubtitleInA2dpRecord", useSubtitleInA2dpRecord.encode()},
    };
}

std::optional<AppSettingRecording> AppSettingRecording::decodeStrict(const nlohmann::json& json)
{
    // Only a non-object is refused here; each member is then left to its own field's decodeMember.
    if (!json.is_object())
        return std::nullopt;
    AppSettingRecording r;
    r.language = decltype(r.language)::decodeMember(json, "language");
    r.domian = decltype(r.domian)::decodeMember(json, "domian");
    r.autoRecord = decltype(r.autoRecord)::decodeMember(json, "autoRecord");
    r.autoSplitSpeaker = decltype(r.autoSplitSpeaker)::decodeMember(json, "autoSplitSpeaker");
    r.convertTextInRecording = decltype(r.convertTextInRecording)::decodeMember(json, "convertTextInRecording");
    r.saveDataInA2dpRecord = decltype(r.saveDataInA2dpRecord)::decodeMember(json, "saveDataInA2dpRecord");
    r.useSubtitleInA2dpRecord = decltype(r.useSubtitleInA2dpRecord)::decodeMember(json, "useSubtitleInA2dpRecord");
    return r;
}

std::vector<ReflectedField> AppSettingRecording::reflectedFields() const
{
    // Language and domain print their caseName; the five flags print as words through boolText.
    return {
        {"_language", ReflectedValue::makePlain(language->caseName())},
        {"_domian", ReflectedValue::makePlain(domian->caseName())},
        {"_autoRecord", ReflectedValue::makePlain(boolText(autoRecord))},
        {"_autoSplitSpeaker", ReflectedValue::makePlain(boolText(autoSplitSpeaker))},
        {"_convertTextInRecording", ReflectedValue::makePlain(boolText(convertTextInRecording))},
        {"_saveDataInA2dpRecord", ReflectedValue::makePlain(boolText(saveDataInA2dpRecord))},
        {"_useSubtitleInA2dpRecord", ReflectedValue::makePlain(boolText(useSubtitleInA2dpRecord))},
    };
}

bool operator==(const AppSettingCloudSetting& a, const AppSettingCloudSetting& b)
{
    // Both cloud fields are compared; there are no other members to include.
    return a.autoBackupEnable == b.autoBackupEnable && a.autoBackupAlertFinished == b.autoBackupAlertFinished;
}

nlohmann::json AppSettingCloudSetting::encode() const
{
    return {
        {"autoBackupEnable", autoBackupEnable.encode()},
        {"autoBackupAlertFinished", autoBackupAlertFinished.encode()},
    };
}

std::optional<AppSettingCloudSetting> AppSettingCloudSetting::decodeStrict(const nlohmann::json& json)
{
    if (!json.is_object())
        return std::nullopt;
    AppSettingCloudSetting c;
    c.autoBackupEnable = decltype(c.autoBackupEnable)::decodeMember(json, "autoBackupEnable");
    c.autoBackupAlertFinished = decltype(c.autoBackupAlertFinished)::decodeMember(json, "autoBackupAlertFinished");
    return c;
}

std::string AppSettingCloudSetting::description() const
{
    // With both flags false this gives "CloudSetting(_autoBackupEnable: false,
    // _autoBackupAlertFinished: false)".
    return "CloudSetting(_autoBackupEnable: " + boolText(autoBackupEnable) +
           ", _autoBackupAlertFinished: " + boolText(autoBackupAlertFinished) + ")";
}

const AppSetting& AppSetting::defaultSetting()
{
    // A function-local static, built once from the fields' defaults on the first call; every
    // caller gets that same object.
    static const AppSetting setting;
    return setting;
}

bool operator==(const AppSetting& a, const AppSetting& b)
{
    // The recording part is compared through the private member, which the friend operator can
    // reach.
    return a.didFnishedWelcomeGuider == b.didFnishedWelcomeGuider && a.cloudLastUpdateTime == b.cloudLastUpdateTime &&
           a.m_recordingSetting == b.m_recordingSetting && a.cloudSetting == b.cloudSetting;
}

nlohmann::json AppSetting::encode() const
{
    // The recording part is stored under "recordingSetting", without the member's m_ prefix;
    // decode reads that same key back.
    return {
        {"didFnishedWelcomeGuider", didFnishedWelcomeGuider.encode()},
        {"cloudLastUpdateTime", cloudLastUpdateTime.encode()},
        {"recordingSetting", m_recordingSetting.encode()},
        {"cloudSetting", cloudSetting.encode()},
    };
}

AppSetting AppSetting::decode(const nlohmann::json& json)
{
    // The exception reaches CodableSaver::getItem, which catches it, logs it and returns nullopt.
    if (!json.is_object())
        throw std::runtime_error("the settings document is not a JSON object");
    AppSetting s;
    s.didFnishedWelcomeGuider = decltype(s.didFnishedWelcomeGuider)::decodeMember(json, "didFnishedWelcomeGuider");
    s.cloudLastUpdateTime = decltype(s.cloudLastUpdateTime)::decodeMember(json, "cloudLastUpdateTime");
    // Writes the private member directly, as the public accessor is read-only.
    s.m_recordingSetting = decltype(s.m_recordingSetting)::decodeMember(json, "recordingSetting");
    s.cloudSetting = decltype(s.cloudSetting)::decodeMember(json, "cloudSetting");
    return s;
}

std::vector<ReflectedField> AppSetting::reflectedFields() const
{
    return {
        {"_didFnishedWelcomeGuider", ReflectedValue::makePlain(boolText(didFnishedWelcomeGuider))},
        {"_cloudLastUpdateTime", ReflectedValue::makePlain(std::to_string(cloudLastUpdateTime.wrappedValue))},
        {"_recordingSetting", ReflectedValue::makePlain(recordingSetting().description())},
        {"_cloudSetting", ReflectedValue::makePlain(cloudSetting->description())},
    };
}
