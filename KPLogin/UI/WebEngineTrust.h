#pragma once

#include "platform/http/HttpTransport.h"

#include <QList>
#include <QSslCertificate>

#include <string>

namespace kpui {

// The browser engine's command-line flags for the transport's host map: each mapped host resolves where the
// transport connects it, so login pages open under their real names. Empty without a map.
std::string hostResolverRules(const platform::HttpSettings& settings);

// Adds the host map to the engine's flags; call before the first browser profile is made. It writes the
// process environment, which no other thread may read meanwhile: a program calls it at its start, before its
// threads; a later call with the same map only reads.
void installWebEngineHostMap(const platform::HttpSettings& settings);

// True when OpenSSL verifies the chain (leaf first) for `host` against the transport's CA bundle (the system's
// when none is set). The only way a certificate the engine doubts is accepted; checks are never switched off.
bool verifyChainForHost(const QList<QSslCertificate>& chain, const std::string& host,
                        const platform::HttpSettings& settings);

} // namespace kpui
