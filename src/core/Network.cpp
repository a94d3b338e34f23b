// Networking start and stop. Sockets need no process-wide set-up here.
// The TLS library (OpenSSL 3) locks for itself, so it needs no lock
// call-backs or lock table: it is only initialised and given a client context.
#include "core/Network.h"

#include <openssl/ssl.h>

#include "core/HostResolver.h"

namespace {

bool g_started = false;
SSL_CTX* g_tlsClientContext = nullptr;

}  // namespace

void InitNetwork() {
    if (g_started) return;
    g_started = true;
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    g_tlsClientContext = SSL_CTX_new(TLS_client_method());
    AddNetworkUser();
}

void ShutdownNetwork() {
    if (!g_started) return;
    g_started = false;
    RemoveNetworkUser();
    SSL_CTX_free(g_tlsClientContext);
    g_tlsClientContext = nullptr;
}
