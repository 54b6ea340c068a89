/*
 * Tests the decoding layer directly on already-decrypted bytes, without a server. decodedResponse
 * turns a model-request envelope into either a model or a NetworkError, and decodeReseponseFull
 * does the same for full-envelope requests given the parsed envelope too. modelCodingKeyFromString
 * maps envelope member names, and the error helpers give display texts. The fixture's logouts
 * counter shows which decodes sign the user out.
 */
#include "ApiTestSupport.h"

#include "network/HttpClientError.h"
#include "network/NetworkError.h"

using apitest::ApiTest;
using apitest::TestAccount;
using nlohmann::json;

namespace {

// Copies the text byte for byte as decoder input.
std::vector<uint8_t> bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Holds the model expected on success; on failure it holds the NetworkError code and the message,
// which is compared as an optional.
struct Expected {
    std::optional<json> model;
    std::string code;
    std::optional<std::string> message;
};

} // namespace

using EnvelopeDecoding = ApiTest;

TEST_F(EnvelopeDecoding, ClassifiesDecryptedAnswersOfModelRequests)
{
    struct Case {
        const char* name;
        std::string body;
        Expected expected;
    };
    const std::string noResult = "JSON there were not 'results' key or struct values type error";
    // Only the string code "000000" with a non-null result succeeds; a numeric 0 is a failure with
    // code "0". A missing error_code gives an empty code, a numeric desc is rendered as text, and
    // a body that is not a JSON object gives "666".
    const Case cases[] = {
        {"object result", R"({"error_code":"000000","desc":"ok","result":{"a":1}})", {json{{"a", 1}}, "", {}}},
        {"array result", R"({"error_code":"000000","result":[1,2]})", {json{1, 2}, "", {}}},
        {"no result", R"({"error_code":"000000","desc":"ok"})", {std::nullopt, "666", noResult}},
        {"null result", R"({"error_code":"000000","result":null})", {std::nullopt, "666", noResult}},
        {"numeric zero is not success", R"({"error_code":0,"desc":"x","result":{}})", {std::nullopt, "0", "x"}},
        {"no error_code", R"({"desc":"bad","result":{}})", {std::nullopt, "", "bad"}},
        {"failing code hides result", R"({"error_code":"010301","desc":"expired","result":{"a":1}})",
         {std::nullopt, "010301", "expired"}},
        {"numeric desc", R"({"error_code":"100001","desc":12})", {std::nullopt, "100001", "12"}},
        {"not json", "<html>", {std::nullopt, "666", "JSON JSONDecoder Error"}},
        {"empty", "", {std::nullopt, "666", "JSON JSONDecoder Error"}},
        {"not an object", "[1]", {std::nullopt, "666", "JSON JSONDecoder Error"}},
    };
    for (const auto& c : cases) {
        const auto result = decodedResponse<json>(bytes(c.body), "http://x/clientbizservice/p");
        if (c.expected.model) {
            ASSERT_TRUE(result.isModel()) << c.name;
            EXPECT_EQ(*result.model, *c.expected.model) << c.name;
            continue;
        }
        ASSERT_FALSE(result.isModel()) << c.name;
        const auto error = networkError(result.failure);
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->errorCode, c.expected.code) << c.name;
        EXPECT_EQ(error->message, c.expected.message) << c.name;
        // Model-request failures never carry the envelope json.
        EXPECT_FALSE(error->json) << c.name;
    }
    EXPECT_EQ(logouts, 0);
}

TEST_F(EnvelopeDecoding, ReadsTheAccountStrictly)
{
    // The account is read strictly: an array result fails with the account-named message instead
    // of being coerced.
    const auto wrongShape = decodedResponse<TestAccount>(bytes(R"({"error_code":"000000","result":[1]})"), "");
    ASSERT_FALSE(wrongShape.isModel());
    EXPECT_EQ(networkError(wrongShape.failure)->errorCode, "666");
    EXPECT_EQ(networkError(wrongShape.failure)->message, "UserAccountItem JSONDecoder Error");

    const auto good = decodedResponse<TestAccount>(
        bytes(R"({"error_code":"000000","result":{"userid":"7","token":"t","refreshtoken":"r"}})"), "");
    ASSERT_TRUE(good.isModel());
    EXPECT_EQ(good.model->userid, "7");
}

