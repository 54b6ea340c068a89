/*
 * Exercises Endpoint requests end to end against the scripted fake server that the ApiTest fixture
 * provides. Each test scripts a reply for a path, builds an endpoint, and subscribes through await
 * or subscribeTo. It then checks what the server recorded and which value or error reached the
 * subscriber, and on which thread. The three request kinds, voidRequest, modelRequest and
 * fullRequest, read the same reply differently, so several tests run one reply through all three
 * and compare. Fixture state such as server, token, logouts, events() and logLines() links the
 * endpoint to the assertions, and environment variables set mid-test redirect the base URL or
 * clear the key prefix.
 */
#include "ApiTestSupport.h"

#include "network/Endpoint.h"
#include "network/HttpClientError.h"
#include "network/NetworkError.h"

#include <QTcpServer>

#include <cmath>
#include <thread>

using apitest::ApiTest;
using apitest::await;
using apitest::subscribeTo;
using apitest::TestAccount;
using nlohmann::json;
using Reply = FakeBusinessApi::Reply;

namespace {

// Builds a POST endpoint whose model is raw json, with an empty third constructor argument and the
// parameters and headers moved in, so most tests need only a path.
Endpoint<json> jsonEndpoint(const std::string& path, std::optional<json> parameters = std::nullopt,
                            HTTPHeaders headers = {})
{
    return Endpoint<json>("POST", path, "", std::move(parameters), std::move(headers));
}

// Yields the NetworkError carried by a finished outcome, or an empty optional when the outcome
// failed with another error kind such as HttpClientError.
template <class T>
std::optional<NetworkError> networkErrorOf(const apitest::Outcome<T>& outcome)
{
    return networkError(outcome.error);
}

// Same as networkErrorOf but for HttpClientError, read through base::rx::errorAs.
template <class T>
std::optional<HttpClientError> clientErrorOf(const apitest::Outcome<T>& outcome)
{
    return base::rx::errorAs<HttpClientError>(outcome.error);
}

} // namespace

using EndpointTest = ApiTest;

// The request observable is cold: building it sends nothing, and each await subscribes once and
// produces its own request. Both requests share the same "t" query value and identical encrypted
// bytes, so the time and the key built from it are not regenerated per subscription.
TEST_F(EndpointTest, EverySubscriptionSendsOneRequestWithTheSameTimeAndKey)
{
    server->script("user/login/scan/info", Reply::success({{"code", 1}}));
    const auto single = jsonEndpoint("user/login/scan/info", json{{"login_id", "q1"}}).modelRequest();
    EXPECT_TRUE(server->requests().empty()) << "nothing is sent before a subscription";

    const auto first = await(single);
    const auto second = await(single);
    ASSERT_EQ(server->requests().size(), 2u);
    const auto& a = server->requests()[0];
    const auto& b = server->requests()[1];
    EXPECT_EQ(a.query.at("t"), b.query.at("t"));
    // The fake decrypts with the key it rebuilds from "t"; both bodies decrypted.
    EXPECT_TRUE(a.decrypted);
    EXPECT_TRUE(b.decrypted);
    EXPECT_EQ(a.rawBody, b.rawBody);
    for (const auto* outcome : {&first, &second}) {
        ASSERT_TRUE(outcome->value);
        EXPECT_EQ((*outcome->value)["code"], 1);
        EXPECT_TRUE(outcome->onMainThread);
    }
    // The fixed app id and version query values are compared literally as they stand.
    EXPECT_EQ(a.query.at("aid"), "caubomhdjzq");
    EXPECT_EQ(a.query.at("v"), "1.0");
}

