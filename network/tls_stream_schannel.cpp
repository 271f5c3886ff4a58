// TLS over a NetSocket with Schannel, Windows' own TLS (through SSPI): it is
// updated with the system, trusts the system's store, and adds no library to
// ship. Schannel turns records into bytes and back in memory; this file moves
// them between it and the socket, so the socket's deadlines stay as they are.
// The server's certificate is checked here (schannel_certificates.cpp), not
// by Schannel, so that each failure can be said in words.
#include <winsock2.h>

#include <windows.h>
#define SECURITY_WIN32
// SCH_CREDENTIALS and its TLS_PARAMETERS (which name UNICODE_STRING).
#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>
#include <schannel.h>
#include <security.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "deadline.h"
#include "schannel_certificates.h"
#include "tls_close_words.h"
#include "tls_formats.h"
#include "tls_stream.h"
#include "win32_text.h"

namespace {

constexpr int ChunkSize = 16 * 1024;
constexpr int CloseNotifyMs = 200;
// How long a server that may judge our certificate is given to turn us away.
constexpr int ClientVerdictMs = 1000;
constexpr std::size_t MaxHandshakeBytes = 64 * 1024;
constexpr unsigned char HandshakeRecord = 0x16, AlertRecord = 0x15;

constexpr DWORD RequestFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                               ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR |
                               ISC_REQ_MANUAL_CRED_VALIDATION;

// Schannel's status in the system's words, with its code in hex as Windows writes it.
std::string StatusText(SECURITY_STATUS status)
{
    std::string text = SystemMessage(static_cast<unsigned long>(status));
    text = text.substr(0, text.rfind(" ("));
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    return text + " (" + code + ")";
}

bool IsAddress(const std::string& host)
{
    return host.find(':') != std::string::npos ||
           host.find_first_not_of("0123456789.") == std::string::npos;
}

// Credentials for an outbound session: TLS 1.2 or 1.3, the server checked by
// us, our certificate only when given. SCH_CREDENTIALS where the system takes
// it (Windows 10 1809 and later, Wine 8); SCHANNEL_CRED on older Windows.
SECURITY_STATUS AcquireCredentials(const CERT_CONTEXT* cert, CredHandle& handle)
{
    PCCERT_CONTEXT certs[1] = {cert};
    const DWORD flags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
    const DWORD enabled = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
    const auto acquire = [&](void* data) {
        return AcquireCredentialsHandleA(nullptr, const_cast<char*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND, nullptr,
                                         data, nullptr, nullptr, &handle, nullptr);
    };
    TLS_PARAMETERS parameters{};
    parameters.grbitDisabledProtocols = ~enabled;
    SCH_CREDENTIALS modern{};
    modern.dwVersion = SCH_CREDENTIALS_VERSION;
    modern.dwFlags = flags;
    modern.cCreds = cert ? 1 : 0;
    modern.paCred = certs;
    modern.cTlsParameters = 1;
    modern.pTlsParameters = &parameters;
    SECURITY_STATUS status = acquire(&modern);
    if (status == SEC_E_OK)
        return status;
    SCHANNEL_CRED legacy{};
    legacy.dwVersion = SCHANNEL_CRED_VERSION;
    legacy.dwFlags = flags;
    legacy.cCreds = cert ? 1 : 0;
    legacy.paCred = certs;
    legacy.grbitEnabledProtocols = enabled;
    status = acquire(&legacy);
    if (status == SEC_E_OK)
        return status;
    legacy.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;  // a system without TLS 1.3
    return acquire(&legacy);
}

class SchannelStream final : public NetStream {
public:
    SchannelStream(std::unique_ptr<NetSocket> socket, const std::string& host, CertStore trusted,
                   std::unique_ptr<ClientCertificate> certificate)
        : socket_(std::move(socket)), host_(host), trusted_(std::move(trusted)), certificate_(std::move(certificate))
    {
        if (!IsAddress(host))
            target_ = host;  // sent as SNI; an address is not
    }

    ~SchannelStream() override
    {
        if (connected_ && !closed_)
            sayGoodbye();
        if (hasContext_)
            DeleteSecurityContext(&context_);
        if (hasCredentials_)
            FreeCredentialsHandle(&credentials_);
    }

