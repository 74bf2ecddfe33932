#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// What one logger of the library is set up with: where its records go, the project they belong to, the
// minimum level and the custom attributes every record carries. Changed only on its logger's queue.
class VantorConfiguration
{
public:
    static constexpr size_t kMaxAttributes = 40;
    static constexpr size_t kMaxKeyLength = 64;
    static constexpr size_t kMaxValueLength = 30'720;

    // Nothing (with a diagnostic line) when the project version is not letters, digits, "-", "_" and ".".
    static std::optional<VantorConfiguration> create(const std::string& server, const std::string& txtToken,
                                                     const std::string& projVersion);
    // The collection address of a server: "https://" in front of a bare host, "/_store" after a last path
    // component that lacks "_store". A plain "http://" server would carry the token and the user's data in the
    // clear: it is refused (empty address, records stay in the store) unless loopback servers are allowed.
    static std::string formatServer(const std::string& server);
    // Tests against the local service over plain HTTP on loopback.
    static void setAllowPlainHttpLoopback(bool allow);

    bool enableConsole = false;
    std::string reportServer;
    std::string txtToken;
    std::string projVersion;
    std::optional<std::string> userId;
    std::optional<std::string> category;
    std::optional<std::string> buildNumber;
    unsigned loggerLevel = 1;
    unsigned sessionMode = 0;

    // The rules of custom attributes: at most 40, keys of at most 64 characters that start with a letter and hold
    // letters, digits, "-" and "_", no reserved key (any case), values cut to 30720 characters.
    void addAttribute(const std::string& key, const std::string& value);
    void removeAttribute(const std::string& key);
    const std::map<std::string, std::string>& addedAttributes() const { return addedAttributes_; }
    const std::vector<std::string>& removedKeys() const { return removedKeys_; }

    // The token with the characters from index 4 to the last four replaced by 25 asterisks, for diagnostics.
    static std::string maskedToken(const std::string& token);
    // True for keys of a reserved list (compared ignoring case).
    static bool isImmutableKey(const std::string& key);
    static bool isUnrewriteableKey(const std::string& key);
    static bool isValidKey(const std::string& key);

private:
    std::map<std::string, std::string> addedAttributes_;
    std::vector<std::string> removedKeys_;
};
