// Winsock's headers before windows.h's, which would bring the old ones.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "schannel_certificates.h"

#include <wininet.h>  // the SECURITY_FLAG_IGNORE_* checks of the SSL policy

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tls_formats.h"
#include "win32_text.h"

namespace {

using Der = std::vector<BYTE>;

// Reads the file into text in chunks, replacing what text held. On false, errno holds the reason,
// because ReadFileText builds its message from it.
bool ReadWhole(const std::string& path, std::string& text)
{
    std::wstring wide;
    // A path that does not convert reaches no C library call, so errno is set by hand; otherwise
    // the message would quote whatever error came before.
    if (!Utf16(path, wide)) {
        errno = EINVAL;
        return false;
    }
    // The wide call lets a path hold characters outside the ANSI code page, and binary mode hands
    // the bytes over untranslated.
    std::FILE* file = _wfopen(wide.c_str(), L"rb");
    if (!file)
        return false;
    char chunk[4096];
    std::size_t n;
    text.clear();
    // The count matters, as the last chunk is usually short: 5000 bytes come as 4096, then 904,
    // then 0, which ends the loop.
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        text.append(chunk, n);
    std::fclose(file);
    return true;
}

// Said before anything is decoded, in the C library's words ("No such file or directory").
bool ReadFileText(const std::string& path, const char* what, std::string& text, OpenFailure& failure)
{
    if (ReadWhole(path, text))
        return true;
    failure = {OpenFailureKind::Other,
               std::string("TLS: cannot read the ") + what + " " + path + ": " + std::strerror(errno)};
    return false;
}

// Decodes in two calls: the first, with no buffer, asks for the size, the second fills der. The
// HEADER format expects the BEGIN and END lines, so block.text must still carry them.
bool DecodeBase64(const PemBlock& block, Der& der)
{
    const DWORD length = static_cast<DWORD>(block.text.size());
    DWORD size = 0;
    if (!CryptStringToBinaryA(block.text.data(), length, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                              nullptr))
        return false;
    der.resize(size);
    // The second call sets size to the bytes really written, so der is cut to that; the comma
    // expression does this only after a successful decode and then yields true.
    return CryptStringToBinaryA(block.text.data(), length, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                                nullptr) &&
           (der.resize(size), true);
}

// The certificates of a PEM text as DER; none when it holds none or a bad one.
std::vector<Der> PemCertificates(const std::string& text)
{
    std::vector<Der> certs;
    for (const PemBlock& block : PemBlocks(text)) {
        // Other blocks are passed over, so a file that also holds a private key still gives its
        // certificates.
        if (block.label != "CERTIFICATE" && block.label != "TRUSTED CERTIFICATE")
            continue;
        Der der;
        // One bad block discards the certificates already decoded, so a caller gets the whole file
        // or an empty list, not a part of it.
        if (!DecodeBase64(block, der))
            return {};
        certs.push_back(std::move(der));
    }
    return certs;
}

constexpr DWORD Encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// CryptDecodeObjectEx into memory of its own, freed with LocalFree.
template <typename T>
struct Decoded {
    // Null means the decoding failed, and callers must test for it before use. LocalFree accepts
    // null, so the destructor needs no test.
    T* value = nullptr;
    DWORD size = 0;
    Decoded(LPCSTR type, const BYTE* der, DWORD length)
    {
        // With the ALLOC flag the function allocates the block itself and stores its address,
        // which is why it is given the address of the pointer and not a buffer.
        if (!CryptDecodeObjectEx(Encoding, type, der, length, CRYPT_DECODE_ALLOC_FLAG, nullptr, &value, &size))
            value = nullptr;
    }
    ~Decoded() { LocalFree(value); }
    // A copy would free the same block a second time.
    Decoded(const Decoded&) = delete;
    Decoded& operator=(const Decoded&) = delete;
};

// The RSA public key of a CryptoAPI key, without its header (whose
// algorithm says key exchange or signature, which does not matter here).
bool PublicKeyBytes(HCRYPTKEY key, Der& bytes)
{
    // The first export only asks for the size. For a 2048-bit key the blob is 8 bytes of
    // BLOBHEADER, 12 of RSAPUBKEY and 256 of modulus: 276, of which 268 are left to compare.
    DWORD size = 0;
    if (!CryptExportKey(key, 0, PUBLICKEYBLOB, 0, nullptr, &size))
        return false;
    bytes.resize(size);
    if (!CryptExportKey(key, 0, PUBLICKEYBLOB, 0, bytes.data(), &size) || size < sizeof(BLOBHEADER))
        return false;
    bytes.erase(bytes.begin(), bytes.begin() + sizeof(BLOBHEADER));
    // The second export may report fewer bytes than the first; this drops the unused tail, which
    // would otherwise spoil the comparison of two keys.
    bytes.resize(size - sizeof(BLOBHEADER));
    return true;
}

// Looks for this very certificate, not one that merely has the same subject. The search returns a
// context of its own, which has to be freed even though only its presence matters.
bool InStore(HCERTSTORE store, const CERT_CONTEXT* cert)
{
    const CERT_CONTEXT* found =
        CertFindCertificateInStore(store, Encoding, 0, CERT_FIND_EXISTING, cert, nullptr);
    if (!found)
        return false;
    CertFreeCertificateContext(found);
    return true;
}

// The host as an IPv4 or IPv6 address's bytes; empty for a name.
Der AddressBytes(const std::string& host)
{
    // "fe80::1%12" becomes "fe80::1". Without a '%', find gives npos and substr keeps the whole
    // host.
    const std::string address = host.substr(0, host.find('%'));  // without an IPv6 zone
    in_addr v4;
    in6_addr v6;
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return Der(reinterpret_cast<BYTE*>(&v4), reinterpret_cast<BYTE*>(&v4) + sizeof v4);
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1)
        return Der(reinterpret_cast<BYTE*>(&v6), reinterpret_cast<BYTE*>(&v6) + sizeof v6);
    return {};
}

