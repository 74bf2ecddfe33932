#pragma once

#include <optional>
#include <string>

// The deploy environment (production, or a test deploy such as "jp1-alpha") and the host rewriting that
// points every server host and URL at that environment's servers. The environment is fixed once at start
// (load) and read from any thread afterwards.
class YVDomainConfig
{
public:
    // Where load() looks for the environment.
    struct Sources
    {
        std::string userConfigFile;         // the user's "ZunderConfig.plist"
        std::string applicationEnvironment; // "DEPLOY_ENVIRONMENT" the application was built with; empty: none
        bool underTestRunner = false;       // "XCTestSessionIdentifier" is set
    };
    static Sources defaultSources();

    // Fixes the environment: the user's file wins ("real" there means production), then the application's
    // own value; under the test runner it is always "stage".
    static void load();
    static void load(const Sources& sources);

    // "DEPLOY_ENVIRONMENT" of the user's file, or nothing; notes whether the file holds "ACL List".
    static std::optional<std::string> localConfigEnv();
    // Writes the environment into the user's file and makes it current as given.
    static void changeConfigEnv(const std::string& environment);

    // The current environment; nothing in production.
    static std::optional<std::string> domainPrefix();
    static bool isAclTest();

    // The text put in front of a host for the current environment (nothing or empty: leave the host alone).
    static std::optional<std::string> domainPrefixWithHost(const std::string& host);
    static std::optional<std::string> domainPrefixWithUrl(const std::string& url);

    // The host with the environment prefix in front (unchanged in production).
    static std::string replaceHost(const std::string& host);
    static std::string replaceHost1(const std::string& host) { return replaceHost(host); }
    static std::string replaceHost2(const std::string& host) { return replaceHost(host); }

    // The URL with its host prefixed for the environment (unchanged in production or without a host).
    static std::string replaceDomain(const std::string& url);
    static std::string replaceDomain2(const std::string& url) { return replaceDomain(url); }
    // Production only: moves the URL to the regional server named by the PEMRA_RE_LOC cookie.
    static std::string replaceDomainRELOC(const std::string& url);

    // The host of a URL text ("https://user@host:8443/x" gives "host"), or nothing.
    static std::optional<std::string> hostOfURL(const std::string& url);
};
