// Feeds arbitrary answers to the business API client's reading of them: the body as the
// server sends it (strict Base64 of the AES-encrypted envelope), then the decrypted bytes
// through the JSON reader and the three ways an envelope is classified. The first byte
// chooses whether the rest is the body itself, or the plaintext a server would encrypt,
// so that the envelope readers see every shape of JSON, and the cipher must give back
// what it was given.
#include "network/ApiAccountBridge.h"
#include "network/EPHTTPCommon.h"
#include "network/EndpointCore.h"
#include "network/ModelFactory.h"
#include "network/SonquillAES256Encoding.h"
#include "network/StrictBase64.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("SONQUILL_API_KEY_PREFIX", "k3yPr3f1", 1);
    // The sign-out codes sign nobody out here: there is no account to sign out.
    ApiAccountBridge::setLogoutHandler([] {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const std::vector<uint8_t> key = SonquillAES256Encoding::key("20240305140709");
    if (key.size() != 16)
        __builtin_trap();
    const bool asPlaintext = (data[0] & 1) != 0;
    const std::vector<uint8_t> input(data + 1, data + size);

    DecryptedAnswer answer;
    answer.urlText = "https://api.example/clientbizservice/fuzz";
    answer.statusCode = 200;
    if (asPlaintext) {
        const auto cipher = EPHTTPCommon::AESEncode(input, key);
        if (!input.empty() && !cipher)
            __builtin_trap(); // any bytes can be encrypted
        if (cipher) {
            const std::string text = StrictBase64::encode(*cipher);
            const auto decoded = StrictBase64::decode(text);
            if (!decoded || *decoded != *cipher)
                __builtin_trap(); // Base64 gives back what it was given
            const auto plain = EPHTTPCommon::AESDecode(*decoded, key);
            if (!plain || *plain != input)
                __builtin_trap(); // so does the cipher
            answer.bytes = *plain;
        }
    } else {
        const auto decoded = StrictBase64::decode(std::string_view(reinterpret_cast<const char*>(input.data()), input.size()));
        if (decoded) {
            if (auto plain = EPHTTPCommon::AESDecode(*decoded, key))
                answer.bytes = std::move(*plain);
        }
    }
    answer.value = nlohmann::json::parse(answer.bytes.begin(), answer.bytes.end(), nullptr, false);
    if (answer.value.is_discarded())
        answer.value = nullptr;

    (void)decodedResponse<nlohmann::json>(answer.bytes, answer.urlText);
    (void)responsehandling::voidRequest(answer);
    (void)responsehandling::memberText(answer.value, "error_code");
    (void)responsehandling::memberText(answer.value, "desc");
    return 0;
}
