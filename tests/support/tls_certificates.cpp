/*
 * Builds a test's certificates by running the openssl program once per step and joining the steps
 * through files in one folder. The order matters: the CA comes first, then the servers it signs,
 * then the intermediate CA and the server signed by that, and last the client's certificate with
 * the folder that allows it. The text of the first command that fails is kept, later openssl steps
 * are passed over, and that text becomes the result.
 */
#include "tls_certificates.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// P-256 keys: made in milliseconds, where RSA takes seconds on a loaded machine.
const std::string NewKey = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

// The command goes through the shell, which splits it at spaces, so the paths put into it must
// hold no spaces or shell characters. Any status but 0 gives back the command itself, without the
// redirection.
std::string Run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0 ? std::string() : command;
}

}  // namespace

std::string MakeCertificates(const std::string& dir, TestCertificates& made)
{
    const std::string d = dir + "/";
    made.ca = d + "ca.crt";
    made.serverCert = d + "server.crt";
    made.serverKey = d + "server.key";
    made.otherCert = d + "other.crt";
    made.otherKey = d + "other.key";
    made.expiredCert = d + "expired.crt";
    made.expiredKey = d + "expired.key";
    made.clientCert = d + "client.crt";
    made.clientKey = d + "client.key";
    made.lockedKey = d + "locked.key";
    made.authDir = d + "auth";
    std::string failed = Run("openssl req -x509" + NewKey + " -keyout " + d + "ca.key -out " + made.ca +
                             " -days 2 -subj /CN=relaycard-test-ca");
    // -days -1: it ends a day before it begins, so it has expired.
    const struct {
        std::string cert, key, names, days;
    } servers[] = {{made.serverCert, made.serverKey, "DNS:localhost,IP:127.0.0.1", "2"},
                   {made.otherCert, made.otherKey, "DNS:other.example", "2"},
                   {made.expiredCert, made.expiredKey, "DNS:localhost,IP:127.0.0.1", "-1"}};
    // Each pass overwrites names.ext and server.csr, so a request has to be signed in the same
    // pass that made it. All three requests say CN=server; the servers differ only in the names
    // from names.ext, the key and the days.
    for (const auto& s : servers) {
        if (!failed.empty())
            return failed;
        // The stream is a temporary, closed at the end of this statement, so the whole line is on
        // disk before openssl reads it.
        std::ofstream(d + "names.ext") << "subjectAltName=" << s.names << "\n";
        failed = Run("openssl req" + NewKey + " -keyout " + s.key + " -out " + d + "server.csr -subj /CN=server");
        if (failed.empty())
            failed = Run("openssl x509 -req -in " + d + "server.csr -CA " + made.ca + " -CAkey " + d +
                         "ca.key -CAcreateserial -days " + s.days + " -extfile " + d + "names.ext -out " + s.cert);
    }
    made.intermediate = d + "intermediate.crt";
    made.chainedCert = d + "chained.crt";
    made.chainedKey = d + "chained.key";
    // Without CA:TRUE and keyCertSign a verifier would not accept the intermediate as the signer
    // of the chained server.
    std::ofstream(d + "ca.ext") << "basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign,cRLSign\n";
    if (failed.empty())
        failed = Run("openssl req" + NewKey + " -keyout " + d + "intermediate.key -out " + d +
                     "intermediate.csr -subj /CN=relaycard-test-intermediate");
    if (failed.empty())
        failed = Run("openssl x509 -req -in " + d + "intermediate.csr -CA " + made.ca + " -CAkey " + d +
                     "ca.key -CAcreateserial -days 2 -extfile " + d + "ca.ext -out " + made.intermediate);
    if (failed.empty())
        failed = Run("openssl req" + NewKey + " -keyout " + made.chainedKey + " -out " + d + "chained.csr -subj /CN=server");
    std::ofstream(d + "names.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    if (failed.empty())
        failed = Run("openssl x509 -req -in " + d + "chained.csr -CA " + made.intermediate + " -CAkey " + d +
                     "intermediate.key -CAcreateserial -days 2 -extfile " + d + "names.ext -out " + made.chainedCert);
    if (failed.empty())
        failed = Run("openssl req -x509" + NewKey + " -keyout " + made.clientKey + " -out " + made.clientCert +
                     " -days 2 -subj /CN=relaycard");
    // The same key again, encrypted, so it still belongs to clientCert.
    if (failed.empty())
        failed =
            Run("openssl pkey -in " + made.clientKey + " -aes256 -passout pass:relaycard -out " + made.lockedKey);
    if (!failed.empty())
        return failed;
    // The folder is named after the client certificate's CN, by which the server looks it up.
    const std::string allowed = made.authDir + "/relaycard/allowed_certs";
    std::filesystem::create_directories(allowed);
    // copy_file throws when the target exists, so the folder must be a fresh one.
    std::filesystem::copy_file(made.clientCert, allowed + "/client.crt");
    // OpenSSL finds certificates in a folder by hash-named links, which rehash makes.
    return Run("openssl rehash " + allowed);
}
