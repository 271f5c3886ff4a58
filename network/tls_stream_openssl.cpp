// TLS over a NetSocket with OpenSSL. OpenSSL reads and writes memory buffers
// only; this file moves the records between them and the socket, so the
// socket's deadlines and its per-platform code stay as they are.
#include "deadline.h"
#include "tls_close_words.h"
#include "tls_stream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int ChunkSize = 4096;
constexpr int CloseNotifyMs = 200;
// How long a server that asked for our certificate is given to turn us away.
constexpr int ClientVerdictMs = 1000;

struct SslCtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// The first queued OpenSSL error in words ("certificate verify failed"),
// emptying the queue.
std::string SslErrorText()
{
    std::string text;
    while (const unsigned long code = ERR_get_error()) {
        if (text.empty()) {
            const char* reason = ERR_reason_error_string(code);
            text = reason ? reason : "error " + std::to_string(ERR_GET_REASON(code));
        }
    }
    return text;
}

// No passphrase is asked for: there may be no terminal, and a prompt would hang.
int NoPassphrase(char*, int, int, void*) { return 0; }

// Said before OpenSSL reads it, in the system's words ("No such file or directory").
bool Readable(const std::string& path, const char* what, OpenFailure& failure)
{
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        std::fclose(file);
        return true;
    }
    failure = {OpenFailureKind::Other,
               std::string("TLS: cannot read the ") + what + " " + path + ": " + std::strerror(errno)};
    return false;
}

bool LoadFiles(SSL_CTX* ctx, const TlsFiles& files, OpenFailure& failure)
{
    ERR_clear_error();
    if (!files.ca.empty() && !Readable(files.ca, "CA file", failure))
        return false;
    if (!files.cert.empty() && !Readable(files.cert, "client certificate", failure))
        return false;
    if (!files.key.empty() && !Readable(files.key, "client key", failure))
        return false;
    if (!files.ca.empty()) {
        if (SSL_CTX_load_verify_locations(ctx, files.ca.c_str(), nullptr) != 1) {
            failure = {OpenFailureKind::Other, "TLS: cannot read the CA file " + files.ca + " (" + SslErrorText() +
                                                   "; it must hold PEM certificates)"};
            return false;
        }
        // Each certificate given is trusted as it stands, as curl does: an
        // intermediate CA given alone anchors the chain it issued.
        X509_STORE_set_flags(SSL_CTX_get_cert_store(ctx), X509_V_FLAG_PARTIAL_CHAIN);
    } else if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
        failure = {OpenFailureKind::Other, "TLS: cannot read the system's trust store (" + SslErrorText() + ")"};
        return false;
    }
    if (files.cert.empty() != files.key.empty()) {
        failure = {OpenFailureKind::Other, files.cert.empty()
                                               ? "TLS: a client key without its certificate; give --tls-cert too"
                                               : "TLS: a client certificate without its key; give --tls-key too"};
        return false;
    }
    if (files.cert.empty())
        return true;
    if (SSL_CTX_use_certificate_chain_file(ctx, files.cert.c_str()) != 1) {
        failure = {OpenFailureKind::Other, "TLS: cannot read the client certificate " + files.cert + " (" +
                                               SslErrorText() + "; it must be PEM)"};
        return false;
    }
    SSL_CTX_set_default_passwd_cb(ctx, NoPassphrase);
    if (SSL_CTX_use_PrivateKey_file(ctx, files.key.c_str(), SSL_FILETYPE_PEM) != 1) {
        if (ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH) {
            ERR_clear_error();
            failure = {OpenFailureKind::Other,
                       "TLS: the client key " + files.key + " does not belong to the certificate " + files.cert};
            return false;
        }
        failure = {OpenFailureKind::Other, "TLS: cannot read the client key " + files.key + " (" + SslErrorText() +
                                               "; it must be PEM and not protected by a passphrase)"};
        return false;
    }
    if (SSL_CTX_check_private_key(ctx) != 1) {
        ERR_clear_error();
        failure = {OpenFailureKind::Other,
                   "TLS: the client key " + files.key + " does not belong to the certificate " + files.cert};
        return false;
    }
    return true;
}

// A failed verification in words, with what to do about it.
std::string VerifyFailureText(long result, const std::string& host)
{
    switch (result) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return "the server's certificate is not trusted (" + std::string(X509_verify_cert_error_string(result)) +
               "): give it, or the CA that signed it, with --tls-ca FILE or RELAYCARD_TLS_CA";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "the server's certificate is for another host name: it does not name " + host;
    case X509_V_ERR_CERT_HAS_EXPIRED: return "the server's certificate has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return "the server's certificate is not valid yet (is this machine's clock right?)";
    default: return "the server's certificate was refused: " + std::string(X509_verify_cert_error_string(result));
    }
}

bool IsIpAddress(const std::string& host)
{
    ASN1_OCTET_STRING* ip = a2i_IPADDRESS(host.c_str());
    const bool parsed = ip != nullptr;
    ASN1_OCTET_STRING_free(ip);
    return parsed;
}

