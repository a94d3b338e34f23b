// The engine's particle tree: named, flagged nodes with a position and an
// orientation relative to their parent, bones of skeletons, attachment and
// reference points, and the bounding volumes a node may carry. A parent owns
// its children.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "ryn/PString.h"
#include "ryn/Vector.h"

namespace Ryn {

using Vector3f = std::array<float, 3>;
using Matrix3f = std::array<float, 9>;  // rows
inline constexpr Matrix3f kIdentity3f = {1, 0, 0, 0, 1, 0, 0, 0, 1};

class Display;
class ViewPoint;
class ViewPort;
struct ConstFaceDescriptor;

class ParticleBoundingVolume {
public:
    virtual ~ParticleBoundingVolume() = default;
    virtual std::unique_ptr<ParticleBoundingVolume> Clone() const = 0;
};

class ParticleVisibleBoundingBox : public ParticleBoundingVolume {
public:
    ParticleVisibleBoundingBox() = default;
    ParticleVisibleBoundingBox(const Vector3f& min, const Vector3f& max) : min_(min), max_(max) {}
    const Vector3f& GetMin() const { return min_; }
    const Vector3f& GetMax() const { return max_; }
    // The box in the particle's own frame.
    void SetLocalVolume(const OrientedBox& box) { local_ = box; }
    const OrientedBox& GetLocalVolume() const { return local_; }
    std::unique_ptr<ParticleBoundingVolume> Clone() const override {
        auto copy = std::make_unique<ParticleVisibleBoundingBox>(min_, max_);
        copy->local_ = local_;
        return copy;
    }

private:
    Vector3f min_ = {}, max_ = {};
    OrientedBox local_;
};

class Particle {
public:
    explicit Particle(const PString& name = PString()) : name_(name) {}
    virtual ~Particle();
    Particle(const Particle&) = delete;
    Particle& operator=(const Particle&) = delete;

    const PString& GetName() const { return name_; }
    void SetName(const PString& name) { name_ = name; }
    uint32_t GetFlags() const { return flags_; }
    void SetFlags(uint32_t flags) { flags_ = flags; }

    const Vector3f& GetPosition() const { return position_; }
    void SetPosition(const Vector3f& position) { position_ = position; }
    const Matrix3f& GetOrientation() const { return orientation_; }
    void SetOrientation(const Matrix3f& orientation) { orientation_ = orientation; }

    // Takes ownership of the child. Refuses null, a particle that already has
    // a parent, and this particle or one of its ancestors (a cycle); the
    // caller keeps a refused particle.
    bool Add(Particle* child);
    // Gives the child back to the caller; false when it is not a child here.
    virtual bool Remove(Particle* child);
    Particle* GetParent() const { return parent_; }
    const std::vector<Particle*>& GetChildren() const { return children_; }

    // The first descendant of the root with the name, depth first in child
    // order; the root itself is not searched.
    static Particle* FindByName(const Particle* root, const PString& name);

    // Converts a position and orientation given above the tree's root into
    // this particle's parent's frame.
    void GlobalToLocal(Vector3f* position, Matrix3f* orientation) const;

    void SetBoundingVolume(std::unique_ptr<ParticleBoundingVolume> volume) { volume_ = std::move(volume); }
    const ParticleBoundingVolume* GetBoundingVolume() const { return volume_.get(); }
    ParticleBoundingVolume* GetBoundingVolume() { return volume_.get(); }

    // The local frame (orientation rows, then position) as a matrix.
    Matrix4 GetLocalMatrix() const;
    // Where the last cull placed this particle, and in which frame.
    const Matrix4& GetWorldMatrix() const { return world_; }
    uint32_t GetLastCulledFrame() const { return lastCulledFrame_; }
    // The centre and radius of the bounding volume's local box placed by the
    // world matrix; the particle's origin and 0 without a box.
    void GetGlobalBoundingSphere(Vector3& centre, float& radius) const;

