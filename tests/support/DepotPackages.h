// Test support: content packages for a depot folder, written with the
// package code itself: each asset a scenery configuration with no files.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "assetdb/ContentPackage.h"
#include "soup/KUIDList.h"
#include "soup/SoupPtr.h"

// One asset to be packed; an empty needs list leaves the "kuid-table" tag out altogether.
struct PackedAsset {
    KUID kuid;
    std::string name;
    std::vector<KUID> needs;  // its "kuid-table"
};

// The ASSERT macros return from this function alone, so after a failure the caller runs on unless
// it checks for one.
inline void WritePackage(const std::string& path, const std::vector<PackedAsset>& assets) {
    SoupPtr soup;
    soup.EnsureSoup();
    ContentPackage package(soup);
    for (const PackedAsset& asset : assets) {
        SoupPtr entry;
        entry.EnsureSoup();
        entry.SetNamedTag("kuid", asset.kuid);
        entry.SetNamedTag("kind", "scenery");
        entry.SetNamedTag("username", std::string_view(asset.name));
        if (!asset.needs.empty()) {
            KUIDList needs;
            for (const KUID& kuid : asset.needs) needs.PushBack(kuid);
            SoupPtr table = MakeKUIDListSoup(needs);
            entry.SetNamedSoup("kuid-table", table);
        }
        // The entry carries a "files" soup even though it is empty.
        SoupPtr files;
        files.EnsureSoup();
        entry.SetNamedSoup("files", files);
        // Comes after the last tag is set and before the entry is added, so the checksum is made
        // from the finished entry.
        ContentPackage::UpdateChecksum(entry);
        ASSERT_TRUE(package.AddContent(entry).IsEmpty());
    }
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(package.SaveToFile(path.c_str()).IsEmpty()) << path;
}
