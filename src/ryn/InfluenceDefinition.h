// A bone's influence on a mesh: the bone's name, its parent's, its frame,
// and per geometry chunk the vertices it moves with their weights.
#pragma once
#include <cstdint>
#include <vector>

#include "ryn/Particle.h"
#include "ryn/String.h"
#include "ryn/Vector.h"

namespace Ryn {

// One vertex a bone moves: its weight and the vertex's offset in the bone's
// frame (software skinning).
struct InfluenceItem {
    uint32_t vertex = 0;
    float weight = 0.0f;
    float offset[3] = {0.0f, 0.0f, 0.0f};
};
static_assert(sizeof(InfluenceItem) == 20, "an item is five 32-bit words in the files");

struct InfluenceList {
    uint32_t chunk = 0;
    std::vector<InfluenceItem> items;
};

struct InfluenceDefinition {
    String boneName;
    String parentName;
    Vector3 position;
    Matrix3f orientation = kIdentity3f;
    std::vector<InfluenceList> lists;
};

}  // namespace Ryn
