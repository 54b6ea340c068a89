/*
 * Key handling and ciphering for the log, built on the OpenSSL 3 EVP interface: hex text becomes
 * secp256k1 keys checked by OpenSSL, a fresh random key pair agrees a secret with the peer by
 * ECDH, and the secret's SHA-256 becomes a 128-bit TEA key. The writer side calls newSession() and
 * keeps the key and its ephemeral public key; the reader side calls agreedKey() with its private
 * key and that ephemeral key and reaches the same TEA key. Both then run applyKeystream() with the
 * block's sequence number and domain, which encrypts and decrypts alike.
 */
#include "base/xlog/XlogCrypto.h"

#include "base/HexDigit.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>
#include <vector>

namespace base::xlog {

namespace {

constexpr const char* kCurve = "secp256k1";

// Deleters for the OpenSSL objects, so every early return in the helpers below frees them; the
// BIGNUM one clears the scalar's memory before freeing it.
struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CtxDeleter {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct BldDeleter {
    void operator()(OSSL_PARAM_BLD* bld) const { OSSL_PARAM_BLD_free(bld); }
};
struct ParamDeleter {
    void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
struct BnDeleter {
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxDeleter>;

// Exactly 2N digits for N bytes, high digit first: for N = 2, "0aFf" gives {0x0a, 0xff}; a wrong
// length or any character for which hexDigitValue is negative gives nothing.
template <size_t N>
std::optional<std::array<uint8_t, N>> fromHex(const std::string& hex)
{
    if (hex.size() != 2 * N)
        return std::nullopt;
    std::array<uint8_t, N> out{};
    for (size_t i = 0; i < N; ++i) {
        const int high = base::hexDigitValue(hex[2 * i]);
        const int low = base::hexDigitValue(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return out;
}

// Builds an EC key from raw bytes through an OSSL_PARAM list naming the curve, with either or both
// of the public point and the private scalar; nullptr on any failure. Only a given public point is
// run through EVP_PKEY_public_check, which is what rejects coordinates that are not on the curve;
// a private scalar is left to EVP_PKEY_fromdata alone.
Pkey keyFromData(const XlogCrypto::PublicKey* publicKey, const XlogCrypto::PrivateKey* privateKey)
{
    std::unique_ptr<OSSL_PARAM_BLD, BldDeleter> bld(OSSL_PARAM_BLD_new());
    if (!bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, kCurve, 0))
        return nullptr;
    std::array<uint8_t, 65> point{};
    std::unique_ptr<BIGNUM, BnDeleter> scalar;
    if (publicKey != nullptr) {
        // OpenSSL takes the 65-byte encoded form: 0x04, then the 64 bytes of X and Y.
        point[0] = 0x04; // uncompressed point
        std::copy(publicKey->begin(), publicKey->end(), point.begin() + 1);
        if (!OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()))
            return nullptr;
    }
    if (privateKey != nullptr) {
        scalar.reset(BN_bin2bn(privateKey->data(), static_cast<int>(privateKey->size()), nullptr));
        if (!scalar || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()))
            return nullptr;
    }
    std::unique_ptr<OSSL_PARAM, ParamDeleter> params(OSSL_PARAM_BLD_to_param(bld.get()));
    Ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0)
        return nullptr;
    EVP_PKEY* raw = nullptr;
    // With a private scalar the key is imported as a key pair, otherwise as a public key only.
    const int selection = privateKey != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
    if (EVP_PKEY_fromdata(ctx.get(), &raw, selection, params.get()) <= 0)
        return nullptr;
    Pkey key(raw);
    if (publicKey != nullptr) {
        Ctx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
        if (!check || EVP_PKEY_public_check(check.get()) <= 0)
            return nullptr;
    }
    return key;
}

std::optional<XlogCrypto::PublicKey> publicKeyOf(EVP_PKEY* key)
{
    // Asks for the uncompressed encoding so the encoded key is 65 bytes with 0x04 first; anything
    // else is refused below, and the prefix is dropped from the result.
    EVP_PKEY_set_utf8_string_param(key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                   OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED);
    std::array<uint8_t, 65> point{};
    size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(), point.size(), &length)
            != 1
        || length != point.size() || point[0] != 0x04)
        return std::nullopt;
    XlogCrypto::PublicKey out{};
    std::copy(point.begin() + 1, point.end(), out.begin());
    return out;
}

Pkey generate()
{
    return Pkey(EVP_EC_gen(kCurve));
}

// ECDH yields the X coordinate of the shared point; the TEA key is the first 16 bytes of
// its SHA-256, read as four little-endian words.
std::optional<XlogCrypto::TeaKey> derive(EVP_PKEY* own, EVP_PKEY* peer)
{
    Ctx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_derive_set_peer(ctx.get(), peer) <= 0)
        return std::nullopt;
    // The X coordinate of a secp256k1 point is 32 bytes; any other length is refused.
    std::array<uint8_t, 32> shared{};
    size_t length = shared.size();
    if (EVP_PKEY_derive(ctx.get(), shared.data(), &length) <= 0 || length != shared.size())
        return std::nullopt;
    std::array<uint8_t, 32> digest{};
    unsigned int digestLength = 0;
    const bool hashed = EVP_Digest(shared.data(), shared.size(), digest.data(), &digestLength, EVP_sha256(), nullptr) == 1;
    // The raw shared secret, and later the digest, are wiped as soon as they are no longer needed.
    OPENSSL_cleanse(shared.data(), shared.size());
    if (!hashed)
        return std::nullopt;
    XlogCrypto::TeaKey key{};
    // Digest bytes 01 02 03 04 give key[0] = 0x04030201; bytes 16 to 31 of the digest are not
    // used.
    for (size_t i = 0; i < 4; ++i)
        key[i] = uint32_t(digest[4 * i]) | uint32_t(digest[4 * i + 1]) << 8 | uint32_t(digest[4 * i + 2]) << 16
            | uint32_t(digest[4 * i + 3]) << 24;
    OPENSSL_cleanse(digest.data(), digest.size());
    return key;
}

