#pragma once

#include <memory>
#include <string>

#include "link_port.h"
#include "net_socket.h"
#include "tls_files.h"

// TLS over a connected socket, for rfc2217+tls:// and tcp+tls://: TLS 1.2 at
// least; the server's certificate checked against the system's trust store
// or `files.ca`, and its name against `host` (DNS names and IP addresses in
// its subject alternative names, as curl checks them); our certificate when
// `files` names one. The handshake ends within `timeoutMs`. On failure
// returns null and says why in words. One implementation per platform
// (tls_stream_openssl.cpp on Linux, tls_stream_schannel.cpp on Windows).
std::unique_ptr<NetStream> StartTls(std::unique_ptr<NetSocket> socket, const std::string& host,
                                    const TlsFiles& files, int timeoutMs, OpenFailure& failure);

// Empty where TLS is built in; otherwise why the TLS ports are refused, which
// is said before connecting.
std::string TlsMissing();
