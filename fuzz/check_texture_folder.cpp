// libFuzzer target for the texture-folder check: the input is a byte of
// switches and then the files of a small asset folder, separated by "#%#"
// (texture descriptions, images, a compiled texture). Whatever they hold,
// the walk ends, stays inside the folder (a link back to it is never taken),
// files a finding whenever it fails and none when it passes, and shows every
// path below the folder.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "check/Container.h"
#include "check/DataManager.h"
#include "check/ErrorHandler.h"
#include "check/Tag.h"
#include "results/InterfaceText.h"
#include "ryn/File.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSeparator = "#%#";
// The folder's files in the order the input's pieces fill them.
const char* const kFiles[] = {"t.texture.txt", "a.tga", "sub/b.png", "sub/u.texture.txt", "c.tga", "t.texture"};
// Every message the walk files, each showing all its parameters.
const char* const kMessageIds[] = {"$tet_duplicatetexture",         "$tet_texture_failedload",
                                   "$tet_non_ansi_texture",         "$tet_texture_missing_primary",
                                   "$tet_texture_missing_alpha",    "$tet_texture_notpower2",
                                   "$tet_primaryalpha_notsamesize", "$tet_binary_texture_conversion_failed"};

// The messages whose first path is that of a folder entry.
const char* const kWalkedEntryIds[] = {"$tet_duplicatetexture", "$tet_non_ansi_texture",
                                       "$tet_primaryalpha_notsamesize", "$tet_binary_texture_conversion_failed"};

void Require(bool condition) {
    if (!condition) std::abort();
}

fs::path MakeTemporaryFolder(const char* stem) {
    std::string pattern = (fs::temp_directory_path() / stem).string() + "-XXXXXX";
    Require(mkdtemp(pattern.data()) != nullptr);
    return pattern;
}

struct Setting {
    fs::path top;
    fs::path asset;
    Setting() {
        top = MakeTemporaryFolder("korvex-fuzz-texture");
        asset = top / "asset";
        fs::create_directories(top / "data");
        std::ofstream texts(top / "data" / "interfacetext.txt", std::ios::binary);
        for (const char* id : kMessageIds) texts << id << " \"" << id << " <%s> <%s>\"\n";
        texts.close();
        Ryn::File::Subst("data", (top / "data").c_str());
        CreateErrorHandler();
        DUZIri::DataManager::Create((top / "no-definitions").string() + "/");
        std::atexit([] { fs::remove_all(Get().top); });
    }
    // Never destroyed: the removal at exit still needs the path.
    static Setting& Get() {
        static Setting* setting = new Setting;
        return *setting;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Setting& setting = Setting::Get();
    if (size == 0) return 0;
    std::error_code ignored;
    fs::remove_all(setting.asset, ignored);
    fs::create_directories(setting.asset / "sub");
    // A link back to the folder itself: followed, the walk would never end.
    fs::create_directory_symlink(setting.asset, setting.asset / "sub" / "loop");

    DUZIri::DataManager& manager = *DUZIri::DataManager::Instance();
    manager.checkTextureConversion = (data[0] & 1) != 0;
    manager.currentBuild = (data[0] & 2) ? 2.801f : 3.301f;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    size_t start = 0;
    for (const char* name : kFiles) {
        if (start > input.size()) break;
        size_t end = input.find(kSeparator, start);
        if (end == std::string_view::npos) end = input.size();
        std::ofstream(setting.asset / name, std::ios::binary).write(input.data() + start, std::streamsize(end - start));
        start = end + kSeparator.size();
    }

    DUZIri::ErrorHandler& handler = *DUZIri::ErrorHandler::Instance();
    handler.Clear();
    bool passed;
    {
        DUZIri::Container container;
        const std::string root = setting.asset.string() + "/";
        passed = container.CheckTextureFolder(root, root);
    }
    Require(passed == handler.Entries().empty());
    for (const auto& entry : handler.Entries()) {
        const std::string_view text(entry->text.c_str());
        Require(text.substr(0, 5) == "$tet_");
        // These name an entry the walk met (the others may name what a
        // description wrote): below the folder, never past the link.
        for (const char* id : kWalkedEntryIds) {
            if (text.substr(0, std::string_view(id).size() + 1) != std::string(id) + " ") continue;
            Require(text.find("</") == std::string_view::npos);
            Require(text.find("loop") == std::string_view::npos);
        }
    }
    handler.Clear();
    Require(DUZIri::Container::LiveCount() == 0 && DUZIri::Tag::LiveCount() == 0);
    return 0;
}
