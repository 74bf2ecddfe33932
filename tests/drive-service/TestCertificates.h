#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace drivesvc {

// The TLS material of one run: a CA (made here or given) and a server certificate it signs for the
// names the tests connect to. Files are PEM; the keys are readable by the owner only.
struct TlsFiles
{
    std::filesystem::path caCert;
    std::filesystem::path serverCert;
    std::filesystem::path serverKey;
};

struct TlsOptions
{
    // Where the files are written.
    std::filesystem::path folder;
    // Host names (wildcards allowed: "*.example") and IP addresses the server certificate names;
    // "localhost" and 127.0.0.1 are always in it.
    std::vector<std::string> names;
    // A CA to sign with instead of a new one (both or neither).
    std::filesystem::path caCert;
    std::filesystem::path caKey;
};

// Throws std::runtime_error when OpenSSL fails or a file cannot be written or read.
TlsFiles makeTlsFiles(const TlsOptions& options);

} // namespace drivesvc
