/*
 * Tests how AppSetting and its nested groups decode leniently from JSON, encode back, and persist
 * through CodableSaver into the user defaults. Each FreshSettings test starts with nothing stored,
 * because the fixture resets the user defaults, the account manager and the category helper before
 * and after it. Decoding goes through decodeSetting into AppSetting::decode. Saving and loading go
 * through CodableSaver, and some tests read the stored document directly under
 * "CodableSaver_AppSetting". The last test starts this executable twice as child processes, once
 * to save and once to load, so a value must outlive the process that wrote it.
 */
#include "SettingsTestSupport.h"

#include "foundation/account/AppSetting.h"
#include "foundation/account/CodableSaver.h"
#include "foundation/DefaultCodable.h"
#include "foundation/account/UserInfoItem.h"

#include <gtest/gtest.h>

#include <thread>

using nlohmann::json;
using settingstest::FreshSettings;

namespace {

// json::parse throws on malformed text, so every input here must be valid JSON; the lenience under
// test is in AppSetting::decode alone.
AppSetting decodeSetting(const std::string& text)
{
    return AppSetting::decode(json::parse(text));
}

// A profile stored on its own, to show a failed save.
struct StoredProfile {
    static constexpr const char* kTypeName = "StoredProfile";
    UserInfoItem item;
    json encode() const { return item.encode(); }
    // Dereferences decodeStrict's result unchecked, so this relies on reading back only documents
    // that encode wrote from an item.
    static StoredProfile decode(const json& j) { return {*UserInfoItem::decodeStrict(j)}; }
};

} // namespace

// "{}" has no members, so every field takes its strategy's default; the last check ties these
// listed defaults to defaultSetting.
TEST_F(FreshSettings, EmptyDocumentReadsAsEveryDefault)
{
    const AppSetting s = decodeSetting("{}");
    EXPECT_FALSE(s.didFnishedWelcomeGuider);
    EXPECT_EQ(s.cloudLastUpdateTime.wrappedValue, 0);
    const auto& r = s.recordingSetting();
    EXPECT_EQ(r.language.wrappedValue, LanguageCode::cn);
    EXPECT_EQ(r.domian.wrappedValue, RecDomain::normal);
    EXPECT_FALSE(r.autoRecord);
    EXPECT_FALSE(r.autoSplitSpeaker);
    EXPECT_TRUE(r.convertTextInRecording);
    EXPECT_TRUE(r.saveDataInA2dpRecord);
    EXPECT_TRUE(r.useSubtitleInA2dpRecord);
    EXPECT_FALSE(s.cloudSetting->autoBackupEnable);
    EXPECT_FALSE(s.cloudSetting->autoBackupAlertFinished);
    EXPECT_EQ(s, AppSetting::defaultSetting());
}

// The same token goes into a bool defaulting to false and one defaulting to true, so a refusal is
// visible in both: "\"yes\"" leaves false and true, which no accepted reading could give.
TEST_F(FreshSettings, LenientBoolReadsNumbersAndWordsElseTheDefault)
{
    struct Case {
        const char* member;
        bool expected;
    };
    // didFnishedWelcomeGuider defaults to false, convertTextInRecording to true, so a value
    // that is refused shows as the field's own default in both.
    const Case accepted[] = {
        {"true", true}, {"false", false}, {"1", true}, {"2", true}, {"-1", true}, {"0", false},
        {"1.0", true}, {"\"success\"", true}, {"\"1\"", true}, {"\"true\"", true},
        {"\"fail\"", false}, {"\"0\"", false}, {"\"false\"", false},
    };
    // Any nonzero whole number reads true and 1.0 counts as whole, while the words are matched
    // exactly.
    for (const auto& c : accepted) {
        const auto s = decodeSetting(std::string(R"({"didFnishedWelcomeGuider":)") + c.member +
                                     R"(,"recordingSetting":{"convertTextInRecording":)" + c.member + "}}");
        EXPECT_EQ(bool(s.didFnishedWelcomeGuider), c.expected) << c.member;
        EXPECT_EQ(bool(s.recordingSetting().convertTextInRecording), c.expected) << c.member;
    }
    // Case or surrounding space refuses a word, and numbers that are not whole (1.5, 1e300) are
    // refused rather than rounded.
    const char* refused[] = {"\"TRUE\"", "\" true\"", "\"yes\"", "\"\"", "\"Success\"", "null", "1.5", "[]", "{}",
                             "1e300"};
    for (const char* member : refused) {
        const auto s = decodeSetting(std::string(R"({"didFnishedWelcomeGuider":)") + member +
                                     R"(,"recordingSetting":{"convertTextInRecording":)" + member + "}}");
        EXPECT_FALSE(s.didFnishedWelcomeGuider) << member;
        EXPECT_TRUE(s.recordingSetting().convertTextInRecording) << member;
    }
}

