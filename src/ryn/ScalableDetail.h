// The engine's side of an object whose triangle count can be scaled: it asks
// for more or fewer faces, and the object moves as near as its own steps let
// it. The object keeps where it stands here.
#pragma once
#include <cstdint>

namespace Ryn {

class ScalableDetail {
public:
    virtual ~ScalableDetail() = default;

    // Full detail: `faceCount` faces.
    void Init(uint32_t faceCount) {
        fullFaceCount_ = faceCount;
        currentFaceCount_ = faceCount;
    }
    // A copy stands where the source stands.
    void InitInstance(const ScalableDetail& source) {
        currentStep_ = source.currentStep_;
        currentFaceCount_ = source.currentFaceCount_;
        fullFaceCount_ = source.fullFaceCount_;
    }

    // Towards `target` faces; the engine never asks for more than Init gave.
    virtual void IncreaseDetail(uint32_t target) = 0;
    virtual void DecreaseDetail(uint32_t target) = 0;

    int32_t GetCurrentStep() const { return currentStep_; }
    uint32_t GetCurrentFaceCount() const { return currentFaceCount_; }
    uint32_t GetFullFaceCount() const { return fullFaceCount_; }

protected:
    int32_t currentStep_ = -1;
    uint32_t currentFaceCount_ = 0;
    uint32_t fullFaceCount_ = 0;
};

}  // namespace Ryn