// Both words little-endian, v0 in bytes 0..3 and v1 in bytes 4..7; keystream and keyCheck bytes
// follow this order.
void storeBlock(uint32_t v0, uint32_t v1, uint8_t* out)
{
    for (size_t i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(v0 >> (8 * i));
        out[4 + i] = static_cast<uint8_t>(v1 >> (8 * i));
    }
}

} // namespace

std::optional<XlogCrypto::PublicKey> XlogCrypto::parsePublicKey(const std::string& hex)
{
    // The returned bytes are the hex input decoded, not re-encoded by OpenSSL; building a key from
    // them only proves they are a valid point.
    auto key = fromHex<64>(hex);
    if (!key || !keyFromData(&*key, nullptr))
        return std::nullopt;
    return key;
}

std::optional<XlogCrypto::PrivateKey> XlogCrypto::parsePrivateKey(const std::string& hex)
{
    auto key = fromHex<32>(hex);
    if (!key || !keyFromData(nullptr, &*key))
        return std::nullopt;
    return key;
}

std::optional<XlogCrypto::KeyPair> XlogCrypto::generateKeyPair()
{
    Pkey key = generate();
    if (!key)
        return std::nullopt;
    auto publicKey = publicKeyOf(key.get());
    BIGNUM* raw = nullptr;
    if (!publicKey || EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1)
        return std::nullopt;
    std::unique_ptr<BIGNUM, BnDeleter> scalar(raw);
    KeyPair pair;
    pair.publicKey = *publicKey;
    // BN_bn2binpad left-pads with zeros to 32 bytes, so a scalar with leading zero bytes still
    // fills the array.
    if (BN_bn2binpad(scalar.get(), pair.privateKey.data(), static_cast<int>(pair.privateKey.size())) < 0)
        return std::nullopt;
    return pair;
}

