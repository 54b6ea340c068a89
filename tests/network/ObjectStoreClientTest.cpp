/*
 * Tests the object store client and its header signer against a fake store and a hostile HTTP
 * server. The signer is checked on one fixed request and against the fake store's own
 * string-to-sign and signature code. The client is checked on how it builds object URLs, formats
 * the HTTP date and carries a put through to the store. Every put goes through the put helper,
 * which records completion and progress in a shared outcome that the fixture polls by processing
 * events. Credentials, endpoint and bucket come from JSON the fake store issues, so each put test
 * asks the store for them before it builds a client.
 */
#include "fakes/FakeObjectStore.h"
#include "fakes/HostileHttpServer.h"
#include "network/objectstore/ObjectStoreClient.h"
#include "network/objectstore/OssHeaderSigner.h"
#include "support/PeakMemory.h"
#include "support/TestSupport.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <optional>

namespace {

// A fixed instant lets the date test compare the formatted text with a literal, whatever the real
// clock says.
std::chrono::system_clock::time_point fixedTime()
{
    return std::chrono::system_clock::time_point(std::chrono::seconds(1797239287)); // 2026-12-14 09:08:07 UTC
}

// Shared between the put callbacks and the test body. progressTotal sums the sent amount of every
// progress call, and lastExpected keeps the expected total of the latest call.
struct PutOutcome {
    bool done = false;
    std::optional<ObjectStoreClient::Error> error;
    int64_t progressTotal = 0;
    int64_t lastExpected = 0;
};

// Starts a put and returns at once; the outcome fills in later while events are processed. Both
// callbacks capture the shared pointer, so the outcome stays alive for as long as the client holds
// either of them.
std::shared_ptr<PutOutcome> put(ObjectStoreClient& client, const std::string& bucket, const std::string& key,
                                const std::string& file)
{
    auto outcome = std::make_shared<PutOutcome>();
    ObjectStoreClient::PutObjectRequest request{bucket, key, file, {}};
    // The second argument is ignored. The tests expect the sum of sent over all calls to equal the
    // file size, so sent is treated as the bytes of each step, not a running total.
    request.uploadProgress = [outcome](int64_t sent, int64_t, int64_t expected) {
        outcome->progressTotal += sent;
        outcome->lastExpected = expected;
    };
    client.putObject(request, [outcome](const std::optional<ObjectStoreClient::Error>& error) {
        // A second completion fails the running test, so every put test also checks that the
        // client calls back at most once.
        EXPECT_FALSE(outcome->done) << "completion called twice";
        outcome->error = error;
        outcome->done = true;
    });
    return outcome;
}

// Reads the id, the secret and the token from the issued JSON, in the order the credentials struct
// takes them.
ObjectStoreCredentials credentialsOf(const nlohmann::json& issued)
{
    return {issued["access_key_id"], issued["access_key_secret"], issued["security_token"]};
}

} // namespace

// Pins the signer's output for one request. Exactly two headers are appended, the token header
// first and then Authorization. The expected signature is a fixed value, so any change to the
// string to sign or to the signing step breaks this test.
TEST(OssHeaderSigner, SignsAKnownRequest)
{
    ObjectStoreSignable request;
    request.method = "PUT";
    request.bucket = "sonquill-records";
    request.objectKey = "call_record/10001/1700000000001_mixed.mp3";
    request.contentMd5 = "1B2M2Y8AsgTpgAmY7PhCfg==";
    request.contentType = "audio/mpeg";
    request.date = "Mon, 14 Dec 2026 09:08:07 GMT";
    OssHeaderSigner().sign(request, {"STS.id", "OtxrzxIsfpFjA7SwPzILwy8Bw21TLhquhboDYROV", "CAIStoken"});
    EXPECT_EQ(request.headers, (std::vector<std::pair<std::string, std::string>>{
                                   {"x-oss-security-token", "CAIStoken"},
                                   {"Authorization", "OSS STS.id:VJCZWFvpqbxf9I7npg4wyOVP8SU="}}));
}

