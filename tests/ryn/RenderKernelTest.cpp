// The null render kernel: display defaults and switches, texture loading
// through a database, rendering caches and programs by identifier or name.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ryn/FileCase.h"
#include "ryn/OS.h"
#include "support/TextureBytes.h"

namespace {

// Holds the names it is given, with made-up real paths.
class MapDatabase : public Ryn::ResourceDatabase {
public:
    std::map<std::string, std::string> files;
    // Mutable because FindFile is const and still has to count its calls.
    mutable int lookups = 0;
    // The name must match a key exactly, case included. A request in another case that succeeds
    // was therefore answered by the texture manager itself.
    bool FindFile(std::string_view name, std::string* realPath) const override {
        ++lookups;
        auto found = files.find(std::string(name));
        if (found == files.end()) return false;
        *realPath = found->second;
        return true;
    }
};

// EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
// value. A malformed text marks the test as failed but still yields an identifier.
Ryn::UId Id(const char* text) {
    Ryn::UId id;
    EXPECT_TRUE(Ryn::UId::FromText(text, &id));
    return id;
}

}  // namespace

TEST(RenderKernel, BothRenderOptionsMakeAWorkingKernel) {
    for (const char* options : {"-render=OpenGL -hidewindow", "-NullRender"}) {
        Ryn::OS os("KorvexUtil", options, nullptr, nullptr);
        Ryn::RenderKernel kernel(nullptr, 8.0f);
        // Init without an OS fails but does no lasting harm: the same kernel is initialised with a
        // real one two lines below.
        EXPECT_FALSE(kernel.Init(nullptr, nullptr)) << options;
        ASSERT_TRUE(os.Init());
        EXPECT_TRUE(kernel.Init(&os, nullptr)) << options;
        // Materials must find their textures in the kernel's own texture manager, so both have to
        // be the same object.
        EXPECT_EQ(kernel.GetMaterialManager()->GetTextureManager(), kernel.GetTextureManager());
    }
}

TEST(Display, DefaultsAndTestSwitches) {
    Ryn::Display display;
    for (int code = 0; code < 40; ++code) {
        // Of the codes 0 to 39, these four are on in a new display and the rest are off.
        const bool expected = code == 1 || code == 17 || code == 21 || code == 29;
        EXPECT_EQ(display.HasCapability(code), expected) << code;
    }
    EXPECT_EQ(display.GetTextureStageCount(), 4);
    EXPECT_EQ(display.GetDefaultVertexColor(), 0xFFFFFFFFu);
    EXPECT_EQ(display.GetFrameCount(), 0u);
    display.EndFrame();
    display.EndFrame();
    EXPECT_EQ(display.GetFrameCount(), 2u);

    // Each switch changes one code: 21 goes off and 5 comes on, while 17 keeps its default.
    display.SetCapability(21, false);
    display.SetCapability(5, true);
    EXPECT_FALSE(display.HasCapability(21));
    EXPECT_TRUE(display.HasCapability(5));
    EXPECT_TRUE(display.HasCapability(17));

    display.SetTextureStageCount(1);
    EXPECT_EQ(display.GetTextureStageCount(), 1);
    // At least one stage always remains: asking for 0 leaves the count at 1.
    display.SetTextureStageCount(0);
    EXPECT_EQ(display.GetTextureStageCount(), 1);
}

TEST(Display, BuffersAreMemoryUntilTheSwitchFailsThem) {
    Ryn::Display display;
    auto buffer = display.CreateBuffer(64);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->Size(), 64u);
    // Index 63 is the last byte of the 64, so this also shows that a new buffer is zeroed up to
    // its end.
    EXPECT_EQ(buffer->Data()[63], 0);
    // One byte more than the bound gives no buffer, by an empty result and not by an exception.
    EXPECT_FALSE(display.CreateBuffer(Ryn::kMaxDisplayBufferBytes + 1));
    display.SetBufferCreationFails(true);
    EXPECT_FALSE(display.CreateBuffer(64));
    display.SetBufferCreationFails(false);
    // A buffer of 0 bytes is still a buffer; an empty result is kept for failure.
    EXPECT_TRUE(display.CreateBuffer(0));
}

