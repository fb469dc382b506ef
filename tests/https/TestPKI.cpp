/*
 * Hands tests a folder of generated keys and certificates, and builds RSA public keys with a
 * chosen exponent. Get makes its object once per process; it holds a file lock that other
 * processes running it also take, and calls the shell script only when the stamp file is missing
 * or too old. RSAPublicKeyWithExponent and TrustFile are static and need no earlier call to Get,
 * only a path.
 */
#include "tests/https/TestPKI.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <stdexcept>

namespace zembrak::testing {
namespace {

constexpr time_t kMaxAge = 24 * 60 * 60;

// A missing stamp counts as stale, since stat fails. The limit is exclusive: an age of 86399
// seconds is fresh, 86400 is not.
bool Fresh(const std::string& stamp) {
    struct stat st {};
    return ::stat(stamp.c_str(), &st) == 0 && std::time(nullptr) - st.st_mtime < kMaxAge;
}

}  // namespace

const TestPKI& TestPKI::Get() {
    static const TestPKI pki = [] {
        const std::string directory = std::string(ZBK_BINARY_DIR) + "/tests/https/pki";
        const std::string lockPath = std::string(ZBK_BINARY_DIR) + "/tests/https/pki.lock";
        // O_CLOEXEC keeps the descriptor out of the script's process, so nothing the script leaves
        // running can hold the lock after close.
        const int lock = ::open(lockPath.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
            throw std::runtime_error("cannot lock " + lockPath);
        }
        // Checked only once the lock is held, so a process that had to wait sees the stamp as the
        // one before it left it.
        if (!Fresh(directory + "/complete")) {
            const std::string command = "/bin/bash '" + std::string(ZBK_SOURCE_DIR) +
                                        "/sim/pki/make_test_pki.sh' '" + directory + "' " + kAddress + " " +
                                        kWrongAddress;
            if (std::system(command.c_str()) != 0) {
                ::close(lock);
                throw std::runtime_error("the test PKI could not be made (openssl CLI missing?)");
            }
        }
        ::close(lock);
        return TestPKI(directory);
    }();
    return pki;
}

std::string TestPKI::RSAPublicKeyWithExponent(const std::string& publicKeyFile, unsigned long exponent) {
    const auto fail = [](const char* what) -> std::string { throw std::runtime_error(what); };
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(publicKeyFile.c_str(), "r"), &std::fclose);
    if (!file) {
        return fail("cannot open the public key");
    }
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> original(
        PEM_read_PUBKEY(file.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    BIGNUM* modulus = nullptr;
    // The null modulus makes OpenSSL allocate the number, which the caller then owns; a key
    // without n, such as an EC key, fails here.
    if (!original || EVP_PKEY_get_bn_param(original.get(), OSSL_PKEY_PARAM_RSA_N, &modulus) != 1) {
        return fail("not an RSA public key");
    }
    std::unique_ptr<BIGNUM, void (*)(BIGNUM*)> n(modulus, &BN_free);
    std::unique_ptr<BIGNUM, void (*)(BIGNUM*)> e(BN_new(), &BN_free);
    std::unique_ptr<OSSL_PARAM_BLD, void (*)(OSSL_PARAM_BLD*)> build(OSSL_PARAM_BLD_new(),
                                                                     &OSSL_PARAM_BLD_free);
    // The builder keeps pointers to n and e, not copies, so both must live until
    // OSSL_PARAM_BLD_to_param has run.
    if (!e || !build || BN_set_word(e.get(), exponent) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
        return fail("cannot build the key parameters");
    }
    std::unique_ptr<OSSL_PARAM, void (*)(OSSL_PARAM*)> params(OSSL_PARAM_BLD_to_param(build.get()),
                                                              &OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> context(
        EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), &EVP_PKEY_CTX_free);
    EVP_PKEY* made = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &made, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        return fail("cannot make the key");
    }
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(made, &EVP_PKEY_free);
    std::unique_ptr<BIO, int (*)(BIO*)> out(BIO_new(BIO_s_mem()), &BIO_free);
    if (!out || PEM_write_bio_PUBKEY(out.get(), key.get()) != 1) {
        return fail("cannot write the key");
    }
    char* text = nullptr;
    // The text lies in the BIO's own buffer without a terminating NUL, so it is copied by length
    // before out is freed.
    const long length = BIO_get_mem_data(out.get(), &text);
    return std::string(text, static_cast<size_t>(length));
}

GenTL::CameraTLS::Trust TestPKI::TrustFile(const std::string& path, bool legacy) {
    GenTL::CameraTLS::Trust trust;
    trust.file = path;
    trust.legacy = legacy;
    return trust;
}

}  // namespace zembrak::testing