// Accepted are whole JSON numbers within int64 and decimal text with at most one leading sign and
// any leading zeros; one past INT64_MAX is refused in either form instead of wrapping.
TEST_F(FreshSettings, LenientIntegerTakesWholeNumbersAndDecimalTextOnly)
{
    struct Case {
        const char* member;
        int64_t expected;
    };
    const Case cases[] = {
        {"42", 42},
        {"-7", -7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"\"123\"", 123},
        {"\"+123\"", 123},
        {"\"-123\"", -123},
        {"\"007\"", 7},
        {"\"9223372036854775807\"", INT64_MAX},
        {"\"-9223372036854775808\"", INT64_MIN},
        // everything below is refused and reads as the default 0
        {"4.5", 0},
        {"9223372036854775808", 0},
        {"\"9223372036854775808\"", 0},
        {"\"\"", 0},
        {"\"1 2\"", 0},
        {"\" 12\"", 0},
        {"\"12a\"", 0},
        {"\"1.5\"", 0},
        {"\"+\"", 0},
        {"\"+-1\"", 0},
        {"true", 0},
        {"null", 0},
    };
    for (const auto& c : cases) {
        // cloudLastUpdateTime defaults to 0, so each refused case expects 0.
        const auto s = decodeSetting(std::string(R"({"cloudLastUpdateTime":)") + c.member + "}");
        EXPECT_EQ(s.cloudLastUpdateTime.wrappedValue, c.expected) << c.member;
    }
}

// Text is kept as is and whole numbers become their decimal text; other types give the empty
// default.
TEST_F(FreshSettings, LenientStringTakesTextAndWholeNumbers)
{
    struct Case {
        const char* member;
        const char* expected;
    };
    const Case cases[] = {
        {"\"张三\"", "张三"}, {"123", "123"}, {"-5", "-5"}, {"0", "0"},
        {"true", ""},        {"1.5", ""},    {"null", ""}, {"[1]", ""},
    };
    for (const auto& c : cases) {
        const auto item = UserInfoItem::decodeStrict(json::parse(std::string(R"({"name":)") + c.member + "}"));
        // A refused name must not make the whole item fail, only that member.
        ASSERT_TRUE(item);
        EXPECT_EQ(item->name.wrappedValue, c.expected) << c.member;
        // The absent nickname shows a missing member reads as its default.
        EXPECT_EQ(item->nickname.wrappedValue, "");
    }
}

TEST_F(FreshSettings, NestedSettingsFallBackAsAWholeOrMemberByMember)
{
    // A non-object recordingSetting replaces the whole group with Recording() while the sibling
    // cloudLastUpdateTime still reads 9.
    for (const char* member : {"null", "\"x\"", "[]", "5"}) {
        const auto s = decodeSetting(std::string(R"({"cloudLastUpdateTime":9,"recordingSetting":)") + member + "}");
        EXPECT_EQ(s.recordingSetting(), AppSetting::Recording()) << member;
        EXPECT_EQ(s.cloudLastUpdateTime.wrappedValue, 9);
    }

    // Inside an object, members fall back one by one: "cn_cantonese" is read as cn_guangdong and
    // the rest keep their defaults.
    auto s = decodeSetting(R"({"recordingSetting":{"language":"cn_cantonese"}})");
    EXPECT_EQ(s.recordingSetting().language.wrappedValue, LanguageCode::cn_guangdong);
    EXPECT_EQ(s.recordingSetting().domian.wrappedValue, RecDomain::normal);
    EXPECT_FALSE(s.recordingSetting().autoRecord);
    EXPECT_TRUE(s.recordingSetting().useSubtitleInA2dpRecord);

    // Unaccepted enum text sends only that member to its default (language to cn, domian to
    // normal); autoRecord beside them is kept.
    s = decodeSetting(R"({"recordingSetting":{"autoRecord":true,"language":"cn_sichuan","domian":"Edu"}})");
    EXPECT_TRUE(s.recordingSetting().autoRecord);
    EXPECT_EQ(s.recordingSetting().language.wrappedValue, LanguageCode::cn);
    EXPECT_EQ(s.recordingSetting().domian.wrappedValue, RecDomain::normal);

    // The unknown "extra" is ignored, and the missing cloudSetting reads as its defaults.
    s = decodeSetting(R"({"didFnishedWelcomeGuider":true,"recordingSetting":{"domian":"ecom"},"extra":1})");
    EXPECT_TRUE(s.didFnishedWelcomeGuider);
    EXPECT_EQ(s.recordingSetting().domian.wrappedValue, RecDomain::ecom);
    EXPECT_FALSE(s.cloudSetting->autoBackupEnable);
    EXPECT_FALSE(s.cloudSetting->autoBackupAlertFinished);
}

