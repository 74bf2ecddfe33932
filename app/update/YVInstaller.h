#pragma once

// Installs a downloaded update package. The package's detached signature ("<package>.sig") is checked first;
// only a package that passes reaches the privileged runner (pkexec unless set otherwise), which starts our
// install step with the package and the signature as separate arguments. No shell sees the path.

#include <chrono>
#include <string>

class YVInstaller
{
public:
    // User-default keys of the settings.
    static constexpr const char* kPublicKeyPathKey = "UpdatePublicKeyPath";
    static constexpr const char* kPrivilegedRunnerKey = "UpdatePrivilegedRunner";
    static constexpr const char* kInstallStepKey = "UpdateInstallStep";
    static constexpr const char* kInstallTimeoutKey = "UpdateInstallTimeout";

    struct Settings
    {
        // PEM of the update key: the file of kPublicKeyPathKey, else the built-in release key.
        std::string publicKeyPem;
        std::string privilegedRunner = "pkexec";
        std::string installStep;
        // The longest wait for the user's password and the installation together.
        std::chrono::milliseconds timeout{std::chrono::minutes(10)};
    };

    static Settings settings();
    // The signature file that belongs to a package.
    static std::string signaturePathFor(const std::string& packagePath);

    // YES when the package was verified and the install step ended with status 0.
    static bool installPakage(const std::string& packagePath);
    static bool installPakage(const std::string& packagePath, const Settings& settings);
};
