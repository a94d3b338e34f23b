// The mesh resources over a real content folder and the null render kernel,
// and the checks' mesh source over them.
#include "mesh/KorvexMeshResource.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "mesh/KorvexIndexedMeshInstance.h"
#include "mesh/KorvexIndexedMeshLODInstance.h"
#include "mesh/MeshCheckSource.h"
#include "mesh/ResourceDatabaseCache.h"
#include "ryn/File.h"
#include "ryn/OS.h"
#include "support/MeshFileBytes.h"

namespace {

namespace fs = std::filesystem;
using DUZIri::AnimationResult;
using DUZIri::MeshLoadResult;
using DUZIri::MeshResourceKind;
using meshbytes::Triangle;

const std::vector<Triangle> kOneTriangle = {{{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}}};

class MeshResourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        Ryn::File::SetFolderResolver(nullptr);
        std::string pattern = (fs::temp_directory_path() / "Korvex-MeshResource-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        content_ = base_ + "/content";
        fs::create_directories(content_ + "/kuid_5_30");
        ASSERT_TRUE(os_.Init());
        ASSERT_TRUE(kernel_.Init(&os_, nullptr));
        ASSERT_TRUE(RegisterMeshResourceTypes(system_));
        database_ = ResourceDatabaseCache::Open(Ryn::PString("content"), base_.c_str());
        ASSERT_NE(database_, nullptr);
    }
    void TearDown() override {
        ResourceDatabaseCache::Release(database_);
        ResourceDatabaseCache::Flush();
        fs::remove_all(base_);
    }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const fs::path path = fs::path(content_) / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    void Write(const std::string& name, std::string_view text) { Write(name, std::vector<uint8_t>(text.begin(), text.end())); }
    // The resource of the name with the kernel set, locked once; the caller unlocks and releases.
    KorvexIndexedMeshResource* Locked(const char* name, int* result, bool withKernel = true) {
        auto* resource = dynamic_cast<KorvexIndexedMeshResource*>(system_.GetResource(Ryn::PString(name), database_));
        EXPECT_NE(resource, nullptr) << name;
        if (!resource) return nullptr;
        if (withKernel) resource->SetRenderKernel(&kernel_);
        *result = resource->Lock();
        return resource;
    }

    std::string base_, content_;
    Ryn::OS os_{"KorvexUtil", "-NullRender", nullptr, nullptr};
    Ryn::RenderKernel kernel_{nullptr, 8.0f};
    Ryn::ResourceSystem system_;
    KorvexResourceDatabase* database_ = nullptr;
};

TEST_F(MeshResourceTest, EachMeshEndingHasItsResourceType) {
    const std::pair<const char*, const char*> cases[] = {
        {"a.im", kIndexedMeshResourceType},   {"B.IM", kIndexedMeshResourceType},
        {"a.pm", kProgressiveMeshResourceType}, {"a.lm", kLODMeshResourceType},
        {"a.LM.txt", kLODMeshTextResourceType}, {"a.txt", nullptr},
        {"a.xim", nullptr},                     {"a.kin", nullptr},
    };
    for (const auto& [name, kind] : cases) {
        const Ryn::ResourceTypeBase* type = system_.FindType(name);
        if (!kind) {
            EXPECT_EQ(type, nullptr) << name;
            continue;
        }
        ASSERT_NE(type, nullptr) << name;
        EXPECT_STREQ(type->GetKind(), kind);
    }
    Ryn::Resource* pm = system_.GetResource(Ryn::PString("a.pm"), database_);
    Ryn::Resource* lm = system_.GetResource(Ryn::PString("a.lm.txt"), database_);
    EXPECT_NE(dynamic_cast<KorvexProgressiveMeshResource*>(pm), nullptr);
    EXPECT_NE(dynamic_cast<KorvexIndexedMeshLODResource*>(lm), nullptr);
    pm->ReleaseReference();
    lm->ReleaseReference();
    // The endings are taken once.
    EXPECT_FALSE(RegisterMeshResourceTypes(system_));
}

TEST_F(MeshResourceTest, AnIndexedMeshLoadsAndMakesInstancesThatHoldIt) {
    Write("kuid_5_30/shed.im", meshbytes::IndexedMesh("shed.m.onetex", "shed.texture", kOneTriangle, {"a.door"}));
    Write("kuid_5_30/shed.texture", meshbytes::TextureFile());
    int result = -1;
    KorvexIndexedMeshResource* resource = Locked("kuid_5_30/shed.im", &result);
    ASSERT_NE(resource, nullptr);
    EXPECT_EQ(result, 0);
    ASSERT_NE(resource->GetDefinition(), nullptr);
    EXPECT_EQ(resource->GetDefinition()->GetTotalFaces(), 1u);
    EXPECT_TRUE(resource->GetMissingMaterials().empty());
    EXPECT_TRUE(resource->GetDefinition()->GetFailedTextures().empty());
    EXPECT_GT(resource->CalculateDataSize(), 0u);
    EXPECT_TRUE(resource->LoadAll());

    std::unique_ptr<Ryn::Particle> instance(resource->CreateMeshInstance());
    auto* indexed = dynamic_cast<KorvexIndexedMeshInstance*>(instance.get());
    ASSERT_NE(indexed, nullptr);
    EXPECT_EQ(indexed->GetResource(), resource);
    EXPECT_NE(Ryn::Particle::FindByName(indexed, Ryn::PString("a.door")), nullptr);
    resource->Unlock();
    // The instance keeps the resource locked until it goes.
    EXPECT_EQ(resource->GetLockCount(), 1);
    instance.reset();
    EXPECT_EQ(resource->GetLockCount(), 0);
    resource->ReleaseReference();
}

