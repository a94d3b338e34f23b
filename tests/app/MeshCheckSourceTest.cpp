// The checks' mesh source over a real content folder, the mesh resources
// and the null render kernel.
#include "app/MeshCheckSource.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/MeshContentFolder.h"
#include "support/MeshFileBytes.h"
#include "support/PipeRelease.h"

namespace {

namespace fs = std::filesystem;
using DUZIri::AnimationResult;
using DUZIri::MeshLoadResult;
using DUZIri::MeshResourceKind;
using meshbytes::Triangle;

const std::vector<Triangle> kOneTriangle = {{{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}}};

class MeshCheckSourceTest : public MeshContentFolder {
protected:
    MeshCheckSourceTest() : MeshContentFolder("Korvex-MeshCheckSource") {}

    // The source gives its databases back before the folder goes.
    void TearDown() override {
        source_.ReleaseMeshes();
        MeshContentFolder::TearDown();
    }
    // A pipe at the name inside the content folder; PipeRelease frees it
    // should a load wait on it.
    std::string Pipe(const std::string& name) {
        const std::string path = content_ + "/" + name;
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << name;
        pipes_.push_back(path);
        return path;
    }
    // The mesh loads with its one texture, named and loaded as given.
    void ExpectOneTexture(const std::string& mesh, const std::string& texture, bool loaded) {
        DUZIri::CheckMeshGeometry geometry;
        ASSERT_EQ(source_.LoadGeometry(content_, mesh, false, &geometry), MeshLoadResult::kLoaded) << mesh;
        ASSERT_EQ(geometry.textures.size(), 1u) << mesh;
        EXPECT_EQ(geometry.textures[0].name, texture) << mesh;
        EXPECT_EQ(geometry.textures[0].loaded, loaded) << mesh;
    }

