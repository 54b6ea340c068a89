/*
 * Tests of the reflected descriptions of the settings models in their normal and JSON styles, of
 * the language and domain cases and their raw-value lookups, of decoding and persisting record
 * categories through CodableSaver and UserDefaults, of the presence flags and value entries of
 * EPGlobalConstant, and of the shared relays, subjects and notifications. The FreshSettings tests
 * expect no stored entries at their start: each first reads the defaults of a fresh install, then
 * writes and reads back through base::UserDefaults::standard(). The SharedSignals tests use
 * process-wide singletons, so each disposes its subscriptions before it ends.
 */
#include "SettingsTestSupport.h"

#include "base/MainQueue.h"
#include "base/NotificationCenter.h"
#include "foundation/account/CodableSaver.h"
#include "foundation/EPGlobalConstant.h"
#include "foundation/account/EPRecordCategoryHelper.h"
#include "foundation/SharedSignals.h"

#include <gtest/gtest.h>

#include <thread>

using nlohmann::json;
using settingstest::FreshSettings;

namespace {

// A model with no fields: its normal description is only the type name with empty parentheses, and
// its JSON an empty object.
class EmptyModel : public ReflectedStringConvertible {
public:
    std::string reflectedTypeName() const override { return "EmptyModel"; }
    std::vector<ReflectedField> reflectedFields() const override { return {}; }
};

// Fields chosen for the formatter's edge cases: labels out of order, one with a capital, an empty
// label, the label "zeta" twice, a dictionary with numeric-looking keys, an array, infinity and an
// absent optional.
class MixedModel : public ReflectedStringConvertible {
public:
    std::string reflectedTypeName() const override { return "MixedModel"; }
    std::vector<ReflectedField> reflectedFields() const override
    {
        ReflectedValue dict;
        dict.kind = ReflectedValue::Kind::Dictionary;
        // The expected output lists "2" before "10", which a plain string sort of the keys would
        // reverse.
        dict.members = {{"2", ReflectedValue::makeInt(20)}, {"10", ReflectedValue::makeText("ten")}};
        ReflectedValue list;
        list.kind = ReflectedValue::Kind::Array;
        list.elements = {ReflectedValue::makeUInt(1), ReflectedValue::makeBool(false)};
        // The expected normal output orders labels as Alpha, _mid, beta, zeta (byte order: 'A' <
        // '_' < 'b'), drops the empty label, keeps both zetas, and prints infinity as inf and the
        // absent optional as nil.
        return {{"zeta", ReflectedValue::makeDouble(std::numeric_limits<double>::infinity())},
                {"Alpha", ReflectedValue::makeText("a")},
                {"", ReflectedValue::makeText("hidden")},
                {"_mid", dict},
                {"beta", list},
                {"zeta", ReflectedValue::makeOptionalText(std::nullopt)}};
    }
};

} // namespace

// Expects strings of EPRecordCategoryModel and MixedModel in quotes, while enum cases, numbers and
// UserInfoItem's fields come out bare.
TEST(ReflectedDescription, NormalStyleSortsLabelsAndQuotesOnlyPlainText)
{
    EXPECT_EQ(EmptyModel().description(), "EmptyModel()");
    EXPECT_EQ(EmptyModel().jsonDescription(), "{}");

    EPRecordCategoryModel category;
    category.cName = "会议";
    category.cid = "";
    category.recordCount = 3;
    category.createTime = 17;
    // Labels come out sorted (createTime before recordCount), and the empty cid still shows as a
    // pair of quotes.
    EXPECT_EQ(category.description(),
              "EPRecordCategoryModel(cName: \"会议\", cid: \"\", createTime: 17, recordCount: 3)");

    AppSetting::Recording recording;
    recording.language = LanguageCode::cn_guangdong;
    recording.domian = RecDomain::edu;
    // Only language and domain are set; the other five fields show their defaults, and the enum
    // fields print as their case names without quotes.
    EXPECT_EQ(recording.description(),
              "Recording(_autoRecord: false, _autoSplitSpeaker: false, _convertTextInRecording: true, "
              "_domian: edu, _language: cn_guangdong, _saveDataInA2dpRecord: true, _useSubtitleInA2dpRecord: true)");

    UserInfoItem info;
    info.name = "";
    info.caller = "13812345678";
    // The caller is masked: of "13812345678" the first three and last four digits stay and the
    // middle four become stars, giving 138****5678.
    EXPECT_EQ(info.description(), "UserInfoItem(_caller: 138****5678, _headurl: , _name: , _nickname: , _sex: )");
    EXPECT_EQ(MixedModel().styledDescription(ReflectedStringConvertible::Style::normal),
              "MixedModel(Alpha: \"a\", _mid: [2: 20, 10: \"ten\"], beta: [1, false], zeta: inf, zeta: nil)");
}