// An address is matched against the IP addresses among the subject
// alternative names only, as curl does.
bool NamesAddress(const CERT_CONTEXT* cert, const Der& address)
{
    const CERT_INFO* info = cert->pCertInfo;
    const CERT_EXTENSION* names = CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
    if (!names)
        return false;
    Decoded<CERT_ALT_NAME_INFO> decoded(X509_ALTERNATE_NAME, names->Value.pbData, names->Value.cbData);
    if (!decoded.value)
        return false;
    for (DWORD i = 0; i < decoded.value->cAltEntry; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = decoded.value->rgAltEntry[i];
        // The entry is a union, so its kind is checked before IPAddress is read. The length comes
        // before memcmp, so a 4-byte IPv4 address is not compared with a 16-byte IPv6 one.
        if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == address.size() &&
            std::memcmp(entry.IPAddress.pbData, address.data(), address.size()) == 0)
            return true;
    }
    return false;
}

// Words the reason from the chain's last element, the furthest the builder got; the chain must
// have at least one. A lone self-signed certificate, a chain ending in a self-signed CA and a
// chain whose next issuer was not found each get their own text.
std::string NotTrusted(const CERT_SIMPLE_CHAIN* chain)
{
    const CERT_CHAIN_ELEMENT* root = chain->rgpElement[chain->cElement - 1];
    const bool selfSigned = root->TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED;
    const char* why = !selfSigned           ? "unable to get local issuer certificate"
                      : chain->cElement == 1 ? "self-signed certificate"
                                             : "self-signed certificate in certificate chain";
    return "the server's certificate is not trusted (" + std::string(why) +
           "): give it, or the CA that signed it, with --tls-ca FILE or RELAYCARD_TLS_CA";
}

// Which certificate of the chain is out of its dates, in words.
std::string DatesProblem(const CERT_SIMPLE_CHAIN* chain)
{
    // Element 0 is the server's own certificate, so its dates are reported ahead of those of its
    // issuers. An empty result means every element is within its dates.
    for (DWORD i = 0; i < chain->cElement; ++i) {
        // A null time means now; the result is -1 before the validity period, 0 within it and 1
        // after it.
        const LONG when = CertVerifyTimeValidity(nullptr, chain->rgpElement[i]->pCertContext->pCertInfo);
        const std::string whose = i == 0 ? "the server's certificate" : "a certificate in the server's chain";
        if (when > 0)
            return whose + " has expired";
        if (when < 0)
            return whose + " is not valid yet (is this machine's clock right?)";
    }
    return {};
}