    // A deep copy of this particle and its children, without a parent.
    virtual Particle* CreateInstance() const;
    // Records the frame and the world matrix (local times parent) and culls
    // the children with it.
    virtual void Cull(ViewPoint& viewPoint, const Matrix4& parent);
    virtual void Render(Display& display, ViewPort& viewPort, const Matrix4& matrix);
    virtual int GetID() const { return 0; }
    virtual float GetOpacity() const { return opacity_; }
    virtual void SetOpacity(float opacity) { opacity_ = opacity; }
    // Whether the ray meets this particle's geometry nearer than distance;
    // a particle without geometry never does.
    virtual bool TestCollisionGeometry(const Ray& ray, float& distance, ConstFaceDescriptor& face);

protected:
    void CopyInto(Particle* copy) const;

private:
    PString name_;
    uint32_t flags_ = 0;
    Vector3f position_ = {};
    Matrix3f orientation_ = kIdentity3f;
    Particle* parent_ = nullptr;
    std::vector<Particle*> children_;
    std::unique_ptr<ParticleBoundingVolume> volume_;
    float opacity_ = 1.0f;
    uint32_t lastCulledFrame_ = 0;
    Matrix4 world_;
};

class ParticleBone : public Particle {
public:
    static constexpr int kID = 23;
    using Particle::Particle;
    int GetID() const override { return kID; }
    const Vector3& GetScale() const { return scale_; }
    void SetScale(const Vector3& scale) { scale_ = scale; }
    bool GetIgnoreScale() const { return ignoreScale_; }
    void SetIgnoreScale(bool ignore) { ignoreScale_ = ignore; }
    const Vector3f& GetFramePosition() const { return framePosition_; }
    void SetFramePosition(const Vector3f& position) { framePosition_ = position; }
    const Matrix3f& GetFrameOrientation() const { return frameOrientation_; }
    void SetFrameOrientation(const Matrix3f& orientation) { frameOrientation_ = orientation; }
    Particle* CreateInstance() const override;

private:
    Vector3f framePosition_ = {};
    Matrix3f frameOrientation_ = kIdentity3f;
    Vector3 scale_ = {1, 1, 1};
    bool ignoreScale_ = false;
};

class AttachmentPoint : public Particle {
public:
    using Particle::Particle;
    // A point named by the first sub-name that hangs from the bone the
    // second names (an empty one: from no bone).
    AttachmentPoint(const PString& name, const PString& boneName) : Particle(name), boneName_(boneName) {}
    // A point's name split at its first ':' into the point's own name and
    // its bone's name; without a ':' the bone's name is empty.
    static std::array<PString, 2> GetSubNames(const PString& name);
    const PString& GetBoneName() const { return boneName_; }
    Particle* CreateInstance() const override;

private:
    PString boneName_;
};

class ReferencePoint : public Particle {
public:
    using Particle::Particle;
    // A point named by the first sub-name, placed at the position with the
    // quaternion's rotation.
    ReferencePoint(const PString& name, const Vector3& position, const Quaternion& orientation);
    // The name split at each ':' (an empty name gives one empty sub-name).
    static std::vector<PString> GetSubNames(const PString& name);
    Particle* CreateInstance() const override;
};

// The particle a mesh instance places its attachment points under.
class ParticleStructure : public Particle {
public:
    using Particle::Particle;
    // Adds the point as a child and records it; refused as Add refuses.
    // Under a bone: the point hangs from the bone of this structure that its
    // bone name names, refused when there is none.
    bool AddAttachmentPoint(AttachmentPoint* point, bool underBone = false);
    const std::vector<AttachmentPoint*>& GetAttachmentPoints() const { return attachmentPoints_; }
    // Adds the point as a child and records it; refused as Add refuses.
    bool AddReferencePoint(ReferencePoint* point);
    const std::vector<ReferencePoint*>& GetReferencePoints() const { return referencePoints_; }
    // A point removed is no longer recorded: its new owner may delete it.
    bool Remove(Particle* child) override;
    Particle* CreateInstance() const override;

protected:
    // Copies this structure's particle state and children into a fresh one.
    void InitInstance(const ParticleStructure& source);

private:
    std::vector<AttachmentPoint*> attachmentPoints_;  // owned by the tree
    std::vector<ReferencePoint*> referencePoints_;    // owned by the tree
};

}  // namespace Ryn