// Checks that the JSON style keeps numbers and booleans typed, leaves out both tokens in either
// style, and masks the phone number.
TEST(ReflectedDescription, JsonStyleKeepsNumbersAndHidesTokens)
{
    UserAccountItem item;
    item.userid = "u1";
    item.registered = true;
    item.token_expire = 604800;
    item.refreshtoken_expire = 2592000;
    item.token = "secret-access";
    item.refreshtoken = "secret-refresh";
    item.userinfo.caller = "13812345678";
    const std::string text = item.jsonDescription();
    // Both token values share the prefix "secret-", so one search covers both of them.
    EXPECT_EQ(text.find("secret-"), std::string::npos);
    EXPECT_EQ(item.description().find("secret-"), std::string::npos);
    EXPECT_EQ(text.find("13812345678"), std::string::npos);
    const auto parsed = json::parse(text);
    // The JSON name is "register", not the member's name `registered`.
    EXPECT_TRUE(parsed["register"].is_boolean());
    EXPECT_EQ(parsed["token_expire"], 604800);
    EXPECT_EQ(parsed["refreshtoken_expire"], 2592000);
    EXPECT_FALSE(parsed.contains("token"));
    EXPECT_FALSE(parsed.contains("refreshtoken"));
    // The user info is a nested object of exactly five entries, each a string, even the empty
    // ones.
    EXPECT_EQ(parsed["userinfo"].size(), 5u);
    for (const auto& [name, value] : parsed["userinfo"].items())
        EXPECT_TRUE(value.is_string()) << name;
    // Pretty-printed with sorted names: "logintype" comes before "refreshtoken_expire".
    EXPECT_LT(text.find("\"logintype\""), text.find("\"refreshtoken_expire\""));
    EXPECT_NE(text.find('\n'), std::string::npos);

    // In AppSetting's JSON every value is a string: the number as "0", the boolean as "false", and
    // nested models as their normal description.
    const auto setting = json::parse(AppSetting::defaultSetting().jsonDescription());
    EXPECT_EQ(setting["_cloudLastUpdateTime"], "0");
    EXPECT_EQ(setting["_didFnishedWelcomeGuider"], "false");
    EXPECT_EQ(setting["_recordingSetting"], AppSetting::Recording().description());
    EXPECT_EQ(setting["_cloudSetting"], "CloudSetting(_autoBackupEnable: false, _autoBackupAlertFinished: false)");

    const auto mixed = json::parse(MixedModel().jsonDescription());
    EXPECT_EQ(mixed["_mid"], json::parse(R"({"2":20,"10":"ten"})"));
    EXPECT_EQ(mixed["beta"], json::parse("[1,false]"));
    EXPECT_EQ(mixed["zeta"], "nil"); // the later of two equal labels wins
    // The empty label is dropped from the JSON as it is from the normal style.
    EXPECT_FALSE(mixed.contains(""));
}

