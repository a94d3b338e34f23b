// One placed copy of an indexed mesh in the particle scene tree. It shares
// the definition's chunk and material arrays and copies them only when it
// must change them, so the definition never changes through an instance.
#pragma once
#include <cstdint>
#include <vector>

#include "core/BlockList.h"
#include "mesh/SharedRefArray.h"
#include "ryn/Bitmap.h"
#include "ryn/GeometryChunk.h"
#include "ryn/LightTarget.h"
#include "ryn/Material.h"
#include "ryn/Particle.h"
#include "ryn/RenderKernel.h"
#include "ryn/Resource.h"
#include "ryn/TriangleGeometry.h"
#include "ryn/Vector.h"
#include "ryn/ViewPoint.h"

class KorvexIndexedMeshDefinition;

using MaterialArray = SharedVRefArray<Ryn::Material>;

// Chunk flags the instances act on.
namespace InstanceChunkFlag {
// Low five bits: the primitive.
inline constexpr uint32_t kPrimitiveMask = Ryn::ChunkFlag::kPrimitiveMask;
inline constexpr uint32_t kTriangleList = Ryn::ChunkFlag::kTriangleList;
inline constexpr uint32_t kTriangleStrip = Ryn::ChunkFlag::kTriangleStrip;
inline constexpr uint32_t kTriangleFan = Ryn::ChunkFlag::kTriangleFan;
// The chunk takes arrays of its own in every instance.
inline constexpr uint32_t kUnsharedArrays = Ryn::ChunkFlag::kUnsharedArrays;
// Software-skinned: no influence matrices, refused by AddChunk and AppendToChunk.
inline constexpr uint32_t kSoftwareSkinned = Ryn::ChunkFlag::kSoftwareSkinned;
}  // namespace InstanceChunkFlag

// A float pair ProjectVertices appends.
struct ProjectedVertex {
    float u = 0, v = 0;
};
using ProjectedVertexList = BlockList<ProjectedVertex, 13>;

class KorvexIndexedMeshInstance : public Ryn::ParticleStructure, public Ryn::TriangleGeometry, public Ryn::LightTarget {
public:
    static constexpr int kID = 17;
    // The segment a tree ray query runs along: this many times the direction.
    static constexpr float kTreeRayLength = 5000.0f;

    explicit KorvexIndexedMeshInstance(Ryn::RenderKernel* renderKernel);
    ~KorvexIndexedMeshInstance() override;

    // Engine particle operations.
    void Cull(Ryn::ViewPoint& viewPoint, const Ryn::Matrix4& matrix) override;
    void Render(Ryn::Display& display, Ryn::ViewPort& viewPort, const Ryn::Matrix4& matrix) override;
    Ryn::Particle* CreateInstance() const override;
    int GetID() const override { return kID; }
    float GetOpacity() const override { return opacity_; }
    void SetOpacity(float opacity) override;
    bool TestCollisionGeometry(const Ryn::Ray& ray, float& distance, Ryn::ConstFaceDescriptor& face) override;

    // Own operations.
    virtual void SetResource(Ryn::Resource* resource);
    virtual void MakeChunksUnique();
    virtual void MakeMaterialsUnique();
    virtual void CloneChunk(uint32_t i);
    virtual void CloneMaterial(uint32_t i);
    virtual bool AddChunk(Ryn::GeometryChunk* chunk, Ryn::Material* material);
    virtual bool AppendToChunk(Ryn::GeometryChunk* chunk, uint32_t i);
    virtual void SetScale(const Ryn::Vector3& scale);
    virtual const Ryn::Vector3& GetScale() const { return scale_; }
    virtual uint32_t GetTriangleCount() const;
    virtual void ProjectVertices(ProjectedVertexList& list, const float rotation[9], const float offset[2]) const;
    virtual bool ReplaceTextureFromFile(int a, int b, uint32_t i, int slot, const char* path);
    virtual bool ReplaceTexture(int a, int b, uint32_t i, int slot, const Ryn::Bitmap& bitmap);
    virtual void UpdateBoundingVolume();
    virtual void SetDefinition(KorvexIndexedMeshDefinition* definition);

    // Triangle-geometry part.
    void RenderGeometry(Ryn::Display& display, Ryn::ViewPort& viewPort, const Ryn::Matrix4& matrix, bool lit) override;
    bool IsStale(const Ryn::Display& display) const override;
    void GetGlobalBoundingSphere(Ryn::Vector3& centre, float& radius) const override;
    void GetGlobalBoundingSphere(Ryn::Vector3& centre, float& radius) override;
    bool GetFaceNeighbour(Ryn::ConstFaceDescriptor& out, const Ryn::ConstFaceDescriptor& face,
                          uint32_t edge) const override;
    bool GetFaceNeighbour(Ryn::ConstFaceDescriptor& out, const Ryn::ConstFaceDescriptor& face, uint32_t edge) override;
    void GetFaceCentre(Ryn::Vector3& out, const Ryn::ConstFaceDescriptor& face) const override;
    Ryn::Vector3 GetFaceCentre(const Ryn::ConstFaceDescriptor& face) const override;
    void GetFaceNormal(Ryn::Vector3& out, const Ryn::ConstFaceDescriptor& face) const override;
    Ryn::Vector3 GetFaceNormal(const Ryn::ConstFaceDescriptor& face) const override;
    void GetFaceVertex(Ryn::Vector3& out, const Ryn::ConstFaceDescriptor& face, uint32_t corner) const override;
    Ryn::Vector3 GetFaceVertex(const Ryn::ConstFaceDescriptor& face, uint32_t corner) const override;
    void GetFaceMaterial(const Ryn::Material*& out, const Ryn::ConstFaceDescriptor& face) const override;
    const Ryn::Material* GetFaceMaterial(const Ryn::ConstFaceDescriptor& face) const override;
    void GetFaceMaterial(Ryn::Material*& out, const Ryn::ConstFaceDescriptor& face) override;
    Ryn::Material* GetFaceMaterial(const Ryn::ConstFaceDescriptor& face) override;

