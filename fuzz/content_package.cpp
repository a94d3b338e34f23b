// libFuzzer target for content packages: any file loads (or is refused) as a
// ".cdp", and every entry of a package that loads is checked, turned into its
// installed configuration and extracted, within an extraction budget, into a
// folder of its own below a content folder of a temporary installation. After
// each entry the tree is walked: nothing may lie outside the entry's folder,
// nothing in it may be a link or other than a file or folder, and its files
// may not pass the budget's bound, one by one or in all. The tables are
// rebuilt and the package goes through a stream and back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "assetdb/ContentPackage.h"
#include "core/InstallPaths.h"
#include "ryn/DynamicBuffer.h"
#include "soup/Stream.h"

namespace fs = std::filesystem;

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

// A small bound keeps each run fast; the free space is not what is fuzzed.
constexpr uint64_t kFuzzBound = uint64_t(256) << 10;

struct Installation {
    fs::path root;
    fs::path userData;
    fs::path local;
    std::string package;
};

const Installation* g_installation = nullptr;

void RemoveInstallation() {
    std::error_code ec;
    fs::remove_all(g_installation->root, ec);
}

const Installation& TheInstallation() {
    static const Installation* installation = [] {
        char pattern[] = "/tmp/fuzz-cdp-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        InitInstallPaths(pattern);
        auto* i = new Installation;
        i->root = pattern;
        i->userData = GetUserDataFolder();
        i->local = i->userData / "local";
        i->package = (i->root / "package.cdp").string();
        g_installation = i;
        std::atexit(RemoveInstallation);
        return i;
    }();
    return *installation;
}

// The names directly inside a folder.
std::set<std::string> Entries(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
    return names;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    Require(bool(out));
}

// Every file below the entry's folder, walked without following a link:
// only plain files and folders, none a link, the files within the bound.
void CheckWritten(const fs::path& folder) {
    uint64_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::file_status status = it->symlink_status();
        Require(!fs::is_symlink(status));
        Require(fs::is_directory(status) || fs::is_regular_file(status));
        if (!fs::is_regular_file(status)) continue;
        const uint64_t size = fs::file_size(it->path());
        Require(size <= kFuzzBound);
        total += size;
    }
    Require(!ec);
    Require(total <= kFuzzBound);
}

void CheckEntry(const Installation& installation, const SoupPtr& entry, int32_t index) {
    ContentPackage::VerifyChecksum(entry);
    bool modified = false;
    SoupPtr config = MakeInstallConfig(entry, &modified);
    Require(!config.HasNamedTag(Ryn::PString("files")) && !config.HasNamedTag(Ryn::PString(".cache")));

    const std::string name = "asset" + std::to_string(index);
    const fs::path folder = installation.local / name;
    ExtractionBudget budget({kFuzzBound, 0, [](const std::string&, uint64_t* bytes) {
                                 *bytes = uint64_t(1) << 40;
                                 return true;
                             }},
                            folder.string());
    const Ryn::PString compression = entry.GetNamedTag(Ryn::PString("compression"));
    ExtractFiles(entry.GetNamedSoup(Ryn::PString("files")), Ryn::PString("local"), name, compression, &budget);
    Require(budget.Written() <= kFuzzBound);

    // Below "local", only the folders of this and the earlier entries.
    std::set<std::string> allowed;
    for (int32_t i = 0; i <= index; ++i) allowed.insert("asset" + std::to_string(i));
    for (const std::string& entryName : Entries(installation.local)) Require(allowed.count(entryName) == 1);
    CheckWritten(folder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Installation& installation = TheInstallation();
    WriteFile(installation.package, data, size);

    ContentPackage package;
    const Ryn::PString error = package.LoadFromFile(installation.package.c_str());
    Require(error.IsEmpty() || package.CountTags() == 0);
    const int32_t count = package.CountAssets();
    for (int32_t i = 0; i < count; ++i) CheckEntry(installation, package.GetAsset(i), i);

    // Extraction wrote below "local" only.
    Require(Entries(installation.root) == std::set<std::string>({"UserData", "package.cdp"}));
    const std::set<std::string> userData = Entries(installation.userData);
    Require(userData.empty() || userData == std::set<std::string>({"local"}));
    std::error_code ec;
    fs::remove_all(installation.local, ec);

    package.RebuildTables();
    Ryn::DynamicBuffer buffer;
    {
        TBuffer stream(&buffer, false);
        Require(package.WriteToStream(stream));
    }
    buffer.SetPosition(0);
    TBuffer stream(&buffer, false);
    ContentPackage again;
    Require(again.ReadFromStream(stream));
    Require(again.CountAssets() == package.CountAssets());

    package.Clear();
    again.Clear();
    Ryn::PString::cache.CollectGarbage();
    return 0;
}