TEST_F(MeshResourceTest, AFailedLoadLeavesNoDefinitionAndNoInstance) {
    Write("kuid_5_30/unknown.im", meshbytes::IndexedMesh("shed.m.nokind", "", kOneTriangle));
    Write("kuid_5_30/good.im", meshbytes::IndexedMesh("shed.m.onetex", "", kOneTriangle));
    std::vector<uint8_t> cut = meshbytes::IndexedMesh("shed.m.onetex", "", kOneTriangle);
    cut.resize(cut.size() - 6);
    Write("kuid_5_30/cut.im", cut);
    struct Case {
        const char* name;
        bool withKernel;
        std::vector<std::string> missingMaterials;
    };
    const Case cases[] = {
        // The material manager knows no kind "nokind": its decorated name is kept.
        {"kuid_5_30/unknown.im", true, {"*kuid_5_30*shed.m.nokind"}},
        {"kuid_5_30/cut.im", true, {}},
        {"kuid_5_30/missing.im", true, {}},
        {"kuid_5_30/good.im", false, {}},  // no render kernel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int result = -1;
        KorvexIndexedMeshResource* resource = Locked(c.name, &result, c.withKernel);
        ASSERT_NE(resource, nullptr);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(resource->GetDefinition(), nullptr);
        EXPECT_EQ(resource->CreateMeshInstance(), nullptr);
        EXPECT_EQ(resource->CalculateDataSize(), 0u);
        EXPECT_FALSE(resource->LoadAll());
        EXPECT_EQ(resource->IsAllLoaded(), Ryn::LoadState::kFailed);
        std::vector<std::string> missing;
        for (const Ryn::PString& name : resource->GetMissingMaterials()) missing.emplace_back(name.View());
        EXPECT_EQ(missing, c.missingMaterials);
        resource->Unlock();
        resource->ReleaseReference();
    }
}

