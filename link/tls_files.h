#pragma once

#include <string>

// The PEM files a TLS port is opened with. Empty fields: the system's trust
// store, and no client certificate.
struct TlsFiles {
    std::string ca;    // CA certificates, or the server's own self-signed one
    std::string cert;  // ours, for a server that demands one
    std::string key;   // the key of `cert`, unencrypted

    bool operator==(const TlsFiles& other) const
    {
        return ca == other.ca && cert == other.cert && key == other.key;
    }
};

// RELAYCARD_TLS_CA, RELAYCARD_TLS_CERT and RELAYCARD_TLS_KEY.
TlsFiles TlsFilesFromEnvironment();

// `over`'s fields where it has them, else `under`'s.
TlsFiles Overlaid(const TlsFiles& under, const TlsFiles& over);

// Why a TLS file named cannot be read without blocking or reading without
// end (a FIFO, a device, a directory), or empty. Only looks at what the
// names are, before any connection is made.
std::string TlsFilesProblem(const TlsFiles& files);

// A warning when others than its owner may read the key file at `path`;
// empty when they may not, or when it cannot be told (no such file: the
// open says so). Never reads the file's contents.
std::string KeyFileWarning(const std::string& path);
