#pragma once

// The detached signature of an update package: an ECDSA or RSA signature with SHA-256 over the whole file,
// checked against a PEM public key. Used by the application before it asks for administrator rights and
// again by the privileged install step on its own copy.

#include <filesystem>
#include <optional>
#include <string>

class YVUpdateSignature
{
public:
    // The release key the packages are signed with; the default of every key setting.
    static const char* builtInPublicKey();

    // Nothing when `signature` is a valid signature of the file's bytes under `publicKeyPem`, else why not.
    static std::optional<std::string> verifyFile(const std::filesystem::path& file,
                                                 const std::filesystem::path& signature,
                                                 const std::string& publicKeyPem);
    // The PEM text of a key file; nothing when it cannot be read.
    static std::optional<std::string> readKeyFile(const std::filesystem::path& path);
};
