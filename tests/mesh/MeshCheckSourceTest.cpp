// What a check loads from an asset's folder is content: meshes, the levels a
// LOD description names, and the textures, descriptors and images that
// materials name. A pipe or a device put in any of their places fails the
// load at once (it must never hold the check), and a link is never read.
// Names that leave the folder are refused by the resource database (its own
// tests); here the same holds for the files reached through a mesh.
#include "mesh/MeshCheckSource.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mesh/KorvexMeshResource.h"
#include "mesh/ResourceDatabaseCache.h"
#include "ryn/File.h"
#include "ryn/OS.h"
#include "support/MeshFileBytes.h"
#include "support/PipeRelease.h"

namespace {

namespace fs = std::filesystem;
using DUZIri::MeshLoadResult;

const std::vector<meshbytes::Triangle> kOneTriangle = {{{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}}};

class MeshCheckSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        Ryn::File::SetFolderResolver(nullptr);
        std::string pattern = (fs::temp_directory_path() / "Korvex-MeshCheckSource-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        content_ = base_ + "/content";
        fs::create_directories(content_ + "/kuid_5_30");
        ASSERT_TRUE(os_.Init());
        ASSERT_TRUE(kernel_.Init(&os_, nullptr));
        for (Ryn::ResourceTypeBase* type : CreateMeshResourceTypes()) {
            ASSERT_TRUE(system_.RegisterType(type->GetExtension(), type));
            type->ReleaseReference();
        }
    }
    void TearDown() override {
        source_.ReleaseMeshes();
        ResourceDatabaseCache::Flush();
        fs::remove_all(base_);
    }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const fs::path path = fs::path(content_) / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    void Write(const std::string& name, std::string_view text) const {
        Write(name, std::vector<uint8_t>(text.begin(), text.end()));
    }
    std::string Pipe(const std::string& name) {
        const std::string path = content_ + "/" + name;
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << name;
        pipes_.push_back(path);
        return path;
    }

    std::string base_, content_;
    std::vector<std::string> pipes_;
    Ryn::OS os_{"KorvexUtil", "-NullRender", nullptr, nullptr};
    Ryn::RenderKernel kernel_{nullptr, 8.0f};
    Ryn::ResourceSystem system_;
    MeshCheckSource source_{system_, kernel_};
};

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