TEST_F(EndpointTest, SendsTheEncryptedBodyWithItsHeaders)
{
    // Header names are given in mixed case. The caller's content type and length are replaced by
    // exactly one Content-Type of application/json and one Content-Length for the real body, while
    // the caller's Accept is kept.
    const HTTPHeaders headers = {{"content-type", "text/plain"}, {"Accept", "text/html"}, {"Content-length", "3"}};
    const auto outcome = await(jsonEndpoint("user/other/config", json{{"auto_backup", true}}, headers).voidRequest());
    ASSERT_TRUE(outcome.value);
    ASSERT_EQ(server->requests().size(), 1u);
    const auto& request = server->requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.headerValues("Content-Type"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(request.headerValues("Accept"), std::vector<std::string>{"text/html"});
    // One length header, and it is the length of what was sent.
    EXPECT_EQ(request.headerValues("Content-Length"), std::vector<std::string>{std::to_string(request.rawBody.size())});
    // The sent body length is a multiple of 4, consistent with base64 text rather than raw
    // ciphertext.
    EXPECT_EQ(request.rawBody.size() % 4, 0u);

    ASSERT_TRUE(request.decrypted);
    // The decrypted body splits into "param", holding exactly the caller's parameters, and "base",
    // holding session and device fields that are compared to fixture constants.
    EXPECT_EQ(request.body["param"], json({{"auto_backup", true}}));
    const json& base = request.body["base"];
    EXPECT_EQ(base["token"], apitest::kToken);
    EXPECT_EQ(base["gid"], apitest::kGid);
    EXPECT_EQ(base["pos"], "西湖区");
    EXPECT_EQ(base["city"], "杭州");
    EXPECT_EQ(base["appid"], "ruvazozerud");
    // The uuid is generated, so only its presence is checked.
    EXPECT_FALSE(base["uuid"].get<std::string>().empty());
}

// With the token cleared and no parameters, the request is still sent: "param" is an empty object
// rather than missing, the token is an empty string, and Accept defaults to application/json.
TEST_F(EndpointTest, WithoutParametersOrUserTheBodyStillGoesOut)
{
    token.clear();
    const auto outcome = await(jsonEndpoint("verifycode/login/issue").voidRequest());
    ASSERT_TRUE(outcome.value);
    const auto& request = server->requests().at(0);
    ASSERT_TRUE(request.decrypted);
    EXPECT_EQ(request.body["param"], json::object());
    EXPECT_EQ(request.body["base"]["token"], "");
    EXPECT_EQ(request.headerValues("Accept"), std::vector<std::string>{"application/json"});
}

TEST_F(EndpointTest, SignOutCodesSignOutOnTheMainThreadBeforeTheFailureArrives)
{
    std::vector<base::rx::Error> failures;
    auto onFailure = [this, &failures](base::rx::Error error) {
        addEvent(base::MainQueue::isMainThread() ? "failure on main" : "failure elsewhere");
        failures.push_back(error);
    };
    // Each call re-scripts the same path with a new code, so the next request is subscribed only
    // after the previous failure has arrived.
    const auto endpointFor = [this](const char* code) {
        server->script("user/login/renewal", Reply::failure(code, "登录已失效"));
        return jsonEndpoint("user/login/renewal", json{{"refreshtoken", "r"}});
    };
    // The bag keeps all three subscriptions alive until the test ends.
    base::rx::DisposeBag bag;
    endpointFor("000006").voidRequest().subscribe({}, onFailure).disposed(bag);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return failures.size() == 1; }));
    endpointFor("000007").modelRequest().subscribe({}, onFailure).disposed(bag);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return failures.size() == 2; }));
    endpointFor("000008").fullRequest().subscribe({}, onFailure).disposed(bag);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return failures.size() == 3; }));

    // For each of the three request kinds, the logout is recorded on the main thread before the
    // subscriber's failure callback runs.
    EXPECT_EQ(events(), (std::vector<std::string>{"logout on main", "failure on main", "logout on main",
                                                  "failure on main", "logout on main", "failure on main"}));
    const char* codes[] = {"000006", "000007", "000008"};
    for (size_t i = 0; i < 3; ++i) {
        const auto error = networkError(failures[i]);
        ASSERT_TRUE(error) << codes[i];
        EXPECT_EQ(error->errorCode, codes[i]);
        EXPECT_EQ(error->message, "登录已失效");
        // Only the full-envelope request keeps the envelope.
        EXPECT_EQ(error->json.has_value(), i == 2) << codes[i];
    }
}

