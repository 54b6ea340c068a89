/*
 * Declares the fixture and the helpers the API tests build on. subscribeTo records a Single's one
 * value or error in a shared Outcome, and await runs the event loop until that outcome is done.
 * ApiTest gives each test a fake server, known settings and a captured log. The ApiModelTraits
 * specialisation lets the model factory decode a user account item into TestAccount.
 */
#pragma once

#include "base/MainQueue.h"
#include "base/rx/Single.h"
#include "fakes/FakeBusinessApi.h"
#include "network/ApiAccountBridge.h"
#include "network/ApiLog.h"
#include "network/EndpointCore.h"
#include "network/ModelFactory.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace apitest {

// Fixed test settings that SetUp exports to the environment; kToken is the starting value of
// ApiTest::token.
inline constexpr const char* kKeyPrefix = "k3yPr3f1";
inline constexpr const char* kGid = "9f8e7d6c5b4a39281706f5e4d3c2b1a0";
inline constexpr const char* kToken = "secret-access-token-7731";

// A stand-in for the user layer's account model, read as strictly as the real one.
struct TestAccount {
    std::string userid;
    std::string token;
    std::string refreshtoken;
};

// The outcome of one subscription, and where it arrived.
template <class T>
struct Outcome {
    std::optional<T> value;
    base::rx::Error error;
    bool done = false;
    // Set by whichever callback fires, so a test can check the thread for a value and for an error
    // alike.
    bool onMainThread = false;
};

template <class T>
std::shared_ptr<Outcome<T>> subscribeTo(const base::rx::Single<T>& single, base::rx::Disposable* handle = nullptr)
{
    // Held by shared_ptr so both callbacks keep it alive after subscribeTo has returned.
    auto outcome = std::make_shared<Outcome<T>>();
    base::rx::Disposable d = single.subscribe(
        [outcome](const T& value) {
            outcome->value = value;
            outcome->onMainThread = base::MainQueue::isMainThread();
            outcome->done = true;
        },
        [outcome](base::rx::Error error) {
            outcome->error = error;
            outcome->onMainThread = base::MainQueue::isMainThread();
            outcome->done = true;
        });
    // A caller that passes handle gets the disposable and can cancel the subscription before it
    // completes.
    if (handle != nullptr)
        *handle = d;
    return outcome;
}

template <class T>
Outcome<T> await(const base::rx::Single<T>& single)
{
    auto outcome = subscribeTo(single);
    // Waits up to 20 seconds. On a timeout the expectation fails, but the copy is still returned
    // with done false.
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return outcome->done; }, std::chrono::seconds(20)));
    return *outcome;
}

// Points the client at a fresh fake server with known build settings, a signed-in
// token, a counting sign-out and a tap on the log.
class ApiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::vector<std::string> logLines() const;
    std::vector<std::string> events() const;
    void addEvent(const std::string& event);

    std::unique_ptr<FakeBusinessApi> server;
    // Counts calls to the logout handler that SetUp installs.
    std::atomic<int> logouts{0};
    // The provider reads this through the captured this pointer, so assigning it changes the token
    // of later requests.
    std::string token = kToken;

private:
    // Mutable so the const accessors can lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_logLines;
    std::vector<std::string> m_events;
};

} // namespace apitest

template <>
struct ApiModelTraits<apitest::TestAccount> {
    static const char* typeName() { return "UserAccountItem"; }
    static apitest::TestAccount decode(const nlohmann::json& value)
    {
        // at() and get<std::string>() throw on a missing key or a non-string value, so a loose
        // payload fails to decode instead of yielding empty fields.
        return {value.at("userid").get<std::string>(), value.at("token").get<std::string>(),
                value.at("refreshtoken").get<std::string>()};
    }
};