TEST(Display, RecordsStateStagesAndPasses) {
    Ryn::Display display;
    EXPECT_EQ(display.GetState(Ryn::DisplayState::kDepthWrite), 1u);
    EXPECT_EQ(display.GetState(Ryn::DisplayState::kBlending), 0u);
    display.SetState(Ryn::DisplayState::kBlendSource, 4);
    // Set after the blend source to show that states are stored apart: writing this one leaves the
    // 4 above in place.
    display.SetState(Ryn::DisplayState::kFogMode, 0);
    EXPECT_EQ(display.GetState(Ryn::DisplayState::kBlendSource), 4u);

    Ryn::Texture texture(Ryn::PString("a.tga"), "/x/a.tga");
    // With the default of four stages the valid numbers are 0 to 3, so 3 is taken while 4 and -1
    // are refused.
    EXPECT_TRUE(display.SetTexture(3, &texture));
    EXPECT_EQ(display.GetTexture(3), &texture);
    EXPECT_FALSE(display.SetTexture(4, &texture));
    EXPECT_FALSE(display.SetTexture(-1, &texture));
    // Fewer stages forget the textures of the stages that went away.
    display.SetTextureStageCount(2);
    // The count goes back to 4 so that stage 3 is in range again; the null below then means
    // forgotten, not out of range.
    display.SetTextureStageCount(4);
    EXPECT_EQ(display.GetTexture(3), nullptr);

    display.RecordPass();
    display.RecordPass();
    EXPECT_EQ(display.GetPassCount(), 2u);

    const uint32_t colours[] = {0x80FF0000u, 0xFF00FF00u};
    uint32_t out[2] = {};
    // The colours come out as they went in, alpha in the top byte: this display needs no other
    // channel order.
    Ryn::Display::ConvertColorArray(colours, out, 2);
    EXPECT_EQ(out[0], 0x80FF0000u);
    EXPECT_EQ(out[1], 0xFF00FF00u);
}