// Steps rewrite a progressive mesh's indices: its index buffers are dynamic
// unless the options say otherwise; an indexed mesh keeps the default kind.
TEST_F(MeshResourceTest, ProgressiveMeshesGetDynamicIndexBuffersUnlessTheOptionsSayNo) {
    const std::vector<uint8_t> bytes = meshbytes::IndexedMesh("shed.m.onetex", "", kOneTriangle);
    Write("kuid_5_30/a.im", bytes);
    Write("kuid_5_30/a.pm", bytes);  // no PMIN: an indexed mesh without steps
    Write("kuid_5_30/b.pm", bytes);
    struct Case {
        const char* name;
        bool staticIndices;
        uint32_t kind;
    };
    const Case cases[] = {{"kuid_5_30/a.im", false, 2}, {"kuid_5_30/a.pm", false, 1}, {"kuid_5_30/b.pm", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* resource = dynamic_cast<KorvexIndexedMeshResource*>(system_.GetResource(Ryn::PString(c.name), database_));
        ASSERT_NE(resource, nullptr);
        resource->SetRenderKernel(&kernel_);
        if (c.staticIndices) {
            resource->GetOptions().dynamicIndex.Set(false);
            resource->GetOptions().dynamicVertex.Set(false);
        }
        ASSERT_EQ(resource->Lock(), 0);
        ASSERT_NE(resource->GetDefinition()->GetChunk(0), nullptr);
        EXPECT_EQ(resource->GetDefinition()->GetChunk(0)->GetIndexBufferKind(), c.kind);
        std::unique_ptr<Ryn::Particle> instance(resource->CreateMeshInstance());
        EXPECT_NE(instance, nullptr);
        // The resource's own options are left as they were.
        EXPECT_EQ(resource->GetOptions().dynamicIndex.present != 0, c.staticIndices);
        resource->Unlock();
        instance.reset();
        resource->ReleaseReference();
    }
}

TEST_F(MeshResourceTest, LODMeshesLoadFromFilesAndDescriptionsOrLeaveNothing) {
    Write("kuid_5_30/shed.lm", meshbytes::LODMesh("shed.m.onetex", "", kOneTriangle, {"a.door"}));
    Write("kuid_5_30/near.im", meshbytes::IndexedMesh("shed.m.onetex", "", kOneTriangle));
    Write("kuid_5_30/shed.lm.txt", "version 1.0\nmesh 10 {\n  name \"near.im\"\n}\n");
    Write("kuid_5_30/newer.lm.txt", "version 1.1\nmesh 10 {\n  name \"near.im\"\n}\n");
    Write("kuid_5_30/unknown.lm", meshbytes::LODMesh("shed.m.nokind", "", kOneTriangle, {}));
    const std::pair<const char*, bool> cases[] = {
        {"kuid_5_30/shed.lm", true},
        {"kuid_5_30/shed.lm.txt", true},
        {"kuid_5_30/newer.lm.txt", false},  // a version this program does not read
        {"kuid_5_30/unknown.lm", false},
        {"kuid_5_30/none.lm.txt", false},
    };
    for (const auto& [name, loads] : cases) {
        SCOPED_TRACE(name);
        auto* resource = dynamic_cast<KorvexIndexedMeshLODResource*>(system_.GetResource(Ryn::PString(name), database_));
        ASSERT_NE(resource, nullptr);
        resource->SetRenderKernel(&kernel_);
        EXPECT_EQ(resource->Lock(), loads ? 0 : 1);
        // Nothing comes from a failed load, a description's no more than a file's.
        EXPECT_EQ(resource->GetDefinition() != nullptr, loads);
        EXPECT_EQ(resource->CalculateDataSize() != 0, loads);
        std::unique_ptr<Ryn::Particle> instance(resource->CreateMeshInstance());
        EXPECT_EQ(dynamic_cast<KorvexIndexedMeshLODInstance*>(instance.get()) != nullptr, loads);
        resource->Unlock();
        instance.reset();
        resource->ReleaseReference();
    }
}

class MeshCheckSourceTest : public MeshResourceTest {
protected:
    // The source gives its databases back before the folder goes.
    void TearDown() override {
        source_.ReleaseMeshes();
        MeshResourceTest::TearDown();
    }
    MeshCheckSource source_{system_, kernel_};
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
    DUZIri::CheckMeshGeometry geometry;
    ASSERT_EQ(source_.LoadGeometry(content_, "kuid_5_30/shed.im", false, &geometry), MeshLoadResult::kLoaded);
    ASSERT_EQ(geometry.textures.size(), 1u);
    EXPECT_EQ(geometry.textures[0].name, "kuid_5_30/shed.texture");
    EXPECT_FALSE(geometry.textures[0].loaded);
}

// Each check sees the files as they are: a texture gone since the last check
// does not load, although the material still holds what it had.
TEST_F(MeshCheckSourceTest, AfterTheMeshesAreReleasedTexturesLoadFromTheFilesAgain) {
    Write("kuid_5_30/shed.im", meshbytes::IndexedMesh("shed.m.onetex", "shed.texture", kOneTriangle));
    Write("kuid_5_30/shed.texture", meshbytes::TextureFile());
    DUZIri::CheckMeshGeometry geometry;
    ASSERT_EQ(source_.LoadGeometry(content_, "kuid_5_30/shed.im", false, &geometry), MeshLoadResult::kLoaded);
    ASSERT_EQ(geometry.textures.size(), 1u);
    EXPECT_TRUE(geometry.textures[0].loaded);
    source_.ReleaseMeshes();
    fs::remove(content_ + "/kuid_5_30/shed.texture");
    ASSERT_EQ(source_.LoadGeometry(content_, "kuid_5_30/shed.im", false, &geometry), MeshLoadResult::kLoaded);
    ASSERT_EQ(geometry.textures.size(), 1u);
    EXPECT_EQ(geometry.textures[0].name, "kuid_5_30/shed.texture");
    EXPECT_FALSE(geometry.textures[0].loaded);
}

TEST_F(MeshCheckSourceTest, AnimationsNeedALoadedMeshAndAreNeverPassedUnread) {
    Write("kuid_5_30/shed.im", meshbytes::IndexedMesh("shed.m.onetex", "", kOneTriangle));
    Write("kuid_5_30/walk.kin", "x");
    int32_t frame = -1;
    EXPECT_EQ(source_.AddAnimation("kuid_5_30/shed.im", "kuid_5_30/walk.kin", &frame), AnimationResult::kNoAnimator);
    DUZIri::CheckMeshGeometry geometry;
    ASSERT_EQ(source_.LoadGeometry(content_, "kuid_5_30/shed.im", false, &geometry), MeshLoadResult::kLoaded);
    EXPECT_EQ(source_.AddAnimation("kuid_5_30/Shed.im", "kuid_5_30/run.kin", &frame), AnimationResult::kResource);
    EXPECT_EQ(source_.AddAnimation("kuid_5_30/shed.im", "kuid_5_30/walk.kin", &frame), AnimationResult::kUnavailable);
    // Released with the checks' meshes: nothing is held afterwards.
    source_.ReleaseMeshes();
    EXPECT_EQ(source_.AddAnimation("kuid_5_30/shed.im", "kuid_5_30/walk.kin", &frame), AnimationResult::kNoAnimator);
    EXPECT_EQ(system_.GetResourceCount(), 0u);
}

}  // namespace
