#pragma once

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>

namespace zembrak::GenTL {

// Trust and verification shared by every TLS client that talks to a camera: the HTTPS register clients
// over libcurl and the ZBKSP stream client over OpenSSL. Verification is always on: the chain must end at
// one of the trust anchors, and the certificate must name the camera's IP address. The one address rule,
// for both libraries: a subjectAltName iPAddress entry, or, only when the certificate carries no SAN
// names at all, a common name equal to the address text. TLS 1.2 is the minimum. Security level 2 (no
// RSA keys under 2048 bits) unless the LegacyCameraTLS setting asks for level 1, which lets RSA-1024
// camera certificates verify (still verifying).
class CameraTLS {
public:
    // Where the trust anchors come from. Neither file nor folder: the system's store.
    struct Trust {
        std::string file;
        std::string directory;
        bool legacy = false;
    };
    // One peer of one connection: what to trust and which address the certificate must name.
    struct Peer {
        Trust trust;
        std::string address;
    };

    // CameraTrustFile, CameraTrustDir and LegacyCameraTLS from the settings (environment overrides
    // included), read now.
    static Trust TrustFromSettings();

    struct SSLCtxDeleter {
        void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
    };
    using SSLCtxPtr = std::unique_ptr<SSL_CTX, SSLCtxDeleter>;

    // A client context for `peer`; null on failure, with `error` telling why.
    static SSLCtxPtr NewClientContext(const Peer& peer, std::string& error);

    // Sets every TLS option of a libcurl handle (after a reset): the trust anchors, VERIFYPEER 1,
    // VERIFYHOST 2, TLS 1.2 minimum and a context hook that applies the address rule, the security level
    // and the test key log exactly as NewClientContext does. `peer` must outlive the transfer.
    static CURLcode ApplyTo(CURL* handle, const Peer* peer);

    // True when the certificate names the IPv4 address under the rule above.
    static bool CertificateNamesAddress(X509* certificate, const std::string& address);

    // Test seam: while a path is set, the TLS secrets of every new connection are appended to that file
    // in the NSS key log format, so that a capture can be decrypted (e.g. by tshark). Empty: off, the
    // default; the SSLKEYLOGFILE variable is never honoured.
    static void SetKeyLogFileForTesting(const std::string& path);
};

}  // namespace zembrak::GenTL
