/*
 * Opens the TLS shared library at run time and looks up its functions by name into one static
 * table, which every caller shares; a failed load gives null, and that result is kept as well.
 */
#include "core/TlsLibrary.h"

#include "os/DynamicLibrary.h"

namespace {

// Two steps are needed: # does not expand its argument, so KORVEX_TLS_SONAME passes the version
// macro through first; with major version 3 the name is "libssl.so.3".
#define KORVEX_TLS_TEXT(x) #x
#define KORVEX_TLS_SONAME(major) "libssl.so." KORVEX_TLS_TEXT(major)
// The name the library's headers were written for, as the loader knows it.
constexpr const char* kTlsLibraryName = KORVEX_TLS_SONAME(OPENSSL_VERSION_MAJOR);

template <class Call>
bool Find(void* library, const char* name, Call* call) {
    *call = reinterpret_cast<Call>(os::FindDynamicSymbol(library, name));
    return *call != nullptr;
}

const TlsLibraryCalls* Load() {
    static TlsLibraryCalls calls;
    std::string error;
    void* library = os::OpenDynamicLibrary(kTlsLibraryName, &error);
    if (!library) return nullptr;
    // Never closed: the library stays loaded once opened.
    const bool found = Find(library, "OPENSSL_init_ssl", &calls.initSsl) &&
                       Find(library, "TLS_client_method", &calls.clientMethod) &&
                       Find(library, "SSL_CTX_new", &calls.newContext) &&
                       Find(library, "SSL_CTX_free", &calls.freeContext) && Find(library, "SSL_read", &calls.read) &&
                       Find(library, "SSL_peek", &calls.peek) && Find(library, "SSL_write", &calls.write) &&
                       Find(library, "SSL_shutdown", &calls.shutdown) && Find(library, "SSL_free", &calls.freeSession);
    // One missing symbol gives null for the whole table, so callers need not test single entries.
    return found ? &calls : nullptr;
}

}  // namespace

const TlsLibraryCalls* TlsLibrary() {
    static const TlsLibraryCalls* const calls = Load();
    return calls;
}
