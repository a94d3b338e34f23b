// The TLS library (OpenSSL 3) is opened when first needed, not linked: the
// library and its crypto library cost a short command's process more loader
// time than everything else it maps, and no command makes a TLS connection.
#pragma once
#include <openssl/ssl.h>

// The library's calls the program makes.
struct TlsLibraryCalls {
    decltype(&OPENSSL_init_ssl) initSsl;
    decltype(&TLS_client_method) clientMethod;
    decltype(&SSL_CTX_new) newContext;
    decltype(&SSL_CTX_free) freeContext;
    decltype(&SSL_read) read;
    decltype(&SSL_peek) peek;
    decltype(&SSL_write) write;
    decltype(&SSL_shutdown) shutdown;
    decltype(&SSL_free) freeSession;
};

// The calls, found on the first call; null when the library cannot be
// loaded or lacks one of them (then it is never asked again).
const TlsLibraryCalls* TlsLibrary();
