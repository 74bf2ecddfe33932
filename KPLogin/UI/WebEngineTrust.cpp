/*
 * Builds the engine's host-mapping flag from the HTTP settings, and decides with OpenSSL whether a
 * certificate chain holds for a host. On the mapping path, entries become MAP rules, the rules are
 * joined into one flag, and the flag is appended to an environment variable. The chain check
 * shares no state with that path: each call builds its own trust store and context from the
 * settings it is given. A chain is accepted only at the final verification; the early exits all
 * answer false.
 */
#include "KPLogin/UI/WebEngineTrust.h"

#include "platform/process/EnvironmentLock.h"

#include <QByteArray>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>
#include <mutex>

namespace kpui {

namespace {

constexpr const char* kChromiumFlags = "QTWEBENGINE_CHROMIUM_FLAGS";

struct X509Free
{
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct StoreFree
{
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct StoreContextFree
{
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};
struct StackFree
{
    // Frees the certificates along with the stack, so a pushed certificate must have no other
    // owner.
    void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};

// Null when the bytes do not parse as a certificate. The parser advances the pointer it is given,
// hence the separate `bytes` variable; `der` has to stay alive until parsing ends.
std::unique_ptr<X509, X509Free> toX509(const QSslCertificate& certificate)
{
    const QByteArray der = certificate.toDer();
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    return std::unique_ptr<X509, X509Free>(d2i_X509(nullptr, &bytes, der.size()));
}

// An empty host stands for every host.
std::string endpoint(const std::string& host, unsigned port)
{
    // Port 0 means no port is written: "a.example" with 443 gives "a.example:443", with 0 just
    // "a.example".
    const std::string name = host.empty() ? "*" : host;
    return port ? name + ":" + std::to_string(port) : name;
}

} // namespace

std::string hostResolverRules(const platform::HttpSettings& settings)
{
    std::string rules;
    for (const platform::HttpConnectTo& mapping : settings.connectTo) {
        // An entry without a target host yields no rule, so the result can be empty even when
        // entries exist.
        if (mapping.toHost.empty())
            continue;
        if (!rules.empty())
            rules += ",";
        rules += "MAP " + endpoint(mapping.host, mapping.port) + " " + endpoint(mapping.toHost, mapping.toPort);
    }
    return rules.empty() ? std::string() : "--host-resolver-rules=" + rules;
}

void installWebEngineHostMap(const platform::HttpSettings& settings)
{
    const std::string rules = hostResolverRules(settings);
    if (rules.empty())
        return;
    // Quoted: the engine splits the variable at spaces outside quotes.
    const QByteArray quoted = '"' + QByteArray::fromStdString(rules) + '"';
    QByteArray flags = qgetenv(kChromiumFlags);
    // The same map installed earlier is found by its quoted text and nothing is written; a
    // different map is appended as a further flag.
    if (flags.contains(quoted))
        return;
    if (!flags.isEmpty())
        flags += ' ';
    flags += quoted;
    const std::unique_lock environment(platform::environmentLock());
    qputenv(kChromiumFlags, flags);
}

bool verifyChainForHost(const QList<QSslCertificate>& chain, const std::string& host,
                        const platform::HttpSettings& settings)
{
    if (chain.isEmpty() || host.empty())
        return false;
    const std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (!store)
        return false;
    const bool loaded = settings.caBundle.empty()
                            ? X509_STORE_set_default_paths(store.get()) == 1
                            : X509_STORE_load_locations(store.get(), settings.caBundle.c_str(), nullptr) == 1;
    if (!loaded)
        return false;
    auto leaf = toX509(chain.first());
    if (!leaf)
        return false;
    const std::unique_ptr<STACK_OF(X509), StackFree> intermediates(sk_X509_new_null());
    // Index 0 is the leaf, so intermediates start at 1. One that does not parse is skipped; if the
    // chain needed it, verification fails later. `release()` hands ownership to the stack.
    for (qsizetype at = 1; at < chain.size(); ++at) {
        if (auto certificate = toX509(chain.at(at)))
            sk_X509_push(intermediates.get(), certificate.release());
    }
    // The context only borrows the store, leaf and intermediates. It is declared after them so
    // that it is destroyed first.
    const std::unique_ptr<X509_STORE_CTX, StoreContextFree> context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), intermediates.get()) != 1)
        return false;
    // Owned by the context, so it is not freed here.
    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_purpose(parameters, X509_PURPOSE_SSL_SERVER);
    // Ties the chain to the host; without it a valid chain issued for another name would pass.
    if (X509_VERIFY_PARAM_set1_host(parameters, host.c_str(), host.size()) != 1)
        return false;
    // Compared with 1 because OpenSSL can also return a negative value on error, which would count
    // as true.
    return X509_verify_cert(context.get()) == 1;
}

} // namespace kpui
