#pragma once

// Internal to platform/http: the certificates a transport trusts, read once for all its connections.

#include "platform/files/FileVersion.h"

#include <curl/curl.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

using X509_STORE = struct x509_store_st;

namespace platform::httpdetail {

// curl reads its CA file for every new TLS connection whenever a CA folder is set as well, which is its
// default here: the system's file of some 150 certificates costs about 20 ms of CPU each time. This store
// reads the same file and looks up the same folder once per transport and hands each new connection the
// result. What is trusted and how it is checked stay curl's: the same file, the same folder, the same
// verification flags, the peer's chain and name checked as before.
// The file is read when the first connection needs it, not when a transfer is set up: a start whose requests
// do not reach a peer (no network, a host that does not resolve) reads no certificates.
// Safe from any thread: every thread that drives a transfer of the transport uses the one store.
class HttpTrustStore
{
public:
    HttpTrustStore();
    ~HttpTrustStore();
    HttpTrustStore(const HttpTrustStore&) = delete;
    HttpTrustStore& operator=(const HttpTrustStore&) = delete;

    // Sets `easy` to verify with the store of `bundle` (empty: curl's own default file). False, leaving `easy`
    // as it was, where the store cannot stand in: another TLS library than OpenSSL, a file that is missing
    // (curl then reports it as before), or another bundle than the one this store serves. Connections of
    // such a transfer are curl's own and never shared with the store's. A new connection of a transfer set
    // up here whose file does not load fails with curl's error for a bad CA file; so does one of a handle kept set up
    // for later requests once its file is gone, as curl fails for a missing file.
    bool apply(CURL* easy, const std::filesystem::path& bundle);

private:
    struct StoreFree
    {
        void operator()(X509_STORE* store) const;
    };

    bool learnDefaults(CURL* easy);
    // The store of the served file as it is now, read when new or replaced; none when it does not load.
    // Under `mutex_`.
    X509_STORE* current();
    static CURLcode useStore(CURL* easy, void* context, void* self);

    std::mutex mutex_;
    bool checked_ = false;
    bool usable_ = false;
    std::string defaultFile_;
    std::string defaultFolder_;
    // The bundle this store serves, set by the first one asked for, and its file.
    std::optional<std::filesystem::path> served_;
    std::string file_;
    // The version of the file the store was read from: a replaced file is read again.
    platform::FileVersion version_;
    // A connection's TLS context holds a count of its own: a replaced store is freed here at once.
    std::unique_ptr<X509_STORE, StoreFree> store_;
};

} // namespace platform::httpdetail
