#include "mesh/KorvexIndexedMeshDefinition.h"

#include "mesh/KXAxisBoxTree.h"
#include "mesh/OverlappedResource.h"

class KorvexMeshCollisionSource {};

KorvexIndexedMeshDefinition::KorvexIndexedMeshDefinition(const MeshOptions& options) : options_(options) {}

KorvexIndexedMeshDefinition::~KorvexIndexedMeshDefinition() {
    collisionJob_.reset();
    KorvexChunkArray::Release(chunks_);
    KorvexMaterialArray::Release(materials_);
}

int KorvexIndexedMeshDefinition::Read(Ryn::Display*, Ryn::MaterialManager*, Ryn::Resource*, const char*, uint32_t) {
    return kMeshNotMade;
}
uint32_t KorvexIndexedMeshDefinition::GetChunkVertexCount(uint32_t) const { return 0; }
uint32_t KorvexIndexedMeshDefinition::GetChunkIndexCount(uint32_t) const { return 0; }
uint32_t KorvexIndexedMeshDefinition::GetChunkFaceNormalCount(uint32_t) const { return 0; }
uint32_t KorvexIndexedMeshDefinition::GetChunkTexCoordSetCount(uint32_t) const { return 0; }
uint32_t KorvexIndexedMeshDefinition::GetChunkMaxInfluences(uint32_t) const { return 0; }
void KorvexIndexedMeshDefinition::CopyChunkPositions(uint32_t, Ryn::StridedArray<Ryn::Vector3>) const {}
void KorvexIndexedMeshDefinition::CopyChunkTexCoords(uint32_t, uint32_t, Ryn::StridedArray<Ryn::Vector2>) const {}
void KorvexIndexedMeshDefinition::CopyChunkIndices(uint32_t, uint16_t*) const {}
void KorvexIndexedMeshDefinition::CopyChunkNormals(uint32_t, Ryn::StridedArray<Ryn::Vector3>) const {}
void KorvexIndexedMeshDefinition::CopyChunkColours(uint32_t, Ryn::StridedArray<uint32_t>, uint32_t, bool) const {}
void KorvexIndexedMeshDefinition::CopyChunkFaceNormals(uint32_t, Ryn::Vector3*) const {}
Ryn::PString KorvexIndexedMeshDefinition::GetMaterialName(uint32_t) const { return {}; }
const Ryn::TextureSlotList* KorvexIndexedMeshDefinition::GetMaterialTextures(uint32_t) const { return nullptr; }
bool KorvexIndexedMeshDefinition::GetMaterialTwoSided(uint32_t) const { return false; }
float KorvexIndexedMeshDefinition::GetMaterialFloat(uint32_t) const { return 0; }
void KorvexIndexedMeshDefinition::GetDisplayMaterial(uint32_t, Ryn::DisplayMaterial&) const {}
int KorvexIndexedMeshDefinition::GetMaterialPropertyCount(uint32_t) const { return 0; }
std::unique_ptr<char[]> KorvexIndexedMeshDefinition::GetMaterialProperty(uint32_t, int, int) const { return {}; }
Ryn::PString KorvexIndexedMeshDefinition::GetInfluenceName(uint32_t) const { return {}; }
Ryn::PString KorvexIndexedMeshDefinition::GetInfluenceParentName(uint32_t) const { return {}; }
Ryn::Vector3 KorvexIndexedMeshDefinition::GetInfluencePosition(uint32_t) const { return {}; }
Ryn::Quaternion KorvexIndexedMeshDefinition::GetInfluenceOrientation(uint32_t) const { return {}; }
uint32_t KorvexIndexedMeshDefinition::GetInfluenceListCount(uint32_t) const { return 0; }
uint32_t KorvexIndexedMeshDefinition::GetInfluenceListChunk(uint32_t, uint32_t) const { return 0; }
uint32_t KorvexIndexedMeshDefinition::GetInfluenceListLength(uint32_t, uint32_t) const { return 0; }
void KorvexIndexedMeshDefinition::CopyInfluenceListItems(uint32_t, uint32_t, Ryn::InfluenceItem*) const {}
Ryn::PString KorvexIndexedMeshDefinition::GetPointName(uint32_t) const { return {}; }
Ryn::Quaternion KorvexIndexedMeshDefinition::GetPointOrientation(uint32_t) const { return {}; }
Ryn::Vector3 KorvexIndexedMeshDefinition::GetPointPosition(uint32_t) const { return {}; }
void KorvexIndexedMeshDefinition::ApplyInfluenceMatrices() {}
int KorvexIndexedMeshDefinition::ReadINFO(const KorvexMeshReadContext&, const MeshChunk&) { return kMeshNotMade; }
int KorvexIndexedMeshDefinition::ReadCHNK(const KorvexMeshReadContext&, const MeshChunk&, uint32_t) { return kMeshNotMade; }
int KorvexIndexedMeshDefinition::ReadGEOM(const KorvexMeshReadContext&, const MeshChunk&, uint32_t) { return kMeshNotMade; }
int KorvexIndexedMeshDefinition::ReadMATL(const KorvexMeshReadContext&, const MeshChunk&, uint32_t) { return kMeshNotMade; }
int KorvexIndexedMeshDefinition::AddMaterial(Ryn::MaterialManager*, Ryn::Resource*, uint32_t,
                                             const KorvexMeshMaterialRecord&) {
    return kMeshNotMade;
}
int KorvexIndexedMeshDefinition::ReadNINF(const KorvexMeshReadContext&, const MeshChunk&, uint32_t) { return kMeshNotMade; }
int KorvexIndexedMeshDefinition::ReadATCH(const KorvexMeshReadContext&, const MeshChunk&) { return kMeshNotMade; }
int KorvexIndexedMeshDefinition::ReadINFL(const KorvexMeshReadContext&, const MeshChunk&) { return kMeshNotMade; }
int KorvexIndexedMeshDefinition::ReadBONE(const KorvexMeshReadContext&, const MeshChunk&, Ryn::ParticleBone*, uint32_t) {
    return kMeshNotMade;
}
int KorvexIndexedMeshDefinition::OpenFile(Ryn::Resource*, const char*) { return kMeshNoData; }
void KorvexIndexedMeshDefinition::SetImage(std::vector<uint8_t>) {}
void KorvexIndexedMeshDefinition::CreateAttachmentPoints(Ryn::ParticleStructure&) const {}
Ryn::PString KorvexIndexedMeshDefinition::GetChunkBoneName(uint32_t) const { return {}; }
const Ryn::InfluenceDefinition* KorvexIndexedMeshDefinition::GetInfluenceByIndex(uint32_t) const { return nullptr; }
bool KorvexIndexedMeshDefinition::GetTriangle(uint32_t, uint32_t, float[9]) const { return false; }
KXAxisBoxTree* KorvexIndexedMeshDefinition::GetCollisionTree() { return nullptr; }
void KorvexIndexedMeshDefinition::ApplyTextures() {}
void KorvexIndexedMeshDefinition::PrepareChunks(Ryn::Display&) {}
size_t KorvexIndexedMeshDefinition::GetMemorySize() const { return sizeof(*this); }
void KorvexIndexedMeshDefinition::SetDisplayCapability(bool capable) { displayCapability_ = capable; }
Ryn::GeometryChunk* KorvexIndexedMeshDefinition::GetChunk(uint32_t) const { return nullptr; }
Ryn::Material* KorvexIndexedMeshDefinition::GetMaterial(uint32_t) const { return nullptr; }