// The store computes the string to sign with code of its own; both must agree on the
// header rules (lower-case names, sorted, repeated names joined, other headers left out).
TEST(OssHeaderSigner, AgreesWithTheStoreOnEveryHeaderRule)
{
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // The cases are: no extra headers; a mixed-case meta name with non-ASCII text; meta headers
    // out of order with an unrelated header between them; and one name given twice.
    const std::vector<Headers> cases = {
        {},
        {{"X-OSS-Meta-Title", "通话"}, {"x-oss-security-token", "t"}},
        {{"x-oss-meta-b", "2"}, {"Cache-Control", "no-cache"}, {"x-oss-meta-a", "1"}},
        {{"x-oss-meta-a", "1"}, {"x-oss-meta-a", "2"}},
    };
    for (const auto& headers : cases) {
        // The key holds a space and non-ASCII characters, so the two sides must also agree on how
        // the resource part is written.
        ObjectStoreSignable request{"PUT", "bucket-1", "a b/录音 1.mp3", "md5==", "audio/mpeg", "date", headers};
        const auto mine = OssHeaderSigner::stringToSign(request);
        EXPECT_EQ(mine, FakeObjectStore::stringToSign("PUT", "md5==", "audio/mpeg", "date", headers, "bucket-1",
                                                      "a b/录音 1.mp3"));
        // Both signatures are computed over the client's own string, so a mismatch here points at
        // the signing step alone.
        EXPECT_EQ(OssHeaderSigner::signature("s3cret", mine), FakeObjectStore::signature("s3cret", mine));
    }
}

// Each case gives the URL it expects, or nullptr for a refusal. A host name endpoint puts the
// bucket in front as a subdomain, while IP literals and localhost put the bucket in the path.
TEST(ObjectStoreClient, NamesTheObjectByEndpointBucketAndKey)
{
    struct Case {
        const char* endpoint;
        const char* bucket;
        const char* key;
        const char* url; // nullptr: refused
    };
    const Case cases[] = {
        {"oss-cn-hangzhou.example.com", "records", "a/b.mp3", "https://records.oss-cn-hangzhou.example.com/a/b.mp3"},
        {"https://oss.example.com:8443", "records", "k.mp3", "https://records.oss.example.com:8443/k.mp3"},
        // Plain http only on this machine.
        {"http://oss.example.com", "records", "k.mp3", "https://records.oss.example.com/k.mp3"},
        {"http://127.0.0.1:9000", "records", "a/b.mp3", "http://127.0.0.1:9000/records/a/b.mp3"},
        {"http://localhost:9000", "records", "k.mp3", "http://localhost:9000/records/k.mp3"},
        {"http://[::1]:9000", "records", "k.mp3", "http://[::1]:9000/records/k.mp3"},
        {"10.1.2.3", "records", "k.mp3", "https://10.1.2.3/records/k.mp3"},
        {"oss.example.com", "records", "通话 1?.mp3", "https://records.oss.example.com/%E9%80%9A%E8%AF%9D%201%3F.mp3"},
        {"oss.example.com", "Records", "k.mp3", nullptr},
        {"oss.example.com", "evil.com/x", "k.mp3", nullptr},
        {"oss.example.com", "records", "", nullptr},
        {"oss.example.com", "records", "/k.mp3", nullptr},
        {"oss.example.com/path", "records", "k.mp3", nullptr},
        {"ftp://oss.example.com", "records", "k.mp3", nullptr},
        {"https://user@oss.example.com", "records", "k.mp3", nullptr},
        {"", "records", "k.mp3", nullptr},
    };
    for (const auto& c : cases) {
        // Labels any failure with the case's inputs, since the loop alone would not show which
        // case failed.
        SCOPED_TRACE(std::string(c.endpoint) + " " + c.bucket + " " + c.key);
        ObjectStoreClient client(c.endpoint, {}, {});
        const auto url = client.objectUrl(c.bucket, c.key);
        if (c.url == nullptr) {
            // gtest builds the streamed message only when the expectation fails, that is when url
            // holds a value, so this never dereferences an empty optional.
            EXPECT_FALSE(url.has_value()) << url->toString().toStdString();
        } else {
            ASSERT_TRUE(url.has_value());
            // FullyEncoded keeps the key's percent escapes, e.g. a space as %20 and ? as %3F, so
            // the comparison sees the URL as it is sent.
            EXPECT_EQ(url->toString(QUrl::FullyEncoded).toStdString(), c.url);
        }
    }
}