// A stored object holding only an unknown member loads as all defaults, and saving it writes the
// full document without "unknown".
TEST_F(FreshSettings, SaveWritesEveryMemberAndReadsBackEqual)
{
    // Every member is written even at its default; unknown members vanish on the next save.
    ASSERT_TRUE(base::UserDefaults::standard().set("CodableSaver_AppSetting", json::parse(R"({"unknown":1})")));
    auto loaded = CodableSaver::getItem<AppSetting>();
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(CodableSaver::saveItem(*loaded));
    const auto stored = *base::UserDefaults::standard().object("CodableSaver_AppSetting");
    EXPECT_EQ(stored, json::parse(R"({"didFnishedWelcomeGuider":false,"cloudLastUpdateTime":0,
        "recordingSetting":{"language":"cn","domian":"normal","autoRecord":false,"autoSplitSpeaker":false,
          "convertTextInRecording":true,"saveDataInA2dpRecord":true,"useSubtitleInA2dpRecord":true},
        "cloudSetting":{"autoBackupEnable":false,"autoBackupAlertFinished":false}})"));

    // Values away from the defaults, a negative time and missing members must survive both the
    // saver and a bare encode/decode.
    auto changed = decodeSetting(R"({"didFnishedWelcomeGuider":true,"cloudLastUpdateTime":-3,
        "recordingSetting":{"language":"cn_x_en","domian":"life","autoRecord":true,"saveDataInA2dpRecord":false},
        "cloudSetting":{"autoBackupEnable":true}})");
    ASSERT_TRUE(CodableSaver::saveItem(changed));
    EXPECT_EQ(CodableSaver::getItem<AppSetting>(), changed);
    EXPECT_EQ(AppSetting::decode(changed.encode()), changed);
}

// Reading never removes what it cannot decode; only removeItem clears the key.
TEST_F(FreshSettings, UnreadableDocumentsGiveNothingAndStayStored)
{
    auto& defaults = base::UserDefaults::standard();
    // A plain text under the key is not a document at all.
    defaults.set("CodableSaver_AppSetting", "{}");
    EXPECT_FALSE(CodableSaver::getItem<AppSetting>());
    // A document of the wrong shape is refused and left in place.
    defaults.set("CodableSaver_AppSetting", json::array({1, 2}));
    EXPECT_FALSE(CodableSaver::getItem<AppSetting>());
    EXPECT_EQ(defaults.object("CodableSaver_AppSetting"), json::array({1, 2}));

    CodableSaver::removeItem<AppSetting>();
    EXPECT_FALSE(defaults.object("CodableSaver_AppSetting"));
    EXPECT_FALSE(CodableSaver::getItem<AppSetting>());
}

// nlohmann's dump refuses invalid UTF-8, so the save fails; it must report false and leave the
// earlier good document readable.
TEST_F(FreshSettings, UnencodableValueIsNotSavedAndKeepsTheStoredDocument)
{
    UserInfoItem good;
    good.name = "ok";
    ASSERT_TRUE(CodableSaver::saveItem(StoredProfile{good}));
    UserInfoItem bad;
    bad.name = std::string("\xff\xfe", 2); // not UTF-8: JSON cannot carry it
    EXPECT_FALSE(CodableSaver::saveItem(StoredProfile{bad}));
    EXPECT_EQ(CodableSaver::getItem<StoredProfile>()->item, good);
}

TEST_F(FreshSettings, SaveThatCannotReachTheDiskReportsFailure)
{
    // A regular file where the config folder should be makes the defaults file impossible to
    // write.
    testsupport::writeFile(home.path() + "/not-a-folder", "x");
    setenv("XDG_CONFIG_HOME", (home.path() + "/not-a-folder").c_str(), 1);
    // Makes a new UserDefaults after the variable changes, so it no longer uses the fixture's
    // location.
    base::UserDefaults::resetForTesting();
    EXPECT_FALSE(CodableSaver::saveItem(AppSetting::defaultSetting()));
    // Within the run the value is still there.
    EXPECT_TRUE(CodableSaver::getItem<AppSetting>().has_value());
}

