/*
 * Builds, searches, places and copies a tree of particles linked by parent and child pointers,
 * where deleting a node deletes what hangs below it. Add and Remove keep the two directions of
 * links in step. Cull runs down the tree and stores a world matrix in each node it visits, which
 * GetGlobalBoundingSphere reads later, while GlobalToLocal walks up through the current local
 * frames and needs no cull first. Copying recurses through the virtual CreateInstance and the
 * shared CopyInto, and a structure then rebuilds its lists of points from the copied tree.
 */
#include "ryn/Particle.h"

#include <algorithm>

#include "ryn/ViewPoint.h"

namespace Ryn {

namespace {

// rows(a) x rows(b)
Matrix3f Multiply(const Matrix3f& a, const Matrix3f& b) {
    // For row vectors the product applies a first, then b. The result is built apart from the
    // inputs, so a caller may assign it back to either of them.
    Matrix3f out{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
    return out;
}

Matrix3f Transpose(const Matrix3f& m) { return {m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]}; }

// Row vector times matrix: the engine's convention (v' = v M + t).
Vector3f Apply(const Vector3f& v, const Matrix3f& m) {
    return {v[0] * m[0] + v[1] * m[3] + v[2] * m[6], v[0] * m[1] + v[1] * m[4] + v[2] * m[7],
            v[0] * m[2] + v[1] * m[5] + v[2] * m[8]};
}

}  // namespace

Particle::~Particle() {
    // A dying child does not unlink itself from its parent, so this loop's list stays intact. For
    // the same reason a child must be taken out with Remove before anyone else deletes it.
    for (Particle* child : children_) delete child;
}

bool Particle::Add(Particle* child) {
    if (!child || child->parent_) return false;
    // The walk starts at this particle, so adding a particle to itself is refused along with
    // adding an ancestor. Without it a cycle would make the recursive walks and the destructor run
    // without end.
    for (const Particle* p = this; p; p = p->parent_)
        if (p == child) return false;
    child->parent_ = this;
    children_.push_back(child);
    return true;
}

bool Particle::Remove(Particle* child) {
    auto found = std::find(children_.begin(), children_.end(), child);
    if (found == children_.end()) return false;
    children_.erase(found);
    child->parent_ = nullptr;
    return true;
}

Particle* Particle::FindByName(const Particle* root, const PString& name) {
    if (!root) return nullptr;
    // A child's whole subtree is searched before its next sibling: with children A and X, and
    // another X under A, the one under A is returned.
    for (Particle* child : root->children_) {
        if (child->name_ == name) return child;
        if (Particle* below = FindByName(child, name)) return below;
    }
    return nullptr;
}

// Either pointer may be null and is then skipped. For a particle without a parent the loop does
// not run and the values come back unchanged. With one unrotated parent at (10, 0, 0), position
// (12, 0, 0) becomes (2, 0, 0).
void Particle::GlobalToLocal(Vector3f* position, Matrix3f* orientation) const {
    // The parent's frame in root space: world = local R + t, composed upwards.
    Matrix3f rotation = kIdentity3f;
    Vector3f translation = {};
    for (const Particle* p = parent_; p; p = p->parent_) {
        // The offset gathered so far is in p's frame, so it must be turned by p's orientation
        // before p's own position is added.
        translation = Apply(translation, p->orientation_);
        for (int i = 0; i < 3; ++i) translation[i] += p->position_[i];
        rotation = Multiply(rotation, p->orientation_);
    }
    // Rotations are orthonormal: the inverse is the transpose.
    const Matrix3f inverse = Transpose(rotation);
    if (position) {
        Vector3f relative = {(*position)[0] - translation[0], (*position)[1] - translation[1],
                             (*position)[2] - translation[2]};
        *position = Apply(relative, inverse);
    }
    if (orientation) *orientation = Multiply(*orientation, inverse);
}

Matrix4 Particle::GetLocalMatrix() const {
    Matrix4 m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m.m[r][c] = orientation_[r * 3 + c];
    // Row vectors take their translation from the fourth row, so the position goes there and not
    // in the last column.
    for (int c = 0; c < 3; ++c) m.m[3][c] = position_[c];
    return m;
}

// Relies on world_, so a particle moved since its last Cull still reports its old place. A missing
// volume also takes the branch for no box, since the cast of null gives null. Extents of (1, 2, 2)
// give a radius of 3.
void Particle::GetGlobalBoundingSphere(Vector3& centre, float& radius) const {
    const auto* box = dynamic_cast<const ParticleVisibleBoundingBox*>(volume_.get());
    if (box == nullptr) {
        centre = TransformPointProjective({0, 0, 0}, world_);
        radius = 0.0f;
        return;
    }
    const OrientedBox& local = box->GetLocalVolume();
    centre = TransformPointProjective(local.centre, world_);
    radius = local.extents.Length();
}

void Particle::Cull(ViewPoint& viewPoint, const Matrix4& parent) {
    // The local matrix stands on the left because row vectors meet it first. It must be stored
    // before the loop, which hands it to the children as their parent matrix.
    world_ = GetLocalMatrix() * parent;
    lastCulledFrame_ = viewPoint.GetDisplay().GetFrameCount();
    for (Particle* child : children_) child->Cull(viewPoint, world_);
}

void Particle::Render(Display&, ViewPort&, const Matrix4&) {}

bool Particle::TestCollisionGeometry(const Ray&, float&, ConstFaceDescriptor&) { return false; }

// The parent link, world matrix and culled frame are not copied; they belong to a node's place in
// its own tree. Children are added in source order, which InitInstance depends on.
void Particle::CopyInto(Particle* copy) const {
    copy->name_ = name_;
    copy->flags_ = flags_;
    copy->opacity_ = opacity_;
    copy->position_ = position_;
    copy->orientation_ = orientation_;
    if (volume_) copy->volume_ = volume_->Clone();
    for (const Particle* child : children_) copy->Add(child->CreateInstance());
}

// CopyInto reaches children through this virtual call, so a derived class needs its own override
// to keep its type and extra fields in a copied tree.
Particle* Particle::CreateInstance() const {
    Particle* copy = new Particle;
    CopyInto(copy);
    return copy;
}

Particle* ParticleBone::CreateInstance() const {
    ParticleBone* copy = new ParticleBone;
    CopyInto(copy);
    copy->framePosition_ = framePosition_;
    copy->frameOrientation_ = frameOrientation_;
    return copy;
}

Particle* AttachmentPoint::CreateInstance() const {
    AttachmentPoint* copy = new AttachmentPoint;
    CopyInto(copy);
    copy->boneName_ = boneName_;
    return copy;
}

std::array<PString, 2> AttachmentPoint::GetSubNames(const PString& name) {
    const std::string_view text = name.View();
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return {name, PString()};
    // Only the first colon splits: "a:b:c" gives "a" and "b:c".
    return {PString(text.substr(0, colon)), PString(text.substr(colon + 1))};
}

ReferencePoint::ReferencePoint(const PString& name, const Vector3& position, const Quaternion& orientation)
    : Particle(name) {
    SetPosition({position.x, position.y, position.z});
    const Matrix3 rotation = QuaternionToMatrix3(orientation);
    Matrix3f rows;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) rows[r * 3 + c] = rotation.m[r][c];
    SetOrientation(rows);
}

