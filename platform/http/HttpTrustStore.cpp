#include "platform/http/HttpTrustStore.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <string_view>

namespace platform::httpdetail {

namespace {

// Hands a new connection's TLS context the transport's store (counted, so it outlives the transport's).
CURLcode useStore(CURL*, void* context, void* store)
{
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(context), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

} // namespace

void HttpTrustStore::StoreFree::operator()(X509_STORE* store) const
{
    X509_STORE_free(store);
}

HttpTrustStore::HttpTrustStore() = default;
HttpTrustStore::~HttpTrustStore() = default;

// curl's TLS library and its built-in CA file and folder, asked once of a handle that has not set them.
bool HttpTrustStore::learnDefaults(CURL* easy)
{
    const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
    if (!version || !version->ssl_version || !std::string_view(version->ssl_version).starts_with("OpenSSL/"))
        return false;
    char* file = nullptr;
    char* folder = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &file) != CURLE_OK ||
        curl_easy_getinfo(easy, CURLINFO_CAPATH, &folder) != CURLE_OK)
        return false;
    defaultFile_ = file ? file : "";
    defaultFolder_ = folder ? folder : "";
    return true;
}

// Reads `file` (and looks up the default folder, as curl does for every connection) into a new store, with the
// flags curl sets on its own.
bool HttpTrustStore::load(const std::string& file)
{
    const auto version = platform::FileVersion::of(file);
    if (!version)
        return false;
    if (store_ && version == version_)
        return true;
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (!store || X509_STORE_load_file(store.get(), file.c_str()) != 1 ||
        (!defaultFolder_.empty() && X509_STORE_load_path(store.get(), defaultFolder_.c_str()) != 1))
        return false;
    X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    if (store_)
        replaced_.push_back(std::move(store_));
    store_ = std::move(store);
    version_ = *version;
    return true;
}

bool HttpTrustStore::apply(CURL* easy, const std::filesystem::path& bundle)
{
    if (!checked_) {
        checked_ = true;
        usable_ = learnDefaults(easy);
    }
    if (!usable_ || (served_ && *served_ != bundle))
        return false;
    const std::string file = bundle.empty() ? defaultFile_ : bundle.string();
    if (file.empty() || !load(file))
        return false;
    served_ = bundle;
    if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, useStore) != CURLE_OK)
        return false;
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, store_.get());
    // Nothing for curl to read: the store holds what the file and the folder would give.
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    return true;
}

} // namespace platform::httpdetail
