// The engine's process object and the engine objects that start-up creates.
// The render kernel is always the null one (ryn/RenderKernel.h), which is
// all a console program that never shows a window needs.
#pragma once
#include <string>

#include "ryn/Options.h"
#include "ryn/RenderKernel.h"
#include "ryn/Resource.h"

namespace Ryn {

class OS {
public:
    OS(const char* applicationName, const char* optionText, void* instance, void* window);
    bool Init();
    bool IsInitialised() const { return initialised_; }
    Options& GetOptions() { return options_; }
    const std::string& GetApplicationName() const { return applicationName_; }

private:
    std::string applicationName_;
    Options options_;
    bool initialised_ = false;
};

}  // namespace Ryn