// Three unreadable replies are used: two junk bodies and one encrypted under the wrong key. The
// void kind fails with an empty code and message, the model kind with "666" and a message naming
// the decoded type, and the full kind with "666" naming JSON. None of them signs anybody out.
TEST_F(EndpointTest, UnreadableAnswersGiveEachKindItsFailure)
{
    for (Reply reply : {Reply::junkBody("this is not base64!"), Reply::junkBody("Zm9v\n"), Reply::underWrongKey()}) {
        server->script("user/login", reply);
        // The model type is TestAccount so the model-kind message names the account type; the full
        // kind below uses a json endpoint.
        const auto endpoint = Endpoint<TestAccount>("POST", "user/login", "", json{{"caller", "1"}});

        const auto asVoid = await(endpoint.voidRequest());
        ASSERT_TRUE(networkErrorOf(asVoid));
        EXPECT_EQ(networkErrorOf(asVoid)->errorCode, "");
        EXPECT_EQ(networkErrorOf(asVoid)->message, "");

        const auto asModel = await(endpoint.modelRequest());
        ASSERT_TRUE(networkErrorOf(asModel));
        EXPECT_EQ(networkErrorOf(asModel)->errorCode, "666");
        EXPECT_EQ(networkErrorOf(asModel)->message, "UserAccountItem JSONDecoder Error");

        const auto asFull = await(jsonEndpoint("user/login").fullRequest());
        EXPECT_EQ(networkErrorOf(asFull)->errorCode, "666");
        EXPECT_EQ(networkErrorOf(asFull)->message, "JSON JSONDecoder Error");
    }
    EXPECT_EQ(logouts, 0);
}

// A numeric code 6 is not one of the string sign-out codes, so nobody is signed out. The model and
// full kinds render the number as the text "6".
TEST_F(EndpointTest, NumericErrorCodesAreReadPerKind)
{
    server->script("transfer/delete", Reply::failure(6, "x"));
    const auto endpoint = jsonEndpoint("transfer/delete", json{{"record_id", "r1"}});
    // The void handling takes only a string code.
    EXPECT_EQ(networkErrorOf(await(endpoint.voidRequest()))->errorCode, "");
    EXPECT_EQ(networkErrorOf(await(endpoint.modelRequest()))->errorCode, "6");
    EXPECT_EQ(networkErrorOf(await(endpoint.fullRequest()))->errorCode, "6");
    EXPECT_EQ(logouts, 0);
}

// Three ways a model decode fails with "666": an array where an account object is expected, a
// success envelope with no result, and a body that is not JSON at all.
TEST_F(EndpointTest, DecodeFailuresNameTheType)
{
    server->script("user/login", Reply::success(json::array({1})));
    const auto account = await(Endpoint<TestAccount>("POST", "user/login", "", json::object()).modelRequest());
    EXPECT_EQ(networkErrorOf(account)->errorCode, "666");
    EXPECT_EQ(networkErrorOf(account)->message, "UserAccountItem JSONDecoder Error");

    // The reply carries the success code "000000" but no result, so the model kind reports the
    // missing-results message rather than a server error.
    server->script("transfer/list", Reply::failure("000000", "ok"));
    const auto list = await(jsonEndpoint("transfer/list").modelRequest());
    EXPECT_EQ(networkErrorOf(list)->errorCode, "666");
    EXPECT_EQ(networkErrorOf(list)->message, "JSON there were not 'results' key or struct values type error");

    server->script("transfer/list", Reply::plaintextBody("not json"));
    const auto plain = await(jsonEndpoint("transfer/list").modelRequest());
    EXPECT_EQ(networkErrorOf(plain)->message, "JSON JSONDecoder Error");
}

// fullRequest hands back the whole decrypted envelope, with error_code and result, instead of only
// the result.
TEST_F(EndpointTest, FullRequestDeliversTheWholeEnvelope)
{
    server->script("cloudspace/permission/apply", Reply::success({{"oss_id", "o1"}}));
    const auto outcome = await(jsonEndpoint("cloudspace/permission/apply", json{{"duration", 3}}).fullRequest());
    ASSERT_TRUE(outcome.value);
    EXPECT_EQ((*outcome.value)["error_code"], "000000");
    EXPECT_EQ((*outcome.value)["result"]["oss_id"], "o1");
}

