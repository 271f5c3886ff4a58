#include "tls_files.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <utility>

#include "environment.h"

TlsFiles TlsFilesFromEnvironment()
{
    return {EnvironmentValue("RELAYCARD_TLS_CA"), EnvironmentValue("RELAYCARD_TLS_CERT"),
            EnvironmentValue("RELAYCARD_TLS_KEY")};
}

TlsFiles Overlaid(const TlsFiles& under, const TlsFiles& over)
{
    return {over.ca.empty() ? under.ca : over.ca, over.cert.empty() ? under.cert : over.cert,
            over.key.empty() ? under.key : over.key};
}

std::string TlsFilesProblem(const TlsFiles& files)
{
    const std::pair<const char*, const std::string*> named[] = {
        {"CA file", &files.ca}, {"certificate file", &files.cert}, {"key file", &files.key}};
    for (const auto& [what, path] : named) {
        std::error_code error;
        const auto status = std::filesystem::status(std::filesystem::u8path(*path), error);
        // A missing file is left to the TLS library's open, which names it.
        if (path->empty() || !std::filesystem::exists(status) || std::filesystem::is_regular_file(status))
            continue;
        return "the TLS " + std::string(what) + " " + *path +
               (std::filesystem::is_directory(status) ? " is a directory" : " is not a regular file (a device or a pipe)") +
               "; give a PEM file";
    }
    return {};
}

std::string KeyFileWarning(const std::string& path)
{
#ifdef _WIN32
    // Windows keeps access in ACLs, not mode bits; the user's profile is private.
    (void)path;
    return {};
#else
    struct stat info {};
    if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        (info.st_mode & (S_IRWXG | S_IRWXO)) == 0)
        return {};
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return "warning: the TLS key " + path + " can be read by other users (mode " + mode +
           "); make it private: chmod 600 " + path;
#endif
}
