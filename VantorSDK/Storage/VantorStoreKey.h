#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class Keyring;
}

// The key that enciphers the record database: 32 random bytes made at the first start and kept in the desktop's
// secret store under the database's path, never in a file, so the queued records (paths, the user's id and
// details) are no more readable at rest than the day logs are. Without a secret store no key can be kept; the
// record store then keeps its records in memory only.
class VantorStoreKey
{
public:
    static constexpr const char* kKeyringService = "com.calvero.vantor.store";
    static constexpr const char* kKeyringLabel = "Yorvi Sync log queue key";
    static constexpr std::size_t kKeyBytes = 32;

    // The key of the database at `path`, made and kept when the store has none yet; nothing (logged) when no
    // key can be read or kept. A key that the store holds but cannot hand out now is never replaced.
    static std::optional<std::string> forDatabase(const std::string& path, platform::Keyring& keyring);
    // The same through the Secret Service.
    static std::optional<std::string> forDatabase(const std::string& path);

    // SQLCipher's text of a raw key: "x'<64 hex digits>'" (no key derivation at opening).
    static std::string rawKeyText(std::string_view key);
    // 32 bytes from the system's random source; nothing when it fails.
    static std::optional<std::string> makeKey();
};