// An HTTP 500 reaches the subscriber as an HttpClientError of kind responseValidation carrying the
// status, and not as a NetworkError.
TEST_F(EndpointTest, HttpFailuresPassTheClientErrorAndSignNobodyOut)
{
    server->script("user/login/renewal", Reply::status(500));
    const auto rejected = await(jsonEndpoint("user/login/renewal").voidRequest());
    ASSERT_TRUE(clientErrorOf(rejected));
    EXPECT_EQ(clientErrorOf(rejected)->kind, HttpClientError::Kind::responseValidation);
    EXPECT_EQ(clientErrorOf(rejected)->statusCode, 500);
    EXPECT_FALSE(networkErrorOf(rejected));

    // A port where nobody listens.
    QTcpServer probe;
    // The OS picks a free port, and closing the listener right away leaves a port that refuses
    // connections.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const std::string closed = "http://127.0.0.1:" + std::to_string(probe.serverPort());
    probe.close();
    setenv("SONQUILL_API_BASE_URL", closed.c_str(), 1);
    const auto refused = await(jsonEndpoint("user/login/renewal").modelRequest());
    ASSERT_TRUE(clientErrorOf(refused));
    EXPECT_EQ(clientErrorOf(refused)->kind, HttpClientError::Kind::transport);
    // Even a transport failure is delivered on the main thread.
    EXPECT_TRUE(refused.onMainThread);

    EXPECT_EQ(logouts, 0);
    // The 500 is logged with the request path and its status, and the refused connection is logged
    // with status 0.
    const auto lines = logLines();
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.find("/user/login/renewal?") != std::string::npos
                                                          && l.find("StatusCode:  500") != std::string::npos; }),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), " StatusCode:  0 "), lines.end());
}

// The reply is delayed 300 ms. Disposing after the server has seen the request, then pumping
// events for 600 ms, proves that no value or error is delivered once the reply lands.
TEST_F(EndpointTest, DisposingBeforeTheAnswerCancelsAndDeliversNothing)
{
    server->script("transfer/detail", Reply::success({{"record_id", "r"}}).after(std::chrono::milliseconds(300)));
    base::rx::Disposable handle;
    const auto outcome = subscribeTo(jsonEndpoint("transfer/detail", json{{"record_id", "r"}}).modelRequest(), &handle);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return server->requests().size() == 1; }));
    handle.dispose();
    testsupport::processEventsUntil([] { return false; }, std::chrono::milliseconds(600));
    EXPECT_FALSE(outcome->done);

    // Disposed before the request went out: nothing is sent at all.
    std::shared_ptr<apitest::Outcome<ApiVoid>> early;
    // Subscribing and disposing on a worker thread, before the main loop runs, means nothing is
    // sent. The request count stays at the one from the first part.
    std::thread([&] {
        base::rx::Disposable d;
        early = subscribeTo(jsonEndpoint("user/other/config").voidRequest(), &d);
        d.dispose();
    }).join();
    testsupport::processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(early->done);
    EXPECT_EQ(server->requests().size(), 1u);
}

// A subscription made on a worker thread that has already exited is still answered on the main
// thread once the main loop processes events.
TEST_F(EndpointTest, SubscriptionsFromOtherThreadsAnswerOnTheMainThread)
{
    std::shared_ptr<apitest::Outcome<json>> outcome;
    std::thread([&] { outcome = subscribeTo(jsonEndpoint("transfer/list").modelRequest()); }).join();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return outcome->done; }));
    EXPECT_TRUE(outcome->value);
    EXPECT_TRUE(outcome->onMainThread);
}

// A NaN number, bytes that are not valid UTF-8, and an empty key prefix each fail with
// parameterEncoding. The final check shows none of them reached the server.
TEST_F(EndpointTest, BodiesThatCannotBeEncodedAreNotSent)
{
    const auto notANumber = await(jsonEndpoint("user/other/config", json{{"x", std::nan("")}}).voidRequest());
    ASSERT_TRUE(clientErrorOf(notANumber));
    EXPECT_EQ(clientErrorOf(notANumber)->kind, HttpClientError::Kind::parameterEncoding);

    const auto badText = await(jsonEndpoint("user/other/config", json{{"x", std::string("\xff\xfe")}}).voidRequest());
    ASSERT_TRUE(clientErrorOf(badText));
    EXPECT_EQ(clientErrorOf(badText)->kind, HttpClientError::Kind::parameterEncoding);

    setenv("SONQUILL_API_KEY_PREFIX", "", 1);
    const auto noKey = await(jsonEndpoint("user/other/config").voidRequest());
    ASSERT_TRUE(clientErrorOf(noKey));
    EXPECT_EQ(clientErrorOf(noKey)->kind, HttpClientError::Kind::parameterEncoding);

    EXPECT_TRUE(server->requests().empty());
}

