/*
 * Hashes, draws random bytes and encrypts with a camera's RSA key, all through OpenSSL. The
 * functions share no state, and each OpenSSL object belongs to a unique_ptr, so the early returns
 * need no clean-up. SHA256Hex and RandomHex end in BytesToHex, while RSAEncrypt returns raw bytes
 * and names the failing step in its error text.
 */
#include "gentl/https/CameraCrypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <climits>
#include <memory>

#include "gentl/https/HexText.h"

namespace zembrak::GenTL::CameraCrypto {
namespace {

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

// An empty text means that a digest step failed, since even empty input has a digest of 64 digits.
std::string SHA256Hex(std::string_view bytes) {
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
        return {};
    }
    return BytesToHex(std::span<const uint8_t>(digest, length));
}

std::optional<std::string> RandomHex(size_t bytes) {
    std::vector<uint8_t> random(bytes);
    if (bytes > static_cast<size_t>(INT_MAX) || RAND_bytes(random.data(), static_cast<int>(bytes)) != 1) {
        return std::nullopt;
    }
    return BytesToHex(random);
}

// Parses the key, refuses unsuitable ones, then encrypts in one block. The padding takes at least
// 11 bytes, so a 2048-bit key (256 bytes) takes at most 245 bytes of plain text; longer input
// fails in the encrypt step.
std::vector<uint8_t> RSAEncrypt(std::string_view publicKeyPEM, std::span<const uint8_t> plain,
                                std::string& error) {
    if (publicKeyPEM.size() > static_cast<size_t>(INT_MAX)) {
        error = "Failed to create BIO";
        return {};
    }
    // The BIO reads the caller's text in place, so publicKeyPEM has to stay alive until the key is
    // parsed.
    std::unique_ptr<BIO, BioDeleter> bio(
        BIO_new_mem_buf(publicKeyPEM.data(), static_cast<int>(publicKeyPEM.size())));
    if (!bio) {
        error = "Failed to create BIO";
        return {};
    }
    std::unique_ptr<EVP_PKEY, PkeyDeleter> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key) {
        error = "Failed to read public key";
        return {};
    }
    if (EVP_PKEY_is_a(key.get(), "RSA") != 1 || EVP_PKEY_get_bits(key.get()) < kMinRSABits) {
        error = "Public key is not an RSA key of at least 1024 bits";
        return {};
    }
    // An exponent of 1 "encrypts" to the padded plain text; an even one is no RSA key at all.
    BIGNUM* exponent = nullptr;
    // The exponent is a new number that this function must free. If the query fails it stays null,
    // the tests after it are skipped, and BN_free accepts the null.
    const bool usable = EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &exponent) == 1 &&
                        BN_is_odd(exponent) && !BN_is_one(exponent);
    BN_free(exponent);
    if (!usable) {
        error = "Public key exponent is not an odd number of at least 3";
        return {};
    }
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!ctx) {
        error = "Failed to create EVP_PKEY_CTX";
        return {};
    }
    if (EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
        error = "Failed to initialize encryption";
        return {};
    }
    size_t length = 0;
    // With no output buffer this call only reports the room needed, 256 bytes for a 2048-bit key.
    // The second call encrypts and sets the length really written.
    if (EVP_PKEY_encrypt(ctx.get(), nullptr, &length, plain.data(), plain.size()) != 1) {
        error = "Failed to get encrypted length";
        return {};
    }
    std::vector<uint8_t> out(length);
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &length, plain.data(), plain.size()) != 1) {
        error = "Failed to encrypt data";
        return {};
    }
    out.resize(length);
    return out;
}

}  // namespace zembrak::GenTL::CameraCrypto