// Checks the case counts and their order, raw values and the display keys built from them (a
// "_lang_name" suffix for languages, a "domain_" prefix for domains), and that fromRawValue gives
// back every case from its own raw value.
TEST(LanguagesAndDomains, RawValuesCaseNamesAndKeys)
{
    const auto& languages = LanguageCode::allCases();
    ASSERT_EQ(languages.size(), 22u);
    EXPECT_EQ(languages.front(), LanguageCode::cn);
    EXPECT_EQ(languages.back(), LanguageCode::cn_taiyuan);
    EXPECT_EQ(LanguageCode(LanguageCode::cnen).rawValue(), "cn_x_en");
    EXPECT_EQ(LanguageCode(LanguageCode::cnen).displayKey(), "cn_x_en_lang_name");
    EXPECT_EQ(LanguageCode(LanguageCode::cn_chongqing).rawValue(), "cn_xinanese_cq");
    for (const auto& code : languages)
        EXPECT_EQ(LanguageCode::fromRawValue(code.rawValue()), code);
    // "cn_cantonese" maps to cn_guangdong.
    EXPECT_EQ(LanguageCode::fromRawValue("cn_cantonese"), LanguageCode::cn_guangdong);
    // The lookup is exact: a change of case, a leading space, an unknown name or an empty string
    // returns nothing.
    for (const char* text : {"CN", " cn", "cn_sichuan", "cn_xinanese", ""})
        EXPECT_FALSE(LanguageCode::fromRawValue(text)) << text;

    const auto& domains = RecDomain::allCases();
    ASSERT_EQ(domains.size(), 10u);
    EXPECT_EQ(domains.front().rawValue(), "normal");
    EXPECT_EQ(domains.back().rawValue(), "life");
    EXPECT_EQ(RecDomain::fromRawValue("ecom"), RecDomain::ecom);
    EXPECT_FALSE(RecDomain::fromRawValue("Normal"));
    EXPECT_FALSE(RecDomain::fromRawValue(""));
    EXPECT_EQ(RecDomain(RecDomain::edu).displayKey(), "domain_edu");
}

// Decoding turns a numeric category_id into text ("12") and parses create_time text ("123" to
// 123); a missing id gives an empty cid, an empty or non-numeric create_time gives 0, and unknown
// keys such as "x" are ignored.
TEST_F(FreshSettings, CategoriesDecodeAndSurviveARestart)
{
    EXPECT_TRUE(EPRecordCategoryHelper::shared().saver.categoryList.empty());

    auto a = EPRecordCategoryModel::decode(json::parse(
        R"({"category_name":"a","category_count":5,"category_id":12,"create_time":"123","x":1})"));
    EXPECT_EQ(a.cid, "12");
    EXPECT_EQ(a.createTime, 123);
    auto b = EPRecordCategoryModel::decode(json::parse(R"({"category_name":"b","category_count":0,"create_time":""})"));
    EXPECT_EQ(b.cid, "");
    EXPECT_EQ(b.createTime, 0);
    EXPECT_EQ(EPRecordCategoryModel::decode(json::parse(
                  R"({"category_name":"c","category_count":1,"category_id":null,"create_time":"abc"})")).createTime, 0);
    // category_name must be present and a string and category_count an integer: a quoted count, a
    // fraction or a missing or numeric name makes decode throw.
    for (const char* bad : {R"({"category_name":"x","category_count":"5"})", R"({"category_count":5})",
                            R"({"category_name":1,"category_count":5})", R"({"category_name":"x","category_count":1.5})"})
        EXPECT_THROW(EPRecordCategoryModel::decode(json::parse(bad)), std::exception) << bad;

    // After the save, both UserDefaults and the helper's shared instance are reset, yet the helper
    // reads back an equal saver, so the save reached the stored data.
    EPRecordCategorySaver saver;
    saver.categoryList = {a, b};
    ASSERT_TRUE(CodableSaver::saveItem(saver));
    base::UserDefaults::resetForTesting();
    EPRecordCategoryHelper::resetForTesting();
    EXPECT_EQ(EPRecordCategoryHelper::shared().saver, saver);

    // One bad element fails the whole stored list.
    base::UserDefaults::standard().set("CodableSaver_EPRecordCategorySaver",
                                       json::parse(R"({"categoryList":[{"category_count":1}]})"));
    // With one element lacking its name, the helper starts with an empty list, while the stored
    // entry under the same key stays in place.
    EPRecordCategoryHelper::resetForTesting();
    EXPECT_TRUE(EPRecordCategoryHelper::shared().saver.categoryList.empty());
    EXPECT_TRUE(base::UserDefaults::standard().object("CodableSaver_EPRecordCategorySaver"));
}

