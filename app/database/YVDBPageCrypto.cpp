#include "app/database/YVDBPageCrypto.h"

#include "app/database/YVDBKeyDerivation.h"

#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <string_view>

// The cipher library's provider table, one function per crypto step, in the order of its 3.4 releases. It is
// declared only in the library's private header; install() is called for those releases alone.
struct YVSqlCipherProvider
{
    int (*activate)(void* context);
    int (*deactivate)(void* context);
    const char* (*get_provider_name)(void* context);
    int (*add_random)(void* context, void* buffer, int length);
    int (*random)(void* context, void* buffer, int length);
    int (*hmac)(void* context, unsigned char* key, int keySize, unsigned char* in, int inSize, unsigned char* in2,
                int in2Size, unsigned char* out);
    int (*kdf)(void* context, const unsigned char* pass, int passSize, unsigned char* salt, int saltSize,
               int workFactor, int keySize, unsigned char* key);
    int (*cipher)(void* context, int mode, unsigned char* key, int keySize, unsigned char* iv, unsigned char* in,
                  int inSize, unsigned char* out);
    int (*set_cipher)(void* context, const char* cipherName);
    const char* (*get_cipher)(void* context);
    int (*get_key_sz)(void* context);
    int (*get_iv_sz)(void* context);
    int (*get_block_sz)(void* context);
    int (*get_hmac_sz)(void* context);
    int (*ctx_copy)(void* target, void* source);
    int (*ctx_cmp)(void* first, void* second);
    int (*ctx_init)(void** context);
    int (*ctx_free)(void** context);
    int (*fips_status)(void* context);
    const char* (*get_provider_version)(void* context);
};

// Exported by the library. It frees a replaced provider table with its own allocator, so a table handed to
// it comes from that allocator too.
extern "C" {
void* sqlcipher_malloc(int size);
int sqlcipher_openssl_setup(YVSqlCipherProvider* provider);
int sqlcipher_register_provider(YVSqlCipherProvider* provider);
YVSqlCipherProvider* sqlcipher_get_provider();
}

namespace {

constexpr int kPageCryptoOk = SQLITE_OK;
constexpr size_t kPageKeyBytes = 32;
constexpr size_t kPageAesBlockBytes = 16;
constexpr size_t kPageMacBytes = 20;
// Keys up to a SHA-1 block keep their pad states between calls; a longer one is hashed first (never here).
constexpr size_t kPageMacCachedKeyBytes = 64;

// The library's own OpenSSL functions, which everything not computed here goes to.
const YVSqlCipherProvider& libraryFunctions()
{
    static const YVSqlCipherProvider functions = [] {
        YVSqlCipherProvider provider{};
        sqlcipher_openssl_setup(&provider);
        return provider;
    }();
    return functions;
}

// Fetched once and kept for the process: freeing it at exit could come after the crypto library's cleanup.
const EVP_CIPHER* aes256CbcCipher()
{
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    return cipher;
}

struct CipherContextFree
{
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// A thread's last HMAC key and its pad states: every page of a database has the same key.
struct HmacKeyState
{
    std::array<unsigned char, kPageMacCachedKeyBytes> key{};
    size_t size = 0;
    bool ready = false;
    SHA_CTX inner{};
    SHA_CTX outer{};

    HmacKeyState() = default;
    HmacKeyState(const HmacKeyState&) = delete;
    HmacKeyState& operator=(const HmacKeyState&) = delete;
    ~HmacKeyState() { OPENSSL_cleanse(this, sizeof(*this)); }

