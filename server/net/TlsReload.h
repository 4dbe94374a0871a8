#pragma once
// What the server does on SIGHUP: it loads its TLS certificate and key again, so that a renewed
// certificate is served without a restart. Every other setting is read at the start only.

namespace kiv::server::net {

class TlsServerContext;

// Reloads the certificate and key and logs the outcome: the new certificate, or an error and the
// old ones kept. Without TLS (nullptr) it logs that there is nothing to reload.
void reloadTls(const TlsServerContext* tls);

}  // namespace kiv::server::net
