// The null render kernel: made by "-render=OpenGL -hidewindow" and
// "-NullRender" alike, it draws nothing and keeps what loading and checking
// read: its display, textures, materials, rendering caches and programs.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ryn/Display.h"
#include "ryn/Material.h"
#include "ryn/PString.h"
#include "ryn/Plugin.h"
#include "ryn/Program.h"
#include "ryn/RefCount.h"
#include "ryn/Texture.h"

namespace Ryn {

class OS;

class GeometryChunk;
class ViewPort;
struct Light;

// A place materials hand chunks to instead of drawing them at once; the
// engine asks it to draw what it holds. The base holds nothing.
class RenderingCache : public ReferenceCount {
public:
    RenderingCache(const UId& id, const PString& name, float priority) : id_(id), name_(name), priority_(priority) {}
    const UId& GetId() const { return id_; }
    const PString& GetName() const { return name_; }
    float GetPriority() const { return priority_; }

    // Forgets what it holds without drawing it.
    virtual void Clear() {}
    virtual void Reset() {}
    virtual void Render(Display&, ViewPort&) {}
    // A scope of drawing starts or ends; a new scope is one nested in the current.
    virtual void Enter(Display&, ViewPort&, bool /*newScope*/) {}
    virtual void Leave(Display&, ViewPort&, bool /*newScope*/) {}
    virtual bool IsEmpty() const { return true; }
    // The cache keeps the pointers, not references: they must live until it
    // is rendered or cleared.
    virtual void Add(Material&, GeometryChunk&, const std::vector<const Light*>&, const Matrix4&) {}

private:
    UId id_;
    PString name_;
    float priority_;
};

class RenderingCacheManager {
public:
    RenderingCacheManager() = default;
    ~RenderingCacheManager();
    RenderingCacheManager(const RenderingCacheManager&) = delete;
    RenderingCacheManager& operator=(const RenderingCacheManager&) = delete;

    // Takes a reference; false for null or when a cache of its identifier is held.
    bool Add(RenderingCache* cache);
    // A new reference to the cache, or null.
    RenderingCache* Find(const UId& id) const;
    RenderingCache* Find(const PString& name) const;
    size_t GetCount() const;

private:
    mutable std::mutex lock_;
    std::vector<RenderingCache*> caches_;
};

// Vertex programs and texture combiners alike: texts registered under a
// name, programs made from them once and shared.
class ProgramManager {
public:
    static constexpr int kCreated = 0;
    static constexpr int kUnknownProgram = 1;
    static constexpr int kCreationFailed = 2;

    ProgramManager() = default;
    ~ProgramManager();
    ProgramManager(const ProgramManager&) = delete;
    ProgramManager& operator=(const ProgramManager&) = delete;

    // A later text of a name replaces the earlier one for programs made afterwards.
    void RegisterBuiltInProgram(std::string_view name, std::string_view text);
    // `*out` gets a new reference to the named program; kUnknownProgram (and
    // null) when no text is registered under the name.
    int Create(std::string_view name, Program** out);
    // The program of the name declared in the registered file text, made
    // with the argument; kUnknownProgram when there is no such file or the
    // file does not declare the name.
    int CreateFromFile(std::string_view file, std::string_view name, int argument, Program** out);
    // Tests: while set, creating the program of this name answers
    // kCreationFailed; empty for none.
    void SetCreationFails(std::string_view name);
    Program* Find(std::string_view name) const;  // a new reference, or null

private:
    mutable std::mutex lock_;
    std::unordered_map<std::string, std::string> texts_;
    std::unordered_map<std::string, Program*> programs_;
    std::string failing_;

    // Under lock_: a new reference to the program made under the key; the
    // made program kept (one reference for the manager) and handed back.
    bool TakeMade(const std::string& key, Program** out) const;
    Program* Keep(const std::string& key, Program* program);
};

class RenderKernel {
public:
    RenderKernel(void* sceneGraph, float value);
    ~RenderKernel();
    RenderKernel(const RenderKernel&) = delete;
    RenderKernel& operator=(const RenderKernel&) = delete;

    bool Init(OS* os, void* displaySelector);
    bool IsInitialised() const { return initialised_; }

    Display* GetDisplay() { return &display_; }
    TextureManager* GetTextureManager() { return &textures_; }
    MaterialManager* GetMaterialManager() { return &materials_; }
    RenderingCacheManager* GetRenderingCacheManager() { return &caches_; }
    ProgramManager* GetVertexProgramManager() { return &vertexPrograms_; }
    ProgramManager* GetTextureCombinerManager() { return &combiners_; }

    // The plug-ins the plug-in kernel gave this kernel, in their order; the
    // kernel holds a reference to each.
    const PluginList& GetPlugins() const { return plugins_; }
    void AdoptPlugins(PluginList plugins);

private:
    [[maybe_unused]] float value_;
    bool initialised_ = false;
    Display display_;
    TextureManager textures_;
    MaterialManager materials_;  // after textures_: it points at them
    RenderingCacheManager caches_;
    ProgramManager vertexPrograms_;
    ProgramManager combiners_;
    PluginList plugins_;
};

}  // namespace Ryn