// Each sign-out code raises logouts by exactly one before the failure comes back, and the code and
// desc still reach the caller.
TEST_F(EnvelopeDecoding, SignOutCodesSignOutBeforeTheFailureIsReturned)
{
    for (const char* code : {"000006", "000007", "000008"}) {
        const int before = logouts;
        const auto result = decodedResponse<json>(
            bytes(std::string(R"({"error_code":")") + code + R"(","desc":"登录失效"})"), "");
        EXPECT_EQ(logouts, before + 1) << code;
        EXPECT_EQ(networkError(result.failure)->errorCode, code);
        EXPECT_EQ(networkError(result.failure)->message, "登录失效");
    }
    // A sign-out code inside an envelope that does not decode signs nobody out; neither
    // does a near miss.
    const int before = logouts;
    // Sign-out code, but the result "x" does not decode as an account.
    decodedResponse<TestAccount>(bytes(R"({"error_code":"000006","result":"x"})"), "");
    // One character too long to match a sign-out code.
    decodedResponse<json>(bytes(R"({"error_code":"0000060"})"), "");
    // The number 6 instead of the string code.
    decodedResponse<json>(bytes(R"({"error_code":6})"), "");
    EXPECT_EQ(logouts, before);
}

// On success the full decode returns the whole envelope. On failure it keeps the envelope in
// error->json, with a numeric code rendered as text. Junk bytes with a null envelope give "666"
// and no json.
TEST_F(EnvelopeDecoding, FullEnvelopeFailuresKeepTheEnvelope)
{
    const auto ok = decodeReseponseFull<json>(bytes(R"({"error_code":"000000","result":{"a":1}})"),
                                              json::parse(R"({"error_code":"000000","result":{"a":1}})"), "");
    ASSERT_TRUE(ok.isModel());
    EXPECT_EQ((*ok.model)["result"]["a"], 1);

    const json envelope = {{"error_code", 20001}, {"desc", "空间不足"}};
    const auto failed = decodeReseponseFull<json>(bytes(envelope.dump()), envelope, "");
    const auto error = networkError(failed.failure);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode, "20001");
    EXPECT_EQ(error->message, "空间不足");
    EXPECT_EQ(error->json, envelope);

    const auto junk = decodeReseponseFull<json>(bytes("nope"), nullptr, "");
    EXPECT_EQ(networkError(junk.failure)->errorCode, "666");
    EXPECT_EQ(networkError(junk.failure)->message, "JSON JSONDecoder Error");
    EXPECT_FALSE(networkError(junk.failure)->json);
}

// Matching is exact: case, plural form, other member names, empty and trailing space are all
// rejected.
TEST(EnvelopeKeys, OnlyExactMemberNamesAreKeys)
{
    EXPECT_EQ(modelCodingKeyFromString("error_code"), ModelCodingKey::errorCode);
    EXPECT_EQ(modelCodingKeyFromString("desc"), ModelCodingKey::message);
    EXPECT_EQ(modelCodingKeyFromString("result"), ModelCodingKey::results);
    for (const char* other : {"Error_code", "results", "message", "", "desc "})
        EXPECT_FALSE(modelCodingKeyFromString(other)) << other;
}

// errorMessage gives a NetworkError's message, or an empty string when it has none, and an
// HttpClientError's own text. NetworkError takes the message first and the code second.
// displayMessage falls back to a fixed text when the message is absent.
TEST(ErrorTexts, NetworkErrorsAndClientErrorsGiveTheirTexts)
{
    EXPECT_EQ(errorMessage(base::rx::makeError(NetworkError(std::nullopt, "1"))), "");
    EXPECT_EQ(errorMessage(base::rx::makeError(NetworkError("验证码错误", "010102"))), "验证码错误");
    EXPECT_EQ(errorMessage(base::rx::makeError(HttpClientError(HttpClientError::Kind::transport, "Connection refused"))),
              "Connection refused");
    EXPECT_EQ(NetworkError(std::nullopt, "1").displayMessage(), "未知错误");
    EXPECT_EQ(NetworkError("x", "1").displayMessage(), "x");
    EXPECT_TRUE(networkError(base::rx::makeError(NetworkError("x", "010301"))));
    EXPECT_FALSE(networkError(base::rx::makeError(HttpClientError())));
}
