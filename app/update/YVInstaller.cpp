/*
 * Checks a downloaded package against its detached signature and only then runs the privileged
 * install command, waiting for it to end. Key, command and time limit start from built-in values
 * that the user defaults can replace; the one-argument form reads them afresh on each call. A
 * refused signature and a failed command both come back as false, and only the log tells them
 * apart.
 */
#include "app/update/YVInstaller.h"

#include "app/foundation/YVUserDefaults.h"
#include "app/logging/YVLog.h"
#include "app/update/YVUpdateSignature.h"
#include "platform/process/ProcessRunner.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace {

std::string stringSetting(const char* key, const std::string& fallback)
{
    const auto value = YVUserDefaults::stringForKey(key);
    // An empty setting counts as absent, so a blank entry cannot leave the command without a
    // program or step.
    return value && !value->empty() ? *value : fallback;
}

} // namespace

YVInstaller::Settings YVInstaller::settings()
{
    Settings settings;
    settings.publicKeyPem = YVUpdateSignature::builtInPublicKey();
    if (const auto path = YVUserDefaults::stringForKey(kPublicKeyPathKey); path && !path->empty()) {
        if (auto pem = YVUpdateSignature::readKeyFile(*path))
            settings.publicKeyPem = std::move(*pem);
        else
            // An unreadable key must not fall back to another one: nothing then verifies.
            settings.publicKeyPem.clear();
    }
    settings.privilegedRunner = stringSetting(kPrivilegedRunnerKey, settings.privilegedRunner);
    settings.installStep = stringSetting(kInstallStepKey, YV_INSTALL_UPDATE_STEP);
    const double seconds = YVUserDefaults::doubleForKey(kInstallTimeoutKey);
    // Zero or less keeps the default limit; 1.5 seconds becomes 1500 milliseconds.
    if (seconds > 0)
        settings.timeout = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    return settings;
}

std::string YVInstaller::signaturePathFor(const std::string& packagePath)
{
    // The downloader stores the signature under this same name, so both sides follow a change made
    // here.
    return packagePath + ".sig";
}

bool YVInstaller::installPakage(const std::string& packagePath)
{
    return installPakage(packagePath, settings());
}

bool YVInstaller::installPakage(const std::string& packagePath, const Settings& settings)
{
    const std::string signature = signaturePathFor(packagePath);
    // The result holds the reason for a refusal and is empty when the signature fits, so a value
    // here means stop.
    if (const auto refused = YVUpdateSignature::verifyFile(packagePath, signature, settings.publicKeyPem)) {
        YVLogError(YVLogCategoryUpgrade, "YVInstaller: install package failed: {}", *refused);
        return false;
    }
    platform::ProcessOptions options;
    options.timeout = settings.timeout;
    // The runner is the program; the step, the package and its signature follow as its arguments,
    // in this order.
    const auto result =
        platform::runProcess({settings.privilegedRunner, settings.installStep, packagePath, signature}, options);
    if (!result.succeeded()) {
        // A refused or cancelled authentication ends the same way as a failed installation.
        YVLogError(YVLogCategoryUpgrade, "YVInstaller: install package failed: {}", result.describe());
        return false;
    }
    return true;
}
