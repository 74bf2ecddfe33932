/*
 * Makes the PEM files a TLS test server needs: a certificate authority, either new or read from
 * disk, and a fresh server certificate signed by it. makeTlsFiles drives the helpers in a fixed
 * order: key, bare certificate, issuer name, extensions, signature, files. The signature comes
 * after the extensions because it covers them, and the server certificate needs the authority's
 * name and key identifier in place first. OpenSSL objects and files are held in unique_ptr types,
 * so a throw from check releases them.
 */
#include "tests/drive-service/TestCertificates.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>

namespace drivesvc {

namespace {

struct KeyDeleter
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter
{
    void operator()(X509* cert) const { X509_free(cert); }
};
// unique_ptr skips its deleter for null, so a failed fopen does not reach fclose.
struct FileDeleter
{
    void operator()(FILE* file) const { std::fclose(file); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;
using File = std::unique_ptr<FILE, FileDeleter>;

// 30 days, 2,592,000 seconds, counted from now; a certificate's whole span is an hour longer
// because notBefore lies an hour back.
constexpr long kValiditySeconds = 30L * 24 * 3600;

void check(bool good, const char* what)
{
    if (!good)
        throw std::runtime_error(std::string("TLS setup failed: ") + what);
}

Key newKey()
{
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// The context names both certificates because some values are computed from them: "hash" from the
// subject's public key, "keyid:always" from the issuer's key identifier. The public key must
// therefore be set before this is called. For the self-signed authority both arguments are the
// same certificate.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    check(extension != nullptr, "certificate extension");
    // X509_add_ext stores a copy, so the extension made here still has to be freed; -1 appends it.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

Cert newCertificate(EVP_PKEY* key, const std::string& commonName)
{
    Cert cert(X509_new());
    check(cert != nullptr, "certificate");
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // With the top bit clear the serial fits 16 bytes in DER: a first byte of 0xFF becomes 0x7F,
    // where otherwise a zero byte would be put in front to keep the number positive.
    serial[0] &= 0x7F;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
    BN_free(number);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds);
    X509_set_pubkey(cert.get(), key);
    // This points into the certificate, so the entries added below change it directly and there is
    // nothing to free.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Yorvi Sync tests"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                               -1, 0);
    return cert;
}

bool isIpAddress(const std::string& name)
{
    unsigned char buffer[16];
    return inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

std::string subjectAltNames(std::vector<std::string> names)
{
    names.insert(names.begin(), {"localhost", "127.0.0.1"});
    std::string text;
    std::vector<std::string> seen;
    for (const auto& name : names) {
        if (name.empty() || std::find(seen.begin(), seen.end(), name) != seen.end())
            continue;
        seen.push_back(name);
        if (!text.empty())
            text += ",";
        text += (isIpAddress(name) ? "IP:" : "DNS:") + name;
    }
    return text;
}

File openForWriting(const std::filesystem::path& path, bool secret)
{
    File file(std::fopen(path.c_str(), "w"));
    check(file != nullptr, "writing a PEM file");
    if (secret)
        ::chmod(path.c_str(), 0600);
    return file;
}

void writeCert(const std::filesystem::path& path, X509* cert)
{
    auto file = openForWriting(path, false);
    check(PEM_write_X509(file.get(), cert) == 1, "writing a certificate");
}

void writeKey(const std::filesystem::path& path, EVP_PKEY* key)
{
    auto file = openForWriting(path, true);
    check(PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "writing a key");
}

Cert readCert(const std::filesystem::path& path)
{
    File file(std::fopen(path.c_str(), "r"));
    check(file != nullptr, "reading the CA certificate");
    Cert cert(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
    check(cert != nullptr, "parsing the CA certificate");
    return cert;
}

Key readKey(const std::filesystem::path& path)
{
    File file(std::fopen(path.c_str(), "r"));
    check(file != nullptr, "reading the CA key");
    Key key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
    check(key != nullptr, "parsing the CA key");
    return key;
}

} // namespace

TlsFiles makeTlsFiles(const TlsOptions& options)
{
    std::filesystem::create_directories(options.folder);
    TlsFiles files;
    Cert caCert;
    Key caKey;
    // caCert alone decides which way is taken; with caCert set and caKey empty, readKey cannot
    // open its file and throws.
    if (!options.caCert.empty()) {
        caCert = readCert(options.caCert);
        caKey = readKey(options.caKey);
        files.caCert = options.caCert;
    } else {
        caKey = newKey();
        caCert = newCertificate(caKey.get(), "Yorvi Sync test CA");
        X509_set_issuer_name(caCert.get(), X509_get_subject_name(caCert.get()));
        addExtension(caCert.get(), caCert.get(), NID_basic_constraints, "critical,CA:TRUE");
        addExtension(caCert.get(), caCert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(caCert.get(), caCert.get(), NID_subject_key_identifier, "hash");
        // X509_sign returns the signature's length, hence the test against zero.
        check(X509_sign(caCert.get(), caKey.get(), EVP_sha256()) > 0, "signing the CA");
        files.caCert = options.folder / "ca.pem";
        writeCert(files.caCert, caCert.get());
        writeKey(options.folder / "ca-key.pem", caKey.get());
    }

    Key serverKey = newKey();
    Cert serverCert = newCertificate(serverKey.get(), "drive service");
    X509_set_issuer_name(serverCert.get(), X509_get_subject_name(caCert.get()));
    addExtension(serverCert.get(), caCert.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(serverCert.get(), caCert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(serverCert.get(), caCert.get(), NID_ext_key_usage, "serverAuth");
    addExtension(serverCert.get(), caCert.get(), NID_subject_alt_name, subjectAltNames(options.names));
    // Needs a subject key identifier in the authority's certificate: a new one gets it above, and
    // a given one without it makes this call throw.
    addExtension(serverCert.get(), caCert.get(), NID_authority_key_identifier, "keyid:always");
    check(X509_sign(serverCert.get(), caKey.get(), EVP_sha256()) > 0, "signing the server certificate");
    files.serverCert = options.folder / "server.pem";
    files.serverKey = options.folder / "server-key.pem";
    writeCert(files.serverCert, serverCert.get());
    writeKey(files.serverKey, serverKey.get());
    return files;
}

} // namespace drivesvc