struct ChainFree {
    void operator()(const CERT_CHAIN_CONTEXT* chain) const { CertFreeCertificateChain(chain); }
};

}  // namespace

// Returns a store with every certificate of the file, or null with failure set; a file is not
// accepted in part.
CertStore LoadTrustedCertificates(const std::string& path, OpenFailure& failure)
{
    std::string text;
    if (!ReadFileText(path, "CA file", text, failure))
        return nullptr;
    const std::vector<Der> certs = PemCertificates(text);
    // A memory store lives only as long as its handle, so the system's own certificate stores are
    // not changed.
    CertStore store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
    // Starts false for an empty list, and once false it stays so, skipping the remaining adds.
    // USE_EXISTING lets a certificate that appears twice in the file count as added.
    bool added = !certs.empty();
    for (const Der& der : certs)
        added = added && store &&
                CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(),
                                                 static_cast<DWORD>(der.size()), CERT_STORE_ADD_USE_EXISTING,
                                                 nullptr);
    if (!added) {
        failure = {OpenFailureKind::Other,
                   "TLS: cannot read the CA file " + path + " (no certificate in it; it must hold PEM certificates)"};
        return nullptr;
    }
    return store;
}

// The order counts: first the certificate, whose property names the container, then the provider
// handle, then the container itself. A key container outlasts the process unless it is deleted by
// name.
ClientCertificate::~ClientCertificate()
{
    cert_.reset();
    if (provider_) {
        CryptReleaseContext(provider_, 0);
        HCRYPTPROV gone;
        // With DELETEKEYSET the call deletes the container and leaves no usable handle in gone, so
        // there is nothing to release.
        CryptAcquireContextW(&gone, container_.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_DELETEKEYSET);
    }
}