    // `given` is at most kPageMacCachedKeyBytes long.
    void use(std::span<const unsigned char> given)
    {
        if (ready && given.size() == size && std::equal(given.begin(), given.end(), key.begin()))
            return;
        YVDBKeyDerivation::hmacSha1PadStates(given, inner, outer);
        OPENSSL_cleanse(key.data(), key.size());
        size = given.size();
        std::copy(given.begin(), given.end(), key.begin());
        ready = true;
    }
};

void finishHmac(const SHA_CTX& inner, const SHA_CTX& outer, std::span<const unsigned char> first,
                std::span<const unsigned char> second, unsigned char* out)
{
    SHA_CTX work = inner;
    std::array<unsigned char, kPageMacBytes> digest{};
    SHA1_Update(&work, first.data(), first.size());
    SHA1_Update(&work, second.data(), second.size());
    SHA1_Final(digest.data(), &work);
    work = outer;
    SHA1_Update(&work, digest.data(), digest.size());
    SHA1_Final(out, &work);
    OPENSSL_cleanse(&work, sizeof(work));
    OPENSSL_cleanse(digest.data(), digest.size());
}

#pragma GCC diagnostic pop

int pageHmac(void*, unsigned char* key, int keySize, unsigned char* in, int inSize, unsigned char* in2, int in2Size,
             unsigned char* out)
{
    if (keySize < 0 || inSize < 0 || in2Size < 0)
        return SQLITE_ERROR;
    YVDBPageCrypto::hmacSha1({key, size_t(keySize)}, {in, size_t(inSize)}, {in2, size_t(in2Size)}, out);
    return kPageCryptoOk;
}

int pageCipher(void* context, int mode, unsigned char* key, int keySize, unsigned char* iv, unsigned char* in,
               int inSize, unsigned char* out)
{
    const YVSqlCipherProvider& library = libraryFunctions();
    const char* name = library.get_cipher(context);
    if (keySize == int(kPageKeyBytes) && inSize >= 0 && name && std::string_view(name) == "AES-256-CBC" &&
        YVDBPageCrypto::aes256Cbc(mode, std::span<const unsigned char, kPageKeyBytes>(key, kPageKeyBytes),
                                  std::span<const unsigned char, kPageAesBlockBytes>(iv, kPageAesBlockBytes),
                                  {in, size_t(inSize)}, out))
        return kPageCryptoOk;
    return library.cipher(context, mode, key, keySize, iv, in, inSize, out);
}

} // namespace

bool YVDBPageCrypto::aes256Cbc(int mode, std::span<const unsigned char, 32> key, std::span<const unsigned char, 16> iv,
                               std::span<const unsigned char> in, unsigned char* out)
{
    const EVP_CIPHER* cipher = aes256CbcCipher();
    if (!cipher || in.size() % kPageAesBlockBytes != 0 || in.size() > size_t(INT_MAX))
        return false;
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    int written = 0;
    int last = 0;
    return context && EVP_CipherInit_ex2(context.get(), cipher, key.data(), iv.data(), mode, nullptr) == 1 &&
           EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
           EVP_CipherUpdate(context.get(), out, &written, in.data(), int(in.size())) == 1 &&
           EVP_CipherFinal_ex(context.get(), out + written, &last) == 1 && size_t(written) + size_t(last) == in.size();
}

void YVDBPageCrypto::hmacSha1(std::span<const unsigned char> key, std::span<const unsigned char> first,
                              std::span<const unsigned char> second, unsigned char* out)
{
    if (key.size() > kPageMacCachedKeyBytes) {
        HmacKeyState once;
        YVDBKeyDerivation::hmacSha1PadStates(key, once.inner, once.outer);
        finishHmac(once.inner, once.outer, first, second, out);
        return;
    }
    thread_local HmacKeyState cached;
    cached.use(key);
    finishHmac(cached.inner, cached.outer, first, second, out);
}

bool YVDBPageCrypto::install()
{
    if (sqlite3_initialize() != SQLITE_OK)
        return false;
    const YVSqlCipherProvider& library = libraryFunctions();
    // The library holds this mutex while it makes its provider table (a connection's first key) and while it
    // drops it (after the last keyed connection closed): with it held the table is ours to replace.
    sqlite3_mutex* master = sqlite3_mutex_alloc(SQLITE_MUTEX_STATIC_MASTER);
    sqlite3_mutex_enter(master);
    bool installed = false;
    YVSqlCipherProvider* current = sqlcipher_get_provider();
    if (current && current->hmac == pageHmac && current->cipher == pageCipher) {
        installed = true;
    } else if (!current || (current->hmac == library.hmac && current->cipher == library.cipher)) {
        // Each connection copies the table when it is keyed, so those keyed before keep the library's.
        if (auto* provider = static_cast<YVSqlCipherProvider*>(sqlcipher_malloc(int(sizeof(YVSqlCipherProvider))))) {
            *provider = current ? *current : library;
            provider->hmac = pageHmac;
            provider->cipher = pageCipher;
            sqlcipher_register_provider(provider);
            installed = true;
        }
    }
    sqlite3_mutex_leave(master);
    return installed;
}
