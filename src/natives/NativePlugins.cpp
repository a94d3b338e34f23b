#include "natives/NativePlugins.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/InstallPaths.h"
#include "os/DynamicLibrary.h"
#include "script/runtime/GSLog.h"

namespace {

// The allocator's header: the block's size, padded so that what follows is
// aligned for any type.
constexpr size_t kHeaderBytes = alignof(std::max_align_t);
static_assert(kHeaderBytes >= sizeof(size_t));

std::atomic<size_t> g_bytesInUse{0};

// The plug-in's own call, "Init", made once it is accepted.
constexpr const char* kInitFunctionName = "Init";

bool IsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

}  // namespace

void NativePluginLog(KNIObject message) {
    const GSRuntime::LogFunction log = GSRuntime::GetLogFunction();
    if (!log) return;
    const char* text = KNIGetStringText(message);
    if (text) log("%s", text);
}

void* NativePluginAlloc(size_t bytes) {
    if (bytes > SIZE_MAX - kHeaderBytes) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(kHeaderBytes + bytes));
    if (!block) return nullptr;
    std::memcpy(block, &bytes, sizeof bytes);
    g_bytesInUse += bytes;
    return block + kHeaderBytes;
}

void NativePluginFree(void* memory) {
    if (!memory) return;
    unsigned char* block = static_cast<unsigned char*>(memory) - kHeaderBytes;
    size_t bytes;
    std::memcpy(&bytes, block, sizeof bytes);
    g_bytesInUse -= bytes;
    std::free(block);
}

size_t NativePluginBytesInUse() { return g_bytesInUse.load(); }

KNIObject CreateNativeInterface() {
    return KNICreateInterface(NativePluginLog, NativePluginAlloc, NativePluginFree);
}

bool IsNativePluginName(std::string_view name) {
    if (name.empty() || name.front() == '.') return false;
    for (char c : name)
        if (!IsNameCharacter(c)) return false;
    return true;
}

KNIObject LoadNativePluginFrom(const std::string& folder, std::string_view name, KNIObject nativeInterface) {
    // The name comes from an asset: it may name this folder's files only.
    if (!IsNativePluginName(name)) return 0;
    const std::string path = folder + "/" + std::string(name) + ".so";
    if (!os::IsRegularFileNotLink(path.c_str())) return 0;
    std::string error;
    void* library = os::OpenDynamicLibrary(path.c_str(), &error);
    if (!library) return 0;
    const auto entryPoint =
        reinterpret_cast<KNIEntryPointFunction>(os::FindDynamicSymbol(library, KNI_ENTRY_POINT_NAME));
    const KNIObject plugin = entryPoint ? entryPoint(nativeInterface) : 0;
    // Anything but a live library object is no plug-in: calling into it
    // would follow whatever the handle happens to name. A refused object is
    // not released: it may be one the plug-in was only lent (the interface).
    if (plugin == 0 || KNIGetObjectClass(plugin) != KNI_CLASS_LIBRARY) {
        os::CloseDynamicLibrary(library);
        return 0;
    }
    // Accepted: the shared object stays loaded for the life of the process.
    const KNIObject init = KNIAllocString(kInitFunctionName);
    KNIRelease(KNICallLibraryFunction(plugin, init, 0));
    KNIRelease(init);
    return plugin;
}

KNIObject LoadNativePlugin(std::string_view name, KNIObject nativeInterface) {
    return LoadNativePluginFrom(GetPluginsFolder(), name, nativeInterface);
}