// Sets a Chinese default locale to show that day and month names do not follow the locale.
TEST(ObjectStoreClient, DateIsRfc1123InGmtWhateverTheLocale)
{
    // Copies the current default locale, which is put back afterwards so later tests see it.
    // EXPECT_EQ does not return early, so the restore always runs.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    EXPECT_EQ(ObjectStoreClient::httpDate(fixedTime()), "Mon, 14 Dec 2026 09:08:07 GMT");
    QLocale::setDefault(saved);
}

// Starts the fake store and writes a 300000-byte file for each test. The bytes follow i*7 mod 251,
// so they vary along the file, and truncation or reordering changes the content.
class ObjectStorePut : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(store.listen());
        file = dir.path() + "/upload.mp3";
        std::string bytes;
        for (int i = 0; i < 300000; ++i)
            bytes += char(i * 7 % 251);
        testsupport::writeFile(file, bytes);
    }
    // Runs the event loop until the put completes and gives false after twenty seconds. Callers
    // assert on it, so a hung put fails the test instead of blocking it.
    bool finished(const std::shared_ptr<PutOutcome>& outcome)
    {
        return testsupport::processEventsUntil([&] { return outcome->done; }, std::chrono::seconds(20));
    }

    FakeObjectStore store;
    testsupport::TemporaryDirectory dir;
    std::string file;
};

// The key holds a space and non-ASCII text. Credentials are issued for this exact key, and the
// endpoint and bucket come from the same issued JSON.
TEST_F(ObjectStorePut, PutsTheFileTheStoreAccepts)
{
    const std::string key = "call_record/10001/通话 1_mixed.mp3";
    const auto issued = store.issueCredentials(key);
    ObjectStoreClient client(issued["oss_endpoint"], credentialsOf(issued), {});
    const auto outcome = put(client, issued["oss_bucket"], key, file);
    ASSERT_TRUE(finished(outcome));
    EXPECT_FALSE(outcome->error.has_value()) << outcome->error->description();
    // Byte-for-byte comparison of the stored object with the file on disk.
    EXPECT_EQ(store.object(key)->toStdString(), testsupport::readFile(file));
    EXPECT_EQ(outcome->progressTotal, 300000);
    EXPECT_EQ(outcome->lastExpected, 300000);
}

