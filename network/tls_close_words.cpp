/*
 * Chooses the words for a closed TLS session from what is known of it, putting client certificate
 * trouble before the library's own text.
 */
#include "tls_close_words.h"

std::string TlsCloseReason(const TlsCloseFacts& facts, const std::string& tlsText)
{
    const std::string failed = tlsText.empty() ? std::string() : "the TLS session failed: " + tlsText;
    // A server that has sent data has taken us; a later close is its own affair.
    if (facts.served)
        return failed;
    // This advice replaces `tlsText`, while the next case appends it in brackets.
    if (facts.certificateAsked && !facts.certificateGiven)
        return "the device server asked for a client certificate and closed the connection without "
               "one: give it with --tls-cert and --tls-key (or RELAYCARD_TLS_CERT and RELAYCARD_TLS_KEY)";
    if (facts.certificateSent)
        return "the device server closed the connection after it took our client certificate (is "
               "the certificate among those it allows?)" +
               (tlsText.empty() ? std::string() : " (TLS: " + tlsText + ")");
    return failed;
}

std::string TlsTurnedAwayText(const std::string& closeReason)
{
    // An empty reason means TLS had nothing to add, so a general sentence stands in.
    return closeReason.empty() ? "the device server closed the connection after the TLS handshake" : closeReason;
}
