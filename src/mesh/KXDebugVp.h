// The debug viewport: an interface for drawing debug lines and text whose
// drawing operations do nothing here. One static instance exists, reachable
// through KXDebugVp::Current().
#pragma once
#include <cstdint>

#include "mesh/KXGrowArray.h"
#include "ryn/Vector.h"

class KXDebugVp {
public:
    static constexpr int32_t kListStep = 1000;
    static constexpr int kLists = 4;

    KXDebugVp();
    virtual ~KXDebugVp();
    KXDebugVp(const KXDebugVp&) = delete;
    KXDebugVp& operator=(const KXDebugVp&) = delete;

    virtual bool IsAvailable() { return true; }
    virtual void BeginFrame() {}
    virtual void EndFrame() {}
    virtual void SetView(void* /*view*/) {}
    virtual void DrawPrimitives(int32_t mode, const Ryn::Vector3* points, const uint16_t* indices, int32_t pointCount,
                                int32_t indexCount, uint32_t colour);
    virtual void DrawLine(const Ryn::Vector3& a, const Ryn::Vector3& b, uint32_t colour);
    virtual void DrawBox(const Ryn::Vector3&, const Ryn::Vector3&, uint32_t, int32_t) {}
    virtual void DrawText(const Ryn::Vector3&, const char*, uint32_t, int32_t) {}

    // The process-wide current debug viewport: the static instance.
    static KXDebugVp* Current();

private:
    KXGrowArray<Ryn::Vector3> lines_[kLists];
    KXGrowArray<Ryn::Vector3> points_[kLists];
    uint8_t enabled_ = 1;
};
