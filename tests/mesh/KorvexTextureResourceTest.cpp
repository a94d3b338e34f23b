// A texture resource holds a texture and the database it came from; an
// auto-release gives up only the texture, and every database it opened goes
// back to the cache once.
#include "mesh/KorvexTextureResource.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "mesh/ResourceDatabaseCache.h"
#include "ryn/File.h"
#include "support/TextureBytes.h"

namespace {

namespace fs = std::filesystem;

class KorvexTextureResourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        Ryn::File::SetFolderResolver(nullptr);
        std::string pattern = (fs::temp_directory_path() / "Korvex-TextureResource-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        fs::create_directories(base_ + "/asset");
        texbytes::WriteFile(base_ + "/asset/Roof.ace", texbytes::CompiledTexture());
        texbytes::WriteFile(base_ + "/outside.ace", texbytes::CompiledTexture());
    }
    void TearDown() override {
        ResourceDatabaseCache::Flush();
        fs::remove_all(base_);
    }
    // The test's own use of the database the resource opens.
    KorvexResourceDatabase* Watch() { return ResourceDatabaseCache::Open(Ryn::PString("asset"), base_.c_str()); }

    std::string base_;
    Ryn::TextureManager textures_;
};

TEST_F(KorvexTextureResourceTest, AutoReleaseKeepsTheLoadedFlagAndUnloadThenOnlyClearsIt) {
    KorvexTextureResource resource;
    ASSERT_TRUE(resource.OpenDatabase(Ryn::PString("asset"), base_.c_str()));
    ASSERT_TRUE(resource.LoadTexture(textures_, Ryn::PString("roof.ACE")));
    Ryn::Texture* texture = resource.GetTexture();
    ASSERT_NE(texture, nullptr);
    texture->AddReference();  // the test's
    EXPECT_EQ(texture->GetReferenceCount(), 3);

    resource.AutoRelease();
    EXPECT_EQ(texture->GetReferenceCount(), 2);
    EXPECT_EQ(resource.GetTexture(), nullptr);
    EXPECT_TRUE(resource.IsTextureLoaded());
    EXPECT_EQ(resource.GetTextureName(), Ryn::PString("roof.ACE"));
    resource.AutoRelease();  // nothing left to give up
    EXPECT_EQ(texture->GetReferenceCount(), 2);

    resource.UnloadTexture();
    EXPECT_EQ(texture->GetReferenceCount(), 2);
    EXPECT_FALSE(resource.IsTextureLoaded());
    EXPECT_TRUE(resource.GetTextureName().IsEmpty());
    EXPECT_TRUE(resource.IsDatabaseOpen());
    texture->ReleaseReference();
}

TEST_F(KorvexTextureResourceTest, EveryDatabaseGoesBackToTheCacheOnce) {
    KorvexResourceDatabase* watched = Watch();
    ASSERT_NE(watched, nullptr);
    struct Case {
        const char* name;
        bool close;    // closed before destruction
        bool reopen;   // opened a second time: the first database goes back then
    } cases[] = {
        {"destroyed while open", false, false},
        {"closed, then destroyed", true, false},
        {"opened twice, then destroyed", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto resource = std::make_unique<KorvexTextureResource>();
        ASSERT_TRUE(resource->OpenDatabase(Ryn::PString("asset"), base_.c_str()));
        EXPECT_EQ(resource->GetDatabase(), watched);
        if (c.reopen) {
            ASSERT_TRUE(resource->OpenDatabase(Ryn::PString("asset"), base_.c_str()));
        }
        ASSERT_TRUE(resource->LoadTexture(textures_, Ryn::PString("Roof.ace")));
        EXPECT_EQ(watched->GetUseCount(), 2);
        if (c.close) {
            resource->Close();
            EXPECT_EQ(watched->GetUseCount(), 1);
            EXPECT_FALSE(resource->IsDatabaseOpen());
            EXPECT_FALSE(resource->IsTextureLoaded());
            EXPECT_EQ(resource->GetDatabase(), nullptr);
            EXPECT_TRUE(resource->GetDatabaseName().IsEmpty());
            resource->Close();  // a closed resource closes nothing
        }
        resource.reset();
        EXPECT_EQ(watched->GetUseCount(), 1);
    }
    EXPECT_EQ(textures_.ReleaseUnused(), 1);  // no texture reference left behind
    ResourceDatabaseCache::Release(watched);
}

TEST_F(KorvexTextureResourceTest, ATextureOutsideTheDatabaseIsNotLoaded) {
    KorvexTextureResource resource;
    EXPECT_FALSE(resource.LoadTexture(textures_, Ryn::PString("Roof.ace")));  // no database yet
    EXPECT_FALSE(resource.OpenDatabase(Ryn::PString(".."), base_.c_str()));
    EXPECT_FALSE(resource.IsDatabaseOpen());
    // A missing folder opens, and holds no texture.
    ASSERT_TRUE(resource.OpenDatabase(Ryn::PString("missing"), base_.c_str()));
    EXPECT_FALSE(resource.LoadTexture(textures_, Ryn::PString("Roof.ace")));
    ASSERT_TRUE(resource.OpenDatabase(Ryn::PString("asset"), base_.c_str()));
    for (const char* name : {"../outside.ace", "missing.ace", "/etc/passwd"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(resource.LoadTexture(textures_, Ryn::PString("roof.ace")));
        EXPECT_FALSE(resource.LoadTexture(textures_, Ryn::PString(name)));
        // The texture held before is given up, not kept under the old name.
        EXPECT_FALSE(resource.IsTextureLoaded());
        EXPECT_EQ(resource.GetTexture(), nullptr);
    }
}

}  // namespace
