// The start-up record of the engine objects, owned by main and handed to
// start-up, the commands, the checker's scene set-up and shutdown.
#pragma once

namespace Ryn {
class ResourceSystem;
class RenderKernel;
class OS;
}  // namespace Ryn

struct EngineObjects {
    Ryn::ResourceSystem* resourceSystem = nullptr;
    Ryn::RenderKernel* renderKernel = nullptr;
    Ryn::OS* os = nullptr;
};
