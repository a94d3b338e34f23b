// What the files of the indexed and LOD mesh definitions share: access to a
// chunk's strided vertex items, the limits of a vertex and a bone's box, and
// the parts of a resource's path.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "ryn/GeometryChunk.h"
#include "ryn/Particle.h"
#include "ryn/Vector.h"

namespace IndexedMeshParts {

// Texture-coordinate sets a vertex can carry.
inline constexpr uint32_t kMaxTexCoordSets = 8;
inline constexpr float kBoneBoxHalf = 0.01f;

inline Ryn::Vector3f ToArray(const Ryn::Vector3& v) { return {v.x, v.y, v.z}; }

inline void GiveBoneBox(Ryn::ParticleBone& bone) {
    bone.SetBoundingVolume(std::make_unique<Ryn::ParticleVisibleBoundingBox>(
        Ryn::Vector3f{-kBoneBoxHalf, -kBoneBoxHalf, -kBoneBoxHalf},
        Ryn::Vector3f{kBoneBoxHalf, kBoneBoxHalf, kBoneBoxHalf}));
}

template <typename T>
T& At(Ryn::StridedArray<T> array, uint32_t i) {
    return *reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(array.data) + static_cast<size_t>(i) * array.stride);
}

template <typename T>
const T& At(Ryn::StridedArray<const T> array, uint32_t i) {
    return *reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(array.data) +
                                       static_cast<size_t>(i) * array.stride);
}

inline std::string_view FilePart(std::string_view path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

inline std::string_view FolderPart(std::string_view path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

}  // namespace IndexedMeshParts
