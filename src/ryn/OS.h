// The engine's process object and the engine objects that start-up creates.
// There is no display here: the render kernel is always a null renderer,
// which is all a console program that never shows a window needs.
#pragma once
#include <string>

#include "ryn/Options.h"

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

class ResourceSystem {
public:
    bool Init(const Options& options);
    // Releases the resources that nothing uses; the count released.
    int ReleaseUnused() { return 0; }
};

class RenderKernel {
public:
    RenderKernel(void* sceneGraph, float value) : value_(value) {}
    bool Init(OS* os, void* displaySelector);
    bool IsInitialised() const { return initialised_; }

private:
    [[maybe_unused]] float value_;
    bool initialised_ = false;
};

}  // namespace Ryn