    // Light-target part.
    void CalculateLightingIfNeeded(Ryn::Display& display, Ryn::ViewPort& viewPort, const Ryn::Matrix4& matrix,
                                   bool force) override;

    // The Möller-Trumbore test; a hit lowers best only when nearer.
    static bool RayTriangle(const Ryn::Vector3& a, const Ryn::Vector3& b, const Ryn::Vector3& c, const Ryn::Ray& ray,
                            bool twoSided, float& best);

    Ryn::RenderKernel* GetRenderKernel() const { return renderKernel_; }
    Ryn::Resource* GetResource() const { return resource_; }
    uint32_t GetChunkCount() const { return chunkCount_; }
    SharedRefArray::Handle GetChunks() const { return chunks_; }
    MaterialArray::Handle GetMaterials() const { return materials_; }
    Ryn::GeometryChunk* GetChunk(uint32_t i) const { return i < chunkCount_ && chunks_ ? chunks_->Get(i) : nullptr; }
    Ryn::Material* GetMaterial(uint32_t i) const {
        return i < chunkCount_ && materials_ && i < materials_->Count() ? materials_->Get(i) : nullptr;
    }
    const std::vector<Ryn::Particle*>& GetChunkParticles() const { return chunkParticles_; }
    void AppendChunkParticle(Ryn::Particle* particle) { chunkParticles_.push_back(particle); }
    bool IsScaled() const { return scaled_; }
    float GetMipBias() const { return mipBias_; }
    const Ryn::Vector3& GetBoxMax() const { return boxMax_; }
    const Ryn::Vector3& GetBoxMin() const { return boxMin_; }
    const Ryn::OrientedBox& GetOrientedBox() const { return orientedBox_; }

    // The three corner positions of a face of a chunk by its primitive;
    // false for another primitive, a face or index beyond the chunk's arrays,
    // or an index naming no vertex.
    static bool GetFaceCorners(const Ryn::GeometryChunk& chunk, uint32_t face, Ryn::Vector3 corners[3]);

    // Skinning writes into chunks: bone matrices into every chunk, positions
    // into those skinned in software. Each chunk still shared becomes this
    // instance's own; for software skinning with arrays of its own, flagged
    // so that copies take theirs too. False when a chunk cannot be.
    bool OwnChunksForSkinning(bool software);

protected:
    // What appending one chunk's triangles to another needs of both: triangle
    // lists, one pass each, one vertex type.
    static bool CanAppendTriangles(const Ryn::GeometryChunk& chunk, const Ryn::GeometryChunk& target);
    // The copy of CreateInstance: engine parts, shared arrays, fields, resource.
    void InitInstance(const KorvexIndexedMeshInstance& source);
    // Gives every chunk flagged for unshared arrays a chunk object and
    // arrays of its own; one that cannot have both stays shared.
    void SeparateUnsharedChunks();
    // New vertex and index arrays holding the chunk's; false without a display.
    bool DuplicateArrays(Ryn::GeometryChunk& chunk) const;
    Ryn::Display* GetDisplay() const { return renderKernel_ ? renderKernel_->GetDisplay() : nullptr; }
    void ReplaceArrays(SharedRefArray::Handle chunks, MaterialArray::Handle materials, uint32_t count);
    // Puts the chunk at index i of this instance's own array; the array
    // keeps a reference of its own. False (nothing changed) when that fails.
    bool StoreChunk(uint32_t i, Ryn::GeometryChunk* chunk);
    // Appends a chunk and its material to fresh arrays; false (nothing changed) when that fails.
    bool AppendChunkAndMaterial(Ryn::GeometryChunk* chunk, Ryn::Material* material);

    Ryn::RenderKernel* renderKernel_;
    Ryn::Resource* resource_ = nullptr;
    // The definition the resource holds; consulted for the collision tree
    // only while that resource is held.
    KorvexIndexedMeshDefinition* definition_ = nullptr;
    uint32_t chunkCount_ = 0;
    SharedRefArray::Handle chunks_ = nullptr;
    MaterialArray::Handle materials_ = nullptr;
    float opacity_ = 1.0f;
    std::vector<Ryn::Particle*> chunkParticles_;
    Ryn::Vector3 scale_ = {1, 1, 1};
    Ryn::Vector3 boxMax_;
    Ryn::Vector3 boxMin_;
    Ryn::OrientedBox orientedBox_;
    float mipBias_ = 0.0f;
    bool scaled_ = false;
};