TEST_F(FreshSettings, PresenceAndAbsenceFlagsOfAllEntries)
{
    // A flag's value lies in whether its key exists: `absence` is what the getter returns with no
    // key, setting the other value writes the key, and setting `absence` removes it. `storedForNo`
    // is the value written when a flag whose absence means true is set to false: true for
    // kNuboUseStableEnvKey and PBAPEnable, false for the rest.
    struct Flag {
        const char* key;
        bool (*get)();
        void (*set)(bool);
        bool absence;
        bool storedForNo;
    };
    const Flag flags[] = {
        {"DialAssistantGuideFinishedKey", EPGlobalConstant::isDialAssistantGuideFinished, EPGlobalConstant::setDialAssistantGuideFinished, false, false},
        {"DialAssistantWakeupEnableGuideFinishedKey", EPGlobalConstant::isDialAssistantWakeupEnableGuideFinished, EPGlobalConstant::setDialAssistantWakeupEnableGuideFinished, false, false},
        {"Bluetooth5NotSupportAlertFinishedKey", EPGlobalConstant::isBluetooth5NotSupportAlertFinished, EPGlobalConstant::setBluetooth5NotSupportAlertFinished, false, false},
        {"CallRecordUsingCNEngineKey", EPGlobalConstant::isCallRecordUsingCNEngine, EPGlobalConstant::setCallRecordUsingCNEngine, true, false},
        {"CallRecordRecognitionEnableKey", EPGlobalConstant::isCallRecordRecognitionEnable, EPGlobalConstant::setCallRecordRecognitionEnable, true, false},
        {"kCallRecordLocationEnableKey", EPGlobalConstant::isCallRecordLocationEnable, EPGlobalConstant::setLocationEnable, true, false},
        {"EarPhoneUsageGuideFinishedKey", EPGlobalConstant::isEarPhoneUsageGuideFinished, EPGlobalConstant::setEarPhoneUsageGuideFinished, false, false},
        {"callReocordSampleInsertedKey", EPGlobalConstant::isCallReocordSampleInserted, EPGlobalConstant::setCallReocordSampleInserted, false, false},
        {"CallRecognitionUsageGuideFinishedKey", EPGlobalConstant::isCallRecognitionUsageGuideFinished, EPGlobalConstant::setCallRecognitionUsageGuideFinished, false, false},
        {"kNuboUseStableEnvKey", EPGlobalConstant::isNuboUseStableEnv, EPGlobalConstant::setNuboUseStableEnv, true, true},
        {"kCallRobotServiceEnabled", EPGlobalConstant::isCallRobotServiceEnabled, EPGlobalConstant::setCallRobotServiceEnabled, false, false},
        {"CallRecordMuteGuideFinishedKey", EPGlobalConstant::isCallRecordMuteGuideFinished, EPGlobalConstant::setCallRecordMuteGuideFinished, false, false},
        {"PBAPEnable", EPGlobalConstant::isPBAPEnable, EPGlobalConstant::setPBAPEnable, true, true},
        {"DeveloperModeEnable", EPGlobalConstant::isDeveloperModeEnable, EPGlobalConstant::setDeveloperModeEnable, false, false},
        {"ExportWAVEnable", EPGlobalConstant::isExportWAVEnable, EPGlobalConstant::setExportWAVEnable, false, false},
        {"A2DPModeChangeGuideFinishedKey", EPGlobalConstant::isA2DPModeChangeGuideFinished, EPGlobalConstant::setA2DPModeChangeGuideFinished, false, false},
        {"A2DPModeChangeBubbleFinishedKey", EPGlobalConstant::isA2DPModeChangeBubbleFinished, EPGlobalConstant::setA2DPModeChangeBubbleFinished, false, false},
        {"EPUserAgreeMentGuideFinishedKey", EPGlobalConstant::isUserAgreeMentGuideFinished, EPGlobalConstant::setUserAgreeMentGuideFinished, false, false},
        {"ApplicationAnalysisEnbaleKey", EPGlobalConstant::applicationAnalysisEnbale, EPGlobalConstant::setApplicationAnalysisEnbale, true, false},
        {"RecordAccuracyAlertFinishedKey", EPGlobalConstant::recordAccuracyAlertFinished, EPGlobalConstant::setRecordAccuracyAlertFinished, false, false},
        {"RecordAutoBackupEnbaleKey", EPGlobalConstant::recordAutoBackupEnbale, EPGlobalConstant::setRecordAutoBackupEnbale, false, false},
        {"AddWdigetGuideFinishedKey", EPGlobalConstant::addWidgetGuideFinished, EPGlobalConstant::setAddWidgetGuideFinished, false, false},
        {"FindHeadsetFunctionEnableKey", EPGlobalConstant::findHeadsetFunctionEnable, EPGlobalConstant::setFindHeadsetFunctionEnable, false, false},
        {"autoQuitDuolConnectBeforeRecord", EPGlobalConstant::autoQuitDuolConnectBeforeRecord, EPGlobalConstant::setAutoQuitDuolConnectBeforeRecord, false, false},
        {"autoQuitDuolConnectBeforeFlashTrans", EPGlobalConstant::autoQuitDuolConnectBeforeFlashTrans, EPGlobalConstant::setAutoQuitDuolConnectBeforeFlashTrans, false, false},
        {"autoRealTimeSplitRoleEnableKey", EPGlobalConstant::autoRealTimeSplitRoleEnable, EPGlobalConstant::setAutoRealTimeSplitRoleEnable, false, false},
    };
    auto& defaults = base::UserDefaults::standard();
    // For PBAPEnable: a fresh read gives true, set(false) stores true under the key and reads
    // false, set(true) removes the key and reads true again.
    for (const auto& f : flags) {
        SCOPED_TRACE(f.key);
        EXPECT_EQ(f.get(), f.absence); // fresh install
        f.set(!f.absence);
        EXPECT_EQ(f.get(), !f.absence);
        if (f.absence) {
            // A flag whose absence means true stores `storedForNo` when set to false.
            EXPECT_EQ(defaults.object(f.key), json(f.storedForNo));
        } else {
            // A flag whose absence means false stores true when set to true.
            EXPECT_EQ(defaults.object(f.key), json(true));
        }
        f.set(f.absence);
        EXPECT_FALSE(defaults.object(f.key));
        EXPECT_EQ(f.get(), f.absence);
        // Whatever is stored counts as present.
        defaults.set(f.key, "anything");
        EXPECT_EQ(f.get(), !f.absence);
        // Even a stored false counts as present: for DeveloperModeEnable, whose absence means
        // false, the getter then reads true.
        defaults.set(f.key, false);
        EXPECT_EQ(f.get(), !f.absence);
        defaults.remove(f.key);
    }
    // getBoolValue on a key the loop removed gives false.
    EXPECT_TRUE(EPGlobalConstant::getBoolValue("DialAssistantGuideFinishedKey") == false);

    // The getter reads true after the setter is given false; given true, the setter stores true
    // under "CallRecordUsingRecEngine".
    EPGlobalConstant::setCallRecordUsingRecEngine(false);
    EXPECT_TRUE(EPGlobalConstant::isCallRecordUsingRecEngine());
    EPGlobalConstant::setCallRecordUsingRecEngine(true);
    EXPECT_EQ(defaults.object("CallRecordUsingRecEngine"), json(true));
}

