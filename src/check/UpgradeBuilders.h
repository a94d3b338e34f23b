// The builders that write an old configuration's naming conventions out as
// mesh tables, bogey tables and attached tracks, for the upgrade. Each sets
// its whole table on the configuration, replacing one of that name.
#pragma once
#include <cstdint>
#include <string>

#include "ryn/String.h"
#include "soup/SoupPtr.h"

namespace DUZIri::ConfigUpgrade {

void BuildPMMeshTable(SoupPtr& config, const Ryn::String& assetFilename);
void BuildBodyShadowMeshTable(SoupPtr& config, const Ryn::String& assetFilename);
void BuildBogeyTable(SoupPtr& config);
void BuildSceneryMeshTable(SoupPtr& config, const Ryn::String& assetFilename);
void BuildModeMeshTable(SoupPtr& config);
void BuildCrossingTables(SoupPtr& config);
void BuildTurntableTables(SoupPtr& config);
void BuildMeshTableFromAttachments(SoupPtr& config);
// The length of the unbroken run of attachment points a.name0, a.name1, ...
int32_t CountNameAttachments(const std::string& meshPath);

}  // namespace DUZIri::ConfigUpgrade