class TlsStream final : public NetStream {
public:
    // `ctx` holds the files already: a session copies them when it is made.
    TlsStream(std::unique_ptr<NetSocket> socket, std::unique_ptr<SSL_CTX, SslCtxFree> ctx, bool hasCertificate)
        : socket_(std::move(socket)), ctx_(std::move(ctx)), hasCertificate_(hasCertificate)
    {
        ssl_.reset(SSL_new(ctx_.get()));
        if (!ssl_)
            return;
        BIO* in = BIO_new(BIO_s_mem());
        BIO* out = BIO_new(BIO_s_mem());
        // An empty input buffer means "wait for more", not the end.
        BIO_set_mem_eof_return(in, -1);
        BIO_set_mem_eof_return(out, -1);
        SSL_set_bio(ssl_.get(), in, out);
        in_ = in;
        out_ = out;
        SSL_set_msg_callback(ssl_.get(), NoteHandshake);
        SSL_set_msg_callback_arg(ssl_.get(), this);
    }

    ~TlsStream() override
    {
        if (ssl_ && connected_ && !closed_) {
            SSL_shutdown(ssl_.get());
            flush(DeadlineIn(CloseNotifyMs));
        }
    }

    bool handshake(const std::string& host, int timeoutMs, OpenFailure& failure);

    // In TLS 1.3 a server judges our certificate (or its absence) after
    // the handshake has ended here: a server that will turn us away closes
    // at once. Data from it (a Telnet server speaks first) or a quiet
    // moment means it took us; nothing is consumed meanwhile.
    bool awaitVerdict(OpenFailure& failure)
    {
        const auto deadline = DeadlineIn(ClientVerdictMs);
        for (;;) {
            ERR_clear_error();
            std::uint8_t byte;
            const int n = SSL_peek(ssl_.get(), &byte, 1);
            const int error = n > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_.get(), n);
            const std::string text = SslErrorText();
            flush(deadline);
            if (n > 0 || (error == SSL_ERROR_WANT_READ && Clock::now() >= deadline))
                return true;
            if (error != SSL_ERROR_WANT_READ || fill(MsLeft(deadline)) == Io::Closed) {
                close(error == SSL_ERROR_WANT_READ || error == SSL_ERROR_ZERO_RETURN ? std::string() : text);
                failure = {OpenFailureKind::Refused, TlsTurnedAwayText(closeReason_)};
                return false;
            }
        }
    }

    Io receive(std::uint8_t* buffer, int size, int timeoutMs, int& got) override
    {
        got = 0;
        if (closed_)
            return Io::Closed;
        const auto deadline = DeadlineIn(timeoutMs);
        for (;;) {
            ERR_clear_error();
            const int n = SSL_read(ssl_.get(), buffer, size);
            const int error = n > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_.get(), n);
            const std::string text = SslErrorText();
            flush(deadline);  // what reading made it answer (a key update)
            if (n > 0) {
                got = n;
                served_ = true;
                return Io::Ok;
            }
            if (error != SSL_ERROR_WANT_READ)
                return close(error == SSL_ERROR_ZERO_RETURN ? std::string() : text);
            if (Clock::now() >= deadline)
                return Io::Timeout;
            // A record may come in pieces, and a session ticket carries no
            // data: read on until the deadline.
            if (fill(MsLeft(deadline)) == Io::Closed)
                return close({});
        }
    }

    Io send(const std::uint8_t* bytes, int count, int timeoutMs) override
    {
        if (closed_)
            return Io::Closed;
        ERR_clear_error();
        // Into memory, so it takes all at once; the socket's deadline bounds the rest.
        if (count > 0 && SSL_write(ssl_.get(), bytes, count) <= 0)
            return close(SslErrorText());
        return flush(DeadlineIn(timeoutMs));
    }

    Io waitAcknowledged(int timeoutMs) override { return socket_->waitAcknowledged(timeoutMs); }

    std::string closeReason() const override { return closeReason_; }

    std::string security() const override
    {
        return std::string(SSL_get_version(ssl_.get())) + " " + SSL_get_cipher_name(ssl_.get());
    }

