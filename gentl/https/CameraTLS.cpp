/*
 * Applies one set of TLS rules to both OpenSSL contexts and libcurl handles. NewClientContext
 * loads the trust anchors itself and then calls ConfigureContext; ApplyTo leaves the anchors to
 * libcurl, which reaches the same ConfigureContext through CurlContextHook. During the handshake
 * VerifyCallback can overrule one error only, the address mismatch, using the same HasSANNames and
 * CommonNameIs that CertificateNamesAddress uses. The key log path is the one piece of shared
 * state and is guarded by its own mutex.
 */
#include "gentl/https/CameraTLS.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "platform/Mutex.h"
#include "platform/MutexLock.h"
#include "platform/Settings.h"
#include "platform/ThreadSafety.h"

namespace zembrak::GenTL {
namespace {

constexpr int kDefaultSecurityLevel = 2;
constexpr int kLegacySecurityLevel = 1;

// The key log file of SetKeyLogFileForTesting; empty for none.
struct KeyLog {
    platform::Mutex lock{platform::LockLevel::TLSKeyLog};
    std::string path ZBK_GUARDED_BY(lock);
};

// Created on first use, so it exists whichever connection or test asks first.
KeyLog& TheKeyLog() {
    static KeyLog log;
    return log;
}

// OpenSSL calls this with one finished line at a time. The lock keeps lines of parallel handshakes
// apart, and the path is tested again because it may have been cleared after the callback was
// installed.
void WriteKeyLogLine(const SSL*, const char* line) {
    KeyLog& log = TheKeyLog();
    const platform::MutexLock guard(log.lock);
    if (log.path.empty()) {
        return;
    }
    if (std::FILE* f = std::fopen(log.path.c_str(), "a")) {
        std::fprintf(f, "%s\n", line);
        std::fclose(f);
    }
}

// Does the certificate carry subjectAltName entries that can name a host? Such a certificate is judged
// by them alone, as libcurl does.
bool HasSANNames(X509* certificate) {
    auto* names =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    if (names == nullptr) {
        return false;
    }
    bool found = false;
    for (int i = 0; i < sk_GENERAL_NAME_num(names) && !found; ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        found = name->type == GEN_DNS || name->type == GEN_IPADD;
    }
    GENERAL_NAMES_free(names);
    return found;
}

// The most specific (last) common name equals the address text exactly.
bool CommonNameIs(X509* certificate, std::string_view address) {
    X509_NAME* subject = X509_get_subject_name(certificate);
    if (subject == nullptr) {
        return false;
    }
    int last = -1;
    // Each search continues after the previous hit and gives a negative index when no entry is
    // left, so `last` ends on the final common name, or at -1 when there is none.
    for (int i = X509_NAME_get_index_by_NID(subject, NID_commonName, -1); i >= 0;
         i = X509_NAME_get_index_by_NID(subject, NID_commonName, i)) {
        last = i;
    }
    if (last < 0) {
        return false;
    }
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, last));
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    // The comparison uses the reported length, not a terminating zero, so a name with a zero byte
    // inside cannot match by its first part. A negative length means the conversion failed and
    // leaves nothing to compare.
    const bool equal = length >= 0 && std::string_view(reinterpret_cast<const char*>(utf8),
                                                       static_cast<size_t>(length)) == address;
    OPENSSL_free(utf8);
    return equal;
}

// OpenSSL checks the address against SAN iPAddress entries only; a certificate without SAN names may
// still name the address in its common name.
int VerifyCallback(int ok, X509_STORE_CTX* store) {
    if (ok != 0) {
        return 1;
    }
    // Depth 0 is the camera's own certificate; names in the issuers above it do not matter.
    if (X509_STORE_CTX_get_error(store) != X509_V_ERR_IP_ADDRESS_MISMATCH ||
        X509_STORE_CTX_get_error_depth(store) != 0) {
        return 0;
    }
    X509* certificate = X509_STORE_CTX_get_current_cert(store);
    char* address = X509_VERIFY_PARAM_get1_ip_asc(X509_STORE_CTX_get0_param(store));
    const bool named = certificate != nullptr && address != nullptr && !HasSANNames(certificate) &&
                       CommonNameIs(certificate, address);
    OPENSSL_free(address);
    if (!named) {
        return 0;
    }
    // Accepting is not enough: the stored error would remain as the connection's verify result,
    // and a caller that reads it would still see a mismatch.
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
}