    SchannelStream(const SchannelStream&) = delete;
    SchannelStream& operator=(const SchannelStream&) = delete;

    SECURITY_STATUS acquire()
    {
        const SECURITY_STATUS status =
            AcquireCredentials(certificate_ ? certificate_->context() : nullptr, credentials_);
        hasCredentials_ = status == SEC_E_OK;
        return status;
    }

    bool handshake(int timeoutMs, OpenFailure& failure);

    Io receive(std::uint8_t* buffer, int size, int timeoutMs, int& got) override
    {
        got = 0;
        if (plain_.empty()) {
            const Io io = readRecord(DeadlineIn(timeoutMs));
            if (io != Io::Ok)
                return io;
        }
        // A record may hold more than asked for: the rest waits here.
        got = std::min(size, static_cast<int>(plain_.size()));
        std::memcpy(buffer, plain_.data(), static_cast<std::size_t>(got));
        plain_.erase(plain_.begin(), plain_.begin() + got);
        return Io::Ok;
    }

    Io send(const std::uint8_t* bytes, int count, int timeoutMs) override
    {
        if (closed_)
            return Io::Closed;
        const auto deadline = DeadlineIn(timeoutMs);
        const int most = static_cast<int>(sizes_.cbMaximumMessage);
        std::vector<std::uint8_t> record;
        for (int at = 0; at < count;) {
            const DWORD n = static_cast<DWORD>(std::min(most, count - at));
            record.assign(sizes_.cbHeader + n + sizes_.cbTrailer, 0);
            std::memcpy(record.data() + sizes_.cbHeader, bytes + at, n);
            SecBuffer buffers[4] = {{sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
                                    {n, SECBUFFER_DATA, record.data() + sizes_.cbHeader},
                                    {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes_.cbHeader + n},
                                    {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
            const SECURITY_STATUS status = EncryptMessage(&context_, 0, &message, 0);
            if (status != SEC_E_OK)
                return close("EncryptMessage: " + StatusText(status));
            const int length = static_cast<int>(buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
            const Io io = socket_->send(record.data(), length, MsLeft(deadline));
            if (io != Io::Ok)
                return io == Io::Closed ? close({}) : io;
            at += static_cast<int>(n);
        }
        return Io::Ok;
    }

    Io waitAcknowledged(int timeoutMs) override { return socket_->waitAcknowledged(timeoutMs); }

    std::string closeReason() const override { return closeReason_; }

    std::string security() const override
    {
        SecPkgContext_ConnectionInfo info{};
        if (QueryContextAttributesW(const_cast<CtxtHandle*>(&context_), SECPKG_ATTR_CONNECTION_INFO, &info) !=
            SEC_E_OK)
            return "TLS";
        const std::string version = (info.dwProtocol & SP_PROT_TLS1_3) ? "TLSv1.3"
                                    : (info.dwProtocol & SP_PROT_TLS1_2) ? "TLSv1.2"
                                                                         : "TLS";
        SecPkgContext_CipherInfo cipher{};
        cipher.dwVersion = SECPKGCONTEXT_CIPHERINFO_V1;
        if (QueryContextAttributesW(const_cast<CtxtHandle*>(&context_), SECPKG_ATTR_CIPHER_INFO, &cipher) ==
                SEC_E_OK &&
            cipher.szCipherSuite[0])
            return version + " " + Utf8(cipher.szCipherSuite);
        // Without the suite's name: the cipher and its strength.
        const char* name = info.aiCipher == CALG_AES_128 || info.aiCipher == CALG_AES_256 || info.aiCipher == CALG_AES
                               ? "AES"
                               : "cipher";
        return version + " " + name + "-" + std::to_string(info.dwCipherStrength);
    }

private:
    // One call of the handshake with what has come in (in_): sends what
    // Schannel answers and keeps what it did not read.
    SECURITY_STATUS step(Clock::time_point deadline)
    {
        SecBuffer in[2] = {{static_cast<unsigned long>(in_.size()), SECBUFFER_TOKEN, in_.data()},
                           {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
        SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
        SecBufferDesc outDesc{SECBUFFER_VERSION, 1, out};
        ULONG attributes = 0;
        const char* target = target_.empty() ? nullptr : target_.c_str();
        const SECURITY_STATUS status = InitializeSecurityContextA(
            &credentials_, hasContext_ ? &context_ : nullptr, const_cast<char*>(target), requestFlags_, 0, 0,
            hasContext_ ? &inDesc : nullptr, 0, hasContext_ ? nullptr : &context_, &outDesc, &attributes, nullptr);
        const bool read = hasContext_;
        if (!hasContext_ && (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK))
            hasContext_ = true;
        if (out[0].pvBuffer) {
            if (out[0].cbBuffer > 0 &&
                socket_->send(static_cast<const std::uint8_t*>(out[0].pvBuffer), static_cast<int>(out[0].cbBuffer),
                              MsLeft(deadline)) == Io::Closed)
                sendClosed_ = true;
            FreeContextBuffer(out[0].pvBuffer);
        }
        // Schannel read it all, or left the start of the next record.
        if (read && status != SEC_E_INCOMPLETE_MESSAGE && status != SEC_I_INCOMPLETE_CREDENTIALS) {
            if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0)
                in_.erase(in_.begin(), in_.end() - in[1].cbBuffer);
            else
                in_.clear();
        }
        if (read && (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK || status == SEC_I_INCOMPLETE_CREDENTIALS))
            serverSpoke_ = true;
        return status;
    }

    // Runs the handshake on from `status` until it ends, needs input that
    // does not come, or fails.
    SECURITY_STATUS finishHandshake(SECURITY_STATUS status, Clock::time_point deadline, Io& io)
    {
        io = Io::Ok;
        for (;;) {
            if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
                // It asked for a certificate: we go on with the one given, or without.
                certificateAsked_ = true;
                requestFlags_ |= ISC_REQ_USE_SUPPLIED_CREDS;
            } else if (status == SEC_I_CONTINUE_NEEDED && !in_.empty()) {
                // More of the server's records are here already.
            } else if (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_INCOMPLETE_MESSAGE) {
                if (sendClosed_ || (io = fill(MsLeft(deadline))) != Io::Ok)
                    return status;
                // Not a TLS record (a Telnet server's options): Schannel would wait for more.
                if (!spokeTls())
                    return SEC_E_ILLEGAL_MESSAGE;
            } else {
                return status;
            }
            status = step(deadline);
        }
    }

    // The server's first byte starts a TLS handshake or alert record, or nothing came yet.
    bool spokeTls() const
    {
        return !heardAnything_ || firstByte_ == HandshakeRecord || firstByte_ == AlertRecord;
    }

    // Decrypts the next record into plain_, reading the socket until the
    // deadline when it has not all come.
    Io readRecord(Clock::time_point deadline)
    {
        for (;;) {
            if (closed_)
                return Io::Closed;
            if (!in_.empty()) {
                SecBuffer buffers[4] = {{static_cast<unsigned long>(in_.size()), SECBUFFER_DATA, in_.data()},
                                        {0, SECBUFFER_EMPTY, nullptr},
                                        {0, SECBUFFER_EMPTY, nullptr},
                                        {0, SECBUFFER_EMPTY, nullptr}};
                SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
                const SECURITY_STATUS status = DecryptMessage(&context_, &message, 0, nullptr);
                if (status != SEC_E_INCOMPLETE_MESSAGE) {
                    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE && status != SEC_I_CONTEXT_EXPIRED)
                        return close("DecryptMessage: " + StatusText(status));
                    std::vector<std::uint8_t> extra;
                    for (const SecBuffer& b : buffers) {
                        const auto* bytes = static_cast<const std::uint8_t*>(b.pvBuffer);
                        if (b.BufferType == SECBUFFER_DATA && b.cbBuffer > 0)
                            plain_.insert(plain_.end(), bytes, bytes + b.cbBuffer);
                        if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer > 0)
                            extra.assign(bytes, bytes + b.cbBuffer);
                    }
                    in_ = std::move(extra);
                    if (status == SEC_I_CONTEXT_EXPIRED)  // the server's close_notify
                        return plain_.empty() ? close({}) : (closed_ = true, served_ = true, Io::Ok);
                    if (status == SEC_I_RENEGOTIATE) {
                        // A post-handshake message (a TLS 1.3 ticket or key update): Schannel takes it.
                        Io io;
                        const SECURITY_STATUS handled = finishHandshake(step(deadline), deadline, io);
                        if (handled != SEC_E_OK)
                            return io == Io::Timeout ? Io::Timeout : close("renegotiation: " + StatusText(handled));
                    }
                    if (!plain_.empty()) {
                        served_ = true;
                        return Io::Ok;
                    }
                    continue;
                }
            }
            const Io io = fill(MsLeft(deadline));
            if (io != Io::Ok)
                return io;
        }
    }

    // Appends what the socket has within `timeoutMs` to in_.
    Io fill(int timeoutMs)
    {
        std::uint8_t chunk[ChunkSize];
        int got = 0;
        const Io io = socket_->receive(chunk, ChunkSize, timeoutMs, got);
        if (io == Io::Ok) {
            if (!heardAnything_)
                firstByte_ = chunk[0];
            heardAnything_ = true;
            in_.insert(in_.end(), chunk, chunk + got);
            if (!connected_ && handshakeBytes_.size() < MaxHandshakeBytes)
                handshakeBytes_.insert(handshakeBytes_.end(), chunk, chunk + got);
        }
        return io == Io::Closed ? close({}) : io;
    }

    // In TLS 1.3 a server judges our certificate (or its absence) after the
    // handshake has ended here: one that turns us away closes at once. Data
    // from it (a Telnet server speaks first) or a quiet moment means it took
    // us; what came stays for receive().
    bool awaitVerdict(OpenFailure& failure)
    {
        const Io io = plain_.empty() ? readRecord(DeadlineIn(ClientVerdictMs)) : Io::Ok;
        if (io != Io::Closed)
            return true;
        failure = {OpenFailureKind::Refused, TlsTurnedAwayText(closeReason_)};
        return false;
    }

    // The stream is over; says why when TLS knows more than the socket.
    Io close(const std::string& tlsText)
    {
        if (closed_)
            return Io::Closed;
        closed_ = true;
        const bool hasCertificate = certificate_ != nullptr;
        // Schannel sends the certificate it has without saying whether it was asked for.
        closeReason_ =
            TlsCloseReason({served_ || !connected_, certificateAsked_, hasCertificate, hasCertificate}, tlsText);
        return Io::Closed;
    }

    void sayGoodbye()
    {
        DWORD type = SCHANNEL_SHUTDOWN;
        SecBuffer token{sizeof type, SECBUFFER_TOKEN, &type};
        SecBufferDesc control{SECBUFFER_VERSION, 1, &token};
        if (ApplyControlToken(&context_, &control) != SEC_E_OK)
            return;
        SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
        ULONG attributes = 0;
        InitializeSecurityContextA(&credentials_, &context_, nullptr, requestFlags_, 0, 0, nullptr, 0, nullptr,
                                   &outDesc, &attributes, nullptr);
        if (out.pvBuffer) {
            if (out.cbBuffer > 0)
                socket_->send(static_cast<const std::uint8_t*>(out.pvBuffer), static_cast<int>(out.cbBuffer),
                              CloseNotifyMs);
            FreeContextBuffer(out.pvBuffer);
        }
    }

    std::string checkServer()
    {
        const CERT_CONTEXT* cert = nullptr;
        const SECURITY_STATUS status =
            QueryContextAttributesW(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert);
        if (status != SEC_E_OK || !cert)
            return "the server sent no certificate (" + StatusText(status) + ")";
        CertContext held(cert);
        return ServerCertificateProblem(cert, host_, trusted_.get());
    }

    std::unique_ptr<NetSocket> socket_;
    std::string host_, target_;
    CertStore trusted_;                               // --tls-ca's certificates, if given
    std::unique_ptr<ClientCertificate> certificate_;  // outlives the credentials that name it
    CredHandle credentials_{};
    CtxtHandle context_{};
    bool hasCredentials_ = false;
    bool hasContext_ = false;
    DWORD requestFlags_ = RequestFlags;
    SecPkgContext_StreamSizes sizes_{};
    std::vector<std::uint8_t> in_;     // records not yet decrypted
    std::vector<std::uint8_t> plain_;  // decrypted, not yet taken
    std::vector<std::uint8_t> handshakeBytes_;  // what the server sent during the handshake
    bool heardAnything_ = false;
    std::uint8_t firstByte_ = 0;
    bool sendClosed_ = false;
    bool connected_ = false;
    bool closed_ = false;
    bool certificateAsked_ = false;
    bool serverSpoke_ = false;  // a handshake message was read
    bool served_ = false;       // data came
    std::string closeReason_;
};

bool SchannelStream::handshake(int timeoutMs, OpenFailure& failure)
{
    const auto deadline = DeadlineIn(timeoutMs);
    Io io;
    const SECURITY_STATUS status = finishHandshake(step(deadline), deadline, io);
    certificateAsked_ = certificateAsked_ || AsksForCertificate(handshakeBytes_);
    handshakeBytes_.clear();
    if (status == SEC_E_OK && !sendClosed_) {
        const std::string problem = checkServer();
        if (!problem.empty()) {
            closed_ = true;
            failure = {OpenFailureKind::Refused, "TLS: " + problem};
            return false;
        }
        QueryContextAttributesW(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_);
        connected_ = true;
        // With a certificate given, Schannel does not say whether it was asked for.
        return !(certificateAsked_ || certificate_) || awaitVerdict(failure);
    }
    closed_ = true;
    const bool unfinished =
        status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED || status == SEC_E_INCOMPLETE_MESSAGE;
    if (unfinished && io == Io::Timeout) {
        failure = {OpenFailureKind::NoAnswer,
                   "no TLS handshake within " + std::to_string(timeoutMs) +
                       " ms: the server sent nothing back (a plain port, not a TLS one?)"};
    } else if (certificateAsked_ && !certificate_) {
        // Closed on us or refused with an alert: in TLS 1.2 the server judges our certificate in the handshake.
        failure = {OpenFailureKind::Refused,
                   "the device server asked for a client certificate and closed the connection without one: "
                   "give it with --tls-cert and --tls-key (or RELAYCARD_TLS_CERT and RELAYCARD_TLS_KEY)"};
    } else if (unfinished) {
        failure = {OpenFailureKind::Refused,
                   "the device server closed the connection during the TLS handshake (is it a TLS port?)"};
    } else if (!spokeTls()) {
        char first[8];
        std::snprintf(first, sizeof first, "0x%02X", firstByte_);
        failure = {OpenFailureKind::Refused, "TLS: the server did not answer in TLS (its first byte was " +
                                                 std::string(first) +
                                                 "): is it a plain rfc2217:// or tcp:// port?"};
    } else {
        failure = {OpenFailureKind::Refused, "TLS: the server refused the session (" + StatusText(status) + ")"};
    }
    return false;
}

}  // namespace

std::string TlsMissing() { return {}; }

std::unique_ptr<NetStream> StartTls(std::unique_ptr<NetSocket> socket, const std::string& host,
                                    const TlsFiles& files, int timeoutMs, OpenFailure& failure)
{
    CertStore trusted;
    if (!files.ca.empty() && !(trusted = LoadTrustedCertificates(files.ca, failure)))
        return nullptr;
    if (files.cert.empty() != files.key.empty()) {
        failure = {OpenFailureKind::Other, files.cert.empty()
                                               ? "TLS: a client key without its certificate; give --tls-cert too"
                                               : "TLS: a client certificate without its key; give --tls-key too"};
        return nullptr;
    }
    std::unique_ptr<ClientCertificate> certificate;
    if (!files.cert.empty()) {
        certificate = std::make_unique<ClientCertificate>();
        if (!certificate->load(files.cert, files.key, failure))
            return nullptr;
    }
    auto stream = std::make_unique<SchannelStream>(std::move(socket), host, std::move(trusted), std::move(certificate));
    const SECURITY_STATUS status = stream->acquire();
    if (status != SEC_E_OK) {
        failure = {OpenFailureKind::Other, "TLS: Schannel refused the credentials: " + StatusText(status)};
        return nullptr;
    }
    if (!stream->handshake(timeoutMs, failure))
        return nullptr;
    return stream;
}
