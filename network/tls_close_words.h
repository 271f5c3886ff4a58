#pragma once

#include <string>

// Why a TLS stream ended, in the same words on both platforms' TLS (OpenSSL,
// Schannel): what each knows of the session goes in, the reason comes out.
struct TlsCloseFacts {
    bool served = false;            // the server has sent data, or the session never got going
    bool certificateAsked = false;  // the server asked for a client certificate
    bool certificateGiven = false;  // we have one to give
    bool certificateSent = false;   // the server took ours
};

// The reason the stream closed, or empty when TLS knows no more than the
// socket does. `tlsText` is the TLS library's own word on it, if any.
std::string TlsCloseReason(const TlsCloseFacts& facts, const std::string& tlsText);

// What an open says when the server closes right after the handshake.
std::string TlsTurnedAwayText(const std::string& closeReason);