// Everything but the trust anchors is set here. The caller must drop the context on false, since
// it may be half configured.
bool ConfigureContext(SSL_CTX* context, const CameraTLS::Peer& peer) {
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1) {
        return false;
    }
    // The compiled-in default level is 1; a machine without Debian's configuration would otherwise
    // accept RSA-1024 silently.
    SSL_CTX_set_security_level(
        context, peer.trust.legacy ? kLegacySecurityLevel
                                   : std::max(kDefaultSecurityLevel, SSL_CTX_get_security_level(context)));
    // An empty address, or a text that is no IP address, fails the whole context, so no connection
    // starts without an address to check.
    if (peer.address.empty() ||
        X509_VERIFY_PARAM_set1_ip_asc(SSL_CTX_get0_param(context), peer.address.c_str()) != 1) {
        return false;
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, VerifyCallback);
    // Received records are decrypted in place; without this their plain text (a session cookie, say)
    // stays in OpenSSL's read buffer until it is overwritten or freed.
    SSL_CTX_set_options(context, SSL_OP_CLEANSE_PLAINTEXT);
    KeyLog& log = TheKeyLog();
    const platform::MutexLock guard(log.lock);
    // The choice is made once per context: a path set later does not reach contexts that already
    // exist.
    SSL_CTX_set_keylog_callback(context, log.path.empty() ? nullptr : WriteKeyLogLine);
    return true;
}

// libcurl runs this after its own TLS options, so the settings made here prevail. Any result other
// than CURLE_OK ends the transfer before the handshake.
CURLcode CurlContextHook(CURL*, void* context, void* user) {
    const auto* peer = static_cast<const CameraTLS::Peer*>(user);
    return ConfigureContext(static_cast<SSL_CTX*>(context), *peer) ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

}  // namespace

CameraTLS::Trust CameraTLS::TrustFromSettings() {
    const auto settings = platform::Settings::Load();
    Trust trust;
    trust.file = settings.Get(platform::Settings::kCameraTrustFile).value_or("");
    trust.directory = settings.Get(platform::Settings::kCameraTrustDir).value_or("");
    trust.legacy = settings.GetBool(platform::Settings::kLegacyCameraTLS).value_or(false);
    return trust;
}

CameraTLS::SSLCtxPtr CameraTLS::NewClientContext(const Peer& peer, std::string& error) {
    SSLCtxPtr context(SSL_CTX_new(TLS_client_method()));
    if (!context) {
        error = "SSL_CTX_new failed";
        return nullptr;
    }
    // Null stands for the source that is not set, so a file alone or a folder alone is enough.
    const bool configured =
        peer.trust.file.empty() && peer.trust.directory.empty()
            ? SSL_CTX_set_default_verify_paths(context.get()) == 1
            : SSL_CTX_load_verify_locations(
                  context.get(), peer.trust.file.empty() ? nullptr : peer.trust.file.c_str(),
                  peer.trust.directory.empty() ? nullptr : peer.trust.directory.c_str()) == 1;
    if (!configured) {
        // OpenSSL's error queue belongs to the thread; entries left behind could be taken for
        // errors of a later TLS call.
        ERR_clear_error();
        error = "Trust anchors cannot be loaded";
        return nullptr;
    }
    if (!ConfigureContext(context.get(), peer)) {
        ERR_clear_error();
        error = "TLS context cannot be configured";
        return nullptr;
    }
    return context;
}

CURLcode CameraTLS::ApplyTo(CURL* handle, const Peer* peer) {
    const Trust& trust = peer->trust;
    const bool configured = !trust.file.empty() || !trust.directory.empty();
    CURLcode rc = CURLE_OK;
    // The first failure sticks: later options are skipped and its code is what the caller gets.
    const auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) {
            rc = curl_easy_setopt(handle, option, value);
        }
    };
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // A configured store replaces the system's; null switches libcurl's built-in default off.
    if (configured) {
        set(CURLOPT_CAINFO, trust.file.empty() ? nullptr : trust.file.c_str());
        set(CURLOPT_CAPATH, trust.directory.empty() ? nullptr : trust.directory.c_str());
    }
    set(CURLOPT_SSL_CTX_FUNCTION, CurlContextHook);
    set(CURLOPT_SSL_CTX_DATA, static_cast<const void*>(peer));
    return rc;
}

// Names in the SAN extension settle the matter: a certificate with only DNS entries fails here
// even if its common name is the address.
bool CameraTLS::CertificateNamesAddress(X509* certificate, const std::string& address) {
    if (certificate == nullptr) {
        return false;
    }
    if (HasSANNames(certificate)) {
        return X509_check_ip_asc(certificate, address.c_str(), 0) == 1;
    }
    return CommonNameIs(certificate, address);
}

void CameraTLS::SetKeyLogFileForTesting(const std::string& path) {
    KeyLog& log = TheKeyLog();
    const platform::MutexLock guard(log.lock);
    log.path = path;
}

}  // namespace zembrak::GenTL
