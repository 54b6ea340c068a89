// The desktop's secret store against a Secret Service of the test's own on a private bus,
// where a keyring can be made to do what is hard to time with a real one.
#include "foundation/account/KeychainSecretStore.h"

#include "fakes/FakeSecretService.h"
#include "support/PrivateSessionBus.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

using namespace std::chrono_literals;

namespace {

bool asked(const FakeSecretService& service, const std::string& member)
{
    for (const auto& call : service.calls()) {
        if (call.rfind(member + " ", 0) == 0)
            return true;
    }
    return false;
}

} // namespace

// A keyring's daemon ends (killed, or ended by its user) while its unlock prompt for a write
// is up. The keychain library hears of it only through that prompt, which never completes
// now: the write gets no answer, and no later call of the library goes while it waits. The
// service's name leaving the bus ends that wait: the write is told the store did not
// answer, and the calls after it go to the daemon that takes the name next.
TEST(KeychainSecretStore, ACallAtThePromptOfAServiceThatLeftTheBusEndsAndTheCallsAfterItGoOn)
{
    testsupport::PrivateSessionBus bus;
    ASSERT_EQ(bus.start(), "");
    // This process's own connections (the store's and the keychain library's) are made on
    // first use, after this.
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(bus.address()));
    FakeSecretService service;
    service.setLocked(true);
    service.setUnlockPrompts(true);
    ASSERT_TRUE(service.start());

    using Result = SecretStore::Result;
    // The store's own limit on its questions is out of the way: only the service's leaving
    // can end the wait.
    const auto store = std::make_shared<KeychainSecretStore>("Sonquill_Kit", std::chrono::hours(1));
    std::optional<Result> written;
    store->writeLater("accessToken", "A1-access", [&](Result result) { written = result; });
    // A read asked meanwhile waits behind the write in the keychain library.
    std::optional<Result> read;
    store->readLater("refreshToken", [&](Result result, const std::string&) { read = result; });
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return asked(service, "Prompt"); }, 10s))
        << "the write did not come to the keyring's unlock prompt";
    EXPECT_FALSE(written.has_value()) << "the write answered while its prompt is up";

    service.stop();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return written.has_value(); }, 10s))
        << "the write still waits at the prompt of a service that has left the bus";
    EXPECT_EQ(*written, Result::Unavailable);

    // The bus starts the daemon again (open this time): the read behind the write is
    // answered, and a new write lands in it.
    FakeSecretService next;
    ASSERT_TRUE(next.start());
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return read.has_value(); }, 10s))
        << "the read still waits behind the write given up";
    std::optional<Result> again;
    store->writeLater("accessToken", "A2-access", [&](Result result) { again = result; });
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return again.has_value(); }, 10s))
        << "a write after the service came back got no answer";
    EXPECT_EQ(*again, Result::Ok);
    EXPECT_EQ(next.secretOf({{QStringLiteral("user"), QStringLiteral("accessToken")}}), "A2-access");
}