    MeshCheckSource source_{system_, kernel_};
    std::vector<std::string> pipes_;
};

// The same answers as the checks' default source: by the file and its ending.
TEST_F(MeshCheckSourceTest, ResourcesAreFoundAsTheDefaultSourceFindsThem) {
    for (const char* name : {"kuid_5_30/Shed.IM", "kuid_5_30/a.pm", "kuid_5_30/a.lm", "kuid_5_30/a.lm.txt",
                             "kuid_5_30/a.txt", "kuid_5_30/walk.kin"})
        Write(name, "x");
    fs::create_symlink(content_ + "/kuid_5_30/Shed.IM", content_ + "/kuid_5_30/link.im");
    const std::string folder = content_;
    const std::pair<const char*, MeshResourceKind> cases[] = {
        {"kuid_5_30/shed.im", MeshResourceKind::kGeometry},   {"kuid_5_30/a.pm", MeshResourceKind::kProgressive},
        {"kuid_5_30/a.lm", MeshResourceKind::kGeometry},      {"kuid_5_30/a.lm.txt", MeshResourceKind::kGeometry},
        {"kuid_5_30/a.txt", MeshResourceKind::kOther},        {"kuid_5_30/walk.kin", MeshResourceKind::kOther},
        {"kuid_5_30/missing.im", MeshResourceKind::kNone},    {"kuid_5_30/link.im", MeshResourceKind::kNone},
        {"../content/kuid_5_30/a.pm", MeshResourceKind::kNone},
    };
    for (const auto& [name, kind] : cases) {
        EXPECT_EQ(source_.FindResource(folder, name), kind) << name;
        EXPECT_EQ(DUZIri::GetCheckMeshSource().FindResource(folder, name), kind) << name;
    }
}

TEST_F(MeshCheckSourceTest, ALoadedMeshGivesItsPointsPolygonsAndTextures) {
    Write("kuid_5_30/shed.im", meshbytes::IndexedMesh("shed.m.onetex", "Sub/shed.texture",
                                                      {kOneTriangle[0], kOneTriangle[0]}, {"a.door", "b.light"}));
    Write("kuid_5_30/shed.texture", meshbytes::TextureFile());
    Write("kuid_5_30/broken.im", meshbytes::IndexedMesh("shed.m.nokind", "", kOneTriangle));
    DUZIri::CheckMeshGeometry geometry;
    ASSERT_EQ(source_.LoadGeometry(content_, "kuid_5_30/shed.im", false, &geometry), MeshLoadResult::kLoaded);
    EXPECT_EQ(geometry.attachmentNames, (std::vector<std::string>{"a.door", "b.light"}));
    EXPECT_EQ(geometry.lodPolygonCounts, std::vector<int32_t>{2});
    EXPECT_EQ(geometry.particleNames, std::vector<std::string>{"a.door"});
    ASSERT_EQ(geometry.textures.size(), 1u);
    // Placed beside the mesh, whatever folder the file named.
    EXPECT_EQ(geometry.textures[0].name, "kuid_5_30/shed.texture");
    EXPECT_TRUE(geometry.textures[0].loaded);

    // An ".im" is no LOD mesh, a mesh that does not load gives nothing.
    EXPECT_EQ(source_.LoadGeometry(content_, "kuid_5_30/shed.im", true, &geometry), MeshLoadResult::kFailed);
    EXPECT_EQ(source_.LoadGeometry(content_, "kuid_5_30/broken.im", false, &geometry), MeshLoadResult::kFailed);
    EXPECT_EQ(source_.LoadGeometry(content_, "kuid_5_30/none.im", false, &geometry), MeshLoadResult::kFailed);
}

TEST_F(MeshCheckSourceTest, ATextureThatDoesNotLoadIsSaidSo) {
    Write("kuid_5_30/shed.im", meshbytes::IndexedMesh("shed.m.onetex", "shed.texture", kOneTriangle));
    Write("kuid_5_30/shed.texture.txt", "Primary=shed.tga\n");
    ExpectOneTexture("kuid_5_30/shed.im", "kuid_5_30/shed.texture", false);
}

// Each check sees the files as they are: a texture gone since the last check
// does not load, although the material still holds what it had.
TEST_F(MeshCheckSourceTest, AfterTheMeshesAreReleasedTexturesLoadFromTheFilesAgain) {
    Write("kuid_5_30/shed.im", meshbytes::IndexedMesh("shed.m.onetex", "shed.texture", kOneTriangle));
    Write("kuid_5_30/shed.texture", meshbytes::TextureFile());
    ASSERT_NO_FATAL_FAILURE(ExpectOneTexture("kuid_5_30/shed.im", "kuid_5_30/shed.texture", true));
    source_.ReleaseMeshes();
    fs::remove(content_ + "/kuid_5_30/shed.texture");
    ExpectOneTexture("kuid_5_30/shed.im", "kuid_5_30/shed.texture", false);
}

// An animation goes onto a loaded mesh when the mesh's database holds it as
// a regular file, found in any case; a folder, a pipe or a link is missing,
// and none of them holds the check up.
TEST_F(MeshCheckSourceTest, AnAnimationOnALoadedMeshIsAddedWhenItsFileIsThere) {
    Write("kuid_5_30/shed.im", meshbytes::IndexedMesh("shed.m.onetex", "", kOneTriangle));
    Write("kuid_5_30/Walk.KIN", "x");
    Write("kuid_5_30/empty.kin", "");
    fs::create_directories(content_ + "/kuid_5_30/folder.kin");
    ASSERT_EQ(mkfifo((content_ + "/kuid_5_30/pipe.kin").c_str(), 0600), 0);
    fs::create_symlink(content_ + "/kuid_5_30/Walk.KIN", content_ + "/kuid_5_30/link.kin");
    Write("kuid_5_31/other.kin", "x");
    int32_t frame = -1;
    EXPECT_EQ(source_.AddAnimation("kuid_5_30/shed.im", "kuid_5_30/walk.kin", &frame), AnimationResult::kNoAnimator);
    DUZIri::CheckMeshGeometry geometry;
    ASSERT_EQ(source_.LoadGeometry(content_, "kuid_5_30/shed.im", false, &geometry), MeshLoadResult::kLoaded);

    EXPECT_EQ(source_.AddAnimation("kuid_5_30/Shed.im", "kuid_5_30/walk.kin", &frame), AnimationResult::kAdded);
    EXPECT_EQ(frame, 0);
    frame = -1;
    EXPECT_EQ(source_.AddAnimation("kuid_5_30/shed.im", "kuid_5_30/empty.kin", &frame), AnimationResult::kAdded);
    EXPECT_EQ(frame, 0);
    for (const char* missing : {"kuid_5_30/run.kin", "kuid_5_30/folder.kin", "kuid_5_30/pipe.kin", "kuid_5_30/link.kin",
                                "kuid_5_30/../kuid_5_31/other.kin", "/etc/hostname", ""})
        EXPECT_EQ(source_.AddAnimation("kuid_5_30/shed.im", missing, &frame), AnimationResult::kResource) << missing;

    // Released with the checks' meshes: nothing is held afterwards.
    source_.ReleaseMeshes();
    EXPECT_EQ(source_.AddAnimation("kuid_5_30/shed.im", "kuid_5_30/walk.kin", &frame), AnimationResult::kNoAnimator);
    EXPECT_EQ(system_.GetResourceCount(), 0u);
}

// What a check loads from an asset's folder is content: meshes, the levels a
// LOD description names, and the textures, descriptors and images that
// materials name. A pipe or a device put in any of their places fails the
// load at once (it must never hold the check), and a link is never read.
TEST_F(MeshCheckSourceTest, MeshesAndLevelsThatAreNoRegularFilesFailAtOnce) {
    Pipe("kuid_5_30/pipe.im");
    Pipe("kuid_5_30/pipe.lm");
    Pipe("kuid_5_30/pipe.lm.txt");
    fs::create_symlink("/dev/zero", content_ + "/kuid_5_30/zero.im");
    Write("kuid_5_30/outside.im", meshbytes::IndexedMesh("shed.m.onetex", "", kOneTriangle));
    fs::create_directory_symlink(content_ + "/kuid_5_30", content_ + "/kuid_5_30/up");
    Write("kuid_5_30/pipelevel.lm.txt", "version 1.0\nmesh 10 {\n  name \"pipe.im\"\n}\n");
    Write("kuid_5_30/zerolevel.lm.txt", "version 1.0\nmesh 10 {\n  name \"zero.im\"\n}\n");
    Write("kuid_5_30/linklevel.lm.txt", "version 1.0\nmesh 10 {\n  name \"up/outside.im\"\n}\n");
    const std::pair<const char*, bool> cases[] = {
        {"kuid_5_30/pipe.im", false},          {"kuid_5_30/zero.im", false},
        {"kuid_5_30/up/outside.im", false},    {"kuid_5_30/pipe.lm", true},
        {"kuid_5_30/pipe.lm.txt", true},       {"kuid_5_30/pipelevel.lm.txt", true},
        {"kuid_5_30/zerolevel.lm.txt", true},  {"kuid_5_30/linklevel.lm.txt", true},
    };
    const bool inTime = EndsWithoutWaitingOnPipes(
        [&] {
            for (const auto& [name, lod] : cases) {
                DUZIri::CheckMeshGeometry geometry;
                EXPECT_EQ(source_.LoadGeometry(content_, name, lod, &geometry), MeshLoadResult::kFailed) << name;
            }
            // The same mesh by a plain name loads: the refusals are the file's kind, not the mesh.
            DUZIri::CheckMeshGeometry geometry;
            EXPECT_EQ(source_.LoadGeometry(content_, "kuid_5_30/outside.im", false, &geometry), MeshLoadResult::kLoaded);
        },
        pipes_);
    EXPECT_TRUE(inTime) << "a mesh load waited on a pipe";
}

// A material's texture is looked for beside the mesh: as a compiled texture,
// or through its descriptor and the image that names. A pipe or a link in
// any of those places leaves the texture unloaded, and the mesh loads.
TEST_F(MeshCheckSourceTest, TexturesThatAreNoRegularFilesDoNotLoad) {
    Pipe("kuid_5_30/pipe.texture");
    Pipe("kuid_5_30/pipedesc.texture.txt");
    Write("kuid_5_30/pipeimage.texture.txt", "Primary=pipe.tga\n");
    Pipe("kuid_5_30/pipe.tga");
    Write("outside.texture", meshbytes::TextureFile());
    fs::create_symlink(content_ + "/outside.texture", content_ + "/kuid_5_30/link.texture");
    fs::create_symlink("/dev/zero", content_ + "/kuid_5_30/zero.texture");
    Write("kuid_5_30/shed.texture", meshbytes::TextureFile());
    const std::pair<const char*, bool> cases[] = {
        {"pipe.texture", false}, {"pipedesc.texture", false}, {"pipeimage.texture", false},
        {"link.texture", false}, {"zero.texture", false},     {"../outside.texture", false},
        {"shed.texture", true},
    };
    const bool inTime = EndsWithoutWaitingOnPipes(
        [&] {
            for (const auto& [texture, loads] : cases) {
                SCOPED_TRACE(texture);
                source_.ReleaseMeshes();
                Write("kuid_5_30/shed.im", meshbytes::IndexedMesh("shed.m.onetex", texture, kOneTriangle));
                DUZIri::CheckMeshGeometry geometry;
                ASSERT_EQ(source_.LoadGeometry(content_, "kuid_5_30/shed.im", false, &geometry),
                          MeshLoadResult::kLoaded);
                ASSERT_EQ(geometry.textures.size(), 1u);
                EXPECT_EQ(geometry.textures[0].loaded, loads);
            }
        },
        pipes_);
    EXPECT_TRUE(inTime) << "a texture load waited on a pipe";
}

}  // namespace
