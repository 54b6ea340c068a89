/*
 * Checks each request function of the API layer against a fake business server. It covers the
 * path, the method and the JSON parameter types each function sends, the results it hands back,
 * its refusal to send a delete without an id, and that the log of a whole run never shows a
 * secret. Every case runs a function through await, which drives its single-value sequence to the
 * end, and then inspects what the server recorded.
 */
#include "ApiTestSupport.h"

#include "network/APIRequest.h"
#include "network/HttpClientError.h"
#include "network/NetworkError.h"

using apitest::ApiTest;
using apitest::await;
using apitest::TestAccount;
using nlohmann::json;
using Reply = FakeBusinessApi::Reply;

namespace {

// Runs a request function's sequence to its end; true on success.
template <class T>
bool succeeds(const base::rx::Single<T>& single)
{
    // Only a present value counts as success; an error outcome gives false.
    const auto outcome = await(single);
    return outcome.value.has_value();
}

// JSON equality that also tells integers from floats and from strings (JSON itself has
// no signed and unsigned integers).
bool sameTypes(const json& a, const json& b)
{
    // Integers compare by value alone, so a signed and an unsigned integer with the same value
    // match. An integer never matches a float or a string of digits, e.g. 50 against 50.0 fails at
    // the type check below.
    if (a.is_number_integer() && b.is_number_integer())
        return a == b;
    if (a.type() != b.type())
        return false;
    // Arrays and objects recurse, so a wrong type deep inside still fails. Sizes are compared
    // first, so when every key of a is found in b, the two key sets are equal.
    if (a.is_structured()) {
        if (a.size() != b.size())
            return false;
        if (a.is_object()) {
            for (auto it = a.begin(); it != a.end(); ++it) {
                if (!b.contains(it.key()) || !sameTypes(it.value(), b.at(it.key())))
                    return false;
            }
            return true;
        }
        // Arrays are compared element by element, in order.
        for (size_t i = 0; i < a.size(); ++i) {
            if (!sameTypes(a[i], b[i]))
                return false;
        }
        return true;
    }
    // Scalars of the same type compare by value.
    return a == b;
}

} // namespace

using RequestCatalogue = ApiTest;

TEST_F(RequestCatalogue, EachFunctionSendsItsPathAndParametersWithTheirJsonTypes)
{
    struct Case {
        const char* path;
        std::function<bool()> run;
        json param;
    };
    // The expected params pin the types. A transfer list timestamp is a string, with 0 and a
    // negative value both sent as empty, while page_size stays an integer. Booleans stay booleans,
    // logintype is the string "0", and an empty MAC list is sent as an empty array.
    const Case cases[] = {
        {"headset/mac/to/info", [] { return succeeds(requestHeadsetInfo({"AA:BB:CC:DD:EE:FF"})); },
         {{"mac", {"AA:BB:CC:DD:EE:FF"}}}},
        {"headset/mac/to/info", [] { return succeeds(requestHeadsetInfo({})); }, {{"mac", json::array()}}},
        {"user/login", [] { return succeeds(requestLogin<TestAccount>("13800000000", "824613")); },
         {{"caller", "13800000000"}, {"verifycode", "824613"}, {"logintype", "0"}}},
        {"verifycode/login/issue", [] { return succeeds(requestLoginVerifyCode("13800000000")); },
         {{"caller", "13800000000"}}},
        {"user/login/renewal", [] { return succeeds(requestTokenRenewal("refresh-1")); },
         {{"refreshtoken", "refresh-1"}}},
        {"user/login/scan/info", [] { return succeeds(requestScanLoginInfo("login-9")); }, {{"login_id", "login-9"}}},
        {"user/other/config", [] { return succeeds(requestOtherConfig(true)); }, {{"auto_backup", true}}},
        {"user/other/config", [] { return succeeds(requestOtherConfig(false)); }, {{"auto_backup", false}}},
        {"file/permission/apply", [] { return succeeds(requestFilePermission("")); },
         {{"file_path", ""}, {"biz_type", "call_record"}, {"permission", {"write"}}}},
        {"trans/literalTranslation", [] { return succeeds(requestLiteralTranslation({"你好"}, "cn_x_en", "cn_cantonese")); },
         {{"original_text_list", {"你好"}}, {"src_language", "cn_x_en"}, {"tgt_language", "cn_cantonese"}}},
        {"transfer/detail", [] { return succeeds(requestTransferDetail("c-42")); }, {{"record_id", "c-42"}}},
        {"transfer/delete", [] { return succeeds(requestTransferDelete("c-42")); }, {{"record_id", "c-42"}}},
        {"transfer/list", [] { return succeeds(requestTransferList(50, 0)); }, {{"page_size", 50}, {"timestamp", ""}}},
        {"transfer/list", [] { return succeeds(requestTransferList(50, -3)); }, {{"page_size", 50}, {"timestamp", ""}}},
        {"transfer/list", [] { return succeeds(requestTransferList(50, 1709618829000)); },
         {{"page_size", 50}, {"timestamp", "1709618829000"}}},
    };
    for (const auto& c : cases) {
        // Clearing first ensures that the single recorded request belongs to this case.
        server->clearRequests();
        EXPECT_TRUE(c.run()) << c.path;
        ASSERT_EQ(server->requests().size(), 1u) << c.path;
        const auto& request = server->requests()[0];
        EXPECT_EQ(request.path, c.path);
        EXPECT_EQ(request.method, "POST");
        // param is read from the decrypted body, so the server must have decrypted it.
        ASSERT_TRUE(request.decrypted) << c.path;
        EXPECT_TRUE(sameTypes(request.body["param"], c.param))
            << c.path << ": sent " << request.body["param"].dump() << ", expected " << c.param.dump();
    }
}

