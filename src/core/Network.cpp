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
// Starting the library and making the client context (which fetches every
// cipher and digest the library offers) take a few milliseconds that no
// command waits for: nothing uses the context before shutdown frees it, so
// both run on this thread while start-up goes on. Whoever reads the context
// waits for the thread first.
std::unique_ptr<Ryn::Thread> g_tlsStarter;

void StartTls() {
    // No clean-up handler of the library's own: one registered by this
    // thread could run at exit while it still works. CleanUpTlsAtExit,
    // registered before the thread starts, waits for it and then cleans up.
    // The library starts with its error strings, and reads no configuration
    // file and fills no cipher and digest name tables: the client context
    // fetches its algorithms from the provider itself, and nothing here looks
    // one up by name. The two take 40% of the thread's work, and every
    // command's process ends by waiting for it.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_ATEXIT |
                         OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ADD_ALL_CIPHERS |
                         OPENSSL_INIT_NO_ADD_ALL_DIGESTS,
                     nullptr);
    g_tlsClientContext = SSL_CTX_new(TLS_client_method());
}

void WaitForTls() {
    if (!g_tlsStarter) return;
    g_tlsStarter->Wait();
    g_tlsStarter.reset();
}

void CleanUpTlsAtExit() {
    WaitForTls();
    OPENSSL_cleanup();
}

}  // namespace

void InitNetwork() {
    if (g_started) return;
    g_started = true;
    static const bool cleanUpAtExit = std::atexit(CleanUpTlsAtExit) == 0;
    (void)cleanUpAtExit;
    g_tlsStarter = std::make_unique<Ryn::Thread>(StartTls);
    if (!g_tlsStarter->StartedOk()) {
        g_tlsStarter.reset();
        StartTls();
    }
    AddNetworkUser();
}

bool HasTlsClientContext() {
    WaitForTls();
    return g_tlsClientContext != nullptr;
}

void ShutdownNetwork() {
    if (!g_started) return;
    g_started = false;
    RemoveNetworkUser();
    WaitForTls();
    SSL_CTX_free(g_tlsClientContext);
    g_tlsClientContext = nullptr;
}
