/*
 * Keeps the kernel's shared objects alive by reference count: caches in a list searched by
 * identifier or name, programs in a map from a name to the one object made for it. Lookups and
 * creations give the caller a reference of its own, taken under the manager's lock. A create call
 * tries the programs already made, then the forced failure, then the registered texts.
 */
#include "ryn/RenderKernel.h"

#include "os/Assert.h"
#include "ryn/OS.h"

namespace Ryn {

RenderingCacheManager::~RenderingCacheManager() {
    // Emptied first: what a cache still holds may hold a cache in turn (a
    // material's plug-in keeps the cache the material sits in).
    for (RenderingCache* cache : caches_) cache->Clear();
    // A second pass, so that each cache is still alive while the others are being cleared.
    for (RenderingCache* cache : caches_) cache->ReleaseReference();
}

bool RenderingCacheManager::Add(RenderingCache* cache) {
    if (!cache) return false;
    std::lock_guard<std::mutex> guard(lock_);
    // Only the identifier decides what is a duplicate. Two caches may share a name; Find by name
    // then returns the one added first.
    for (RenderingCache* held : caches_)
        if (held->GetId() == cache->GetId()) return false;
    cache->AddReference();
    caches_.push_back(cache);
    return true;
}

RenderingCache* RenderingCacheManager::Find(const UId& id) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (RenderingCache* cache : caches_)
        if (cache->GetId() == id) {
            cache->AddReference();
            return cache;
        }
    return nullptr;
}

RenderingCache* RenderingCacheManager::Find(const PString& name) const {
    if (name.IsEmpty()) return nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    for (RenderingCache* cache : caches_)
        if (cache->GetName() == name) {
            cache->AddReference();
            return cache;
        }
    return nullptr;
}

size_t RenderingCacheManager::GetCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return caches_.size();
}

ProgramManager::~ProgramManager() {
    for (auto& entry : programs_) entry.second->ReleaseReference();
}

void ProgramManager::RegisterBuiltInProgram(std::string_view name, std::string_view text) {
    std::lock_guard<std::mutex> guard(lock_);
    texts_[std::string(name)] = std::string(text);
}

// On a miss the out pointer is left as it was, which is why both callers set it to null
// beforehand.
bool ProgramManager::TakeMade(const std::string& key, Program** out) const {
    auto made = programs_.find(key);
    if (made == programs_.end()) return false;
    made->second->AddReference();
    *out = made->second;
    return true;
}

Program* ProgramManager::Keep(const std::string& key, Program* program) {
    // The reference from new goes to the caller; this one stays with the map until the manager is
    // destroyed.
    program->AddReference();  // the manager's
    programs_.emplace(key, program);
    return program;
}

int ProgramManager::Create(std::string_view name, Program** out) {
    KORVEX_ASSERT(out);
    *out = nullptr;
    const std::string key(name);
    std::lock_guard<std::mutex> guard(lock_);
    if (TakeMade(key, out)) return kCreated;
    // Tested after TakeMade, so a program made before the failure was set is still handed out.
    if (key == failing_) return kCreationFailed;
    auto text = texts_.find(key);
    if (text == texts_.end()) return kUnknownProgram;
    *out = Keep(key, new Program(PString(name), text->second));
    return kCreated;
}

int ProgramManager::CreateFromFile(std::string_view file, std::string_view name, int argument, Program** out) {
    KORVEX_ASSERT(out);
    *out = nullptr;
    const std::string key(name);
    std::lock_guard<std::mutex> guard(lock_);
    // The map is keyed by name alone and shared with Create: once a name is made, the file and
    // argument of later calls play no part.
    if (TakeMade(key, out)) return kCreated;
    if (key == failing_) return kCreationFailed;
    auto text = texts_.find(std::string(file));
    // A name counts as declared when the text contains it anywhere. The empty name is refused
    // first because find would match it in every text.
    if (text == texts_.end() || name.empty() || text->second.find(key) == std::string::npos) return kUnknownProgram;
    *out = Keep(key, new Program(PString(name), text->second, argument));
    return kCreated;
}

void ProgramManager::SetCreationFails(std::string_view name) {
    std::lock_guard<std::mutex> guard(lock_);
    failing_ = std::string(name);
}

Program* ProgramManager::Find(std::string_view name) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto made = programs_.find(std::string(name));
    if (made == programs_.end()) return nullptr;
    made->second->AddReference();
    return made->second;
}

RenderKernel::RenderKernel(void*, float value) : value_(value), materials_(&textures_) {
    PluginKernel::OnRenderKernelCreated(*this);
}

RenderKernel::~RenderKernel() {
    // The body runs before the members are destroyed, so plug-ins let go while the display,
    // managers and caches still exist.
    for (PluginBase* plugin : plugins_) plugin->ReleaseReference();
}

void RenderKernel::AdoptPlugins(PluginList plugins) {
    for (PluginBase* plugin : plugins_) plugin->ReleaseReference();
    // The references in the passed list move in with it, so none is added here.
    plugins_ = std::move(plugins);
}

bool RenderKernel::Init(OS* os, void*) {
    initialised_ = os && os->IsInitialised();
    return initialised_;
}

}  // namespace Ryn
