/*
 * Holds the one static viewport and the default drawing calls. DrawLine goes through the virtual
 * DrawPrimitives, so an override of that alone also receives lines.
 */
#include "mesh/KXDebugVp.h"

namespace {
// Constructed before main, destroyed at exit.
KXDebugVp s_debugVp;
}  // namespace

KXDebugVp::KXDebugVp() {
    for (int i = 0; i < kLists; ++i) {
        // Sets the growth step only; a count of 0 allocates nothing.
        lines_[i].SetCount(0, kListStep);
        points_[i].SetCount(0, kListStep);
    }
}

KXDebugVp::~KXDebugVp() = default;

KXDebugVp* KXDebugVp::Current() { return &s_debugVp; }

void KXDebugVp::DrawPrimitives(int32_t, const Ryn::Vector3*, const uint16_t*, int32_t, int32_t, uint32_t) {}

void KXDebugVp::DrawLine(const Ryn::Vector3& a, const Ryn::Vector3& b, uint32_t colour) {
    const Ryn::Vector3 points[2] = {a, b};
    const uint16_t indices[2] = {0, 1};
    DrawPrimitives(0, points, indices, 2, 2, colour);
}
