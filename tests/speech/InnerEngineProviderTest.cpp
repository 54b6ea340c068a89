/*
 * Checks how InnerEngineProvider builds signed recognition URLs and offline order queries from
 * four environment variables, a clock and a UUID generator. The fixture sets those variables
 * through ScopedEnvironment and pins the clock and UUID hooks of the shared provider, so URLs can
 * be compared byte for byte. TearDown calls resetForTesting on the singleton after each test.
 * setTimeZone switches TZ, because the signed timestamp carries the local offset. Further tests
 * cover the percent encoding and the HMAC-SHA1 helper on their own.
 */
#include "speech/InnerEngineProvider.h"

#include "ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>

namespace {

const std::string kAppId = "ab12cd";
const std::string kAccessKey = "AKID012345";
const std::string kSecret = "0123456789abcdefghijABCDEFGHIJ01";
const std::string kUuid = "0F8C2D44-5B6E-4C1A-9D3E-7A2B1C0D9E8F";
// 2024-03-05 06:07:09 UTC
const std::chrono::system_clock::time_point kNow = std::chrono::system_clock::from_time_t(1709618829);

class InnerEngineProviderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_env.set("SONQUILL_SPEECH_HOST", "asr.example.test");
        m_env.set("SONQUILL_SPEECH_APP_ID", kAppId);
        m_env.set("SONQUILL_SPEECH_ACCESS_KEY", kAccessKey);
        m_env.set("SONQUILL_SPEECH_SECRET_KEY", kSecret);
        // Both hooks are set on the shared singleton, so each URL is fixed apart from the time
        // zone.
        provider().setClockForTesting([] { return kNow; });
        provider().setUuidGeneratorForTesting([] { return kUuid; });
    }
    void TearDown() override
    {
        provider().resetForTesting();
    }
    void setTimeZone(const std::string& zone)
    {
        // tzset makes the C library reread TZ; without it, local time conversion could keep the
        // previous zone.
        m_env.set("TZ", zone);
        ::tzset();
    }
    static InnerEngineProvider& provider() { return InnerEngineProvider::sharedProvider(); }

    ScopedEnvironment m_env;
};

TEST_F(InnerEngineProviderTest, BuildsGoldenUrlEastAndWestOfGreenwich)
{
    struct Case {
        const char* zone;
        const char* authString;
    };
    // East: the "+" of the offset is encoded; west: the "-" stays. Commas become %2C, the
    // colons %3A, the Base64 padding %3D (and a "+" inside the signature %2B).
    const Case cases[] = {
        {"CST-8",
         "v1.0%2Cab12cd%2CAKID012345%2C2024-03-05T14%3A07%3A09%2B0800%2C0F8C2D44-5B6E-4C1A-9D3E-7A2B1C0D9E8F"
         "%2CyOkQf867nDQZBp2tavjkHVjiWH0%3D"},
        {"EST5",
         "v1.0%2Cab12cd%2CAKID012345%2C2024-03-05T01%3A07%3A09-0500%2C0F8C2D44-5B6E-4C1A-9D3E-7A2B1C0D9E8F"
         "%2CGH%2BfNfzsQt2VMt3VbNNGzubvjBo%3D"},
    };
    // CST-8 and EST5 are POSIX zones for UTC+8 and UTC-5, so 06:07:09 UTC becomes 14:07:09+0800
    // and 01:07:09-0500. Only the time differs between cases, yet the signatures differ, so the
    // signed string includes the formatted time.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        setTimeZone(c.zone);
        EngineConfig config;
        // minVad adds eng_vad_mdn=2 and domain adds pd; the three eng_seg keys are always present.
        config.minVad = true;
        config.langParam = "cn";
        config.domain = "finance";
        EXPECT_EQ(provider().onlineRecURLWithConfig(config),
                  std::string("wss://asr.example.test/ast?lang=cn&audioEncode=pcm_s16le&samplerate=16000&authString=") +
                      c.authString +
                      "&eng_vad_mdn=2&eng_seg_max=180&eng_seg_min=50&eng_seg_weight=0.04&pd=finance");
    }
}

TEST_F(InnerEngineProviderTest, FormatsZoneOffsetWithMinutes)
{
    // A half-hour zone must print its offset as +0530: 06:07:09 UTC becomes 11:37:09.
    setTimeZone("IST-5:30");
    EXPECT_EQ(InnerEngineProvider::formattedTime(kNow), "2024-03-05T11:37:09+0530");
    setTimeZone("UTC0");
    EXPECT_EQ(InnerEngineProvider::formattedTime(kNow), "2024-03-05T06:07:09+0000");
}

