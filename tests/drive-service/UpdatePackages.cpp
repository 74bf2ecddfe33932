/*
 * Makes signed Debian packages for update tests, each with a detached signature beside it. build
 * packs a minimal package from a staging folder, adopt copies an existing one in under a name
 * taken from its control fields, and both end in sign, which uses the key pair made by the
 * constructor. The public half is written to a file for verifiers while the private half stays in
 * memory, so signatures from an earlier instance do not match the current key file.
 */
#include "tests/drive-service/UpdatePackages.h"

#include "platform/process/ProcessRunner.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace drivesvc {

namespace {

// Debian's rule for names and versions (lower-case names; versions without a colon here).
bool isPackageText(const std::string& text, bool isName)
{
    if (text.empty() || text.size() > 64)
        return false;
    for (const char c : text) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' ||
                             (!isName && ((c >= 'A' && c <= 'Z') || c == '~'));
        if (!allowed)
            return false;
    }
    // A leading letter or digit keeps texts such as "-x" or ".." out of the paths and control
    // fields built from them. "1.2~rc1" passes as a version but not as a name.
    return std::isalnum(static_cast<unsigned char>(text.front())) != 0;
}

void writeText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

} // namespace

struct UpdatePackages::Key
{
    EVP_PKEY* key = nullptr;
    ~Key() { EVP_PKEY_free(key); }
};

// Matches publicKeyPath_ when the constructor is given dataFolder / "updates"; both spell out the
// file name, so change them together.
std::filesystem::path UpdatePackages::keyPathIn(const std::filesystem::path& dataFolder)
{
    return dataFolder / "updates" / "update-key.pem";
}

UpdatePackages::UpdatePackages(std::filesystem::path folder)
    : folder_(std::move(folder)), publicKeyPath_(folder_ / "update-key.pem"), key_(std::make_unique<Key>())
{
    std::filesystem::create_directories(folder_);
    key_->key = EVP_EC_gen("P-256");
    if (!key_->key)
        throw std::runtime_error("the update key cannot be made");
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key_->key);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The data belongs to the BIO, so it is copied into a string before BIO_free.
    writeText(publicKeyPath_, std::string(data, static_cast<std::size_t>(size)));
    BIO_free(bio);
}

// unique_ptr needs the full Key type to delete it, so the destructor is defined after that struct.
UpdatePackages::~UpdatePackages() = default;

std::optional<std::filesystem::path> UpdatePackages::build(const std::string& name, const std::string& version,
                                                           std::string& error)
{
    if (!isPackageText(name, true) || !isPackageText(version, false)) {
        error = "name and version must be a Debian package's";
        return std::nullopt;
    }
    // For "app" and "1.2" this is stage-app-1.2, and the package becomes app_1.2.deb.
    const auto stage = folder_ / ("stage-" + name + "-" + version);
    // Files left by an interrupted build would otherwise be packed too.
    std::filesystem::remove_all(stage);
    std::filesystem::create_directories(stage / "DEBIAN");
    std::filesystem::create_directories(stage / "usr/share/doc" / name);
    writeText(stage / "DEBIAN/control", "Package: " + name + "\nVersion: " + version +
                                            "\nArchitecture: all\nMaintainer: Yorvi Sync tests <tests@yorvi.example>\n"
                                            "Description: update package of the local drive service\n");
    writeText(stage / "usr/share/doc" / name / "VERSION", version + "\n");
    const auto package = folder_ / (name + "_" + version + ".deb");
    // --root-owner-group records the files as root's without the build having to run as root.
    const auto result =
        platform::runProcess({"dpkg-deb", "--root-owner-group", "--build", stage.string(), package.string()});
    // Removed before the result is looked at, so a failed dpkg-deb run leaves no stage behind
    // either.
    std::filesystem::remove_all(stage);
    if (!result.succeeded()) {
        error = "dpkg-deb: " + result.describe();
        return std::nullopt;
    }
    if (!sign(package, error))
        return std::nullopt;
    return package;
}

std::optional<std::filesystem::path> UpdatePackages::adopt(const std::filesystem::path& package, std::string& name,
                                                           std::string& version, std::string& error)
{
    auto field = [&](const char* which) {
        const auto result = platform::runProcess({"dpkg-deb", "--field", package.string(), which});
        // A failed query gives an empty value, which isPackageText refuses below. The newline that
        // ends dpkg-deb's output has to go, or a good value would be refused as well.
        std::string value = result.succeeded() ? result.output : std::string();
        while (!value.empty() && (value.back() == '\n' || value.back() == ' '))
            value.pop_back();
        return value;
    };
    name = field("Package");
    version = field("Version");
    if (!isPackageText(name, true) || !isPackageText(version, false)) {
        error = "not a Debian package of ours: " + package.string();
        return std::nullopt;
    }
    const auto copy = folder_ / (name + "_" + version + ".deb");
    std::error_code copied;
    std::filesystem::copy_file(package, copy, std::filesystem::copy_options::overwrite_existing, copied);
    if (copied) {
        error = "the package cannot be copied: " + copied.message();
        return std::nullopt;
    }
    if (!sign(copy, error))
        return std::nullopt;
    return copy;
}

bool UpdatePackages::sign(const std::filesystem::path& file, std::string& error)
{
    std::ifstream in(file, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    std::size_t length = 0;
    // The first EVP_DigestSign, with no buffer, asks for the largest signature size; the second
    // signs and sets the real length. ECDSA signatures vary in length, so the buffer is cut to it
    // before writing.
    bool ok = context && EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key_->key) == 1 &&
              EVP_DigestSign(context, nullptr, &length, bytes.data(), bytes.size()) == 1;
    std::vector<unsigned char> signature(length);
    ok = ok && EVP_DigestSign(context, signature.data(), &length, bytes.data(), bytes.size()) == 1;
    EVP_MD_CTX_free(context);
    if (!ok) {
        error = "the package cannot be signed";
        return false;
    }
    signature.resize(length);
    std::ofstream out(file.string() + ".sig", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(signature.data()), static_cast<std::streamsize>(signature.size()));
    return true;
}

} // namespace drivesvc
