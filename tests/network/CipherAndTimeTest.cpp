/*
 * Checks the request body cipher, strict Base64, the request timestamps and key, and the request
 * URL of an endpoint. The cipher tests compare AESEncode and AESDecode against a known answer and
 * round-trip every length from 1 to 40. The time tests pin TZ with a scoped TimeZone and pin the
 * endpoint clock with setClockForTesting, and they expect the same strings in every zone.
 */
#include "network/EPHTTPCommon.h"
#include "network/Endpoint.h"
#include "network/SonquillAES256Encoding.h"
#include "network/StrictBase64.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>

namespace {

std::vector<uint8_t> fromHex(const std::string& hex)
{
    const QByteArray bytes = QByteArray::fromHex(QByteArray::fromStdString(hex));
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::string toHex(const std::vector<uint8_t>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())).toHex().toStdString();
}

// Builds a UTC instant from civil fields, independent of TZ; for example utc(2024, 3, 5, 6, 7, 9)
// is 06:07:09 UTC on 5 March 2024.
std::chrono::system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0)
{
    using namespace std::chrono;
    return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s) + milliseconds(ms);
}

// Sets TZ for the life of the object.
class TimeZone {
public:
    explicit TimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        setenv("TZ", zone, 1);
        // tzset makes the C library reread TZ, so local-time conversions use the new zone at once.
        tzset();
    }
    ~TimeZone()
    {
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Empty when TZ was unset, so the destructor removes TZ rather than setting it to an empty
    // string.
    std::optional<std::string> m_old;
};

} // namespace

TEST(BodyCipher, MatchesTheAesKnownAnswerWithPkcs7Padding)
{
    // FIPS-197 appendix C.1; a full block of input gains a whole block of padding.
    const auto key = fromHex("000102030405060708090a0b0c0d0e0f");
    const auto plain = fromHex("00112233445566778899aabbccddeeff");
    const auto cipher = EPHTTPCommon::AESEncode(plain, key);
    ASSERT_TRUE(cipher);
    // Sixteen bytes of input become 32: the known-answer block followed by a whole block of
    // padding.
    ASSERT_EQ(cipher->size(), 32u);
    // Only the first 32 hex digits, the first block, are compared with the known ciphertext; the
    // second block is padding.
    EXPECT_EQ(toHex(*cipher).substr(0, 32), "69c4e0d86a7b0430d8cdb78070b4c55a");
    EXPECT_EQ(EPHTTPCommon::AESDecode(*cipher, key), plain);
}

TEST(BodyCipher, RoundTripsEveryLengthAndRejectsWhatCannotBeRight)
{
    const std::vector<uint8_t> key(16, 'k');
    // Lengths 1 to 40 cover short, exact and multi-block inputs, including 16 and 32, where
    // padding adds a whole block.
    for (size_t length = 1; length <= 40; ++length) {
        std::vector<uint8_t> plain(length);
        for (size_t i = 0; i < length; ++i)
            plain[i] = uint8_t(i * 7);
        const auto cipher = EPHTTPCommon::AESEncode(plain, key);
        ASSERT_TRUE(cipher);
        EXPECT_EQ(cipher->size() % 16, 0u);
        EXPECT_EQ(EPHTTPCommon::AESDecode(*cipher, key), plain) << length;
    }
    // Empty input is refused on both sides, and a 15-byte key is refused when encrypting.
    EXPECT_FALSE(EPHTTPCommon::AESEncode({}, key));
    EXPECT_FALSE(EPHTTPCommon::AESDecode({}, key));
    const std::vector<uint8_t> shortKey(15, 'k');
    EXPECT_FALSE(EPHTTPCommon::AESEncode(key, shortKey));
    // Not a whole number of blocks.
    EXPECT_FALSE(EPHTTPCommon::AESDecode(std::vector<uint8_t>(17, 1), key));
    // Under another key the padding does not check out.
    const auto cipher = EPHTTPCommon::AESEncode(std::vector<uint8_t>{'{', '}'}, key);
    EXPECT_FALSE(EPHTTPCommon::AESDecode(*cipher, std::vector<uint8_t>(16, 'x')));
}

TEST(StrictBase64Test, AcceptsOnlyPaddedStandardAlphabet)
{
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    };
    // A nullopt expectation means decode must reject the text; the empty string decodes to no
    // bytes.
    const Case cases[] = {
        {"", std::string()},
        {"Zg==", std::string("f")},
        {"Zm8=", std::string("fo")},
        {"Zm9v", std::string("foo")},
        {"+/+/", std::string("\xfb\xff\xbf")},
        {"Zg", std::nullopt},
        {"Zg=", std::nullopt},
        {"Zm9v\n", std::nullopt},
        {"Zm9v\r\n", std::nullopt},
        {"Zm 9v", std::nullopt},
        {"Z===", std::nullopt},
        {"Zg==Zg==", std::nullopt},
        {"Zm9=v===", std::nullopt},
        {"-_-_", std::nullopt},
        {"not base64!", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto decoded = StrictBase64::decode(c.text);
        if (!c.bytes) {
            EXPECT_FALSE(decoded) << c.text;
            continue;
        }
        ASSERT_TRUE(decoded) << c.text;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.bytes) << c.text;
    }
}

