// libFuzzer target for the compiled texture reader: the input is a whole
// ".texture" file. Whatever it holds, the read ends and allocates nothing
// beyond what the bytes can hold; a file it takes has levels that lie side by
// side inside it, each of the bytes its size and format need, the last ending
// the file; the same bytes read from a file give the same answer, and the
// null kernel's texture load takes the file exactly when the reader does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "ScratchFolder.h"
#include "mesh/ResourceDatabase.h"
#include "ryn/Texture.h"
#include "ryn/TextureFile.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Ryn::TextureFileInfo info;
    const bool read = Ryn::ReadTextureFile(data, size, &info);
    if (read) {
        Require(!info.levels.empty() && info.levels.size() <= Ryn::kMaxTextureLevels);
        Require(info.levels[0].width == info.width && info.levels[0].height == info.height);
        uint64_t at = Ryn::kTextureHeaderBytes + Ryn::kTextureBodyFixedBytes;
        for (const Ryn::TextureFileLevel& level : info.levels) {
            at += Ryn::kTextureLevelFixedBytes;
            Require(level.offset == at);
            uint64_t need = 0;
            Require(Ryn::TextureLevelBytes(int(info.format), level.width, level.height, &need) && need == level.bytes);
            at += level.bytes;
        }
        Require(at == size);
    } else {
        Require(info.levels.empty() && info.width == 0);
    }

    const std::string& folder = fuzz_scratch::Folder("korvex-fuzz-texture-file");
    std::ofstream(folder + "/t.texture", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    Ryn::TextureFileInfo fromFile;
    Require(Ryn::ReadTextureFile(folder + "/t.texture", &fromFile) == read);
    if (read) Require(fromFile.levels.size() == info.levels.size() && fromFile.format == info.format);

    KorvexResourceDatabase database(Ryn::PString("fuzz-texture-file"), folder);
    Ryn::TextureManager textures;
    Ryn::Texture* texture = textures.GetTexture(&database, Ryn::PString("t.texture"));
    Require((texture != nullptr) == read);
    if (texture) texture->ReleaseReference();
    return 0;
}