// Reads values callers use from the fake server's default replies. Then it scripts failures to
// show that the business error code and message reach the caller.
TEST_F(RequestCatalogue, DeliversTheResultsCallersRead)
{
    const auto login = await(requestLogin<TestAccount>("13800000000", "824613"));
    ASSERT_TRUE(login.value);
    EXPECT_EQ(login.value->token, "fake-access-token");

    const auto translation = await(requestLiteralTranslation({"早上好"}, "cn", "en"));
    ASSERT_TRUE(translation.value);
    EXPECT_EQ((*translation.value)["translate_text_list"][0], "[en] 早上好");

    const auto headsets = await(requestHeadsetInfo({"11:22"}));
    ASSERT_TRUE(headsets.value);
    EXPECT_EQ((*headsets.value)["11:22"]["sn"], "SN-11:22");

    const auto permission = await(requestFilePermission("call/1.mp3"));
    ASSERT_TRUE(permission.value);
    EXPECT_EQ((*permission.value)["oss_object_key"], "call/1.mp3");

    // The scripted failure code must come back as the network error's errorCode.
    server->script("user/login/scan/info", Reply::failure("010301", "二维码已过期"));
    const auto expired = await(requestScanLoginInfo("old"));
    ASSERT_TRUE(networkError(expired.error));
    EXPECT_EQ(networkError(expired.error)->errorCode, "010301");

    server->script("verifycode/login/issue", Reply::failure("010102", "发送过于频繁"));
    const auto tooOften = await(requestLoginVerifyCode("13800000000"));
    // The failure's message text must appear in the error message callers show.
    EXPECT_NE(errorMessage(tooOften.error).find("发送过于频繁"), std::string::npos);
}

// An empty id fails locally with an HttpClientError delivered on the main thread, and no request
// reaches the server.
TEST_F(RequestCatalogue, DeleteWithoutCloudIdFailsWithoutSending)
{
    const auto outcome = await(requestTransferDelete(""));
    ASSERT_TRUE(base::rx::errorAs<HttpClientError>(outcome.error));
    EXPECT_TRUE(outcome.onMainThread);
    EXPECT_TRUE(server->requests().empty());
}

// Runs every request function once, with secrets placed in the stored token, in the arguments and
// in scripted replies, then scans every log line for any of them.
TEST_F(RequestCatalogue, TheLogOfAWholeRunHoldsNoSecret)
{
    token = "secret-access-token-7731";
    // Started without awaiting its result.
    requestHeadsetInfo({"AA"}).subscribe({});
    await(requestLogin<TestAccount>("13800000000", "824613"));
    await(requestLoginVerifyCode("13800000000"));
    await(requestTokenRenewal("secret-refresh-5520"));
    server->script("user/login/scan/info",
                   Reply::success({{"code", 1},
                                   {"data", {{"userid", "1"}, {"token", "scan-token-1"}, {"refreshtoken", "scan-refresh-1"}}}}));
    await(requestScanLoginInfo("login-9"));
    await(requestOtherConfig(true));
    await(requestFilePermission("call/1.mp3"));
    await(requestLiteralTranslation({"你好"}, "cn", "en"));
    await(requestTransferDetail("c-1"));
    await(requestTransferDelete("c-1"));
    await(requestTransferList(50, 0));
    // Failures log the envelope too, and may carry the same members.
    Reply leaky = Reply::failure("20001", "x");
    // A failure reply that carries secret-named members, since failures log the envelope as well.
    leaky.result = json{{"access_key_secret", "fake-key-secret"}, {"token", "fake-access-token"}};
    server->script("file/permission/apply", leaky);
    await(requestFilePermission("call/1.mp3"));
    // Sends to the same path through Endpoint directly instead of through the request function.
    await(Endpoint<json>("POST", "file/permission/apply", "", json::object()).fullRequest());

    const auto lines = logLines();
    // More than 30 lines are required, so the secret scan cannot pass on an empty log.
    ASSERT_GT(lines.size(), 30u);
    // Parameters must be logged, as the request-parameter marker shows.
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.find("请求参数") != std::string::npos; }),
              lines.end());
    // The refresh token appears masked as ***, so it is hidden by masking, not by leaving the
    // member out.
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.find("\"refreshtoken\":\"***\"") != std::string::npos; }),
              lines.end());
    // The list includes the verify code, the gid, the key prefix and every token and secret the
    // fake server issues.
    const char* secrets[] = {
        "secret-access-token-7731", "secret-refresh-5520", "824613",          apitest::kGid,
        apitest::kKeyPrefix,        "fake-access-token",   "fake-refresh-token", "fake-key-secret",
        "fake-security-token",      "scan-token-1",        "scan-refresh-1",
    };
    for (const auto& line : lines) {
        for (const char* secret : secrets)
            EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in: " << line;
    }
}
