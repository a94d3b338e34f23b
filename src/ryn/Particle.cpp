#include "ryn/Particle.h"

#include <algorithm>

namespace Ryn {

namespace {

// rows(a) x rows(b)
Matrix3f Multiply(const Matrix3f& a, const Matrix3f& b) {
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
    for (Particle* child : children_) delete child;
}

bool Particle::Add(Particle* child) {
    if (!child || child->parent_) return false;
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
    for (Particle* child : root->children_) {
        if (child->name_ == name) return child;
        if (Particle* below = FindByName(child, name)) return below;
    }
    return nullptr;
}

void Particle::GlobalToLocal(Vector3f* position, Matrix3f* orientation) const {
    // The parent's frame in root space: world = local R + t, composed upwards.
    Matrix3f rotation = kIdentity3f;
    Vector3f translation = {};
    for (const Particle* p = parent_; p; p = p->parent_) {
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

void Particle::CopyInto(Particle* copy) const {
    copy->name_ = name_;
    copy->flags_ = flags_;
    copy->position_ = position_;
    copy->orientation_ = orientation_;
    if (volume_) copy->volume_ = volume_->Clone();
    for (const Particle* child : children_) copy->Add(child->CreateInstance());
}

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
    return copy;
}

Particle* ReferencePoint::CreateInstance() const {
    ReferencePoint* copy = new ReferencePoint;
    CopyInto(copy);
    return copy;
}

bool ParticleStructure::AddAttachmentPoint(AttachmentPoint* point) {
    if (!Add(point)) return false;
    attachmentPoints_.push_back(point);
    return true;
}

Particle* ParticleStructure::CreateInstance() const {
    ParticleStructure* copy = new ParticleStructure;
    CopyInto(copy);
    for (Particle* child : copy->GetChildren())
        if (auto* point = dynamic_cast<AttachmentPoint*>(child)) copy->attachmentPoints_.push_back(point);
    return copy;
}

}  // namespace Ryn
