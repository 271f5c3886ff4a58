#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The few formats the Windows TLS stream reads itself, as pure code: PEM
// files' blocks, PKCS#8's wrapper around a private key, and a server's TLS
// 1.2 handshake records.

struct PemBlock {
    std::string label;  // "CERTIFICATE", "PRIVATE KEY", ...
    std::string text;   // from its BEGIN line to its END line, both included
};

// The complete PEM blocks of a text, in order; an unterminated one ends the list.
std::vector<PemBlock> PemBlocks(const std::string& text);

// PKCS#8's PrivateKeyInfo (DER): SEQUENCE { version, SEQUENCE { algorithm,
// ... }, OCTET STRING key }. Its algorithm's OID in dotted form
// ("1.2.840.113549.1.1.1") and the key it wraps; false when `der` is not one.
bool Pkcs8Key(const std::vector<std::uint8_t>& der, std::string& algorithm, std::vector<std::uint8_t>& key);

// True when the handshake records at the start of `records` (as a server
// sends them, up to its first record of another type) hold a
// CertificateRequest. In TLS 1.3 these are encrypted, and it says false.
bool AsksForCertificate(const std::vector<std::uint8_t>& records);