// These strategies differ from the lenient ones: Int64 refuses the text "5" and reads 0, IntOne
// reads it as 5, Double refuses "1.5" text, and an array with one non-integer element is refused
// whole.
TEST(DefaultCodable, StrictStrategiesAndFreshDefaults)
{
    const json doc = json::parse(R"({"i64":"5","d":"1.5","arr":[1,"x"],"arr2":[1,2],"date":0})");
    EXPECT_EQ(DefaultCodable<DefaultInt64Strategy>::decodeMember(doc, "i64").wrappedValue, 0);
    EXPECT_EQ(DefaultCodable<DefaultIntNegativeOneStrategy>::decodeMember(doc, "none").wrappedValue, -1);
    EXPECT_EQ(DefaultCodable<DefaultIntOneStrategy>::decodeMember(doc, "i64").wrappedValue, 5);
    EXPECT_EQ(DefaultCodable<DefaultDoubleStrategy>::decodeMember(doc, "d").wrappedValue, 0.0);
    EXPECT_TRUE(DefaultCodable<DefaultEmptyArrayStrategy<int64_t>>::decodeMember(doc, "arr").wrappedValue.empty());
    EXPECT_EQ(DefaultCodable<DefaultEmptyArrayStrategy<int64_t>>::decodeMember(doc, "arr2").wrappedValue,
              (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(DefaultCodable<DefaultDateStrategy>::decodeMember(doc, "date").encode(), 0.0);
    // A date no clock can hold reads as the default (now), never as an overflowed time.
    const auto before = std::chrono::system_clock::now();
    // Each far value must read as the default, so it can be no earlier than before.
    for (double far : {1e300, -1e300, 9.3e9, -1.1e10})
        EXPECT_GE(DefaultCodable<DefaultDateStrategy>::decodeMember(json{{"date", far}}, "date").wrappedValue, before)
            << far;

    // The UUID and date defaults are made anew on every read.
    const auto a = DefaultCodable<DefaultUUIDStringStrategy>::decodeMember(doc, "none").wrappedValue;
    // A second read of the missing member must give a new UUID, 36 characters and all uppercase.
    const auto b = DefaultCodable<DefaultUUIDStringStrategy>::decodeMember(doc, "none").wrappedValue;
    EXPECT_EQ(a.size(), 36u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, QString::fromStdString(a).toUpper().toStdString());
    const auto d1 = DefaultCodable<DefaultDateStrategy>::decodeMember(doc, "none").wrappedValue;
    // The pause keeps clock resolution from giving both defaults the same time.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto d2 = DefaultCodable<DefaultDateStrategy>::decodeMember(doc, "none").wrappedValue;
    EXPECT_LT(d1, d2);

    // Read on its own, a value of another type gives the default.
    EXPECT_TRUE(DefaultCodable<DefaultTrueStrategy>::decodeSingle(json("yes")).wrappedValue);
    // A bool of the right type is kept even when it is false; only "yes" of another type falls
    // back to true.
    EXPECT_FALSE(DefaultCodable<DefaultTrueStrategy>::decodeSingle(json(false)).wrappedValue);
}

TEST(LenientURL, AcceptsOnlyStringsThatAreURLs)
{
    // "b" has an unclosed IPv6 bracket, so it is a string that is not a URL; "c" is present but
    // not a string.
    const json doc = json::parse(R"({"a":"https://example.com/x?y=1","b":"http://[::1","c":5})");
    EXPECT_EQ(lenient::decodeLenientURL(doc, "a"), "https://example.com/x?y=1");
    EXPECT_FALSE(lenient::decodeLenientURL(doc, "b"));
    EXPECT_FALSE(lenient::decodeLenientURL(doc, "c"));
    EXPECT_FALSE(lenient::decodeLenientURL(doc, "missing"));
}

// The child half of the two-process test below.
TEST(SettingsChild, DISABLED_SaveOrLoad)
{
    // Runs without the fixture, so it uses whatever location the parent's inherited environment
    // gives it.
    base::UserDefaults::resetForTesting();
    // Any step other than "save", including none, loads.
    const std::string step = qEnvironmentVariable("SK_SETTINGS_STEP").toStdString();
    if (step == "save") {
        // Values away from the defaults, so the load step can only pass if they were stored.
        auto s = decodeSetting(R"({"cloudLastUpdateTime":1717171717,"recordingSetting":{"language":"ja"}})");
        ASSERT_TRUE(CodableSaver::saveItem(s));
    } else {
        auto s = CodableSaver::getItem<AppSetting>();
        ASSERT_TRUE(s);
        EXPECT_EQ(s->cloudLastUpdateTime.wrappedValue, 1717171717);
        EXPECT_EQ(s->recordingSetting().language.wrappedValue, LanguageCode::ja);
    }
}

TEST_F(FreshSettings, ValueSurvivesSaveExitLoadInTwoProcesses)
{
    // The load child starts only after the save child has exited; on failure its merged output is
    // printed.
    const auto saved = settingstest::runChildTest("SettingsChild.DISABLED_SaveOrLoad", {{"SK_SETTINGS_STEP", "save"}});
    ASSERT_EQ(saved.exitCode, 0) << saved.output;
    const auto loaded = settingstest::runChildTest("SettingsChild.DISABLED_SaveOrLoad", {{"SK_SETTINGS_STEP", "load"}});
    ASSERT_EQ(loaded.exitCode, 0) << loaded.output;
}
