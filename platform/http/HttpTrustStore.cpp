#include "platform/http/HttpTrustStore.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <string_view>

namespace platform::httpdetail {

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

// Hands a new connection's TLS context the transport's store (counted, so it outlives the transport's).
CURLcode HttpTrustStore::useStore(CURL*, void* context, void* self)
{
    auto& trust = *static_cast<HttpTrustStore*>(self);
    // Counted while held: another connection may replace the store meanwhile.
    const std::lock_guard lock(trust.mutex_);
    X509_STORE* store = trust.current();
    if (store == nullptr)
        return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(context), store);
    return CURLE_OK;
}

// Reads the file (and looks up the default folder, as curl does for every connection) into a new store, with the
// flags curl sets on its own, when it is not read yet or was replaced since.
X509_STORE* HttpTrustStore::current()
{
    const auto version = platform::FileVersion::of(file_);
    if (!version)
        return nullptr;
    if (store_ && version == version_)
        return store_.get();
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (!store || X509_STORE_load_file(store.get(), file_.c_str()) != 1 ||
        (!defaultFolder_.empty() && X509_STORE_load_path(store.get(), defaultFolder_.c_str()) != 1))
        return nullptr;
    X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    store_ = std::move(store);
    version_ = *version;
    return store_.get();
}

bool HttpTrustStore::apply(CURL* easy, const std::filesystem::path& bundle)
{
    const std::lock_guard lock(mutex_);
    if (!checked_) {
        checked_ = true;
        usable_ = learnDefaults(easy);
    }
    if (!usable_ || (served_ && *served_ != bundle))
        return false;
    const std::string file = bundle.empty() ? defaultFile_ : bundle.string();
    if (file.empty() || !platform::FileVersion::of(file))
        return false;
    served_ = bundle;
    file_ = file;
    if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, useStore) != CURLE_OK)
        return false;
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this);
    // Nothing for curl to read: the store holds what the file and the folder would give.
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    return true;
}

} // namespace platform::httpdetail