std::vector<PString> ReferencePoint::GetSubNames(const PString& name) {
    const std::string_view text = name.View();
    std::vector<PString> out;
    size_t start = 0;
    for (;;) {
        const size_t colon = text.find(':', start);
        // Empty pieces are kept, so "a::b" gives "a", "" and "b", and "a:" gives "a" and "".
        out.emplace_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) return out;
        start = colon + 1;
    }
}

Particle* ReferencePoint::CreateInstance() const {
    ReferencePoint* copy = new ReferencePoint;
    CopyInto(copy);
    return copy;
}

bool ParticleStructure::AddAttachmentPoint(AttachmentPoint* point, bool underBone) {
    if (!point) return false;
    Particle* parent = this;
    if (underBone) {
        parent = point->GetBoneName().IsEmpty() ? nullptr : FindByName(this, point->GetBoneName());
        // An empty bone name, an unknown one, or a first match that is not a bone all end here,
        // before anything has changed.
        if (!dynamic_cast<ParticleBone*>(parent)) return false;
    }
    if (!parent->Add(point)) return false;
    attachmentPoints_.push_back(point);
    return true;
}

bool ParticleStructure::AddReferencePoint(ReferencePoint* point) {
    if (!Add(point)) return false;
    referencePoints_.push_back(point);
    return true;
}

bool ParticleStructure::Remove(Particle* child) {
    if (!Particle::Remove(child)) return false;
    // Only a direct child gets this far. A child sits in at most one of the lists, and erasing
    // from the other does nothing.
    std::erase(attachmentPoints_, child);
    std::erase(referencePoints_, child);
    return true;
}

// Must run on a structure that has no children yet: the index paths below assume that both trees
// have the same child order.
void ParticleStructure::InitInstance(const ParticleStructure& source) {
    source.CopyInto(this);
    for (Particle* child : GetChildren()) {
        if (auto* point = dynamic_cast<ReferencePoint*>(child)) referencePoints_.push_back(point);
    }
    // Attachment points may hang from bones: the copy records the copies in
    // the source's order.
    for (const AttachmentPoint* point : source.attachmentPoints_) {
        // Child indexes from the point up to the source, replayed backwards from the copy. A point
        // that is child 1 of a bone that is child 0 gives {1, 0}, followed as child 0, then child
        // 1.
        std::vector<size_t> path;
        const Particle* p = point;
        for (; p != nullptr && p != &source; p = p->GetParent()) {
            if (p->GetParent() == nullptr) break;
            const std::vector<Particle*>& siblings = p->GetParent()->GetChildren();
            path.push_back(size_t(std::find(siblings.begin(), siblings.end(), p) - siblings.begin()));
        }
        if (p != &source) continue;  // no longer in this tree
        Particle* here = this;
        for (auto it = path.rbegin(); it != path.rend(); ++it) here = here->GetChildren()[*it];
        attachmentPoints_.push_back(static_cast<AttachmentPoint*>(here));
    }
}

Particle* ParticleStructure::CreateInstance() const {
    ParticleStructure* copy = new ParticleStructure;
    copy->InitInstance(*this);
    return copy;
}

}  // namespace Ryn
