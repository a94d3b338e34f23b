// A fixture for tests of the mesh resources and what loads them: a content
// folder with one asset folder in a fresh temporary base, the null render
// kernel, a resource system with the mesh types registered as start-up does,
// and the folder's database held open.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mesh/KorvexMeshResource.h"
#include "mesh/ResourceDatabaseCache.h"
#include "ryn/File.h"
#include "ryn/OS.h"
#include "ryn/RenderKernel.h"
#include "ryn/Resource.h"

// The mesh types registered for their endings; false when one is taken.
inline bool RegisterMeshTypes(Ryn::ResourceSystem& system) {
    bool registered = true;
    for (Ryn::ResourceTypeBase* type : CreateMeshResourceTypes()) {
        if (!system.RegisterType(type->GetExtension(), type)) registered = false;
        type->ReleaseReference();
    }
    return registered;
}

class MeshContentFolder : public ::testing::Test {
protected:
    // `prefix` names the temporary base, so a left-over one tells its test.
    explicit MeshContentFolder(std::string prefix) : prefix_(std::move(prefix)) {}

    void SetUp() override {
        Ryn::File::SetFolderResolver(nullptr);
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix_ + "-XXXXXX")).string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        content_ = base_ + "/content";
        std::filesystem::create_directories(content_ + "/kuid_5_30");
        ASSERT_TRUE(os_.Init());
        ASSERT_TRUE(kernel_.Init(&os_, nullptr));
        ASSERT_TRUE(RegisterMeshTypes(system_));
        database_ = ResourceDatabaseCache::Open(Ryn::PString("content"), base_.c_str());
        ASSERT_NE(database_, nullptr);
    }
    void TearDown() override {
        ResourceDatabaseCache::Release(database_);
        ResourceDatabaseCache::Flush();
        if (!base_.empty()) std::filesystem::remove_all(base_);
    }

    // The bytes as the file of the name below the content folder, folders made.
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::filesystem::path path = std::filesystem::path(content_) / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    void Write(const std::string& name, std::string_view text) {
        Write(name, std::vector<uint8_t>(text.begin(), text.end()));
    }

    std::string prefix_, base_, content_;
    Ryn::OS os_{"KorvexUtil", "-NullRender", nullptr, nullptr};
    Ryn::RenderKernel kernel_{nullptr, 8.0f};
    Ryn::ResourceSystem system_;
    KorvexResourceDatabase* database_ = nullptr;
};
