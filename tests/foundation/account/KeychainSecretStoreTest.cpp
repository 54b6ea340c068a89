// The desktop's secret store (the D-Bus adapter over the keychain library) against a
// Secret Service of the tests' own on a session bus of the test's own, where the service can
// be made to do what is hard to time with a real one: hide a locked database's items as a
// password manager does, or leave the bus with its unlock prompt up.
#include "fakes/FakeSecretService.h"
#include "foundation/account/KeychainSecretStore.h"
#include "support/PrivateSessionBus.h"
#include "support/TestSupport.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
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

// A password manager asks its user before this client replaces an item an earlier process
// wrote, and the user denies it: the item keeps the earlier value, and the keychain library
// says done. The write is not done: the line is to write it again.
TEST_F(KeychainStoreOnAHidingService, AWriteWhoseReplacementItsUserRefusedIsNotDone)
{
    ASSERT_EQ(writeNow("refreshToken", "B1-refresh"), SecretStore::Result::Ok);
    service.setReplacementsRefused(true);
    EXPECT_EQ(writeNow("refreshToken", "B2-refresh"), SecretStore::Result::Unavailable);
    EXPECT_EQ(service.secretOf({{QStringLiteral("user"), QStringLiteral("refreshToken")}}), "B1-refresh");

    // A refusal heard before a write is no answer on it: allowed, the write lands, and says so.
    service.setReplacementsRefused(false);
    EXPECT_EQ(writeNow("refreshToken", "B2-refresh"), SecretStore::Result::Ok);
    EXPECT_EQ(service.secretOf({{QStringLiteral("user"), QStringLiteral("refreshToken")}}), "B2-refresh");
}

} // namespace

namespace {

bool asked(const FakeSecretService& service, const std::string& member)
{
    for (const auto& call : service.calls()) {
        if (call.rfind(member + " ", 0) == 0)
            return true;
    }
    return false;
}

// A session bus of the test's own, and on it a keyring that is locked and asks its user for
// the password through an unlock prompt; a store whose own limit on its questions is out of
// the way.
struct LockedKeyringWithPrompts {
    std::string start()
    {
        if (std::string failure = bus.start(); !failure.empty())
            return failure;
        // This process's own connections (the store's and the keychain library's) are made
        // on first use, after this.
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(bus.address()));
        service.setLocked(true);
        service.setUnlockPrompts(true);
        return service.start() ? "" : "the keyring did not start";
    }
    // A write that comes to the keyring's unlock prompt and waits there: empty when it does.
    std::string writeToThePrompt(std::optional<SecretStore::Result>& written)
    {
        store->writeLater("accessToken", "A1-access", [&written](SecretStore::Result result) { written = result; });
        if (!testsupport::processEventsUntil([&] { return asked(service, "Prompt"); }, 10s))
            return "the write did not come to the keyring's unlock prompt";
        return written.has_value() ? "the write answered while its prompt is up" : "";
    }

    testsupport::PrivateSessionBus bus;
    FakeSecretService service;
    const std::shared_ptr<KeychainSecretStore> store =
        std::make_shared<KeychainSecretStore>("Sonquill_Kit", std::chrono::hours(1));
};

} // namespace

