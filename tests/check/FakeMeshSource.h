// A mesh source for the checker's tests.
#pragma once
#include <map>
#include <string>
#include <tuple>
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
        if (it == geometry.end()) {
            auto fault = faults.find(lowerName);
            if (fault != faults.end()) std::tie(out->faultFile, out->fault) = fault->second;
            return DUZIri::MeshLoadResult::kFailed;
        }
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
    // Of a resource that fails to load: the description file at fault and the fault.
    std::map<std::string, std::pair<std::string, std::string>> faults;
    DUZIri::AnimationResult animationResult = DUZIri::AnimationResult::kAdded;
    std::vector<std::string> animationsAdded;
};

}  // namespace checktest
