/*
 * Implements the business API's shared helpers on top of OpenSSL's EVP interface, getifaddrs with
 * /proc/net/route, and std::chrono calendar types. AESEncode and AESDecode only reject empty input
 * and hand over to AESOperation, which runs one cipher pass with padding. clientIP caches
 * getIPAddress's answer for the life of the process, so later network changes are not seen through
 * it. Both date strings share one GMT+8 formatter and differ only in the millisecond suffix.
 */
#include "network/EPHTTPCommon.h"

#include "base/BuildSettings.h"

#include <openssl/evp.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace {

// This is the AES-128 key size in bytes. It equals the block size, which bounds how much padding
// can add in AESOperation.
constexpr size_t kKeyLength = 16;

std::string defaultRouteInterface()
{
    // /proc/net/route: Iface Destination Gateway Flags ...; the default route has
    // destination 00000000.
    std::ifstream routes("/proc/net/route");
    std::string line;
    // The first line is the column header. A missing file ends the loop at once and gives "",
    // which sends getIPAddress to its fallback.
    std::getline(routes, line); // header
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string iface, destination;
        // The first interface listed with a default route wins, even when several have one.
        if (fields >> iface >> destination && destination == "00000000")
            return iface;
    }
    return {};
}

std::string formatGmt8(std::chrono::system_clock::time_point now, bool withMilliseconds)
{
    using namespace std::chrono;
    // Adding 8 hours to the UTC instant and reading it as a calendar gives GMT+8 without a
    // time-zone database. For example, 16:30:05.123 UTC becomes 00:30:05 of the next day, with
    // "123" as the millisecond suffix.
    const auto shifted = time_point_cast<milliseconds>(now) + hours(8);
    // floor, unlike truncation, keeps instants before the epoch in the right day.
    const auto days = floor<std::chrono::days>(shifted);
    const year_month_day date(days);
    const hh_mm_ss<milliseconds> time(shifted - days);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02u%02u%02d%02d%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    std::string result(text);
    if (withMilliseconds) {
        std::snprintf(text, sizeof text, "%03d", static_cast<int>(time.subseconds().count()));
        result += text;
    }
    return result;
}

} // namespace

std::optional<std::vector<uint8_t>> EPHTTPCommon::AESEncode(std::span<const uint8_t> data, std::span<const uint8_t> key)
{
    if (data.empty())
        return std::nullopt;
    return AESOperation(data, encrypt, key);
}

std::optional<std::vector<uint8_t>> EPHTTPCommon::AESDecode(std::span<const uint8_t> data, std::span<const uint8_t> key)
{
    if (data.empty())
        return std::nullopt;
    return AESOperation(data, decrypt, key);
}

std::optional<std::vector<uint8_t>> EPHTTPCommon::AESOperation(std::span<const uint8_t> data, Operation operation,
                                                               std::span<const uint8_t> key,
                                                               const std::optional<std::string>&)
{
    // OpenSSL takes lengths as int, and output is data.size() + 16 bytes. The bound keeps that
    // size and the written counts within INT32_MAX.
    if (key.size() != kKeyLength || data.size() > static_cast<size_t>(INT32_MAX) - 2 * kKeyLength)
        return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                           &EVP_CIPHER_CTX_free);
    if (!context)
        return std::nullopt;
    if (EVP_CipherInit_ex(context.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr,
                          operation == encrypt ? 1 : 0)
        != 1)
        return std::nullopt;
    // With padding on, encryption always adds 1 to 16 bytes: 20 bytes give 32, and 32 bytes give
    // 48. Decryption fails in EVP_CipherFinal_ex when the last block's padding is malformed.
    EVP_CIPHER_CTX_set_padding(context.get(), 1);

    // One spare block is enough. Encryption writes at most data.size() + 16 bytes across Update
    // and Final, and decryption at most data.size().
    std::vector<uint8_t> output(data.size() + kKeyLength);
    int written = 0;
    if (EVP_CipherUpdate(context.get(), output.data(), &written, data.data(), static_cast<int>(data.size())) != 1)
        return std::nullopt;
    int last = 0;
    if (EVP_CipherFinal_ex(context.get(), output.data() + written, &last) != 1)
        return std::nullopt;
    // The output is trimmed to what Update and Final actually wrote.
    output.resize(static_cast<size_t>(written + last));
    return output;
}

std::string EPHTTPCommon::clientIP()
{
    static std::once_flag once;
    static std::string address;
    // The first caller computes the address while concurrent callers wait. Every later call
    // returns the cached text, even when it is "".
    std::call_once(once, [] { address = getIPAddress(); });
    return address;
}

std::string EPHTTPCommon::getIPAddress()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0 || list == nullptr)
        return {};
    const std::string preferred = defaultRouteInterface();
    std::string preferredAddress, fallbackAddress;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // Only named IPv4 entries are used; IPv6 entries and entries without an address are
        // skipped.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_name == nullptr)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr)
            continue;
        // When an interface has several addresses, the last one counts.
        if (!preferred.empty() && preferred == entry->ifa_name)
            preferredAddress = text;
        else if (fallbackAddress.empty() && (entry->ifa_flags & IFF_UP) && !(entry->ifa_flags & IFF_LOOPBACK))
            fallbackAddress = text;
    }
    // The list is freed only after the addresses were copied into strings. The comparison above
    // reads ifa_name, which points into this list.
    freeifaddrs(list);
    return preferredAddress.empty() ? fallbackAddress : preferredAddress;
}

std::string EPHTTPCommon::httpDateString(std::chrono::system_clock::time_point now)
{
    return formatGmt8(now, false);
}

std::string EPHTTPCommon::httpLongDateString(std::chrono::system_clock::time_point now)
{
    return formatGmt8(now, true);
}

std::string EPHTTPCommon::baseURL()
{
    return base::BuildSettings::value("API_TEST_BASE_URL");
}