// A keyring's daemon ends (killed, or ended by its user) while its unlock prompt for a write
// is up. The keychain library hears of it only through that prompt, which never completes
// now: the write gets no answer, and no later call of the library goes while it waits. The
// service's name leaving the bus ends that wait: the write is told the store did not
// answer, and the calls after it go to the daemon that takes the name next.
TEST(KeychainSecretStore, ACallAtThePromptOfAServiceThatLeftTheBusEndsAndTheCallsAfterItGoOn)
{
    LockedKeyringWithPrompts keyring;
    ASSERT_EQ(keyring.start(), "");
    FakeSecretService& service = keyring.service;
    const auto& store = keyring.store;
    using Result = SecretStore::Result;
    // Only the service's leaving can end the wait.
    std::optional<Result> written;
    ASSERT_EQ(keyring.writeToThePrompt(written), "");
    // A read asked meanwhile waits behind the write.
    std::optional<Result> read;
    store->readLater("refreshToken", [&](Result result, const std::string&) { read = result; });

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

namespace {

class KeychainStoreOnAServiceThatComesBack : public ::testing::TestWithParam<const char*> {};

} // namespace

// A password manager quit and started again while the application runs (its database
// opened again), or a keyring daemon that ended and is started again by a keyring manager
// that makes or deletes a keyring with it: the new service announces its collection before
// anyone asked it anything. The keychain library's secret service library still holds its
// proxy of the service that left, which has forgotten that one's collections and not yet
// read the new one's; the announcement reaches it all the same. The application goes on,
// and its next write and read go to the new service.
TEST_P(KeychainStoreOnAServiceThatComesBack, TheApplicationGoesOnAndItsNextCallsReachTheNewService)
{
    testsupport::PrivateSessionBus bus;
    ASSERT_EQ(bus.start(), "");
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(bus.address()));
    using Result = SecretStore::Result;
    const auto store = std::make_shared<KeychainSecretStore>("Sonquill_Kit", 10s);
    // The answers outlive the test's frame should it end early.
    const auto writeNow = [&](const std::string& key, const std::string& value) {
        auto answer = std::make_shared<std::optional<Result>>();
        store->writeLater(key, value, [answer](Result result) { *answer = result; });
        testsupport::processEventsUntil([&] { return answer->has_value(); }, 20s);
        return *answer;
    };

    auto first = std::make_unique<FakeSecretService>();
    ASSERT_TRUE(first->start());
    ASSERT_EQ(writeNow("accessToken", "A1-access"), Result::Ok);
    // The service quits; the application runs on without one for a moment.
    first.reset();
    testsupport::processEventsFor(300ms);

    FakeSecretService next;
    ASSERT_TRUE(next.start());
    next.sendCollectionSignal(QString::fromLatin1(GetParam()));

    // The announcement is handled before the write's first call is answered.
    ASSERT_EQ(writeNow("accessToken", "A2-access"), Result::Ok);
    EXPECT_EQ(next.secretOf({{QStringLiteral("user"), QStringLiteral("accessToken")}}), "A2-access");
    auto read = std::make_shared<std::optional<std::pair<Result, std::string>>>();
    store->readLater("accessToken", [read](Result result, const std::string& value) { *read = {result, value}; });
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return read->has_value(); }, 20s));
    EXPECT_EQ((*read)->first, Result::Ok);
    EXPECT_EQ((*read)->second, "A2-access");
}

// The service quits and another takes its place while the process has not heard of it yet:
// a write asked then begins with its question on the collection, which the bus answers for
// want of an owner. That service never had the write, which goes to the new one.
TEST(KeychainSecretStore, AWriteAskedBeforeTheProcessHeardTheServiceLeaveGoesToTheNextOne)
{
    testsupport::PrivateSessionBus bus;
    ASSERT_EQ(bus.start(), "");
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(bus.address()));
    using Result = SecretStore::Result;
    const auto store = std::make_shared<KeychainSecretStore>("Sonquill_Kit", 10s);
    auto first = std::make_unique<FakeSecretService>();
    ASSERT_TRUE(first->start());
    auto answer = std::make_shared<std::optional<Result>>();
    store->writeLater("accessToken", "A1-access", [answer](Result result) { *answer = result; });
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return answer->has_value(); }, 20s));
    ASSERT_EQ(**answer, Result::Ok);

    // No event of the process's is handled between these.
    first.reset();
    answer->reset();
    store->writeLater("accessToken", "A2-access", [answer](Result result) { *answer = result; });
    FakeSecretService next;
    ASSERT_TRUE(next.start());

    ASSERT_TRUE(testsupport::processEventsUntil([&] { return answer->has_value(); }, 20s));
    EXPECT_EQ(**answer, Result::Ok);
    EXPECT_EQ(next.secretOf({{QStringLiteral("user"), QStringLiteral("accessToken")}}), "A2-access");
}