private:
    static void NoteHandshake(int writing, int, int contentType, const void* message, std::size_t length, SSL*,
                              void* self)
    {
        if (writing || contentType != SSL3_RT_HANDSHAKE || length == 0)
            return;
        auto* stream = static_cast<TlsStream*>(self);
        stream->serverSpoke_ = true;
        if (static_cast<const unsigned char*>(message)[0] == SSL3_MT_CERTIFICATE_REQUEST)
            stream->certificateAsked_ = true;
    }

    // Sends what OpenSSL has written, within the deadline.
    Io flush(Clock::time_point deadline)
    {
        char chunk[ChunkSize];
        while (BIO_ctrl_pending(out_) > 0) {
            const int n = BIO_read(out_, chunk, sizeof chunk);
            if (n <= 0)
                break;
            const Io io = socket_->send(reinterpret_cast<const std::uint8_t*>(chunk), n, MsLeft(deadline));
            if (io != Io::Ok)
                return io == Io::Closed ? close({}) : io;
        }
        return Io::Ok;
    }

    // Hands OpenSSL what the socket has within `timeoutMs`.
    Io fill(int timeoutMs)
    {
        std::uint8_t chunk[ChunkSize];
        int got = 0;
        const Io io = socket_->receive(chunk, ChunkSize, timeoutMs, got);
        if (io == Io::Ok)
            BIO_write(in_, chunk, got);
        return io;
    }

    // The stream is over; says why when TLS knows more than the socket.
    Io close(const std::string& sslText)
    {
        if (closed_)
            return Io::Closed;
        closed_ = true;
        closeReason_ = TlsCloseReason(
            {served_, certificateAsked_, hasCertificate_, certificateAsked_ && hasCertificate_}, sslText);
        return Io::Closed;
    }

    std::unique_ptr<NetSocket> socket_;
    std::unique_ptr<SSL_CTX, SslCtxFree> ctx_;
    std::unique_ptr<SSL, SslFree> ssl_;
    BIO* in_ = nullptr;   // owned by ssl_
    BIO* out_ = nullptr;  // owned by ssl_
    bool connected_ = false;
    bool closed_ = false;
    bool hasCertificate_;
    bool certificateAsked_ = false;
    bool serverSpoke_ = false;  // a handshake message came
    bool served_ = false;       // data came
    std::string closeReason_;
};

// The server's protocol is older than the least this client offers: it
// says so with a protocol_version alert, or answers in TLS 1.0/1.1.
bool OlderProtocol(const std::string& sslText)
{
    return sslText.find("protocol version") != std::string::npos ||
           sslText.find("unsupported protocol") != std::string::npos ||
           sslText.find("wrong ssl version") != std::string::npos;
}

bool TlsStream::handshake(const std::string& host, int timeoutMs, OpenFailure& failure)
{
    SSL* ssl = ssl_.get();
    if (!ssl) {
        failure = {OpenFailureKind::Other, "TLS: " + SslErrorText()};
        return false;
    }
    // The name checked as curl checks it: an address against the
    // certificate's IP addresses, a name against its DNS names (and sent as SNI).
    const std::string address = host.substr(0, host.find('%'));  // without an IPv6 zone
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (IsIpAddress(address)) {
        X509_VERIFY_PARAM_set1_ip_asc(param, address.c_str());
    } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
        SSL_set_tlsext_host_name(ssl, host.c_str());
    }
    SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);

    const auto deadline = DeadlineIn(timeoutMs);
    for (;;) {
        ERR_clear_error();
        const int result = SSL_connect(ssl);
        const int error = result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl, result);
        const std::string text = SslErrorText();
        const Io sent = flush(deadline);
        if (result == 1 && sent == Io::Ok) {
            connected_ = true;
            return !certificateAsked_ || awaitVerdict(failure);
        }
        if (error != SSL_ERROR_NONE && error != SSL_ERROR_WANT_READ) {
            const long verified = SSL_get_verify_result(ssl);
            if (verified != X509_V_OK)
                failure = {OpenFailureKind::Refused, "TLS: " + VerifyFailureText(verified, host)};
            else if (OlderProtocol(text))
                failure = {OpenFailureKind::Refused, "TLS: the server offers only TLS older than 1.2 (" + text +
                                                         "); this tool needs TLS 1.2 or later: enable it on the "
                                                         "device server"};
            else if (text.find("alert") != std::string::npos)
                failure = {OpenFailureKind::Refused, "TLS: the server refused the session (" + text + ")"};
            else
                failure = {OpenFailureKind::Refused, "TLS: the server did not answer in TLS (" +
                                                         (text.empty() ? "no reason given" : text) +
                                                         "): is it a plain rfc2217:// or tcp:// port?"};
            return false;
        }
        if (sent == Io::Closed || (error == SSL_ERROR_WANT_READ && fill(MsLeft(deadline)) == Io::Closed)) {
            failure = {OpenFailureKind::Refused,
                       "the device server closed the connection during the TLS handshake (is it a TLS port?)"};
            return false;
        }
        if (Clock::now() >= deadline) {
            failure = {OpenFailureKind::NoAnswer,
                       "no TLS handshake within " + std::to_string(timeoutMs) +
                           " ms: the server sent nothing back (a plain port, not a TLS one?)"};
            return false;
        }
    }
}

}  // namespace

std::string TlsMissing() { return {}; }

std::unique_ptr<NetStream> StartTls(std::unique_ptr<NetSocket> socket, const std::string& host,
                                    const TlsFiles& files, int timeoutMs, OpenFailure& failure)
{
    ERR_clear_error();
    std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) {
        failure = {OpenFailureKind::Other, "TLS: " + SslErrorText()};
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    if (!LoadFiles(ctx.get(), files, failure))
        return nullptr;
    auto stream = std::make_unique<TlsStream>(std::move(socket), std::move(ctx), !files.cert.empty());
    if (!stream->handshake(host, timeoutMs, failure))
        return nullptr;
    return stream;
}
