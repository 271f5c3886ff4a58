// A build without a TLS library refuses the TLS ports in words, before any
// byte is sent.
#include "tls_stream.h"

std::string TlsMissing()
{
    return "TLS ports (rfc2217+tls://, tcp+tls://) are not supported in this build; use rfc2217:// or tcp://";
}

std::unique_ptr<NetStream> StartTls(std::unique_ptr<NetSocket>, const std::string&, const TlsFiles&, int,
                                    OpenFailure& failure)
{
    failure = {OpenFailureKind::Settings, TlsMissing()};
    return nullptr;
}

bool SpeaksTls(std::unique_ptr<NetSocket>, int) { return false; }
