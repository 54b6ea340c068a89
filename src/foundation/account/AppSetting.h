#pragma once

#include "foundation/DefaultCodable.h"
#include "foundation/account/LanguageCode.h"
#include "foundation/account/RecDomain.h"
#include "foundation/ReflectedStringConvertible.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

class UserAccountManager;

// The recording part of the settings (AppSetting::Recording).
class AppSettingRecording : public ReflectedStringConvertible {
public:
    DefaultCodable<DefaultLanguageCodeStrategy> language;
    DefaultCodable<DefaultDomainStrategy> domian;
    DefaultCodable<DefaultFalseStrategy> autoRecord;
    DefaultCodable<DefaultFalseStrategy> autoSplitSpeaker;
    DefaultCodable<DefaultTrueStrategy> convertTextInRecording;
    DefaultCodable<DefaultTrueStrategy> saveDataInA2dpRecord;
    DefaultCodable<DefaultTrueStrategy> useSubtitleInA2dpRecord;

    friend bool operator==(const AppSettingRecording& a, const AppSettingRecording& b);

    nlohmann::json encode() const;
    // A JSON object, each member read by its own field; anything else is refused.
    static std::optional<AppSettingRecording> decodeStrict(const nlohmann::json& json);

    std::string reflectedTypeName() const override { return "Recording"; }
    std::vector<ReflectedField> reflectedFields() const override;
};

// The cloud part of the settings (AppSetting::CloudSetting).
class AppSettingCloudSetting {
public:
    DefaultCodable<DefaultFalseStrategy> autoBackupEnable;
    DefaultCodable<DefaultFalseStrategy> autoBackupAlertFinished;

    friend bool operator==(const AppSettingCloudSetting& a, const AppSettingCloudSetting& b);

    nlohmann::json encode() const;
    static std::optional<AppSettingCloudSetting> decodeStrict(const nlohmann::json& json);
    // Its plain text form; it has no reflected description of its own.
    std::string description() const;
};

struct DefaultRecSettingStrategy {
    using RawValue = AppSettingRecording;
    static constexpr DefaultCodableRead read = DefaultCodableRead::Strict;
    static RawValue defaultRawValue() { return {}; }
};

struct DefaultCloudSettingStrategy {
    using RawValue = AppSettingCloudSetting;
    static constexpr DefaultCodableRead read = DefaultCodableRead::Strict;
    static RawValue defaultRawValue() { return {}; }
};

// The user's settings, stored as one JSON document under "CodableSaver_AppSetting".
// Every field reads on its own with its default, so a damaged member costs only itself.
class AppSetting : public ReflectedStringConvertible {
public:
    using Recording = AppSettingRecording;
    using CloudSetting = AppSettingCloudSetting;

    static constexpr const char* kTypeName = "AppSetting";

    DefaultCodable<DefaultFalseStrategy> didFnishedWelcomeGuider;
    DefaultCodable<DefaultIntStrategy> cloudLastUpdateTime;
    DefaultCodable<DefaultCloudSettingStrategy> cloudSetting;

    // Recording settings are read here and changed only through
    // UserAccountManager::setRecordingSetting, which announces every change.
    const Recording& recordingSetting() const { return m_recordingSetting.wrappedValue; }

    static const AppSetting& defaultSetting();

    friend bool operator==(const AppSetting& a, const AppSetting& b);

    nlohmann::json encode() const;
    // Throws when the document is not a JSON object; members never make it fail.
    static AppSetting decode(const nlohmann::json& json);

    std::string reflectedTypeName() const override { return "AppSetting"; }
    std::vector<ReflectedField> reflectedFields() const override;

private:
    friend class UserAccountManager;
    DefaultCodable<DefaultRecSettingStrategy> m_recordingSetting;
};
