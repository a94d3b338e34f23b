// The builders that write an old configuration's naming conventions out as
// mesh tables, bogey tables and attached tracks. Declared here for the
// upgrade; not built yet, so the upgrade does not call them and the checker
// still refuses configurations before 2.9.
#pragma once
#include <cstdint>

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
int32_t CountNameAttachments(const char* meshPath);

}  // namespace DUZIri::ConfigUpgrade
