#pragma once

#include <string>

#include "gentl/https/CameraTLS.h"

namespace zembrak::testing {

// The throw-away PKI that sim/pki/make_test_pki.sh makes for the HTTPS and TLS tests, for the camera
// address 127.0.0.1 (127.0.0.2 being the wrong one). Made once per build tree and remade when it is older
// than a day; processes that need it at the same time wait for the one that makes it.
class TestPKI {
public:
    static const TestPKI& Get();

    // The file of one name in the PKI folder ("ca.pem", "camera.key", ...).
    std::string File(const std::string& name) const { return directory_ + "/" + name; }
    const std::string& Directory() const { return directory_; }

    // The PEM of the RSA public key in `publicKeyFile` with its exponent replaced: keys no key generator
    // would make (exponent 1, an even one).
    static std::string RSAPublicKeyWithExponent(const std::string& publicKeyFile, unsigned long exponent);

    // Trust anchors: the test CA only, or one certificate file.
    static GenTL::CameraTLS::Trust TrustFile(const std::string& path, bool legacy = false);

    static constexpr const char* kAddress = "127.0.0.1";
    static constexpr const char* kWrongAddress = "127.0.0.2";

private:
    explicit TestPKI(std::string directory) : directory_(std::move(directory)) {}
    std::string directory_;
};

}  // namespace zembrak::testing