std::optional<XlogCrypto::Session> XlogCrypto::newSession(const PublicKey& peer)
{
    Pkey peerKey = keyFromData(&peer, nullptr);
    // A new ephemeral pair for each session, so two sessions with the same peer get different TEA
    // keys.
    Pkey own = generate();
    if (!peerKey || !own)
        return std::nullopt;
    auto ephemeral = publicKeyOf(own.get());
    auto key = derive(own.get(), peerKey.get());
    if (!ephemeral || !key)
        return std::nullopt;
    return Session{*key, *ephemeral};
}

std::optional<XlogCrypto::TeaKey> XlogCrypto::agreedKey(const PrivateKey& privateKey,
                                                        const PublicKey& ephemeralPublicKey)
{
    Pkey own = keyFromData(nullptr, &privateKey);
    Pkey peer = keyFromData(&ephemeralPublicKey, nullptr);
    if (!own || !peer)
        return std::nullopt;
    return derive(own.get(), peer.get());
}

void XlogCrypto::teaEncrypt(const TeaKey& key, uint32_t& v0, uint32_t& v1)
{
    constexpr uint32_t kDelta = 0x9E3779B9;
    // The key words are read once: unoptimized builds would call the array's accessor four
    // times a cycle, and every log open and every freed cache slot runs 8,192 blocks.
    const uint32_t k0 = key[0], k1 = key[1], k2 = key[2], k3 = key[3];
    uint32_t a = v0, b = v1, sum = 0;
    for (int cycle = 0; cycle < 32; ++cycle) {
        sum += kDelta;
        a += ((b << 4) + k0) ^ (b + sum) ^ ((b >> 5) + k1);
        b += ((a << 4) + k2) ^ (a + sum) ^ ((a >> 5) + k3);
    }
    v0 = a;
    v1 = b;
}

void XlogCrypto::applyKeystream(const TeaKey& key, uint32_t stream, uint32_t domain, uint64_t offset,
                                std::span<uint8_t> bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // Works at any offset: with offset 13 and 5 bytes, the first pass uses counter block 1
        // from its byte 5 for three bytes, the next uses bytes 0 and 1 of block 2, so a slice
        // encrypted alone matches the same slice of the whole stream.
        const uint64_t position = offset + done;
        uint32_t v0 = stream;
        uint32_t v1 = domain | static_cast<uint32_t>(position / 8);
        teaEncrypt(key, v0, v1);
        uint8_t block[8];
        storeBlock(v0, v1, block);
        for (size_t i = position % 8; i < 8 && done < bytes.size(); ++i, ++done)
            bytes[done] ^= block[i];
    }
}

void XlogCrypto::keystream(const TeaKey& key, uint32_t stream, uint32_t domain, std::span<uint8_t> out)
{
    // Writes the keystream itself from offset 0, the same bytes applyKeystream would XOR into
    // zeros; a final partial block is cut to the span's length.
    for (size_t index = 0; index * 8 < out.size(); ++index) {
        uint32_t v0 = stream;
        uint32_t v1 = domain | static_cast<uint32_t>(index);
        teaEncrypt(key, v0, v1);
        uint8_t block[8];
        storeBlock(v0, v1, block);
        for (size_t i = 0; i < 8 && index * 8 + i < out.size(); ++i)
            out[index * 8 + i] = block[i];
    }
}

std::array<uint8_t, 8> XlogCrypto::keyCheck(const TeaKey& key)
{
    uint32_t v0 = 0xFFFFFFFF, v1 = 0xFFFFFFFF;
    teaEncrypt(key, v0, v1);
    std::array<uint8_t, 8> out{};
    storeBlock(v0, v1, out.data());
    return out;
}

std::string XlogCrypto::toHex(std::span<const uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

} // namespace base::xlog
