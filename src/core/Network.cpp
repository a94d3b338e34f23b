// Networking start and stop. Sockets need no process-wide set-up here.
// The TLS library (OpenSSL 3) locks for itself, so it needs no lock
// call-backs or lock table: it is only initialised and given a client context.
#include "core/Network.h"

#include <openssl/ssl.h>

#include <cstdlib>
#include <memory>

#include "core/HostResolver.h"
#include "ryn/Thread.h"

namespace {

bool g_started = false;
SSL_CTX* g_tlsClientContext = nullptr;
// Making the client context fetches every cipher and digest the library
// offers, a few milliseconds that no command waits for: nothing uses the
// context before shutdown frees it, so it is made on this thread while
// start-up goes on. Whoever reads the context waits for the thread first.
std::unique_ptr<Ryn::Thread> g_tlsContextMaker;

void MakeTlsClientContext() { g_tlsClientContext = SSL_CTX_new(TLS_client_method()); }

void WaitForTlsClientContext() {
    if (!g_tlsContextMaker) return;
    g_tlsContextMaker->Wait();
    g_tlsContextMaker.reset();
}

}  // namespace

void InitNetwork() {
    if (g_started) return;
    g_started = true;
    // Registers the library's clean-up at exit, so the handler below, made
    // later, runs before it: a process that ends without ShutdownNetwork
    // never frees the library under the thread still making the context.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    static const bool waitAtExit = std::atexit(WaitForTlsClientContext) == 0;
    (void)waitAtExit;
    g_tlsContextMaker = std::make_unique<Ryn::Thread>(MakeTlsClientContext);
    if (!g_tlsContextMaker->StartedOk()) {
        g_tlsContextMaker.reset();
        MakeTlsClientContext();
    }
    AddNetworkUser();
}

bool HasTlsClientContext() {
    WaitForTlsClientContext();
    return g_tlsClientContext != nullptr;
}

void ShutdownNetwork() {
    if (!g_started) return;
    g_started = false;
    RemoveNetworkUser();
    WaitForTlsClientContext();
    SSL_CTX_free(g_tlsClientContext);
    g_tlsClientContext = nullptr;
}