// Reads the certificate, then the key, imports the key into a container of its own, checks that
// the two belong together and links them. Each false return has set failure; what was made by then
// is left to the destructor.
bool ClientCertificate::load(const std::string& certPath, const std::string& keyPath, OpenFailure& failure)
{
    std::string certText, keyText;
    if (!ReadFileText(certPath, "client certificate", certText, failure) ||
        !ReadFileText(keyPath, "client key", keyText, failure))
        return false;
    const std::vector<Der> certs = PemCertificates(certText);
    // Only the first certificate in the file is used, though a bad one later in it still makes the
    // list empty and the load fail.
    if (!certs.empty())
        cert_.reset(CertCreateCertificateContext(X509_ASN_ENCODING, certs[0].data(),
                                                 static_cast<DWORD>(certs[0].size())));
    if (!cert_) {
        failure = {OpenFailureKind::Other,
                   "TLS: cannot read the client certificate " + certPath + " (no certificate in it; it must be PEM)"};
        return false;
    }

    // Returns false, so a caller can set the failure and leave in one statement.
    const auto keyFailure = [&](const std::string& why) {
        failure = {OpenFailureKind::Other, "TLS: cannot read the client key " + keyPath + " (" + why +
                                               "; it must be PEM and not protected by a passphrase)"};
        return false;
    };
    const auto unsupported = [&](const std::string& kind) {
        failure = {OpenFailureKind::Other, "TLS: the client key " + keyPath + " is " + kind +
                                               "; this Windows build takes RSA client keys only (PEM, "
                                               "\"BEGIN PRIVATE KEY\" or \"BEGIN RSA PRIVATE KEY\")"};
        return false;
    };
    // PKCS#1 RSAPrivateKey, the form CryptoAPI decodes into a key blob.
    Der rsaKey;
    bool found = false;
    for (const PemBlock& block : PemBlocks(keyText)) {
        // A key can be encrypted in two ways: PKCS#8 says so in its label, while the older form
        // keeps its usual label and says ENCRYPTED in a header line inside the block.
        if (block.label == "ENCRYPTED PRIVATE KEY" || block.text.find("ENCRYPTED") != std::string::npos)
            return keyFailure("it is encrypted");
        if (block.label == "EC PRIVATE KEY")
            return unsupported("an EC key");
        if (block.label != "PRIVATE KEY" && block.label != "RSA PRIVATE KEY")
            continue;
        Der der;
        if (!DecodeBase64(block, der))
            return keyFailure("bad PEM");
        if (block.label == "RSA PRIVATE KEY") {
            rsaKey = std::move(der);
        } else {
            std::string algorithm;
            // PKCS#8 wraps the key with its algorithm's OID; for RSA the inner part is the same
            // PKCS#1 structure that the other label holds directly, so both paths meet in rsaKey.
            if (!Pkcs8Key(der, algorithm, rsaKey))
                return keyFailure("not a PKCS#8 private key");
            if (algorithm == szOID_ECC_PUBLIC_KEY)
                return unsupported("an EC key");
            if (algorithm != szOID_RSA_RSA)
                return unsupported("of a kind (" + algorithm + ") other than RSA");
        }
        found = true;
        break;
    }
    if (!found)
        return keyFailure("no private key in it");
    Decoded<BYTE> blob(PKCS_RSA_PRIVATE_KEY, rsaKey.data(), static_cast<DWORD>(rsaKey.size()));
    if (!blob.value)
        return keyFailure("not an RSA private key");

    // A container of our own, named for this process and moment; deleted with us.
    static unsigned serial = 0;
    // The counter keeps two loads within one clock tick apart, and NEWKEYSET fails on a name
    // already in use instead of opening it.
    container_ = L"relaycard-tls-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++serial);
    if (!CryptAcquireContextW(&provider_, container_.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                              CRYPT_NEWKEYSET)) {
        // Zero tells the destructor that there is no container to delete.
        provider_ = 0;
        failure = {OpenFailureKind::Other, "TLS: cannot make a key container for the client key: " +
                                               SystemMessage(GetLastError())};
        return false;
    }
    // Exportable: Schannel may hand the key to its TLS engine.
    HCRYPTKEY key = 0;
    if (!CryptImportKey(provider_, blob.value, blob.size, 0, CRYPT_EXPORTABLE, &key))
        return keyFailure("its RSA key was refused: " + SystemMessage(GetLastError()));
    Der ours, theirs;
    const bool exported = PublicKeyBytes(key, ours);
    // This closes the handle only; the key pair stays in the container, where the certificate's
    // property will point.
    CryptDestroyKey(key);
    HCRYPTKEY certKey = 0;
    // Both keys go through the same provider and come out in the same layout, so equal bytes mean
    // equal modulus and exponent. If a step fails, the rest is skipped and the pair counts as not
    // matching.
    const bool matches =
        exported &&
        CryptImportPublicKeyInfo(provider_, X509_ASN_ENCODING, &cert_->pCertInfo->SubjectPublicKeyInfo, &certKey) &&
        PublicKeyBytes(certKey, theirs) && ours == theirs;
    if (certKey)
        CryptDestroyKey(certKey);
    if (!matches) {
        failure = {OpenFailureKind::Other,
                   "TLS: the client key " + keyPath + " does not belong to the certificate " + certPath};
        return false;
    }
    CRYPT_KEY_PROV_INFO where{};
    where.pwszContainerName = container_.data();
    where.pwszProvName = const_cast<wchar_t*>(MS_ENH_RSA_AES_PROV_W);
    where.dwProvType = PROV_RSA_AES;
    where.dwKeySpec = AT_KEYEXCHANGE;
    // The property holds the container's name, not the open key, so the container must exist for
    // as long as the certificate is used.
    if (!CertSetCertificateContextProperty(cert_.get(), CERT_KEY_PROV_INFO_PROP_ID, 0, &where)) {
        failure = {OpenFailureKind::Other,
                   "TLS: cannot attach the client key to its certificate: " + SystemMessage(GetLastError())};
        return false;
    }
    return true;
}