TEST_F(EndpointTest, AConnectionClosedWithoutAnAnswerFailsOnceAndIsNotSentAgain)
{
    // Resending would repeat the call itself (a second SMS, a second sync, a spent code).
    const auto expectOneRequestAndOneFailure = [this](const std::string& path, const char* label) {
        SCOPED_TRACE(label);
        const size_t before = server->requestsFor(path).size();
        const auto outcome = await(jsonEndpoint(path, json{{"mobile", "13800000000"}}).voidRequest());
        testsupport::processEventsUntil([] { return false; }, std::chrono::milliseconds(300));
        EXPECT_EQ(server->requestsFor(path).size(), before + 1);
        ASSERT_TRUE(clientErrorOf(outcome));
        EXPECT_EQ(clientErrorOf(outcome)->kind, HttpClientError::Kind::transport);
        EXPECT_TRUE(outcome.onMainThread);
    };
    // The connection is dropped first before and then after the server read the body; neither case
    // may be resent.
    server->script("verifycode/login/issue", Reply::dropped(Reply::Drop::beforeBody));
    expectOneRequestAndOneFailure("verifycode/login/issue", "dropped before the body was read");
    server->script("verifycode/login/issue", Reply::dropped(Reply::Drop::afterBody));
    expectOneRequestAndOneFailure("verifycode/login/issue", "dropped after the body was read");

    // The same on a keep-alive connection that has answered before (on a busy machine the
    // client may open a new one now and then: the pair is tried until one is reused).
    bool reused = false;
    // Each try clears the record, sends a successful request and then the dropped one, and counts
    // it as reused when both are recorded on the same connection. Five tries are allowed.
    for (int attempt = 0; attempt < 5 && !reused; ++attempt) {
        server->clearRequests();
        ASSERT_TRUE(await(jsonEndpoint("user/other/config").voidRequest()).value);
        server->script("record/sync", Reply::dropped(Reply::Drop::afterBody));
        expectOneRequestAndOneFailure("record/sync", "dropped on a reused connection");
        ASSERT_EQ(server->requests().size(), 2u);
        reused = server->requests()[0].connection == server->requests()[1].connection;
    }
    EXPECT_TRUE(reused) << "no request went on a connection that had answered before";
    EXPECT_EQ(logouts, 0);
}

// A reply at 14.5 s is still accepted. A reply scripted for 40 s fails as a transport error
// between 15 and 20 s after the start, and is sent only once.
TEST_F(EndpointTest, TheRequestTimeoutIsFifteenSeconds)
{
    using namespace std::chrono_literals;
    server->script("transfer/detail", Reply::success({{"record_id", "r"}}).after(14500ms));
    server->script("transfer/list", Reply::success(json::object()).after(40s));
    const auto began = std::chrono::steady_clock::now();
    const auto late = subscribeTo(jsonEndpoint("transfer/detail").modelRequest());
    const auto silent = subscribeTo(jsonEndpoint("transfer/list").modelRequest());
    // A zero duration marks "not yet done", so each time is taken on the first poll that sees its
    // outcome finished; polling gives up after 30 s.
    std::chrono::steady_clock::duration lateAt {}, silentAt {};
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] {
            const auto now = std::chrono::steady_clock::now() - began;
            if (late->done && lateAt == lateAt.zero())
                lateAt = now;
            if (silent->done && silentAt == silentAt.zero())
                silentAt = now;
            return late->done && silent->done;
        },
        30s));
    ASSERT_TRUE(late->value) << "an answer just inside the timeout is taken";
    EXPECT_EQ((*late->value)["record_id"], "r");
    EXPECT_GE(lateAt, 14500ms);

    ASSERT_TRUE(clientErrorOf(*silent));
    EXPECT_EQ(clientErrorOf(*silent)->kind, HttpClientError::Kind::transport);
    EXPECT_GE(silentAt, 15s);
    EXPECT_LT(silentAt, 20s);
    EXPECT_EQ(server->requestsFor("transfer/list").size(), 1u);
}