TEST_F(InnerEngineProviderTest, OptionalKeysFollowTheConfiguration)
{
    setTimeZone("UTC0");
    EngineConfig plain;
    plain.langParam = "en";
    const std::string url = provider().onlineRecURLWithConfig(plain).value();
    // Without minVad and domain, neither eng_vad_mdn nor pd appears, and the segment keys end the
    // URL.
    EXPECT_EQ(url.find("eng_vad_mdn"), std::string::npos);
    EXPECT_EQ(url.find("&pd="), std::string::npos);
    EXPECT_TRUE(url.ends_with("&eng_seg_max=180&eng_seg_min=50&eng_seg_weight=0.04")) << url;

    // Role separation is never asked for by the live client, but the builder places its keys.
    EngineConfig roles = plain;
    roles.roleSplitEnable = true;
    roles.contextId = "ctx";
    roles.featureIds = "f1";
    roles.domain = "medical";
    // The role keys follow the segment keys in the order roleType=2, contextId, featureIds, with
    // pd last.
    EXPECT_TRUE(provider().onlineRecURLWithConfig(roles).value().ends_with(
        "&eng_seg_weight=0.04&roleType=2&contextId=ctx&featureIds=f1&pd=medical"));
}

TEST_F(InnerEngineProviderTest, TakesAFreshRandomValueForEveryAttempt)
{
    // resetForTesting drops the pinned UUID generator and only the clock is pinned again, so three
    // URLs built at the same instant can differ only by their random value.
    provider().resetForTesting();
    provider().setClockForTesting([] { return kNow; });
    std::set<std::string> urls;
    for (int i = 0; i < 3; ++i)
        urls.insert(provider().onlineRecURLWithConfig(EngineConfig {}).value());
    EXPECT_EQ(urls.size(), 3u);
}

TEST_F(InnerEngineProviderTest, BuildsNoUrlWithoutHostOrCredentials)
{
    for (const char* name : {"SONQUILL_SPEECH_HOST", "SONQUILL_SPEECH_APP_ID", "SONQUILL_SPEECH_ACCESS_KEY",
                             "SONQUILL_SPEECH_SECRET_KEY"}) {
        SCOPED_TRACE(name);
        ScopedEnvironment missing;
        // Emptying any one of host, app id, access key or secret gives no URL and an empty auth
        // string.
        missing.set(name, "");
        EXPECT_FALSE(provider().onlineRecURLWithConfig(EngineConfig {}).has_value());
        EXPECT_EQ(provider().getFinalAuthString(), "");
    }
}

TEST_F(InnerEngineProviderTest, KeepsFullUrlOfALoopbackHost)
{
    // A host given with scheme and port is used as the URL prefix unchanged, with /ast appended.
    m_env.set("SONQUILL_SPEECH_HOST", "ws://127.0.0.1:4711");
    EXPECT_TRUE(provider().onlineRecURLWithConfig(EngineConfig {}).value().starts_with("ws://127.0.0.1:4711/ast?lang="));
}

// Only A–Z, a–z, 0–9, "." and "-" pass unchanged; everything else, including "_", "~" and space,
// becomes %XX in upper-case hex, and "é" is encoded per UTF-8 byte.
TEST(PercentEncodingTest, KeepsOnlyLettersDigitsDotAndHyphen)
{
    const std::pair<std::string, std::string> cases[] = {
        {"AZaz09.-", "AZaz09.-"},
        {",:+=/", "%2C%3A%2B%3D%2F"},
        {"_~ ", "%5F%7E%20"},
        {"é", "%C3%A9"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(InnerEngineProvider::stringByAddingPercentEncodingWithCustomAllowedCharactersForQueryItemOfString(input),
                  expected);
}

TEST(HmacTest, MatchesTheStandardTestVector)
{
    // RFC 2202, test case 2.
    EXPECT_EQ(InnerEngineProvider::hmacSha1WithKey("Jefe", "what do ya want for nothing?"),
              "7/zfauXrL6LSdBbV8YTfnCWafHk=");
}

} // namespace

namespace {

TEST_F(InnerEngineProviderTest, BuildsOfflineOrderQueries)
{
    setTimeZone("CST-8");
    EngineConfig config;
    config.minVad = true;
    config.domain = "court";
    config.roleSplitEnable = true;
    config.targetRoleNum = 12;
    // Keys appear in alphabetical order and the callback URL is fully percent-encoded. With
    // roleSplitEnable the offline query sets roleType=1 and roleNum=0 even though targetRoleNum is
    // 12, and language is cn with no langParam set.
    EXPECT_EQ(provider().offlineQueryStringWithFileSize(4096, 61, "https://cb.example.test/x?a=1", config),
              "accessKeyId=AKID012345&callbackUrl=https%3A%2F%2Fcb.example.test%2Fx%3Fa%3D1"
              "&dateTime=2024-03-05T14%3A07%3A09%2B0800&duration=61&eng_seg_max=180&eng_seg_min=50"
              "&eng_seg_weight=0.04&eng_vad_mdn=2&fileName=croped.mp3&fileSize=4096&language=cn&pd=court"
              "&roleNum=0&roleType=1&signatureRandom=" + kUuid);
    // An order query carries only the access key, the time, the order id and the random value.
    EXPECT_EQ(provider().offlineQueryStringWithOrderID("o-1"),
              "accessKeyId=AKID012345&dateTime=2024-03-05T14%3A07%3A09%2B0800&orderId=o-1&signatureRandom=" + kUuid);
    // The offline signature is the HMAC-SHA1 of the given string, keyed with the secret key.
    EXPECT_EQ(provider().offlineRecSignatureWithString("abc"), InnerEngineProvider::hmacSha1WithKey(kSecret, "abc"));
}

} // namespace