// Reading a value entry with no key writes its default back (language "cn", domain "normal",
// interval 1), so a read alone creates the key.
TEST_F(FreshSettings, ValueEntriesAndTheirWrittenBackDefaults)
{
    auto& defaults = base::UserDefaults::standard();
    EXPECT_EQ(EPGlobalConstant::callRecordLanguage(), "cn");
    EXPECT_EQ(defaults.object("CallRecordLanguageCode"), json("cn"));
    // With the language cleared and the CN engine switched off, the next read gives "en" and
    // stores it: the default follows CallRecordUsingCNEngineKey, which holds false.
    EPGlobalConstant::setCallRecordLanguage(std::nullopt);
    EXPECT_FALSE(defaults.object("CallRecordLanguageCode"));
    EPGlobalConstant::setCallRecordUsingCNEngine(false);
    EXPECT_EQ(EPGlobalConstant::callRecordLanguage(), "en");
    EXPECT_EQ(defaults.object("CallRecordLanguageCode"), json("en"));
    EXPECT_EQ(defaults.object("CallRecordUsingCNEngineKey"), json(false));

    EXPECT_EQ(EPGlobalConstant::quorRecognizeDomain(), "normal");
    EXPECT_EQ(defaults.object("QUORRecognizeDomainKey"), json("normal"));
    EPGlobalConstant::setQuorRecognizeDomain("edu");
    EXPECT_EQ(EPGlobalConstant::quorRecognizeDomain(), "edu");

    // Without a stored value the three counters read 0 and the backup alert interval reads 1.
    EXPECT_EQ(EPGlobalConstant::talkTranslateEnableStrategy(), 0u);
    EXPECT_EQ(EPGlobalConstant::cachedDeviceCategory(), 0u);
    EXPECT_EQ(EPGlobalConstant::cachedRecordCountWhenBackupAlertShow(), 0u);
    EXPECT_EQ(EPGlobalConstant::cachedAutoBackupAlertInterval(), 1u);
    EXPECT_EQ(defaults.object("NewCachedAutoBackupAlertInterval"), json(1));
    // The full unsigned 64-bit range round-trips through the stored value.
    EPGlobalConstant::setCachedAutoBackupAlertInterval(UINT64_MAX);
    EXPECT_EQ(EPGlobalConstant::cachedAutoBackupAlertInterval(), UINT64_MAX);
    EPGlobalConstant::setTalkTranslateEnableStrategy(2);
    EPGlobalConstant::setCachedDeviceCategory(3);
    EPGlobalConstant::setCachedRecordCountWhenBackupAlertShow(40);
    EXPECT_EQ(EPGlobalConstant::talkTranslateEnableStrategy(), 2u);
    EXPECT_EQ(EPGlobalConstant::cachedDeviceCategory(), 3u);
    EXPECT_EQ(EPGlobalConstant::cachedRecordCountWhenBackupAlertShow(), 40u);

    // Optional entries read nothing until set; setting nullopt removes the entry again.
    EXPECT_FALSE(EPGlobalConstant::talkTranslateEnableDateString());
    EPGlobalConstant::setTalkTranslateEnableDateString("2024-03-05");
    EXPECT_EQ(EPGlobalConstant::talkTranslateEnableDateString(), "2024-03-05");
    EXPECT_FALSE(EPGlobalConstant::strongAppUpgradeAlertShowingToken());
    EPGlobalConstant::setStrongAppUpgradeAlertShowingToken(json{{"v", "2.0"}});
    EXPECT_EQ(EPGlobalConstant::strongAppUpgradeAlertShowingToken(), (json{{"v", "2.0"}}));
    EPGlobalConstant::setStrongAppUpgradeAlertShowingToken(std::nullopt);
    EXPECT_FALSE(EPGlobalConstant::strongAppUpgradeAlertShowingToken());
    // Any JSON value is stored as given, here the number 7.
    EPGlobalConstant::setCallRecordStartGuideFinished(json(7));
    EXPECT_EQ(defaults.object("CallRecordStartGuideFinishedKey"), json(7));

    // The flags are in the file another process reads.
    EPGlobalConstant::setCallReocordSampleInserted(true);
    // The check follows the setter with no explicit save in between, so the settings file already
    // holds the value.
    EXPECT_EQ(json::parse(defaultsFileText())["callReocordSampleInsertedKey"], true);
}

