// Reads the input as "cache/oa_messages.dat". Whatever loads must save and
// load again to the same messages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/InstallPaths.h"
#include "online/OnlineAccessClientEndpoint.h"
#include "online/OnlinePacketCodes.h"
#include "ryn/File.h"
#include "ScratchFolder.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

const std::string& CacheFolder() {
    static const std::string folder = [] {
        const std::string& root = fuzz_scratch::Folder("fuzz-oa-messages");
        Require(InitInstallPaths(root));
        const std::string cache = GetContentFolderPath(Ryn::PString(kStoredMessagesFolder));
        Require(Ryn::File::Md(cache.c_str()) == 0);
        return cache;
    }();
    return folder;
}

}  // namespace

// Freed blocks wait in quarantine before reuse; every input's file is read,
// written and read again, and the default 256 MB of quarantine would pass
// the run's memory limit on its own.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream file(CacheFolder() + "/" + kStoredMessagesFile, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    OnlineAccessClientEndpoint endpoint;
    if (!endpoint.LoadStoredMessages()) return 0;
    const int32_t count = endpoint.CountStoredMessages();
    Require(count >= 0 && count <= kOnlineMessageListLimit);
    Require(endpoint.SaveStoredMessages());
    OnlineAccessClientEndpoint again;
    Require(again.LoadStoredMessages());
    Require(again.CountStoredMessages() == count);
    for (int32_t i = 0; i < count; ++i) {
        const OnlineAccessVersionedMessage* a = endpoint.GetStoredMessage(i);
        const OnlineAccessVersionedMessage* b = again.GetStoredMessage(i);
        Require(a->kuid == b->kuid && a->userName == b->userName && a->version == b->version &&
                a->development == b->development);
    }
    return 0;
}
