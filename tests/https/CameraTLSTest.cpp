// The TLS rules every camera client shares: which certificates name the camera's address, where the
// trust anchors come from, and what a context refuses to be built from.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <string>

#include "gentl/https/CameraTLS.h"
#include "tests/https/TestPKI.h"

namespace {

using zembrak::GenTL::CameraTLS;
using zembrak::testing::TestPKI;

// Lets unique_ptr release the certificate through X509_free, because an OpenSSL object must not go
// to delete.
struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};

// Gives back an owning pointer that is empty in two cases: the file does not open, or
// PEM_read_X509 finds no certificate in it and returns null. A caller has to test it before using
// it. The file is closed whether or not the parse succeeded.
std::unique_ptr<X509, X509Deleter> LoadCertificate(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) {
        return nullptr;
    }
    std::unique_ptr<X509, X509Deleter> cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    return cert;
}

TEST(CameraTLS, OneAddressRuleSANIPOrCommonNameWithoutSAN) {
    const TestPKI& pki = TestPKI::Get();
    struct Case {
        const char* certificate;
        bool named;
    };
    // The first four rows give a right and a wrong address for each place it can stand, so a rule
    // that skipped SAN entries or common names would fail a row. The rsa1024 and self-signed rows
    // expect true because naming an address is judged apart from key strength and from who signed.
    const Case cases[] = {
        {"camera", true},       // SAN iPAddress 127.0.0.1
        {"wrong-ip", false},    // SAN iPAddress 127.0.0.2
        {"cn-only", true},      // CN=127.0.0.1, no SAN
        {"cn-wrong", false},    // CN=127.0.0.2, no SAN
        {"rsa1024", true},      // SAN iPAddress 127.0.0.1
        {"self-signed", true},  // SAN iPAddress 127.0.0.1
        {"ca", false},          // CN is a name, not the address
    };
    for (const Case& c : cases) {
        auto cert = LoadCertificate(pki.File(std::string(c.certificate) + ".pem"));
        ASSERT_TRUE(cert) << c.certificate;
        EXPECT_EQ(CameraTLS::CertificateNamesAddress(cert.get(), TestPKI::kAddress), c.named)
            << c.certificate;
    }
    // A certificate with SAN names is judged by them alone: its common name does not count.
    auto camera = LoadCertificate(pki.File("camera.pem"));
    EXPECT_FALSE(CameraTLS::CertificateNamesAddress(camera.get(), "camera"));
    // Without a certificate there is nothing that names the address, so the answer is a plain
    // false.
    EXPECT_FALSE(CameraTLS::CertificateNamesAddress(nullptr, TestPKI::kAddress));
}

TEST(CameraTLS, TrustComesFromTheSettingsWithEnvironmentOverrides) {
    // The process ID in the name keeps test processes that run side by side from writing each
    // other's settings file.
    const std::string settings =
        TestPKI::Get().Directory() + "/settings-" + std::to_string(::getpid()) + ".ini";
    {
        std::FILE* f = std::fopen(settings.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("CameraTrustFile = /from/file.pem\nCameraTrustDir = /from/dir\nLegacyCameraTLS = yes\n",
                   f);
        std::fclose(f);
    }
    ::setenv("ZEMBRAK_SETTINGS", settings.c_str(), 1);
    ::unsetenv("ZEMBRAK_CAMERATRUSTFILE");
    ::unsetenv("ZEMBRAK_CAMERATRUSTDIR");
    ::unsetenv("ZEMBRAK_LEGACYCAMERATLS");
    // With the three variables unset, the values can come from the settings file alone, and "yes"
    // has to be read as true.
    auto trust = CameraTLS::TrustFromSettings();
    EXPECT_EQ(trust.file, "/from/file.pem");
    EXPECT_EQ(trust.directory, "/from/dir");
    EXPECT_TRUE(trust.legacy);

    ::setenv("ZEMBRAK_CAMERATRUSTFILE", "/from/env.pem", 1);
    ::setenv("ZEMBRAK_LEGACYCAMERATLS", "0", 1);
    // Overrides work key by key: the file comes from the environment while the directory, whose
    // variable is unset, still comes from the settings. A "0" also counts as set, so it turns off
    // the "yes" in the file.
    trust = CameraTLS::TrustFromSettings();
    EXPECT_EQ(trust.file, "/from/env.pem");
    EXPECT_EQ(trust.directory, "/from/dir");
    EXPECT_FALSE(trust.legacy);

    std::remove(settings.c_str());
    ::setenv("ZEMBRAK_SETTINGS", "/nonexistent/settings.ini", 1);
    ::unsetenv("ZEMBRAK_CAMERATRUSTFILE");
    ::unsetenv("ZEMBRAK_LEGACYCAMERATLS");
    // A settings file that does not exist is no failure; it gives the defaults.
    trust = CameraTLS::TrustFromSettings();
    EXPECT_TRUE(trust.file.empty());  // the system's store
    EXPECT_TRUE(trust.directory.empty());
    EXPECT_FALSE(trust.legacy);  // off by default
    ::unsetenv("ZEMBRAK_SETTINGS");
}

TEST(CameraTLS, ContextNeedsLoadableAnchorsAndAnAddress) {
    const TestPKI& pki = TestPKI::Get();
    std::string error;
    CameraTLS::Peer peer{TestPKI::TrustFile(pki.File("ca.pem")), TestPKI::kAddress};
    auto context = CameraTLS::NewClientContext(peer, error);
    ASSERT_TRUE(context) << error;
    EXPECT_EQ(SSL_CTX_get_min_proto_version(context.get()), TLS1_2_VERSION);
    EXPECT_EQ(SSL_CTX_get_verify_mode(context.get()), SSL_VERIFY_PEER);
    // Level 2 refuses RSA keys under 2048 bits. The check is a lower bound, so a stricter library
    // default passes too.
    EXPECT_GE(SSL_CTX_get_security_level(context.get()), 2);

    // The same peer with only the legacy switch changed must come out at exactly level 1, which
    // admits 1024-bit RSA keys.
    peer.trust.legacy = true;
    context = CameraTLS::NewClientContext(peer, error);
    ASSERT_TRUE(context) << error;
    EXPECT_EQ(SSL_CTX_get_security_level(context.get()), 1);

    // Anchors that cannot be loaded must give no context at all, and a text that says why.
    CameraTLS::Peer missing{TestPKI::TrustFile("/nonexistent/ca.pem"), TestPKI::kAddress};
    EXPECT_FALSE(CameraTLS::NewClientContext(missing, error));
    EXPECT_FALSE(error.empty());
    // The anchors load here, so the address is the only ground for refusal: a host name does not
    // stand in for an IP address.
    CameraTLS::Peer noAddress{TestPKI::TrustFile(pki.File("ca.pem")), "camera.local"};
    EXPECT_FALSE(CameraTLS::NewClientContext(noAddress, error));
}

}  // namespace
