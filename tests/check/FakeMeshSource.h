// A mesh source for the checker's tests.
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "check/CheckMeshSource.h"

namespace checktest {

// Answers from tables: the resources there are, the geometry each loads to,
// what adding an animation gives.
class FakeMeshSource : public DUZIri::CheckMeshSource {
public:
    DUZIri::MeshResourceKind FindResource(const std::string&, const std::string& lowerName) override {
        auto it = resources.find(lowerName);
        return it == resources.end() ? DUZIri::MeshResourceKind::kNone : it->second;
    }
    DUZIri::MeshLoadResult LoadGeometry(const std::string&, const std::string& lowerName, bool, DUZIri::CheckMeshGeometry* out) override {
        auto it = geometry.find(lowerName);
        if (it == geometry.end()) return DUZIri::MeshLoadResult::kFailed;
        *out = it->second;
        return DUZIri::MeshLoadResult::kLoaded;
    }
    DUZIri::AnimationResult AddAnimation(const std::string& meshName, const std::string& lowerAnimationName,
                                 int32_t* frameValue) override {
        animationsAdded.push_back(meshName + " " + lowerAnimationName);
        *frameValue = 7;
        return animationResult;
    }
    // A geometry mesh that loads.
    void Add(const std::string& name, DUZIri::CheckMeshGeometry loaded = {{}, {1000}, {}, {}}) {
        resources[name] = DUZIri::MeshResourceKind::kGeometry;
        geometry[name] = std::move(loaded);
    }

    std::map<std::string, DUZIri::MeshResourceKind> resources;
    std::map<std::string, DUZIri::CheckMeshGeometry> geometry;
    DUZIri::AnimationResult animationResult = DUZIri::AnimationResult::kAdded;
    std::vector<std::string> animationsAdded;
};

}  // namespace checktest
