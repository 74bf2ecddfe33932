/*
 * Checks a detached SHA-256 signature over a file with OpenSSL's EVP interface. verifyFile parses
 * the PEM key, loads the signature, then streams the file through a digest context; whatever goes
 * wrong on the way comes back as a text, so an empty optional is the one sign of success. The key
 * text comes from the caller, who can take it from builtInPublicKey or readKeyFile, where an empty
 * optional means failure instead.
 */
#include "app/update/YVUpdateSignature.h"
#include "YVReleaseKey.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <vector>

namespace {

// Signatures are small; anything larger is not one.
constexpr std::streamsize kMaxSignatureBytes = 16 * 1024;

struct KeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree
{
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct DigestFree
{
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::unique_ptr<EVP_PKEY, KeyFree> readPublicKey(const std::string& pem)
{
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio)
        return nullptr;
    return std::unique_ptr<EVP_PKEY, KeyFree>(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

std::optional<std::vector<unsigned char>> readSignature(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // One byte more than the limit is asked for, so an oversized file shows itself: 16,384 bytes
    // pass, while a count of 16,385 is refused without reading the rest.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(kMaxSignatureBytes) + 1);
    in.read(reinterpret_cast<char*>(bytes.data()), kMaxSignatureBytes + 1);
    const auto count = in.gcount();
    if (count <= 0 || count > kMaxSignatureBytes)
        return std::nullopt;
    bytes.resize(static_cast<std::size_t>(count));
    return bytes;
}

} // namespace

const char* YVUpdateSignature::builtInPublicKey()
{
    return kYVReleasePublicKey;
}

std::optional<std::string> YVUpdateSignature::readKeyFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    // An empty file gives an empty string, not nullopt, so a caller's value_or fallback does not
    // apply and verifyFile then refuses the key.
    text << in.rdbuf();
    return text.str();
}

std::optional<std::string> YVUpdateSignature::verifyFile(const std::filesystem::path& file,
                                                         const std::filesystem::path& signature,
                                                         const std::string& publicKeyPem)
{
    const auto key = readPublicKey(publicKeyPem);
    if (!key)
        return "the update key is not a PEM public key";
    const auto signatureBytes = readSignature(signature);
    if (!signatureBytes)
        return "no signature could be read from " + signature.string();
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return "the package cannot be read: " + file.string();
    std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return "the signature check cannot start";
    std::vector<char> buffer(1 << 16);
    // The last, short read sets the fail state yet still delivers bytes, hence gcount: 70,000
    // bytes arrive as 65,536 and then 4,464.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto count = in.gcount();
        if (count > 0 && EVP_DigestVerifyUpdate(context.get(), buffer.data(), static_cast<std::size_t>(count)) != 1)
            return "the package cannot be hashed";
    }
    // End of file and a read error both end the loop; bad() tells them apart.
    if (in.bad())
        return "the package cannot be read: " + file.string();
    // OpenSSL returns 0 for a mismatch and may return a negative value for other errors, so only
    // exactly 1 counts as a match.
    if (EVP_DigestVerifyFinal(context.get(), signatureBytes->data(), signatureBytes->size()) != 1)
        return "the signature does not match the package";
    return std::nullopt;
}
