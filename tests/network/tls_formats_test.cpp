// What the Windows TLS stream reads without Schannel: PEM blocks, PKCS#8's
// wrapper, and whether a TLS 1.2 server asked for our certificate.
#include <gtest/gtest.h>

#include "tls_formats.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A DER element with its length in short or long form.
Bytes Der(std::uint8_t tag, const Bytes& contents)
{
    const std::size_t n = contents.size();
    Bytes head = n < 0x80 ? Bytes{tag, static_cast<std::uint8_t>(n)}
                          : Bytes{tag, 0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    return head + contents;
}

const Bytes RsaOid = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};  // 1.2.840.113549.1.1.1
const Bytes EcOid = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};               // 1.2.840.10045.2.1

Bytes Pkcs8(const Bytes& oid, const Bytes& key)
{
    return Der(0x30, Der(0x02, {0}) + Der(0x30, Der(0x06, oid) + Bytes{0x05, 0x00}) + Der(0x04, key));
}

TEST(PemBlocks, FindsEachCompleteBlockInOrder)
{
    const std::string a = "-----BEGIN CERTIFICATE-----\nQUJD\n-----END CERTIFICATE-----";
    const std::string b = "-----BEGIN RSA PRIVATE KEY-----\nREVG\n-----END RSA PRIVATE KEY-----";
    const auto blocks = PemBlocks("subject=CN = x\n" + a + "\nnoise\n" + b + "\n");
    ASSERT_EQ(2u, blocks.size());
    EXPECT_EQ("CERTIFICATE", blocks[0].label);
    EXPECT_EQ(a, blocks[0].text);
    EXPECT_EQ("RSA PRIVATE KEY", blocks[1].label);
    EXPECT_EQ(b, blocks[1].text);

    // A block without its own END line is not a block, nor is what follows.
    for (const std::string& broken : {std::string("-----BEGIN CERTIFICATE-----\nQUJD\n"),
                                      std::string("-----BEGIN CERTIFICATE-----\nQUJD\n-----END PRIVATE KEY-----"),
                                      std::string("-----BEGIN CERTIFICATE")})
        EXPECT_EQ(1u, PemBlocks(a + "\n" + broken + "\n" + b).size()) << broken;
}

TEST(Pkcs8Key, GivesTheAlgorithmAndTheKeyItWraps)
{
    struct Case {
        const char* name;
        Bytes oid, key;
        const char* algorithm;
    };
    const Case cases[] = {
        {"RSA", RsaOid, {1, 2, 3}, "1.2.840.113549.1.1.1"},
        {"EC", EcOid, {9}, "1.2.840.10045.2.1"},
        {"a key past 127 bytes: long-form lengths", RsaOid, Bytes(300, 0xAB), "1.2.840.113549.1.1.1"},
    };
    for (const Case& c : cases) {
        std::string algorithm;
        Bytes key;
        ASSERT_TRUE(Pkcs8Key(Pkcs8(c.oid, c.key), algorithm, key)) << c.name;
        EXPECT_EQ(c.algorithm, algorithm) << c.name;
        EXPECT_EQ(c.key, key) << c.name;
    }
}

TEST(Pkcs8Key, RefusesWhatIsNotOneWithoutReadingPastTheEnd)
{
    const Bytes good = Pkcs8(RsaOid, Bytes(300, 0xAB));
    std::string algorithm;
    Bytes key;
    // Every truncation: each length then points past the end.
    for (std::size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(Pkcs8Key(Bytes(good.begin(), good.begin() + static_cast<long>(n)), algorithm, key)) << n;

    const Bytes pkcs1 = Der(0x30, Der(0x02, {0}) + Der(0x02, {0x01, 0x00, 0x01}));  // RSAPrivateKey's start
    Bytes lyingLength = Pkcs8(RsaOid, {1, 2, 3});
    lyingLength[1] = 0x7F;
    Bytes hugeLength = Pkcs8(RsaOid, {1, 2, 3});
    hugeLength.insert(hugeLength.begin() + 1, {0x84, 0xFF, 0xFF, 0xFF});
    hugeLength.erase(hugeLength.begin() + 5);
    for (const Bytes& bad : {pkcs1, lyingLength, hugeLength, Pkcs8({}, {1}), Pkcs8({0x2A, 0x86}, {1})})
        EXPECT_FALSE(Pkcs8Key(bad, algorithm, key));
}

Bytes Message(std::uint8_t type, const Bytes& body)
{
    const std::size_t n = body.size();
    return Bytes{type, 0, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)} + body;
}

Bytes Record(std::uint8_t type, const Bytes& payload)
{
    const std::size_t n = payload.size();
    return Bytes{type, 3, 3, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)} + payload;
}

TEST(AsksForCertificate, FindsTheRequestAmongTheServersHandshakeMessages)
{
    const Bytes hello = Message(2, Bytes(70, 0x01)), certificate = Message(11, Bytes(400, 0x0D));
    const Bytes request = Message(13, {1, 1, 0, 0}), done = Message(14, {});
    const Bytes flight = hello + certificate + request + done;
    const Bytes split(flight.begin(), flight.begin() + 300), rest(flight.begin() + 300, flight.end());
    const Bytes whole = Record(0x16, flight), cut(whole.begin(), whole.begin() + 90);
    struct Case {
        const char* name;
        Bytes records;
        bool asks;
    };
    const Case cases[] = {
        {"one record", Record(0x16, flight), true},
        {"a message over two records", Record(0x16, split) + Record(0x16, rest), true},
        {"no request (13 inside a certificate is no message)", Record(0x16, hello + certificate + done), false},
        {"after a record of another type", Record(0x16, hello) + Record(0x14, {1}) + Record(0x16, request), false},
        {"the record cut short", cut, false},
        {"a message whose length runs past the end", Record(0x16, {2, 0xFF, 0xFF, 0xFF, 13}), false},
        {"nothing", {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.asks, AsksForCertificate(c.records)) << c.name;
}

}  // namespace