// Each case breaks one part of the credentials, or puts to a key the credentials were not issued
// for, and expects the store's status and code. The description must contain neither the token nor
// the secret, nor a text starting with "PUT\n", as the string to sign does.
TEST_F(ObjectStorePut, ReportsTheStoresRefusalWithoutItsEcho)
{
    const std::string key = "call_record/10001/k.mp3";
    struct Case {
        const char* name;
        std::function<ObjectStoreCredentials(const nlohmann::json&)> credentials;
        std::string key;
        int status;
        const char* code;
    };
    const Case cases[] = {
        {"wrong secret", [](const nlohmann::json& i) { auto c = credentialsOf(i); c.accessKeySecret += "x"; return c; },
         key, 403, "SignatureDoesNotMatch"},
        {"wrong token", [](const nlohmann::json& i) { auto c = credentialsOf(i); c.securityToken += "x"; return c; },
         key, 403, "InvalidSecurityToken"},
        {"unknown key id", [](const nlohmann::json& i) { auto c = credentialsOf(i); c.accessKeyId = "STS.none"; return c; },
         key, 403, "InvalidAccessKeyId"},
        {"another key", [](const nlohmann::json& i) { return credentialsOf(i); }, "call_record/10001/other.mp3", 403,
         "AccessDenied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Credentials are issued fresh for each case, so the changed copy of one case never
        // reaches the next.
        const auto issued = store.issueCredentials(key);
        const auto credentials = c.credentials(issued);
        ObjectStoreClient client(issued["oss_endpoint"], credentials, {});
        const auto outcome = put(client, issued["oss_bucket"], c.key, file);
        ASSERT_TRUE(finished(outcome));
        ASSERT_TRUE(outcome->error.has_value());
        EXPECT_EQ(outcome->error->httpStatus, c.status);
        EXPECT_EQ(outcome->error->code, c.code);
        // The store's request id is kept in the error even when the store refuses the put.
        EXPECT_FALSE(outcome->error->requestId.empty());
        const std::string text = outcome->error->description();
        EXPECT_EQ(text.find(credentials.securityToken), std::string::npos);
        EXPECT_EQ(text.find(credentials.accessKeySecret), std::string::npos);
        EXPECT_EQ(text.find("PUT\n"), std::string::npos);
    }
    // No refused put may leave an object behind.
    EXPECT_EQ(store.objectCount(), 0u);
}

// For a missing file the status stays 0, and the store receives no put at all.
TEST_F(ObjectStorePut, FailsOnceForAFileItCannotRead)
{
    const auto issued = store.issueCredentials("k.mp3");
    ObjectStoreClient client(issued["oss_endpoint"], credentialsOf(issued), {});
    const auto outcome = put(client, issued["oss_bucket"], "k.mp3", dir.path() + "/missing.mp3");
    ASSERT_TRUE(finished(outcome));
    ASSERT_TRUE(outcome->error.has_value());
    EXPECT_EQ(outcome->error->httpStatus, 0);
    EXPECT_TRUE(store.puts().empty());
}

TEST_F(ObjectStorePut, GivesUpOnAStalledStoreAfterTheTimeout)
{
    const auto issued = store.issueCredentials("k.mp3");
    store.failNext(FakeObjectStore::Failure::stall);
    // The store stalls the next put, and this test expects the put to end in an error after 300
    // ms.
    ObjectStoreClient client(issued["oss_endpoint"], credentialsOf(issued), {std::chrono::milliseconds(300), 0, 0});
    // The clock starts before the put. The elapsed time must be at least 285 ms, which is 300 ms
    // less 5 %.
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = put(client, issued["oss_bucket"], "k.mp3", file);
    ASSERT_TRUE(finished(outcome));
    EXPECT_TRUE(outcome->error.has_value());
    // The transfer timeout runs on a coarse timer, which may fire up to 5 % early.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(285));
}

// Destroys the client while its put is stalled at the store, then processes events so that any
// late callback could still run. The outcome must stay not done.
TEST_F(ObjectStorePut, ADestroyedClientNeverCallsBack)
{
    const auto issued = store.issueCredentials("k.mp3");
    store.failNext(FakeObjectStore::Failure::stall);
    auto client = std::make_unique<ObjectStoreClient>(issued["oss_endpoint"], credentialsOf(issued),
                                                      ObjectStoreConfiguration{});
    const auto outcome = put(*client, issued["oss_bucket"], "k.mp3", file);
    // Waits until the store has received the put, so the client is destroyed in the middle of a
    // transfer.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !store.puts().empty(); }));
    client.reset();
    // The condition is always false, so events are processed for the whole 200 ms.
    testsupport::processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(outcome->done);
}

// A store that answers the put with chunks without end, as fast as the client takes them:
// the answer is not read past the size of an error document, and the put fails.
TEST_F(ObjectStorePut, AnAnswerWithoutEndIsNotReadAndFailsThePut)
{
    // The server answers with chunks that never end, 1 MiB each, sent as fast as the client reads
    // them.
    HostileHttpServer hostile(HostileHttpServer::Answer::endlessChunked);
    hostile.chunkBytes = 1024 * 1024;
    hostile.blast = true;
    ASSERT_TRUE(hostile.listen());
    ObjectStoreClient client(hostile.baseUrl(), {"STS.id", "secret", "token"}, {});
    // Takes a memory baseline before the put. Growth must stay under the checker factor times 16
    // MiB, so the endless answer cannot be buffered whole.
    const PeakMemory peak;
    const auto outcome = put(client, "bucket-1", "k.mp3", file);
    ASSERT_TRUE(finished(outcome));
    EXPECT_LT(peak.growth(), PeakMemory::kCheckerFactor * 16ll * 1024 * 1024);
    ASSERT_TRUE(outcome->error.has_value());
    EXPECT_NE(outcome->error->message.find("larger than"), std::string::npos) << outcome->error->description();
    // Waits for the server to see the connection dropped, which shows the client closes it. Fewer
    // than 32 MiB may have been written by then.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return hostile.abandoned() > 0; }, std::chrono::seconds(20)));
    EXPECT_LT(hostile.bodyBytesWritten(), 32ull * 1024 * 1024);
}
