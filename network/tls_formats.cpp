/*
 * Parses PEM text, DER and TLS records held in memory, without a library. The PKCS#8 reader walks
 * nested DER elements with a cursor that moves past each one, and turns the algorithm's OID into
 * text. The handshake reader first joins the record contents, then steps through the messages.
 * Lengths come from the input, so they are checked or clamped against the buffer before bytes are
 * copied.
 */
#include "tls_formats.h"

#include <algorithm>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t HandshakeRecord = 0x16, CertificateRequest = 13;
constexpr std::uint8_t Sequence = 0x30, Integer = 0x02, OctetString = 0x04, ObjectId = 0x06;

// One DER element at `at`: its tag, where its contents start and their
// length; `at` moves past it. False when it runs past the end.
bool DerElement(const Bytes& der, std::size_t& at, std::uint8_t& tag, std::size_t& start, std::size_t& length)
{
    if (at + 2 > der.size())
        return false;
    tag = der[at];
    std::size_t n = der[at + 1];
    start = at + 2;
    // Long form: the low seven bits count the length bytes that follow, so 82 01 0A means 266.
    // Zero of them (the indefinite form) and more than four are refused.
    if (n & 0x80) {
        const std::size_t bytes = n & 0x7F;
        if (bytes == 0 || bytes > 4 || bytes > der.size() - start)
            return false;
        n = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            n = (n << 8) | der[start + i];
        start += bytes;
    }
    // Compared by subtraction, as `start + n` could overflow where size_t has 32 bits; `start` is
    // never past the end here.
    if (n > der.size() - start)
        return false;
    length = n;
    at = start + n;
    return true;
}

// An OID's contents in dotted form: the first byte holds two arcs.
bool DottedOid(const Bytes& der, std::size_t start, std::size_t length, std::string& dotted)
{
    // A set top bit says another byte follows, so on the last byte it means the arc is cut short.
    if (length == 0 || (der[start + length - 1] & 0x80))
        return false;
    dotted = std::to_string(der[start] / 40) + "." + std::to_string(der[start] % 40);
    unsigned long long arc = 0;
    for (std::size_t i = start + 1; i < start + length; ++i) {
        // Seven bits per byte, high ones first: 86 48 gives 6 * 128 + 72 = 840.
        arc = (arc << 7) | (der[i] & 0x7F);
        if (!(der[i] & 0x80)) {
            dotted += "." + std::to_string(arc);
            arc = 0;
        }
    }
    return true;
}

}  // namespace

std::vector<PemBlock> PemBlocks(const std::string& text)
{
    static const std::string Begin = "-----BEGIN ", Dashes = "-----";
    std::vector<PemBlock> blocks;
    std::size_t at = 0;
    while ((at = text.find(Begin, at)) != std::string::npos) {
        const std::size_t labelStart = at + Begin.size();
        const std::size_t labelEnd = text.find(Dashes, labelStart);
        if (labelEnd == std::string::npos)
            break;
        const std::string label = text.substr(labelStart, labelEnd - labelStart);
        // The END line must carry the same label, so one of another kind does not close the block.
        const std::string end = "-----END " + label + Dashes;
        const std::size_t endAt = text.find(end, labelEnd);
        if (endAt == std::string::npos)
            break;
        blocks.push_back({label, text.substr(at, endAt + end.size() - at)});
        // The search resumes after the END line, so a BEGIN inside a block starts no block of its
        // own.
        at = endAt + end.size();
    }
    return blocks;
}

bool Pkcs8Key(const Bytes& der, std::string& algorithm, Bytes& key)
{
    std::size_t at = 0, start = 0, length = 0;
    std::uint8_t tag = 0;
    if (!DerElement(der, at, tag, start, length) || tag != Sequence)
        return false;
    // Steps into the outer SEQUENCE: DerElement had moved `at` past all of it.
    at = start;
    if (!DerElement(der, at, tag, start, length) || tag != Integer)  // the version
        return false;
    if (!DerElement(der, at, tag, start, length) || tag != Sequence)  // the algorithm's identifier
        return false;
    // A cursor of its own reads the OID, while `at` already stands after the whole identifier,
    // whatever parameters it holds.
    std::size_t inner = start, oidStart = 0, oidLength = 0;
    if (!DerElement(der, inner, tag, oidStart, oidLength) || tag != ObjectId ||
        !DottedOid(der, oidStart, oidLength, algorithm))
        return false;
    if (!DerElement(der, at, tag, start, length) || tag != OctetString)
        return false;
    key.assign(der.begin() + static_cast<long>(start), der.begin() + static_cast<long>(start + length));
    return true;
}

bool AsksForCertificate(const Bytes& records)
{
    Bytes messages;  // a message may span records
    for (std::size_t at = 0; at + 5 <= records.size() && records[at] == HandshakeRecord;) {
        // The record header is five bytes: type, two of version, two of length.
        const std::size_t length = static_cast<std::size_t>((records[at + 3] << 8) | records[at + 4]);
        // A last record that came only in part gives what is there.
        const std::size_t end = std::min(records.size(), at + 5 + length);
        messages.insert(messages.end(), records.begin() + static_cast<long>(at + 5),
                        records.begin() + static_cast<long>(end));
        at = end;
    }
    // Each message has a type byte and a three-byte length: 02 00 00 46 is stepped over by 4 + 70
    // bytes. A step past the end just ends the loop.
    for (std::size_t at = 0; at + 4 <= messages.size();
         at += 4 + static_cast<std::size_t>((messages[at + 1] << 16) | (messages[at + 2] << 8) | messages[at + 3]))
        if (messages[at] == CertificateRequest)
            return true;
    return false;
}