TEST(StrictBase64Test, EncodesLikeTheStandard)
{
    // The fixed seed gives the same bytes on every run. Lengths 0 to 69 cover every remainder
    // modulo 3, so every padding form is compared with Qt's encoder and then decoded back.
    std::mt19937 random(7);
    for (size_t length = 0; length < 70; ++length) {
        std::vector<uint8_t> bytes(length);
        for (auto& b : bytes)
            b = uint8_t(random());
        const std::string text = StrictBase64::encode(bytes);
        const QByteArray reference
            = QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())).toBase64();
        EXPECT_EQ(text, reference.toStdString());
        EXPECT_EQ(StrictBase64::decode(text), bytes);
    }
}

TEST(RequestTime, IsGmtPlus8WhateverTheMachinesZone)
{
    // Zones with negative, zero and positive offsets, up to UTC+14, must all give the same GMT+8
    // strings.
    for (const char* zone : {"UTC", "America/New_York", "Asia/Shanghai", "Pacific/Kiritimati"}) {
        TimeZone tz(zone);
        // 06:07:09 UTC plus eight hours is 14:07:09, written as year, month, day, hour, minute and
        // second with no separators.
        EXPECT_EQ(EPHTTPCommon::httpDateString(utc(2024, 3, 5, 6, 7, 9)), "20240305140709") << zone;
        // Past 16:00 UTC the date in GMT+8 is already the next day (here across 29 February).
        EXPECT_EQ(EPHTTPCommon::httpDateString(utc(2024, 2, 29, 20, 0, 0)), "20240301040000") << zone;
        // The long form adds three digits of milliseconds: 16:00:00.045 UTC on 31 December is
        // 00:00:00.045 on 1 January, hence 20240101000000045.
        EXPECT_EQ(EPHTTPCommon::httpLongDateString(utc(2023, 12, 31, 16, 0, 0, 45)), "20240101000000045") << zone;
    }
}

TEST(RequestKey, IsThePrefixAndTheLastEightDigitsOfTheTime)
{
    setenv("SONQUILL_API_KEY_PREFIX", "k3yPr3f1", 1);
    // The 8-character prefix plus 05140709, the last eight digits of the 14-digit time, gives a
    // 16-byte key; the year and month are dropped.
    const auto key = SonquillAES256Encoding::key("20240305140709");
    EXPECT_EQ(std::string(key.begin(), key.end()), "k3yPr3f105140709");
    // Same day of the month and time of day in another month: the same key.
    EXPECT_EQ(SonquillAES256Encoding::key("20231105140709"), key);
    EXPECT_NE(SonquillAES256Encoding::key("20240305140710"), key);

    // Without a configured prefix there is no usable key.
    setenv("SONQUILL_API_KEY_PREFIX", "", 1);
    EXPECT_TRUE(SonquillAES256Encoding::key("20240305140709").empty());
    // A 13-character prefix is refused with an empty key, just as an empty prefix is.
    setenv("SONQUILL_API_KEY_PREFIX", "toolongprefix", 1);
    EXPECT_TRUE(SonquillAES256Encoding::key("20240305140709").empty());
    unsetenv("SONQUILL_API_KEY_PREFIX");
}

TEST(RequestUrl, CarriesTheApplicationVersionAndRequestTime)
{
    setenv("SONQUILL_API_BASE_URL", "https://api.example.test", 1);
    // The fixed clock reads 06:07:09 UTC, which is 14:07:09 in GMT+8, so t is the same under both
    // zones.
    EndpointCore::setClockForTesting([] { return utc(2024, 3, 5, 6, 7, 9); });
    for (const char* zone : {"UTC", "America/New_York"}) {
        TimeZone tz(zone);
        Endpoint<nlohmann::json> endpoint("POST", "user/login", "", std::nullopt);
        EXPECT_EQ(endpoint.requestURL().toString().toStdString(),
                  "https://api.example.test/clientbizservice/user/login?aid=caubomhdjzq&v=1.0&t=20240305140709")
            << zone;
        EXPECT_EQ(endpoint.dateStr(), "20240305140709");
    }

    // The time is fixed on first use and kept by the endpoint.
    Endpoint<nlohmann::json> endpoint("POST", "transfer/list", "", std::nullopt);
    const std::string first = endpoint.dateStr();
    // Moving the clock after dateStr has been read must not change the endpoint's time or the t in
    // its query.
    EndpointCore::setClockForTesting([] { return utc(2025, 1, 1, 0, 0, 0); });
    EXPECT_EQ(endpoint.dateStr(), first);
    EXPECT_EQ(endpoint.requestURL().query().toStdString(), "aid=caubomhdjzq&v=1.0&t=" + first);

    // A mock endpoint goes to its mock path; a complete URL is taken as it is.
    Endpoint<nlohmann::json> mocked("POST", "user/login", "mock/login", std::nullopt);
    mocked.mock(true);
    EXPECT_EQ(mocked.requestURL().path().toStdString(), "/clientbizservice/mock/login");
    auto direct = Endpoint<nlohmann::json>::withURL("POST", "https://other.example.test/x?y=1", std::nullopt);
    EXPECT_EQ(direct.requestURL().toString().toStdString(), "https://other.example.test/x?y=1");

    // Restores the real clock and clears the base URL so later tests start from the defaults.
    EndpointCore::setClockForTesting({});
    unsetenv("SONQUILL_API_BASE_URL");
}
