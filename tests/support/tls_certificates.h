#pragma once

#include <string>

// Certificates for a test's TLS device server, made with the openssl program
// in the test's scratch folder: a CA, three servers it signed (one expired), one its
// intermediate CA signed, and a client's
// self-signed certificate that a ser2net authority folder allows.
struct TestCertificates {
    std::string ca;                     // the CA's certificate
    std::string serverCert, serverKey;  // for localhost and 127.0.0.1
    std::string otherCert, otherKey;    // for other.example only
    std::string expiredCert, expiredKey;  // for localhost and 127.0.0.1, expired
    std::string intermediate;             // a CA that the CA signed
    std::string chainedCert, chainedKey;  // for localhost and 127.0.0.1, signed by the intermediate
    std::string clientCert, clientKey;  // CN relaycard, self-signed
    std::string lockedKey;              // clientKey under a passphrase
    std::string authDir;                // <authDir>/relaycard/allowed_certs holds clientCert, rehashed
};

// Empty on success, else the command that failed.
std::string MakeCertificates(const std::string& dir, TestCertificates& made);
