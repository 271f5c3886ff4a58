#pragma once
// The certificate work of the Schannel TLS stream, with CryptoAPI: the PEM
// files read into certificate contexts, the client key imported for Schannel,
// and the server's certificate checked by hand (the stream asks Schannel for
// manual validation, so that the failures can be told apart in words).
#ifdef _WIN32

#include <windows.h>

#include <wincrypt.h>

#include <memory>
#include <string>

#include "link_port.h"

struct CertStoreClose {
    void operator()(void* store) const { CertCloseStore(static_cast<HCERTSTORE>(store), 0); }
};
using CertStore = std::unique_ptr<void, CertStoreClose>;

struct CertContextFree {
    void operator()(const CERT_CONTEXT* cert) const { CertFreeCertificateContext(cert); }
};
using CertContext = std::unique_ptr<const CERT_CONTEXT, CertContextFree>;

// A memory store of the certificates in the PEM file at `path` (--tls-ca);
// null with the failure said when it cannot be read or holds none.
CertStore LoadTrustedCertificates(const std::string& path, OpenFailure& failure);

// Our certificate with its private key in a key container of its own, made
// for this session and deleted with it.
class ClientCertificate {
public:
    ClientCertificate() = default;
    ~ClientCertificate();
    ClientCertificate(const ClientCertificate&) = delete;
    ClientCertificate& operator=(const ClientCertificate&) = delete;

    // Reads the PEM certificate and its unencrypted RSA key (PKCS#8 or
    // PKCS#1); false with the failure said, in the same words as elsewhere.
    bool load(const std::string& certPath, const std::string& keyPath, OpenFailure& failure);
    const CERT_CONTEXT* context() const { return cert_.get(); }

private:
    CertContext cert_;
    HCRYPTPROV provider_ = 0;
    std::wstring container_;
};

// Empty when `cert` (with the chain the server sent in its store) is trusted
// for `host`: by the system's trust store, or, when `trusted` is given, only
// through a chain that ends in one of its certificates. Otherwise why not,
// in words.
std::string ServerCertificateProblem(const CERT_CONTEXT* cert, const std::string& host, HCERTSTORE trusted);

#endif
