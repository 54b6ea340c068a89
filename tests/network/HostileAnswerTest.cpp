// The business API client against servers that answer with bodies no client should
// take whole: past the body limit the answer stops being read and the call fails, and a
// body that trickles in fails at the request's deadline.
#include "ApiTestSupport.h"

#include "fakes/HostileHttpServer.h"
#include "network/ApiLimits.h"
#include "network/Endpoint.h"
#include "network/HttpClientError.h"
#include "support/PeakMemory.h"

#include <cstdlib>

using apitest::ApiTest;
using apitest::await;
using apitest::subscribeTo;
using nlohmann::json;
using Reply = FakeBusinessApi::Reply;
using namespace std::chrono_literals;

namespace {

Endpoint<json> jsonEndpoint(const std::string& path)
{
    return Endpoint<json>("POST", path, "", json {{"page", 1}}, {});
}

class HostileAnswerTest : public ApiTest {
protected:
    void TearDown() override
    {
        ApiLimits::setForTesting(std::nullopt);
        ApiTest::TearDown();
    }

    void pointAt(const FakeHttpServer& hostile) { setenv("SONQUILL_API_BASE_URL", hostile.baseUrl().c_str(), 1); }
};

} // namespace

// The endless bodies come as fast as this process reads them: chunks without end used to
// be read whole by the HTTP client's own thread, past gigabytes, until the idle timeout.
TEST_F(HostileAnswerTest, BodiesPastTheLimitStopBeingReadAndFailWithLittleMemory)
{
    struct Case {
        const char* name;
        HostileHttpServer::Answer answer;
        uint64_t chunkBytes;
    };
    const Case cases[] = {
        {"300 MB declared", HostileHttpServer::Answer::hugeDeclared, 0},
        {"chunks of 64 kB without end", HostileHttpServer::Answer::endlessChunked, 64 * 1024},
        {"chunks of 1 MB without end", HostileHttpServer::Answer::endlessChunked, 1024 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostileHttpServer hostile(c.answer);
        if (c.chunkBytes != 0) {
            hostile.chunkBytes = c.chunkBytes;
            hostile.blast = true;
        }
        ASSERT_TRUE(hostile.listen());
        pointAt(hostile);
        const PeakMemory peak;
        const auto outcome = await(jsonEndpoint("transfer/list").modelRequest());
        const long long grew = peak.growth();
        ASSERT_TRUE(outcome.done);
        const auto error = base::rx::errorAs<HttpClientError>(outcome.error);
        ASSERT_TRUE(error) << "the call fails with the client's own error";
        EXPECT_EQ(error->kind, HttpClientError::Kind::transport);
        EXPECT_NE(error->localizedDescription.find("larger than"), std::string::npos) << error->localizedDescription;
        EXPECT_EQ(logouts, 0);
        // The limit's 8 MB and what Qt reads ahead of it; not the body.
        EXPECT_LT(grew, PeakMemory::kCheckerFactor * 40ll * 1024 * 1024);
        // The client hung up: the server stops well short of the body.
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return hostile.abandoned() > 0; }, 20s));
        EXPECT_LT(hostile.bodyBytesWritten(), 64ull * 1024 * 1024);
    }
}

TEST_F(HostileAnswerTest, AnEnvelopeUpToTheLimitIsReadAndOnePastItIsNot)
{
    // A small limit, so that a real envelope can stand on either side of it.
    ApiLimits limits;
    limits.maxBodyBytes = 64 * 1024;
    ApiLimits::setForTesting(limits);
    struct Case {
        size_t resultChars;
        bool accepted;
    };
    // The body is the Base64 text of the encrypted envelope: about 4/3 of the JSON.
    for (const Case c : {Case {30 * 1024, true}, Case {60 * 1024, false}}) {
        SCOPED_TRACE(c.resultChars);
        server->script("transfer/detail", Reply::success({{"text", std::string(c.resultChars, 'w')}}));
        const auto outcome = await(jsonEndpoint("transfer/detail").modelRequest());
        ASSERT_TRUE(outcome.done);
        if (c.accepted) {
            ASSERT_TRUE(outcome.value);
            EXPECT_EQ((*outcome.value)["text"].get<std::string>().size(), c.resultChars);
        } else {
            const auto error = base::rx::errorAs<HttpClientError>(outcome.error);
            ASSERT_TRUE(error);
            EXPECT_NE(error->localizedDescription.find("larger than"), std::string::npos);
        }
    }
}

TEST_F(HostileAnswerTest, ABodyThatTricklesFailsAtTheDeadline)
{
    // One byte well within every idle period: only the overall deadline ends it.
    ApiLimits limits;
    limits.idleTimeout = 1s;
    limits.requestDeadline = 3s;
    ApiLimits::setForTesting(limits);
    HostileHttpServer hostile(HostileHttpServer::Answer::dribble);
    hostile.dribbleInterval = 200ms;
    ASSERT_TRUE(hostile.listen());
    pointAt(hostile);

    const auto began = std::chrono::steady_clock::now();
    const auto outcome = subscribeTo(jsonEndpoint("transfer/list").voidRequest());
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return outcome->done; }, 30s));
    const auto took = std::chrono::steady_clock::now() - began;
    const auto error = base::rx::errorAs<HttpClientError>(outcome->error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, HttpClientError::Kind::transport);
    EXPECT_EQ(error->localizedDescription, "The request timed out.");
    EXPECT_GE(took, 3s);
    EXPECT_GT(hostile.bodyBytesWritten(), 3u) << "bytes kept coming while the request waited";
    EXPECT_EQ(logouts, 0);
}
