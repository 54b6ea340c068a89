// The desktop's secret store (the D-Bus adapter over the keychain library) against a
// Secret Service of the tests' own that, locked, hides its items as a password manager over
// a locked database does, on a session bus of the test's own: which calls reach the service,
// and in which order.
#include "fakes/FakeSecretService.h"
#include "foundation/account/KeychainSecretStore.h"
#include "support/PrivateSessionBus.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The calls the service was asked since the first `since` whose "Member path" begins so.
size_t callsLike(const std::vector<std::string>& calls, size_t since, const std::string& prefix)
{
    return size_t(std::count_if(calls.begin() + long(std::min(since, calls.size())), calls.end(),
                                [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }));
}

class KeychainStoreOnAHidingService : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(bus.start(), "");
        // Before the first use of the session bus in this process (each test runs in its own).
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(bus.address()));
        ASSERT_TRUE(service.start());
    }
    void TearDown() override
    {
        service.setAnswering(FakeSecretService::Answering::normally);
        testsupport::processEventsFor(200ms);
        service.stop();
    }
    // The store's answers, kept where a late one finds them whatever became of the test.
    std::optional<SecretStore::Result> readNow(const std::string& key, std::string* secret = nullptr)
    {
        auto answer = std::make_shared<std::pair<std::optional<SecretStore::Result>, std::string>>();
        store->readLater(key, [answer](SecretStore::Result result, const std::string& value) { *answer = {result, value}; });
        testsupport::processEventsUntil([&] { return answer->first.has_value(); }, 20s);
        if (secret != nullptr)
            *secret = answer->second;
        return answer->first;
    }
    std::optional<SecretStore::Result> writeNow(const std::string& key, const std::string& value)
    {
        auto answer = std::make_shared<std::optional<SecretStore::Result>>();
        store->writeLater(key, value, [answer](SecretStore::Result result) { *answer = result; });
        testsupport::processEventsUntil([&] { return answer->has_value(); }, 20s);
        return *answer;
    }

    testsupport::PrivateSessionBus bus;
    FakeSecretService service;
    std::shared_ptr<KeychainSecretStore> store = std::make_shared<KeychainSecretStore>("Sonquill_Kit", 10s);
};

// The keychain library's read searches once for each form it may have stored the item in,
// and a password manager that unlocks before a search shows its unlock dialog for each: a
// read of the locked database is to search once, then ask nothing more.
TEST_F(KeychainStoreOnAHidingService, ALockedReadSearchesOnce)
{
    service.setLocked(true);
    const size_t before = service.calls().size();
    EXPECT_EQ(readNow("accessToken"), SecretStore::Result::Unavailable);
    testsupport::processEventsFor(300ms);
    const auto calls = service.calls();
    EXPECT_EQ(callsLike(calls, before, "SearchItems"), 1u);
    EXPECT_EQ(callsLike(calls, before, "GetSecrets"), 0u);

    // Open, the read goes through the library, and finds what was written.
    service.setLocked(false);
    ASSERT_EQ(writeNow("accessToken", "tok-1"), SecretStore::Result::Ok);
    std::string secret;
    EXPECT_EQ(readNow("accessToken", &secret), SecretStore::Result::Ok);
    EXPECT_EQ(secret, "tok-1");
}

// The library runs its jobs one after the other: a write made while a read of the locked
// database waits for the service (its unlock dialog) reaches the service only after that
// read's own, as it did when the read was the library's from its start.
TEST_F(KeychainStoreOnAHidingService, AWriteWaitsBehindAReadThatSearchesFirst)
{
    service.setLocked(true);
    // Each call waits, as the read's first question does at an unlock dialog; the service
    // records them as it carries them out, in the order they came.
    service.setAnswering(FakeSecretService::Answering::never);
    const size_t before = service.calls().size();
    // The answers outlive the test's frame should it end early.
    auto read = std::make_shared<std::optional<SecretStore::Result>>();
    auto written = std::make_shared<std::optional<SecretStore::Result>>();
    store->readLater("accessToken", [read](SecretStore::Result result, const std::string&) { *read = result; });
    store->writeLater("refreshToken", "tok-2", [written](SecretStore::Result result) { *written = result; });
    // Time for what the process sends meanwhile to reach the service.
    testsupport::processEventsFor(500ms);

    // The user opens the database: the read's calls go first, then the write's.
    service.setLocked(false);
    service.setAnswering(FakeSecretService::Answering::normally);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return read->has_value() && written->has_value(); }, 20s));
    EXPECT_EQ(*written, SecretStore::Result::Ok);
    EXPECT_EQ(service.secretOf({{QStringLiteral("user"), QStringLiteral("refreshToken")}}), "tok-2");
    std::vector<std::string> calls = service.calls();
    calls.erase(calls.begin(), calls.begin() + long(std::min(before, calls.size())));
    const auto firstOf = [&](const std::string& prefix) {
        return std::find_if(calls.begin(), calls.end(),
                            [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }) -
               calls.begin();
    };
    EXPECT_LT(firstOf("SearchItems"), firstOf("CreateItem")) << "the write went before the read";
}

} // namespace
