// Networking start and stop. Sockets need no process-wide set-up here.
// The TLS library (OpenSSL 3) locks for itself, so it needs no lock
// call-backs or lock table: it is only initialised and given a client context,
// when the context is first asked for.
#include "core/Network.h"

#include <mutex>

#include "core/HostResolver.h"
#include "core/TlsLibrary.h"

namespace {

bool g_started = false;
// Starting the library and making the client context (which fetches every
// cipher and digest the library offers) cost more than the rest of a short
// command's process, and no command makes a TLS connection: both wait for
// the first reader of the context while networking is started.
std::mutex g_tlsLock;
SSL_CTX* g_tlsClientContext = nullptr;
bool g_tlsStarted = false;

// Under g_tlsLock.
void StartTls() {
    if (g_tlsStarted) return;
    g_tlsStarted = true;
    const TlsLibraryCalls* tls = TlsLibrary();
    if (!tls) return;
    // The library cleans itself up at exit.
    tls->initSsl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    g_tlsClientContext = tls->newContext(tls->clientMethod());
}

}  // namespace

void InitNetwork() {
    if (g_started) return;
    g_started = true;
    AddNetworkUser();
}

bool HasTlsClientContext() {
    std::lock_guard<std::mutex> hold(g_tlsLock);
    if (g_started) StartTls();
    return g_tlsClientContext != nullptr;
}

void ShutdownNetwork() {
    if (!g_started) return;
    g_started = false;
    RemoveNetworkUser();
    std::lock_guard<std::mutex> hold(g_tlsLock);
    if (g_tlsClientContext) TlsLibrary()->freeContext(g_tlsClientContext);
    g_tlsClientContext = nullptr;
    g_tlsStarted = false;
}
