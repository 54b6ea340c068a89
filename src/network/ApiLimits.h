#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

// What the business API client takes from its server, in one place, each with its reason.
// A server that is broken or hostile must never make the application hold unbounded
// memory or wait without end.
struct ApiLimits {
    // The largest answer body read. Envelopes are Base64 text of small JSON documents: the
    // largest, a page of the cloud record list or one record's sentences, stays well below
    // 1 MB. 8 MB leaves room for any real page, and a larger body stops being read there.
    // Audio downloads do not come through here: they stream into their files.
    static constexpr int64_t kDefaultMaxBodyBytes = 8 * 1024 * 1024;
    // No data either way for this long fails the request, like the platform's request
    // timeout it stands in for.
    static constexpr std::chrono::milliseconds kDefaultIdleTimeout {15000};
    // However the data trickles, a request ends by then: a body that sends one byte
    // every few seconds never trips the idle timer. Every call of the API is a small
    // envelope that a working server answers in well under a second.
    static constexpr std::chrono::milliseconds kDefaultRequestDeadline {60000};

    int64_t maxBodyBytes = kDefaultMaxBodyBytes;
    std::chrono::milliseconds idleTimeout = kDefaultIdleTimeout;
    std::chrono::milliseconds requestDeadline = kDefaultRequestDeadline;

    // The limits in force: the defaults, or those a test set.
    static ApiLimits current();
    // Smaller limits so that tests of them run in seconds; nullopt restores the defaults.
    static void setForTesting(std::optional<ApiLimits> limits);
};