// A relay starts at "" and replays its current value to each new subscriber; a subject delivers
// only to those subscribed when it emits.
TEST(SharedSignals, RelaysReplayTheCurrentTitleSubjectsNothing)
{
    std::vector<std::string> early;
    auto a = translationMenuTitleRelay().subscribe([&](const std::string& t) { early.push_back(t); });
    translationMenuTitleRelay().accept("英语");
    translationMenuTitleRelay().accept("日语");
    std::vector<std::string> late;
    auto b = translationMenuTitleRelay().subscribe([&](const std::string& t) { late.push_back(t); });
    // The early subscriber received the current "" at subscription and then each accepted title;
    // the late one only the latest.
    EXPECT_EQ(early, (std::vector<std::string>{"", "英语", "日语"}));
    EXPECT_EQ(late, (std::vector<std::string>{"日语"}));
    a.dispose();
    b.dispose();
    // Leaves the translation relay at "" as it started; the language relay, a separate one, also
    // still reads "".
    translationMenuTitleRelay().accept("");
    EXPECT_EQ(languageMenuTitleRelay().value(), "");

    floatingWindowSwitchSubject().onNext(true); // nobody listens: lost
    std::vector<bool> switches;
    auto c = floatingWindowSwitchSubject().subscribe([&](bool v) { switches.push_back(v); });
    floatingWindowSwitchSubject().onNext(false);
    c.dispose();
    EXPECT_EQ(switches, std::vector<bool>{false});

    // A default KitRecordingDisplayModel is not final, has height 0, counts as the speaker and
    // holds no sentences.
    std::shared_ptr<KitRecordingDisplayModel> received;
    auto d = recordingDisplaySubject().subscribe([&](const auto& m) { received = m; });
    recordingDisplaySubject().onNext(std::make_shared<KitRecordingDisplayModel>());
    d.dispose();
    ASSERT_TRUE(received);
    EXPECT_FALSE(received->isFinal);
    EXPECT_EQ(received->height, 0.0);
    EXPECT_TRUE(received->isSpeaker);
    EXPECT_TRUE(received->sentences.empty());
}

