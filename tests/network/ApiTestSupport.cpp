/*
 * Sets up and tears down the shared fixture for client API tests. SetUp starts a fake business
 * server and points the client at it through environment variables, then installs token, logout
 * and log hooks that write into fixture state. TearDown removes every hook, stops the server,
 * drains the event loop and clears those variables. Log lines and events share one mutex, and the
 * accessors return copies taken under it.
 */
#include "ApiTestSupport.h"

#include <cstdlib>

namespace apitest {

void ApiTest::SetUp()
{
    server = std::make_unique<FakeBusinessApi>(kKeyPrefix);
    // If this assertion fails, SetUp returns here and none of the hooks below are installed.
    ASSERT_TRUE(server->listen());
    setenv("SONQUILL_API_BASE_URL", server->baseUrl().c_str(), 1);
    setenv("SONQUILL_API_KEY_PREFIX", kKeyPrefix, 1);
    setenv("SONQUILL_API_GID", kGid, 1);
    setenv("SONQUILL_API_POS", "西湖区", 1);
    setenv("SONQUILL_API_CITY", "杭州", 1);
    // The provider reads token at each call, so a test can change token part way through and the
    // client sees the new value.
    ApiAccountBridge::setTokenProvider([this] { return token; });
    ApiAccountBridge::setLogoutHandler([this] {
        ++logouts;
        // Records whether the logout arrived on the main queue, so tests can check which thread
        // ran it.
        addEvent(base::MainQueue::isMainThread() ? "logout on main" : "logout elsewhere");
    });
    LogHelper::setObserverForTesting([this](const std::string& line) {
        std::lock_guard lock(m_mutex);
        m_logLines.push_back(line);
    });
}

void ApiTest::TearDown()
{
    LogHelper::setObserverForTesting({});
    ApiAccountBridge::setTokenProvider({});
    ApiAccountBridge::setLogoutHandler({});
    EndpointCore::setClockForTesting({});
    server.reset();
    // Let aborted replies and closed sockets finish before the next test.
    testsupport::processEventsUntil([] { return false; }, std::chrono::milliseconds(20));
    for (const char* name : {"SONQUILL_API_BASE_URL", "SONQUILL_API_KEY_PREFIX", "SONQUILL_API_GID", "SONQUILL_API_POS",
                             "SONQUILL_API_CITY"})
        unsetenv(name);
}

std::vector<std::string> ApiTest::logLines() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy, so callers can read it while the observer goes on appending under the lock.
    return m_logLines;
}

std::vector<std::string> ApiTest::events() const
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

void ApiTest::addEvent(const std::string& event)
{
    std::lock_guard lock(m_mutex);
    m_events.push_back(event);
}

} // namespace apitest
