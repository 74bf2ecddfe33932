#pragma once

// Internal to platform/http: the certificates a transport trusts, read once for all its connections.

#include "platform/files/FileVersion.h"

#include <curl/curl.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using X509_STORE = struct x509_store_st;

namespace platform::httpdetail {

// curl reads its CA file for every new TLS connection whenever a CA folder is set as well, which is its
// default here: the system's file of some 150 certificates costs about 20 ms of CPU each time. This store
// reads the same file and looks up the same folder once per transport and hands each new connection the
// result. What is trusted and how it is checked stay curl's: the same file, the same folder, the same
// verification flags, the peer's chain and name checked as before.
// Used by the transport's thread only.
class HttpTrustStore
{
public:
    HttpTrustStore();
    ~HttpTrustStore();
    HttpTrustStore(const HttpTrustStore&) = delete;
    HttpTrustStore& operator=(const HttpTrustStore&) = delete;

    // Sets `easy` to verify with the store of `bundle` (empty: curl's own default file). False, leaving `easy`
    // as it was, where the store cannot stand in: another TLS library than OpenSSL, a file that does not load
    // (curl then reports it as before), or another bundle than the one this store serves. Connections of
    // such a transfer are curl's own and never shared with the store's.
    bool apply(CURL* easy, const std::filesystem::path& bundle);

private:
    struct StoreFree
    {
        void operator()(X509_STORE* store) const;
    };

    bool learnDefaults(CURL* easy);
    bool load(const std::string& file);

    bool checked_ = false;
    bool usable_ = false;
    std::string defaultFile_;
    std::string defaultFolder_;
    // The bundle this store serves, set by the first one asked for.
    std::optional<std::filesystem::path> served_;
    // The version of the file the store was read from: a replaced file is read again.
    platform::FileVersion version_;
    std::unique_ptr<X509_STORE, StoreFree> store_;
    // Stores of a file since replaced: transfers set up before may still open connections with them.
    std::vector<std::unique_ptr<X509_STORE, StoreFree>> replaced_;
};

} // namespace platform::httpdetail
