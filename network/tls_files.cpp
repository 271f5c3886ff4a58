/*
 * Collects the paths of the TLS files from the environment, merges two sets of them, and warns
 * about a key file open to others.
 */
#include "tls_files.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include "win32_text.h"
#endif

namespace {

std::string Variable(const char* name)
{
#ifdef _WIN32
    return EnvironmentValue(name);
#else
    const char* value = std::getenv(name);
    // getenv gives null for an unset variable, and a std::string must not be built from null.
    return value ? value : "";
#endif
}

}  // namespace

TlsFiles TlsFilesFromEnvironment()
{
    return {Variable("RELAYCARD_TLS_CA"), Variable("RELAYCARD_TLS_CERT"), Variable("RELAYCARD_TLS_KEY")};
}

TlsFiles Overlaid(const TlsFiles& under, const TlsFiles& over)
{
    // Empty means not given, so `over` cannot clear a path, and each field is chosen on its own.
    return {over.ca.empty() ? under.ca : over.ca, over.cert.empty() ? under.cert : over.cert,
            over.key.empty() ? under.key : over.key};
}

std::string KeyFileWarning(const std::string& path)
{
#ifdef _WIN32
    // Windows keeps access in ACLs, not mode bits; the user's profile is private.
    (void)path;
    return {};
#else
    struct stat info {};
    // Any group or other bit counts: 0640 warns, 0600 does not. A failed stat is silent here.
    if (path.empty() || stat(path.c_str(), &info) != 0 || (info.st_mode & (S_IRWXG | S_IRWXO)) == 0)
        return {};
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return "warning: the TLS key " + path + " can be read by other users (mode " + mode +
           "); make it private: chmod 600 " + path;
#endif
}