// The notification names equal their own identifiers. The observer runs on the thread that posts,
// and moves its work to the main thread through MainQueue::async.
TEST(SharedSignals, WorkerPostReachesAMainThreadObserverOnTheMainThread)
{
    EXPECT_STREQ(KitA2DPRecordStartNotification, "KitA2DPRecordStartNotification");
    EXPECT_STREQ(KitA2DPRecordStopNotification, "KitA2DPRecordStopNotification");
    EXPECT_STREQ(KitCallRecordStartNotification, "KitCallRecordStartNotification");
    EXPECT_STREQ(KitCallRecordStopNotification, "KitCallRecordStopNotification");
    EXPECT_STREQ(KitDetailCellHighlightChangeNotification, "KitDetailCellHighlightChangeNotification");
    EXPECT_STREQ(KitAudioTransferSpeedNotification, "KitAudioTransferSpeedNotification");

    std::string text;
    bool onMain = false;
    bool postedOnWorker = false;
    auto observer = base::NotificationCenter::defaultCenter().addObserver(
        KitAudioTransferSpeedNotification, [&](const base::Notification& n) {
            postedOnWorker = !base::MainQueue::isMainThread();
            auto payload = std::any_cast<std::string>(n.object);
            // The payload is copied into the block; the other captures are references to locals
            // that outlive the wait below.
            base::MainQueue::async([&, payload] {
                onMain = base::MainQueue::isMainThread();
                text = payload;
            });
        });
    std::thread worker([] {
        base::NotificationCenter::defaultCenter().post(KitAudioTransferSpeedNotification,
                                                       std::string("Speaker 1.000000 \nMic 2.000000"));
    });
    // After the join the post and the observer call are done, but the main-thread block has only
    // been queued.
    worker.join();
    // Runs the main thread's events until the block has set the text.
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return !text.empty(); }));
    observer.dispose();
    // The observer ran on the worker thread, and its block ran on the main thread.
    EXPECT_TRUE(postedOnWorker);
    EXPECT_TRUE(onMain);
    EXPECT_EQ(text, "Speaker 1.000000 \nMic 2.000000");
}