INSTANTIATE_TEST_SUITE_P(Announcing, KeychainStoreOnAServiceThatComesBack,
                         ::testing::Values("CollectionCreated", "CollectionDeleted"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// A keyring's daemon ends while a write is between two of its calls (its first still
// unanswered, as at a stalled daemon), and another daemon, locked, takes the name before the
// process hears of it. The write is given up, and it must not go on with the new daemon:
// there it would bring the unlock prompt for work the store no longer waits for. The calls
// after it go to the new daemon. The daemon keeps either the store's own question on the
// collection, or, that one answered (the collection open), the keychain library's first call,
// sent over the library's own connection to the bus.
namespace {

enum class HeldCall { storesQuestion, librarysCall };

std::string nameOf(HeldCall held)
{
    return held == HeldCall::librarysCall ? "TheLibrarysCall" : "TheStoresQuestion";
}
void PrintTo(HeldCall held, std::ostream* out) { *out << nameOf(held); }

class KeychainSecretStoreWhenTheServiceLeaves : public ::testing::TestWithParam<HeldCall> {};

} // namespace

TEST_P(KeychainSecretStoreWhenTheServiceLeaves, ACallBetweenTwoStepsDoesNotGoOnWithTheNextOne)
{
    testsupport::PrivateSessionBus bus;
    ASSERT_EQ(bus.start(), "");
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(bus.address()));
    FakeSecretService service;
    ASSERT_TRUE(service.start());
    if (GetParam() == HeldCall::librarysCall)
        service.holdCallsExceptFrom(QDBusConnection::sessionBus().baseService());
    else
        service.setAnswering(FakeSecretService::Answering::never);

    using Result = SecretStore::Result;
    const auto store = std::make_shared<KeychainSecretStore>("Sonquill_Kit", std::chrono::hours(1));
    auto written = std::make_shared<std::optional<Result>>();
    store->writeLater("accessToken", "B1-access", [written](Result result) { *written = result; });
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return service.heldCallCount() > 0; }, 10s))
        << "no call of the write reached the daemon";
    if (GetParam() == HeldCall::librarysCall) {
        ASSERT_TRUE(asked(service, "Get")) << "the store's question was not the one answered";
    }
    ASSERT_FALSE(written->has_value()) << "the write answered while the daemon keeps its call";

    // Nothing of this process runs between the two: the new daemon has the name by the time
    // the library hears its call failed.
    service.stop();
    FakeSecretService next;
    next.setLocked(true);
    next.setUnlockPrompts(true);
    ASSERT_TRUE(next.start());
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return written->has_value(); }, 10s))
        << "the write given up got no answer";
    EXPECT_EQ(**written, Result::Unavailable);
    testsupport::processEventsFor(500ms);
    for (const char* member : {"OpenSession", "CreateItem", "Unlock", "Prompt"})
        EXPECT_FALSE(asked(next, member)) << "the write given up went on with the new daemon: " << member;

    // Opened by its user, the new daemon takes the next write.
    next.setLocked(false);
    auto again = std::make_shared<std::optional<Result>>();
    store->writeLater("accessToken", "B2-access", [again](Result result) { *again = result; });
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return again->has_value(); }, 10s))
        << "a write after the service came back got no answer";
    EXPECT_EQ(**again, Result::Ok);
    EXPECT_EQ(next.secretOf({{QStringLiteral("user"), QStringLiteral("accessToken")}}), "B2-access");
}

INSTANTIATE_TEST_SUITE_P(Holding, KeychainSecretStoreWhenTheServiceLeaves,
                         ::testing::Values(HeldCall::storesQuestion, HeldCall::librarysCall),
                         [](const ::testing::TestParamInfo<HeldCall>& info) { return nameOf(info.param); });

// A keyring manager deletes the default keyring while its unlock prompt for a write is up.
// gnome-keyring leaves that prompt up, and a yes to it never completes it; a no completes it,
// after which the keychain library's write would go on to ask for a new keyring. The
// deletion ends the write's wait at once (no answer), the calls after it go on, and the
// user's no to the prompt left up asks nothing more of the service.
TEST(KeychainSecretStore, AWriteAtTheUnlockPromptOfAKeyringDeletedMeanwhileEndsAndAsksNothingMore)
{
    LockedKeyringWithPrompts keyring;
    ASSERT_EQ(keyring.start(), "");
    FakeSecretService& service = keyring.service;
    const auto& store = keyring.store;
    using Result = SecretStore::Result;
    // Only the deletion can end the wait.
    std::optional<Result> written;
    ASSERT_EQ(keyring.writeToThePrompt(written), "");

    service.removeDefaultCollection();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return written.has_value(); }, 10s))
        << "the write still waits at the prompt of a keyring deleted meanwhile";
    EXPECT_EQ(*written, Result::Unavailable);
    // A later call of the library is not held behind it.
    std::optional<Result> removed;
    store->removeLater("refreshToken", [&](Result result) { removed = result; });
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return removed.has_value(); }, 10s))
        << "a removal after the deletion got no answer";

    // The user says no to the prompt left up: nothing more is asked (no item, no keyring).
    const size_t before = service.calls().size();
    service.dismissPrompts();
    testsupport::processEventsFor(500ms);
    const auto calls = service.calls();
    EXPECT_EQ(callsLike(calls, before, "CreateItem"), 0u);
    EXPECT_EQ(callsLike(calls, before, "CreateCollection"), 0u);
    EXPECT_EQ(callsLike(calls, before, "Unlock"), 0u);
}
