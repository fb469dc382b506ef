/*
 * Turns bytes into Base64 text through a chain of OpenSSL BIOs, and text back into bytes through
 * an EVP decoding context. The deleters release the OpenSSL objects on each return path once a
 * unique_ptr holds them. Base64Decode is Base64DecodeChecked with the failure folded into an empty
 * vector.
 */
#include "gentl/https/Base64.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/evp.h>

#include <climits>
#include <exception>
#include <memory>

#include "gentl/https/DiagnosticLine.h"

namespace zembrak::GenTL {
namespace {

struct BioChainDeleter {
    void operator()(BIO* bio) const { BIO_free_all(bio); }
};

struct EncodeCtxDeleter {
    void operator()(EVP_ENCODE_CTX* ctx) const { EVP_ENCODE_CTX_free(ctx); }
};

}  // namespace

// Bytes written to the base64 filter come out as text in the memory BIO beneath it. The chain
// owner starts with the filter alone and frees both once they are pushed together.
std::string Base64Encode(std::span<const uint8_t> bytes) {
    try {
        BIO* base64 = BIO_new(BIO_f_base64());
        if (base64 == nullptr) {
            ErrorLine("Failed to create base64 BIO");
            return {};
        }
        std::unique_ptr<BIO, BioChainDeleter> chain(base64);
        BIO* memory = BIO_new(BIO_s_mem());
        if (memory == nullptr) {
            ErrorLine("Failed to create memory BIO");
            return {};
        }
        if (BIO_push(base64, memory) == nullptr) {
            // Not yet linked to the chain, so its deleter would not reach this BIO.
            BIO_free(memory);
            ErrorLine("Failed to push BIO");
            return {};
        }
        BIO_set_flags(base64, BIO_FLAGS_BASE64_NO_NL);
        if (bytes.size() > static_cast<size_t>(INT_MAX) ||
            BIO_write(base64, bytes.data(), static_cast<int>(bytes.size())) <= 0) {
            ErrorLine("Failed to write data to BIO");
            return {};
        }
        // The filter holds an incomplete group of three bytes back until the flush, which writes
        // it with padding: 4 bytes give 8 characters, the last two "=".
        if (BIO_flush(base64) != 1) {
            ErrorLine("Failed to flush BIO");
            return {};
        }
        BUF_MEM* buffer = nullptr;
        // The filter passes this request down to the memory BIO. The buffer stays the chain's
        // property, so the text is copied before the chain goes.
        BIO_get_mem_ptr(base64, &buffer);
        if (buffer == nullptr) {
            ErrorLine("Failed to get memory pointer");
            return {};
        }
        return std::string(buffer->data, buffer->length);
    } catch (const std::exception& e) {
        ErrorLine(std::string("Base64 encode error: ") + e.what());
        return {};
    }
}

std::optional<std::vector<uint8_t>> Base64DecodeChecked(std::string_view text) {
    if (text.size() > static_cast<size_t>(INT_MAX / 2)) {
        ErrorLine("Failed to decode Base64 data");
        return std::nullopt;
    }
    // EVP_DecodeUpdate holds back a partial block, so three bytes per four characters plus one block
    // of slack always suffice.
    std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
    std::unique_ptr<EVP_ENCODE_CTX, EncodeCtxDeleter> ctx(EVP_ENCODE_CTX_new());
    if (!ctx) {
        ErrorLine("Failed to create EVP_ENCODE_CTX");
        return std::nullopt;
    }
    EVP_DecodeInit(ctx.get());
    int produced = 0;
    // A result of 0 means the end of the data was seen and is no error; only a negative one is.
    if (EVP_DecodeUpdate(ctx.get(), out.data(), &produced,
                         reinterpret_cast<const unsigned char*>(text.data()),
                         static_cast<int>(text.size())) < 0) {
        ErrorLine("Failed to decode Base64 data");
        return std::nullopt;
    }
    int last = 0;
    // Fails when characters of an unfinished group of four are left over.
    if (EVP_DecodeFinal(ctx.get(), out.data() + produced, &last) < 0) {
        ErrorLine("Failed to finalize Base64 decoding");
        return std::nullopt;
    }
    out.resize(static_cast<size_t>(produced) + static_cast<size_t>(last));
    return out;
}

std::vector<uint8_t> Base64Decode(std::string_view text) {
    return Base64DecodeChecked(text).value_or(std::vector<uint8_t>{});
}

}  // namespace zembrak::GenTL
