#pragma once

#include "base/xlog/XlogCrypto.h"
#include "base/xlog/XlogRecord.h"

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace base::xlog {

// Reads log files back with the private key that matches the configured public key.
// Damaged blocks and blocks of another key are reported and skipped; reading goes on with
// the next block. One decoder remembers the blocks it has read, so a block repeated by
// crash recovery, even in the next day's file, comes out once.
class XlogDecoder {
public:
    struct Result {
        std::vector<XlogRecord> records;
        std::vector<std::string> problems; // one line per skipped block or stray bytes
        size_t blocks = 0;                 // blocks read successfully
        // Set when the file could not be read at all (a folder, no such file, no access),
        // with the path and the reason; also the one entry of problems then.
        std::optional<std::string> error;
    };

    explicit XlogDecoder(const XlogCrypto::PrivateKey& privateKey);
    // Nothing when the text is not 64 hexadecimal characters of a valid key.
    static std::optional<XlogDecoder> fromHex(const std::string& privateKeyHex);

    Result decode(std::span<const uint8_t> file);
    // Never throws: input that cannot be read comes back as Result::error.
    Result decodeFile(const std::string& path);

    // One line: [I][2024-05-01 12:34:56.789012][pid 0, tid 1234, main 1230][_][File.cpp:12, function] message
    static std::string format(const XlogRecord& record);

private:
    std::optional<XlogCrypto::TeaKey> keyFor(const XlogCrypto::PublicKey& ephemeral);

    XlogCrypto::PrivateKey m_privateKey;
    std::map<XlogCrypto::PublicKey, std::optional<XlogCrypto::TeaKey>> m_keys;
    std::set<std::pair<XlogCrypto::PublicKey, uint32_t>> m_seen;
};

} // namespace base::xlog
