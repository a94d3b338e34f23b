/*
 * Parses plug-in identifiers and keeps two process-wide records, each under its own mutex: a
 * registry searched by class and kind, and the export that supplies a render kernel's plug-ins.
 * Start must store that export before a kernel is created for its plug-ins to be picked up.
 * Registry entries, lookup results and PluginInstance bindings each hold a counted reference.
 */
#include "ryn/Plugin.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "ryn/MaterialPlugin.h"
#include "ryn/Material.h"
#include "ryn/RenderKernel.h"
#include "ryn/Resource.h"

namespace Ryn {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The caller must make sure that pos + digits lies within the text. Each digit shifts the value by
// four bits, so "1f" gives 1, then 31. On a bad digit the output is left alone.
bool ReadHex(std::string_view text, size_t pos, size_t digits, uint64_t* out) {
    uint64_t v = 0;
    for (size_t i = 0; i < digits; ++i) {
        int h = HexValue(text[pos + i]);
        if (h < 0) return false;
        v = (v << 4) | uint64_t(h);
    }
    *out = v;
    return true;
}

struct Registry {
    std::mutex lock;
    std::vector<PluginBase*> plugins;
};

Registry& TheRegistry() {
    // Never deleted, so it can still be used while other statics are being destroyed.
    static Registry* r = new Registry;
    return *r;
}

struct PluginSource {
    std::mutex lock;
    GetPluginsFunction getPlugins = nullptr;
    ResourceSystem* resources = nullptr;
};

PluginSource& ThePluginSource() {
    static PluginSource* source = new PluginSource;
    return *source;
}

}  // namespace

bool UId::FromText(std::string_view text, UId* out) {
    // The length is tested first, which makes the fixed positions here and below valid to read.
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return false;
    UId id;
    uint64_t v;
    if (!ReadHex(text, 0, 8, &v)) return false;
    id.data1 = uint32_t(v);
    if (!ReadHex(text, 9, 4, &v)) return false;
    id.data2 = uint16_t(v);
    if (!ReadHex(text, 14, 4, &v)) return false;
    id.data3 = uint16_t(v);
    // Starts of the eight byte pairs; the step from 21 to 24 passes over the dash at 23.
    static constexpr size_t kPos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(text, kPos[i], 2, &v)) return false;
        id.data4[i] = uint8_t(v);
    }
    *out = id;
    return true;
}

bool UId::operator==(const UId& o) const {
    return data1 == o.data1 && data2 == o.data2 && data3 == o.data3 &&
           std::memcmp(data4, o.data4, sizeof data4) == 0;
}

void PluginBase::Register(const UId& classId, PluginBase* plugin) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    plugin->classId_ = classId;
    plugin->AddReference();
    r.plugins.push_back(plugin);
}

bool PluginBase::LookupPluginType(const UId& classId, const char* kind, PluginBase** out) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (PluginBase* p : r.plugins) {
        if (p->classId_ == classId && kind && std::strcmp(p->GetKind(), kind) == 0) {
            // The reference is taken under the lock, so a concurrent UnregisterAll cannot release
            // the plug-in before the caller holds it.
            p->AddReference();
            *out = p;
            return true;
        }
    }
    return false;
}

void PluginBase::UnregisterAll() {
    Registry& r = TheRegistry();
    std::vector<PluginBase*> plugins;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        // The list is emptied under the lock but released outside it, because a plug-in's
        // destructor may run then and would deadlock if it used the registry.
        plugins.swap(r.plugins);
    }
    for (PluginBase* p : plugins) p->ReleaseReference();
}

PluginInstance::~PluginInstance() {
    if (plugin_) plugin_->ReleaseReference();
}

void PluginInstance::Assign(PluginBase* plugin) {
    // Adding before releasing keeps the plug-in alive when it is assigned over itself. Null just
    // clears the binding.
    if (plugin) plugin->AddReference();
    if (plugin_) plugin_->ReleaseReference();
    plugin_ = plugin;
}

void PluginKernel::Start(GetPluginsFunction getPlugins, ResourceSystem* resources) {
    PluginSource& source = ThePluginSource();
    std::lock_guard<std::mutex> guard(source.lock);
    source.getPlugins = getPlugins;
    source.resources = resources;
}

void PluginKernel::Stop() { Start(nullptr, nullptr); }

void PluginKernel::OnRenderKernelCreated(RenderKernel& kernel) {
    PluginSource& source = ThePluginSource();
    // Held through the export call and the registrations, so neither may call Start or Stop or
    // create another render kernel.
    std::lock_guard<std::mutex> guard(source.lock);
    if (!source.getPlugins) return;
    PluginList* list = source.getPlugins();
    if (!list) return;
    PluginList plugins;
    plugins.swap(*list);  // the references are the kernel's now
    for (PluginBase* plugin : plugins) {
        if (!plugin) continue;
        // Resource types are tested first, so a plug-in of both types is registered only as a
        // resource type. One of neither type is still handed to the kernel below.
        if (auto* type = dynamic_cast<ResourceTypeBase*>(plugin)) {
            if (source.resources) source.resources->RegisterType(type->GetExtension(), type);
        } else if (auto* material = dynamic_cast<MaterialPlugin*>(plugin)) {
            kernel.GetMaterialManager()->RegisterPlugin(material, &kernel);
        }
    }
    kernel.AdoptPlugins(std::move(plugins));
}

}  // namespace Ryn
