#include "ryn/OS.h"

namespace Ryn {

OS::OS(const char* applicationName, const char* optionText, void*, void*)
    : applicationName_(applicationName ? applicationName : ""), options_(optionText ? optionText : "") {}

bool OS::Init() {
    initialised_ = true;
    return true;
}

bool ResourceSystem::Init(const Options&) { return true; }

bool RenderKernel::Init(OS* os, void*) {
    initialised_ = os && os->IsInitialised();
    return initialised_;
}

}  // namespace Ryn