namespace {

namespace fs = std::filesystem;

// A database over a real folder, as the content folders are.
class FolderDatabase : public Ryn::ResourceDatabase {
public:
    explicit FolderDatabase(std::string root) : root_(std::move(root)) {}
    bool FindFile(std::string_view name, std::string* realPath) const override {
        return Ryn::FindFileAnyCase(root_, name, realPath);
    }

private:
    std::string root_;
};

// The stream is a temporary, closed at the end of the statement, so the bytes are on disk when
// this returns. It creates no folders: the folder of the path must exist already.
void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Complete compiled texture bytes. The load test makes its broken files from copies of them, so
// each of those differs from a good file in one point.
const std::vector<uint8_t> kTextureFile = texbytes::CompiledTexture();
// TGA, 2x1, 24-bit.
const std::vector<uint8_t> kTga2x1 = {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0x02, 0x00, 0x01, 0x00, 0x18, 0x20, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff};

// A view of a literal leaves out the closing zero, so the file holds the visible characters and
// nothing more.
std::vector<uint8_t> Text(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace

TEST(TextureManager, LoadsByNameThroughTheDatabaseAndCounts) {
    std::string pattern = (fs::temp_directory_path() / "Korvex-TextureCount-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in place, so the pattern must be a
    // writable string and root can be taken from it only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    // Both files hold the same bytes under different paths, so the path of a texture tells which
    // database supplied it.
    WriteBytes(root / "a.texture", kTextureFile);
    WriteBytes(root / "b.texture", kTextureFile);
    Ryn::TextureManager textures;
    // Declared after the manager and therefore destroyed before it, so the manager still exists
    // when its databases close.
    MapDatabase first, second;
    first.files["bark.texture"] = (root / "a.texture").string();
    second.files["bark.texture"] = (root / "b.texture").string();

    Ryn::Texture* a = textures.GetTexture(&first, Ryn::PString("bark.texture"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->GetPath(), (root / "a.texture").string());
    // One texture per database and name, in any case, found once.
    Ryn::Texture* again = textures.GetTexture(&first, Ryn::PString("BARK.texture"));
    EXPECT_EQ(again, a);
    // The second request did not reach the database: the manager answered it from the textures it
    // already holds.
    EXPECT_EQ(first.lookups, 1);
    Ryn::Texture* b = textures.GetTexture(&second, Ryn::PString("bark.texture"));
    ASSERT_TRUE(b);
    EXPECT_NE(a, b);
    EXPECT_EQ(textures.GetTextureCount(), 2u);
    // The files can go now, as the rest of the test uses textures that are already loaded or names
    // that must fail.
    fs::remove_all(root);

    // A name without a file, a null database and an empty name each give null, and none of them
    // leaves an entry behind: the count stays at 2.
    EXPECT_EQ(textures.GetTexture(&first, Ryn::PString("missing.texture")), nullptr);
    EXPECT_EQ(textures.GetTexture(nullptr, Ryn::PString("bark.texture")), nullptr);
    EXPECT_EQ(textures.GetTexture(&first, Ryn::PString()), nullptr);
    EXPECT_EQ(textures.GetTextureCount(), 2u);

    // Held textures survive a release of the unused ones.
    EXPECT_EQ(textures.ReleaseUnused(), 0);
    // Both requests gave the same texture but each added a reference, so both must be released
    // before it counts as unused.
    a->ReleaseReference();
    again->ReleaseReference();
    EXPECT_EQ(textures.ReleaseUnused(), 1);
    EXPECT_EQ(textures.GetTextureCount(), 1u);
    // One reference belongs to the manager and one to this test.
    EXPECT_EQ(b->GetReferenceCount(), 2);
    b->ReleaseReference();

    // Shared texture 0 comes from no file, hence its empty path; index 1 has none.
    ASSERT_TRUE(textures.GetSharedTexture(0));
    EXPECT_TRUE(textures.GetSharedTexture(0)->GetPath().empty());
    EXPECT_EQ(textures.GetSharedTexture(1), nullptr);
}

// A closed database's textures go: a database made later, maybe at the same
// address, must not be handed them.
TEST(TextureManager, ForgetsTheTexturesOfAClosedDatabase) {
    std::string pattern = (fs::temp_directory_path() / "Korvex-TextureClosed-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    WriteBytes(root / "a.texture", kTextureFile);
    Ryn::TextureManager textures;
    // Held by pointer so that the test can close the database at a chosen moment while the manager
    // lives on.
    auto first = std::make_unique<MapDatabase>();
    first->files["bark.texture"] = (root / "a.texture").string();
    Ryn::Texture* held = textures.GetTexture(first.get(), Ryn::PString("bark.texture"));
    ASSERT_TRUE(held);
    // The same texture as held, with one more reference. Giving that back at once leaves the
    // manager's and the holder's.
    Ryn::Texture* dropped = textures.GetTexture(first.get(), Ryn::PString("bark.texture"));
    dropped->ReleaseReference();
    first.reset();
    // The entry goes although held still has a reference; ReleaseUnused, by contrast, spares a
    // texture in use.
    EXPECT_EQ(textures.GetTextureCount(), 0u);
    // A holder keeps its texture.
    EXPECT_EQ(held->GetPath(), (root / "a.texture").string());
    held->ReleaseReference();

    // A database made later, maybe at the same address, holds nothing.
    auto later = std::make_unique<MapDatabase>();
    // The new database knows no files, so a texture returned here could only be one left over from
    // the closed database.
    EXPECT_EQ(textures.GetTexture(later.get(), Ryn::PString("bark.texture")), nullptr);
    // Shows that the new database was really asked, and that the null is not just a remembered
    // answer.
    EXPECT_GT(later->lookups, 0);
    fs::remove_all(root);
}

TEST(RenderingCacheManager, FindsByIdentifierOrName) {
    Ryn::RenderingCacheManager caches;
    const Ryn::UId blendId = Id("6B10FB1E-0000-4000-8000-000000000001");
    const Ryn::UId maskId = Id("6B10FB1E-0000-4000-8000-000000000002");
    auto* blend = new Ryn::RenderingCache(blendId, Ryn::PString("AlphaBlendCacheUnsorted"), 55.0f);
    ASSERT_TRUE(caches.Add(blend));
    EXPECT_FALSE(caches.Add(nullptr));
    // A second cache of the same identifier is refused: the first is shared.
    auto* duplicate = new Ryn::RenderingCache(blendId, Ryn::PString("Other"), 1.0f);
    EXPECT_FALSE(caches.Add(duplicate));
    // A refused cache stays the caller's, who must release it.
    duplicate->ReleaseReference();

    Ryn::RenderingCache* byId = caches.Find(blendId);
    Ryn::RenderingCache* byName = caches.Find(Ryn::PString("AlphaBlendCacheUnsorted"));
    EXPECT_EQ(byId, blend);
    EXPECT_EQ(byName, blend);
    // Four references: the creator's, the manager's and one from each of the two Find calls.
    EXPECT_EQ(blend->GetReferenceCount(), 4);
    EXPECT_EQ(caches.Find(maskId), nullptr);
    // Cache names are compared with their case, unlike the names of textures.
    EXPECT_EQ(caches.Find(Ryn::PString("alphablendcacheunsorted")), nullptr);
    EXPECT_EQ(caches.Find(Ryn::PString()), nullptr);
    byId->ReleaseReference();
    byName->ReleaseReference();
    blend->ReleaseReference();
    // The three releases leave the manager's own reference, so the cache stays registered.
    EXPECT_EQ(caches.GetCount(), 1u);
}

TEST(ProgramManager, CreatesRegisteredProgramsOnceByName) {
    Ryn::RenderKernel kernel(nullptr, 8.0f);
    Ryn::ProgramManager& vertex = *kernel.GetVertexProgramManager();
    Ryn::Program* program = nullptr;
    // A name that was not registered gives an error code and leaves the out pointer null.
    EXPECT_EQ(vertex.Create("Bump_ParallelLight", &program), Ryn::ProgramManager::kUnknownProgram);
    EXPECT_EQ(program, nullptr);

    vertex.RegisterBuiltInProgram("Bump_ParallelLight", "ParallelLight OneTex Fog");
    ASSERT_EQ(vertex.Create("Bump_ParallelLight", &program), Ryn::ProgramManager::kCreated);
    ASSERT_TRUE(program);
    EXPECT_EQ(program->GetText(), "ParallelLight OneTex Fog");
    Ryn::Program* second = nullptr;
    // kCreated does not mean a new object: the second call hands out the same program again, with
    // a reference of its own.
    ASSERT_EQ(vertex.Create("Bump_ParallelLight", &second), Ryn::ProgramManager::kCreated);
    EXPECT_EQ(second, program);
    Ryn::Program* found = vertex.Find("Bump_ParallelLight");
    EXPECT_EQ(found, program);
    // The two managers keep separate names.
    EXPECT_EQ(kernel.GetTextureCombinerManager()->Find("Bump_ParallelLight"), nullptr);
    // Two Create calls and one Find gave three references to one program, so it is released three
    // times.
    found->ReleaseReference();
    second->ReleaseReference();
    program->ReleaseReference();
}

TEST(TextureManager, ATextureLoadsFromItsCompiledFileOrItsDescriptorsImage) {
    std::string pattern = (fs::temp_directory_path() / "Korvex-TextureLoad-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    fs::create_directories(root / "sub");
    std::vector<uint8_t> wrongForm = kTextureFile;
    // Byte 8 is the first of the four form bytes, which follow the tag and the size field. The tag
    // and the length stay right.
    wrongForm[8] = 'X';
    std::vector<uint8_t> cut = kTextureFile;
    // The last byte goes while the size field keeps its value, so the two no longer agree.
    cut.pop_back();
    WriteBytes(root / "good.texture", kTextureFile);
    WriteBytes(root / "form.texture", wrongForm);
    WriteBytes(root / "cut.texture", cut);
    WriteBytes(root / "short.texture", Text("RIRF"));
    WriteBytes(root / "sub" / "Wall.tga", kTga2x1);
    // The descriptor writes WALL.tga while the file is Wall.tga, ends its lines with CR LF and
    // leaves Alpha empty; none of this may stop the load.
    WriteBytes(root / "sub" / "wall.texture.txt", Text("Alpha=\r\nPrimary=WALL.tga\r\nTile=st\r\n"));
    WriteBytes(root / "sub" / "nowall.texture.txt", Text("Primary=missing.tga\n"));
    WriteBytes(root / "junk.tga", Text("not an image"));
    WriteBytes(root / "junk.texture.txt", Text("Primary=junk.tga\n"));
    WriteBytes(root / "noprimary.texture.txt", Text("Alpha=junk.tga\n"));
    WriteBytes(root / "up.texture.txt", Text("Primary=../outside.tga\n"));
    WriteBytes(root / "plain.tga", kTga2x1);
    // This descriptor and its image are good, so cut.texture would load if a compiled file that
    // does not read fell back to them.
    WriteBytes(root / "cut.texture.txt", Text("Primary=plain.tga\n"));

    const std::pair<const char*, bool> cases[] = {
        {"good.texture", true},
        {"GOOD.TEXTURE", true},
        {"form.texture", false},        // not a texture file
        {"cut.texture", false},         // shorter than its size says, and its descriptor does not count
        {"short.texture", false},
        {"sub/wall.texture", true},     // no compiled file: the descriptor's image beside it decodes
        {"sub/nowall.texture", false},  // its image is missing
        {"junk.texture", false},        // its image does not decode
        {"noprimary.texture", false},
        {"up.texture", false},          // the image must lie inside the database
        {"plain.tga", false},           // an image is no texture by itself
        {"missing.texture", false},
    };
    FolderDatabase database(root.string());
    Ryn::TextureManager textures;
    for (const auto& [name, loads] : cases) {
        // The name asked for is that of the compiled file. When there is none, the descriptor of
        // the same name with .txt added is used.
        Ryn::Texture* texture = textures.GetTexture(&database, Ryn::PString(name));
        EXPECT_EQ(texture != nullptr, loads) << name;
        if (texture) texture->ReleaseReference();
    }
    fs::remove_all(root);
}
