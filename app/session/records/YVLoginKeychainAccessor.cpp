/*
 * Reads, writes and deletes one text item in the desktop's secret service and reports the outcome.
 * Each operation builds its attributes with newSearchDictionary(), opens the keyring, has
 * statusOf() turn the result into a keychain status, and logs one line that distinguishes success,
 * a missing item and, where it applies, another failure. Callers get only a bool or an optional;
 * the status code itself goes to the log.
 */
#include "app/session/records/YVLoginKeychainAccessor.h"

#include "app/foundation/JXKeychain.h"
#include "app/logging/YVLog.h"
#include "platform/core/SystemLog.h"
#include "platform/keyring/Keyring.h"

#include <fmt/format.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The outcome as a keychain status; a keyring that cannot be reached is also said in the program's log.
int64_t statusOf(const platform::Keyring::Result& result)
{
    // An unreachable keyring gets this additional warning because callers see the same false or
    // none as for a missing item.
    if (result.status == platform::Keyring::Status::Unavailable)
        YVLogWarn(YVLogCategoryLogin, "keyring unavailable, session cookies not kept: {}", result.message);
    return JXKeychain::statusOf(result.status);
}

std::string threadText()
{
    // The zeroed buffer keeps the name a valid, empty string if the lookup fails. Linux thread
    // names take at most 16 bytes with the terminator, so 32 is enough.
    char name[32] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    // Doubled braces print as single ones: thread 4211 named "worker" gives "{number = 4211, name
    // = worker}". The number is the kernel's thread id, as process tools show it, not the pthread
    // handle.
    return fmt::format("{{number = {}, name = {}}}", static_cast<long>(::syscall(SYS_gettid)), name);
}

} // namespace

void YVLoginKeychainAccessor::log(const std::string& text, platform::SourceLocation where)
{
    platform::SystemLog::write(
        fmt::format("🍀{} [Line:{}] [thread:{}] 🍀{}", where.function_name(), where.line(), threadText(), text));
}

YVLoginKeychainAccessor::SearchDictionary
YVLoginKeychainAccessor::newSearchDictionary(const std::string& identifier, const std::string& accessGroup) const
{
    // Filled by position as service, account, label. Group "YVLoginKeyChain" with identifier
    // "ann-SSOLoginCookieItem" puts the group in service and the identifier in both other fields.
    // Lookups use service and account; the label is passed only when storing.
    return {accessGroup, identifier, identifier};
}

std::optional<std::string> YVLoginKeychainAccessor::selectKeychainCopyMatching(const std::string& identifier,
                                                                               const std::string& accessGroup) const
{
    const auto query = newSearchDictionary(identifier, accessGroup);
    std::string data;
    // The keyring fills data through a reference, and its content is returned only on success.
    const auto status =
        statusOf(platform::Keyring::createSecretService()->password(query.service, query.account, data));
    if (status == JXKeychain::StatusSuccess) {
        log("Keychain data select success");
        return data;
    }
    if (status == JXKeychain::StatusItemNotFound)
        log("Selected keychain data is none");
    else
        log(fmt::format("Keychain data select fail : {}", status));
    return std::nullopt;
}

bool YVLoginKeychainAccessor::insertKeychainValue(const std::string& value, const std::string& forIdentifier,
                                                  const std::string& accessGroup) const
{
    const auto query = newSearchDictionary(forIdentifier, accessGroup);
    const auto status = statusOf(
        platform::Keyring::createSecretService()->setPassword(query.service, query.account, query.label, value));
    log(status == JXKeychain::StatusSuccess ? std::string("Keychain data insert success")
                                            : fmt::format("Keychain data insert fail : {}", status));
    return status == JXKeychain::StatusSuccess;
}

bool YVLoginKeychainAccessor::updateKeychainValue(const std::string& value, const std::string& forIdentifier,
                                                  const std::string& accessGroup) const
{
    const auto query = newSearchDictionary(forIdentifier, accessGroup);
    const auto keyring = platform::Keyring::createSecretService();
    std::string current;
    // This read is what separates an update from an insert, since both store through
    // setPassword(). The value read is dropped; only the status counts.
    auto status = statusOf(keyring->password(query.service, query.account, current));
    // A failed or empty lookup skips the write and keeps its own status, so the lines below report
    // whichever step decided the outcome.
    if (status == JXKeychain::StatusSuccess)
        status = statusOf(keyring->setPassword(query.service, query.account, query.label, value));
    if (status == JXKeychain::StatusSuccess)
        log("Keychain data update success");
    else if (status == JXKeychain::StatusItemNotFound)
        log("Keychain data to update is none");
    else
        log(fmt::format("Keychain data update fail : {}", status));
    return status == JXKeychain::StatusSuccess;
}

bool YVLoginKeychainAccessor::deleteKeychainValue(const std::string& identifier, const std::string& accessGroup) const
{
    const auto query = newSearchDictionary(identifier, accessGroup);
    const auto status =
        statusOf(platform::Keyring::createSecretService()->deletePassword(query.service, query.account));
    if (status == JXKeychain::StatusSuccess)
        log("Keychain data delete success");
    else if (status == JXKeychain::StatusItemNotFound)
        log("Keychain data to delete is none");
    else
        log(fmt::format("Keychain data delete fail : {}", status));
    // Deleting an item that does not exist also answers false; only the log tells it from a real
    // failure.
    return status == JXKeychain::StatusSuccess;
}
