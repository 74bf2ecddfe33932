/*
 * Fetches the record database's key from the desktop keyring, or makes one and stores it there on
 * first use. forDatabase looks for a session bus, then asks the keyring for the item under the
 * database's path; a hit is decoded from hex, and only a NotFound answer leads on to makeKey and
 * setPassword. Between the functions the key travels as raw bytes, in the keyring and in
 * rawKeyText as hex digits.
 */
#include "VantorSDK/Storage/VantorStoreKey.h"

#include "VantorSDK/Core/VantorLocalLogger.h"
#include "platform/core/HexDigits.h"
#include "platform/keyring/Keyring.h"

#include <openssl/rand.h>
#include <sys/stat.h>

#include <cstdlib>

namespace {

std::string hexOf(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char byte : bytes)
        platform::hex::appendByte(text, static_cast<std::uint8_t>(byte), platform::hex::kLowerDigits);
    return text;
}

// The key of a kept item: exactly 64 hex digits, else nothing.
std::optional<std::string> keyOfText(std::string_view text)
{
    // The fixed, even length also keeps text[at + 1] in the loop below within the text.
    if (text.size() != VantorStoreKey::kKeyBytes * 2)
        return std::nullopt;
    std::string key;
    for (std::size_t at = 0; at < text.size(); at += 2) {
        const int high = platform::hex::digitValue(text[at]);
        const int low = platform::hex::digitValue(text[at + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // Two digits make one byte, the high one first: "a7" gives 10 * 16 + 7 = 167.
        key += static_cast<char>(high * 16 + low);
    }
    return key;
}

// Whether the environment names a session bus: its address, or the user's bus socket in the runtime folder.
bool sessionBusNamed()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // An address that is set but empty counts as unset, and the runtime folder is tried instead.
    if (address != nullptr && address[0] != '\0')
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info = {};
    // The runtime folder must be an absolute path and its "bus" entry a socket; a plain file of
    // that name does not count.
    return runtime != nullptr && runtime[0] == '/' && ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0 &&
           S_ISSOCK(info.st_mode);
}

} // namespace

std::optional<std::string> VantorStoreKey::makeKey()
{
    std::string key(kKeyBytes, '\0');
    // RAND_bytes answers 1 on success only; after any other result the buffer must not be used as
    // a key.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1)
        return std::nullopt;
    return key;
}

std::string VantorStoreKey::rawKeyText(std::string_view key)
{
    return "x'" + hexOf(key) + "'";
}

std::optional<std::string> VantorStoreKey::forDatabase(const std::string& path, platform::Keyring& keyring)
{
    std::string kept;
    const auto found = keyring.password(kKeyringService, path, kept);
    if (found.ok()) {
        if (auto key = keyOfText(kept))
            return key;
        // An unusable item is left as it is and no new key is made: a fresh key could not open a
        // database written with the earlier one.
        VantorDiagLog(4, "the key of the record database {} in the secret store is unusable", path);
        return std::nullopt;
    }
    // Only NotFound shows that no key exists yet. Making one after any other failure could
    // overwrite the key of a database already in use.
    if (found.status != platform::Keyring::Status::NotFound) {
        VantorDiagLog(4, "no key for the record database {} (secret store: {}): records are kept in memory", path,
                      found.message);
        return std::nullopt;
    }
    auto key = makeKey();
    if (!key) {
        VantorDiagLog(4, "no random key for the record database {}", path);
        return std::nullopt;
    }
    // The key is handed out only after the keyring has accepted it; a database written with a key
    // that was not kept could not be opened at the next start.
    const auto stored = keyring.setPassword(kKeyringService, path, kKeyringLabel, hexOf(*key));
    if (!stored.ok()) {
        VantorDiagLog(4,
                      "the key of the record database {} cannot be kept (secret store: {}): records are kept in memory",
                      path, stored.message);
        return std::nullopt;
    }
    return key;
}

std::optional<std::string> VantorStoreKey::forDatabase(const std::string& path)
{
    // Without a session bus there is no secret store to ask: the secret library is not even loaded (and never
    // starts a bus of its own).
    if (!sessionBusNamed()) {
        VantorDiagLog(4, "no key for the record database {} (no session bus): records are kept in memory", path);
        return std::nullopt;
    }
    const auto keyring = platform::Keyring::createSecretService();
    return forDatabase(path, *keyring);
}
