/*
 * Copies one mesh record onto another member by member, replacing the destination's name.
 */
#include "mesh/MeshDataRecord.h"

void MeshDataRecord::Assign(MeshDataRecord& destination, const MeshDataRecord& source) {
    destination.orientation = source.orientation;
    destination.position = source.position;
    destination.name = source.name;
}
