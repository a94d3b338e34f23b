// A scratch installation in which the checker runs outside the tests (the
// fuzz targets and the benchmark): the source tree's message texts and
// definitions copied in (the data manager writes its personal details beside
// the definitions), an empty asset folder "editing/asset", the install paths,
// the interface text, the error handler and the data manager with the
// definitions loaded. The folder goes at exit.
#pragma once
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "check/DataManager.h"
#include "check/ErrorHandler.h"
#include "core/InstallPaths.h"
#include "results/InterfaceText.h"
#include "ryn/DynamicBuffer.h"
#include "soup/SoupPtr.h"
#include "soup/Stream.h"
#include "soup/TextSoup.h"

namespace checker_installation {

inline const std::filesystem::path*& Top() {
    static const std::filesystem::path* top = nullptr;
    return top;
}

// The installation's top folder, made on the first call. Never destroyed:
// the removal at exit needs the path.
inline const std::filesystem::path& Make(const char* stem, const std::filesystem::path& sourceData) {
    namespace fs = std::filesystem;
    if (Top()) return *Top();
    std::string pattern = (fs::temp_directory_path() / stem).string() + "-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    const fs::path top = pattern;
    fs::create_directories(top / "data");
    fs::copy_file(sourceData / "interfacetext.txt", top / "data" / "interfacetext.txt");
    fs::copy(sourceData / "TETData", top / "TETData", fs::copy_options::recursive);
    fs::create_directories(top / "UserData" / "editing" / "asset");
    Top() = new fs::path(top);
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(*Top(), ignored);
    });
    if (!InitInstallPaths(top.string())) std::abort();
    SetInterfaceLanguage(nullptr);
    InterfaceTextDB::Instance().Invalidate();
    CreateErrorHandler();
    DUZIri::DataManager::Create((top / "TETData").string() + "/");
    DUZIri::DataManager& data = *DUZIri::DataManager::Instance();
    data.LoadDefinitions();
    if (data.definitions.CountTags() == 0) std::abort();
    return *Top();
}

// The asset folder the checks select as ("editing", "asset").
inline std::filesystem::path AssetFolder() { return *Top() / "UserData" / "editing" / "asset"; }

// A configuration read from text bytes as the daemon stores it; never null.
inline SoupPtr SoupFromBytes(const uint8_t* bytes, size_t size) {
    Ryn::DynamicBuffer buffer;
    if (size) buffer.Write(bytes, uint32_t(size));
    buffer.SetPosition(0);
    TBuffer stream(&buffer, false);
    SoupPtr config;
    ReadTextSoup(config, stream, false);
    config.EnsureSoup();
    return config;
}

}  // namespace checker_installation
