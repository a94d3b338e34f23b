// Engine plug-in identifiers and lookup. The stand-in has no plug-in libraries
// of its own: plug-ins are registered by the program (or none at all).
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "ryn/RefCount.h"

namespace Ryn {

struct UId {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};

    // Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (hex digits in any case).
    static bool FromText(std::string_view text, UId* out);
    bool operator==(const UId& o) const;
};

class PluginBase : public ReferenceCount {
public:
    virtual const char* GetKind() const = 0;
    const UId& GetClassId() const { return classId_; }

    // Registers a plug-in instance (the registry takes a reference).
    static void Register(const UId& classId, PluginBase* plugin);
    // Finds the plug-in of the class and kind; on success `out` holds a new reference.
    static bool LookupPluginType(const UId& classId, const char* kind, PluginBase** out);
    static void UnregisterAll();

protected:
    UId classId_;
};

// What a module hands the engine when asked for its plug-ins.
using PluginList = std::vector<PluginBase*>;
using GetPluginsFunction = PluginList* (*)();

// Binds an object to the plug-in that made it: holds a reference to the
// plug-in for the object's life.
class PluginInstance {
public:
    PluginInstance() = default;
    ~PluginInstance();
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    void Assign(PluginBase* plugin);
    PluginBase* Get() const { return plugin_; }

private:
    PluginBase* plugin_ = nullptr;
};

class RenderKernel;
class ResourceSystem;

// The stand-in plug-in kernel. Start-up hands it the module's export and the
// resource system; creating a render kernel then calls the export once for
// that kernel, which keeps the plug-ins in the order given: resource types
// are registered with the resource system for their file endings, material
// plug-ins with the kernel's material manager.
class PluginKernel {
public:
    static void Start(GetPluginsFunction getPlugins, ResourceSystem* resources);
    static void Stop();
    // Called by RenderKernel's constructor; does nothing before Start.
    static void OnRenderKernelCreated(RenderKernel& kernel);
};

}  // namespace Ryn