// Returns an empty string when the certificate is accepted, else the reason in words. Trust is
// judged first, then the host name or address, then the policy's other findings and the dates, so
// an untrusted certificate is reported as that even if it has also expired.
std::string ServerCertificateProblem(const CERT_CONTEXT* cert, const std::string& host, HCERTSTORE trusted)
{
    // The chain from what the server sent, and from the given certificates.
    HCERTSTORE extra = cert->hCertStore;
    // Declared outside the block because extra may point to it until the chain is built.
    CertStore both;
    if (trusted) {
        // A collection searches both stores as one without copying certificates. If it cannot be
        // opened, the chain is built from the server's certificates alone.
        both.reset(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
        if (both) {
            CertAddStoreToCollection(both.get(), cert->hCertStore, 0, 0);
            CertAddStoreToCollection(both.get(), trusted, 0, 0);
            extra = both.get();
        }
    }
    LPSTR serverAuth = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    // Asks for a chain valid for server authentication, so one issued only for another use does
    // not pass.
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = &serverAuth;
    const CERT_CHAIN_CONTEXT* built = nullptr;
    // Success means only that a chain was built, not that it is trusted; that verdict is in its
    // TrustStatus. The flags are 0, so revocation is not checked.
    if (!CertGetCertificateChain(nullptr, cert, nullptr, extra, &para, 0, nullptr, &built))
        return "the server's certificate could not be checked: " + SystemMessage(GetLastError());
    std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree> chain(built);
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];

    // With --tls-ca the given certificates are the only anchors: the chain
    // must reach one of them, whatever the system trusts. Each is trusted as
    // it stands, as curl does with OpenSSL: an intermediate given alone
    // anchors the chain below it, whatever lies above.
    bool pinned = false;
    // Any element will do, the server's own certificate included. Without a trusted store the loop
    // does not run and pinned stays false.
    for (DWORD i = 0; trusted && !pinned && i < simple->cElement; ++i)
        pinned = InStore(trusted, simple->rgpElement[i]->pCertContext);
    if (trusted ? !pinned
                : (chain->TrustStatus.dwErrorStatus & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)))
        return NotTrusted(simple);

    const Der address = AddressBytes(host);
    // An address is settled here, which is why the policy check below is told to ignore the name
    // for one.
    if (!address.empty() && !NamesAddress(cert, address))
        return "the server's certificate is for another host name: it does not name " + host;

    std::wstring wideHost;
    Utf16(host, wideHost);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    // With a given CA and a host name, only the unknown-CA check is waived; for an address without
    // a given CA, only the name check is.
    ssl.fdwChecks = (pinned ? SECURITY_FLAG_IGNORE_UNKNOWN_CA : 0) |
                    (address.empty() ? 0 : SECURITY_FLAG_IGNORE_CERT_CN_INVALID);
    ssl.pwszServerName = wideHost.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.dwFlags = CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS |
                     (pinned ? CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG : 0);
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    // The return value says whether the check could be made; its verdict is in status.dwError.
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status))
        return "the server's certificate could not be checked: " + SystemMessage(GetLastError());
    // dwError is unsigned while the CERT_E_ codes are negative HRESULTs, hence the cast.
    switch (static_cast<HRESULT>(status.dwError)) {
    case 0: break;
    case CERT_E_CN_NO_MATCH: return "the server's certificate is for another host name: it does not name " + host;
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
        if (pinned)
            break;  // above the given anchor: not ours to judge
        return NotTrusted(simple);
    // The code does not say which certificate is out of date, so DatesProblem looks for it. If it
    // finds none, the general refusal below still applies.
    case CERT_E_EXPIRED: {
        const std::string dates = DatesProblem(simple);
        if (!dates.empty())
            return dates;
        break;
    }
    default: break;
    }
    // The break above loses the reason for leaving the switch, so the one error to be forgiven is
    // worked out again; any other nonzero code is a refusal, pinned or not.
    const bool aboveAnchor = pinned && (static_cast<HRESULT>(status.dwError) == CERT_E_UNTRUSTEDROOT ||
                                        static_cast<HRESULT>(status.dwError) == CERT_E_CHAINING);
    if (status.dwError != 0 && !aboveAnchor)
        return "the server's certificate was refused: " + SystemMessage(status.dwError);
    // The dates once more: a pinned root's chain is judged by them too.
    return DatesProblem(simple);
}
