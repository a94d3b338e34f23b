// An asset's configuration as the store reads it: loading it from an asset
// folder and the fields the index keeps from it.
#pragma once
#include <string>
#include <vector>

#include "soup/KUID.h"
#include "soup/SoupPtr.h"

// What the index keeps of a configuration.
struct AssetFields {
    std::string name;         // "username"
    std::string kind;         // lower case
    std::string categories;   // the category codes
    std::string region;       // "category-region"
    std::string era;          // "category-era"
    std::string description;
    float build = 0;
    int32_t author = 0;       // the KUID's user id
    bool hasScript = false;   // "script" or "scriptlibrary"
    KUID parent = NullKUID;
    std::vector<KUID> references;  // what the asset needs
    std::vector<KUID> obsoletes;   // "obsolete-table"
};

// "config.chump", else "config.txt", in the folder (an absolute path). False
// when neither holds a soup with tags.
bool LoadAssetConfig(const std::string& folder, SoupPtr& config);

// The configuration's own KUID ("kuid"); the null KUID when it has none.
KUID GetConfigKUID(const SoupPtr& config);

AssetFields DeriveAssetFields(const KUID& kuid, const SoupPtr& config);
