#pragma once

#include "platform/core/SourceLocation.h"

#include <optional>
#include <string>

// The keyring item of the kept session cookies: a generic password found by the access group (the
// keyring's service attribute) and the identifier (its account attribute, also its label). Each outcome is
// one line in the system log; the item's data never is. Stateless: each use makes a fresh instance.
class YVLoginKeychainAccessor
{
public:
    struct SearchDictionary
    {
        std::string service;
        std::string account;
        std::string label;
    };

    SearchDictionary newSearchDictionary(const std::string& identifier, const std::string& accessGroup) const;
    // The item's data; none when there is no item or the keyring failed.
    std::optional<std::string> selectKeychainCopyMatching(const std::string& identifier,
                                                          const std::string& accessGroup) const;
    // Stores the item in one replacing call: never a moment without it.
    bool insertKeychainValue(const std::string& value, const std::string& forIdentifier,
                             const std::string& accessGroup) const;
    // As insert, for an item that exists; false ("... is none") when it does not.
    bool updateKeychainValue(const std::string& value, const std::string& forIdentifier,
                             const std::string& accessGroup) const;
    bool deleteKeychainValue(const std::string& identifier, const std::string& accessGroup) const;

private:
    static void log(const std::string& text, platform::SourceLocation where = platform::SourceLocation::current());
};
