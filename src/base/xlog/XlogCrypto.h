#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace base::xlog {

// The log's cryptography: secp256k1 key agreement (OpenSSL libcrypto) and TEA in counter
// mode. The writer makes a fresh key pair for every log session and agrees a key with the
// configured public key; the reader repeats the agreement with the matching private key and
// the session's public key found in every block header.
class XlogCrypto {
public:
    using PublicKey = std::array<uint8_t, 64>;   // X and Y of the point, big-endian
    using PrivateKey = std::array<uint8_t, 32>;  // the scalar, big-endian
    using TeaKey = std::array<uint32_t, 4>;

    struct Session {
        TeaKey key{};
        PublicKey ephemeralPublicKey{};
    };

    struct KeyPair {
        PublicKey publicKey{};
        PrivateKey privateKey{};
    };

    // 128 hexadecimal characters (either case) to a point on the curve; nothing when the
    // text is malformed or the point is not on secp256k1.
    static std::optional<PublicKey> parsePublicKey(const std::string& hex);
    // 64 hexadecimal characters to a valid scalar.
    static std::optional<PrivateKey> parsePrivateKey(const std::string& hex);

    static std::optional<KeyPair> generateKeyPair();

    // A new ephemeral key pair and the key agreed between it and the peer.
    static std::optional<Session> newSession(const PublicKey& peer);
    // The reader's side of the same agreement.
    static std::optional<TeaKey> agreedKey(const PrivateKey& privateKey, const PublicKey& ephemeralPublicKey);

    // The TEA block cipher (32 cycles) on one 64-bit block.
    static void teaEncrypt(const TeaKey& key, uint32_t& v0, uint32_t& v1);

    // Counter mode: the keystream byte at offset i of a stream is byte (i mod 8) of the TEA
    // encryption of the block (v0 = stream, v1 = domain | i / 8), both words little-endian.
    // Applying it twice restores the bytes.
    static void applyKeystream(const TeaKey& key, uint32_t stream, uint32_t domain, uint64_t offset,
                               std::span<uint8_t> bytes);
    static void keystream(const TeaKey& key, uint32_t stream, uint32_t domain, std::span<uint8_t> out);

    // Eight bytes that let a reader tell a wrong key from a damaged block: the encryption of
    // the all-ones block, which no counter ever produces.
    static std::array<uint8_t, 8> keyCheck(const TeaKey& key);

    static std::string toHex(std::span<const uint8_t> bytes);
};

} // namespace base::xlog
