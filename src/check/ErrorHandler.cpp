#include "check/ErrorHandler.h"

namespace DUZIri {
namespace {
ErrorHandler* g_errorHandler = nullptr;
}

ErrorHandler* ErrorHandler::Instance() { return g_errorHandler; }

}  // namespace DUZIri

void CreateErrorHandler() {
    if (!DUZIri::g_errorHandler) DUZIri::g_errorHandler = new DUZIri::ErrorHandler;
}

void DestroyErrorHandler() {
    delete DUZIri::g_errorHandler;
    DUZIri::g_errorHandler = nullptr;
}
