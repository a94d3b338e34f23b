// A named point of a mesh definition: its frame as twelve floats (the 3 x 3
// orientation row by row, then the position) and its interned name.
#pragma once
#include "ryn/PString.h"
#include "ryn/Particle.h"
#include "ryn/Vector.h"

struct MeshDataRecord {
    Ryn::Matrix3f orientation = Ryn::kIdentity3f;
    Ryn::Vector3 position;
    Ryn::PString name;

    // Copies the twelve words and shares the name (one more count on it).
    static void Assign(MeshDataRecord& destination, const MeshDataRecord& source);
};
