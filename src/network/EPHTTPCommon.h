#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Helpers shared by the request and answer sides of the business API: the body cipher,
// the client address and the API's time strings.
class EPHTTPCommon {
public:
    enum Operation { encrypt = 0, decrypt = 1 };

    // AES-128 in ECB mode with PKCS#7 padding, as the business API expects. Nothing for
    // empty data, a key that is not 16 bytes, or a failed decryption (bad padding).
    static std::optional<std::vector<uint8_t>> AESEncode(std::span<const uint8_t> data, std::span<const uint8_t> key);
    static std::optional<std::vector<uint8_t>> AESDecode(std::span<const uint8_t> data, std::span<const uint8_t> key);
    // ECB takes no initialisation vector; one given here is ignored.
    static std::optional<std::vector<uint8_t>> AESOperation(std::span<const uint8_t> data, Operation operation,
                                                            std::span<const uint8_t> key,
                                                            const std::optional<std::string>& iv = std::nullopt);

    // The IPv4 address of the machine's primary interface, computed once per process.
    static std::string clientIP();
    // The same, computed on each call: the interface of the default IPv4 route, else the
    // first interface that is up and not loopback; "" when there is none.
    static std::string getIPAddress();

    // The time as "yyyyMMddHHmmss" (and with milliseconds, "yyyyMMddHHmmssSSS") in the
    // fixed zone GMT+8 of the business API, whatever the machine's time zone.
    static std::string httpDateString(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
    static std::string httpLongDateString(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

    // The business API's test base URL (a build setting).
    static std::string baseURL();
};
