// After a final pack: the relax solver's GPU session is moved along with the
// islands (each island's transform applied where its UVs already live) and
// writes the packed layout into the 2D renderer's UV buffer, instead of being
// thrown away and prepared again from the CPU at the next relax.

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/compute/compute_records.h"
#include "core/compute/uv_compute.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "render/renderer_2d.h"

namespace render = vesk_uv::render;
using vesk_uv::compute::ComputeIslandTransform2D;
using vesk_uv::packing::IslandTransform;

namespace {

// The image of (u, v) under an island transform, as the session applies it.
void Apply(const IslandTransform& t, float u, float v, float& ou, float& ov) {
    const double du = double(u) - t.pivotU, dv = double(v) - t.pivotV;
    ou = float(t.cosScale * du - t.sinScale * dv + t.tx);
    ov = float(t.sinScale * du + t.cosScale * dv + t.ty);
}

constexpr IslandTransform kIdentity{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};

// The pack's transforms by session island, when they carry the session's
// UVs (`before`) exactly onto the layout the mesh holds now (`after`).
bool SessionIslandTransforms(const SlimOptimizer& slim, const SelectionState& sel,
                             const std::vector<IslandTransform>& transforms, const std::vector<float>& before,
                             const std::vector<float>& after, std::vector<ComputeIslandTransform2D>& out) {
    const SlimOptimizer::Tier3FineState& s = slim.tier3;
    const uint32_t W = s.wedgeCount, I = s.islandCount;
    if (W == 0 || I == 0 || s.wedgeIsland.size() < W || slim.wedgeLoopOffsets.size() != size_t(W) + 1 ||
        s.anyIslandMirrored || before.size() != after.size())
        return false;
    // Each session island is one island of the selection; one that spans two
    // (the seams changed since the session was made) cannot follow.
    constexpr uint32_t kUnset = 0xFFFFFFFFu;
    std::vector<uint32_t> owner(I, kUnset);
    for (uint32_t w = 0; w < W; ++w) {
        const uint32_t i = s.wedgeIsland[w];
        if (i >= I) return false;
        for (uint32_t k = slim.wedgeLoopOffsets[w]; k < slim.wedgeLoopOffsets[w + 1]; ++k) {
            const uint32_t l = k < slim.wedgeLoops.size() ? slim.wedgeLoops[k] : kUnset;
            if (l >= sel.loop_poly.size() || sel.loop_poly[l] >= sel.poly_island.size()) return false;
            const uint32_t island = sel.poly_island[sel.loop_poly[l]];
            if (owner[i] == kUnset) owner[i] = island;
            if (owner[i] != island) return false;
            // The transform must give the layout the mesh now holds (locked
            // islands put back, stacked mirror copies are no similarity).
            const IslandTransform& t = island < transforms.size() ? transforms[island] : kIdentity;
            if (2ull * l + 1 >= before.size()) return false;
            float u, v;
            Apply(t, before[2 * l], before[2 * l + 1], u, v);
            const float tol = 1e-4f * std::max(1.0f, std::max(std::fabs(after[2 * l]), std::fabs(after[2 * l + 1])));
            if (!(std::fabs(u - after[2 * l]) <= tol && std::fabs(v - after[2 * l + 1]) <= tol)) return false;
        }
    }
    out.assign(I, ComputeIslandTransform2D{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    for (uint32_t i = 0; i < I; ++i) {
        if (owner[i] == kUnset || owner[i] >= transforms.size()) continue;
        const IslandTransform& t = transforms[owner[i]];
        out[i] = {t.cosScale, t.sinScale, t.pivotU, t.pivotV, t.tx, t.ty};
    }
    return true;
}

}  // namespace

bool UVCanvas::FollowPackOnSlimSession(const std::vector<IslandTransform>& transforms,
                                       const std::vector<float>& before) {
    render::IRenderer2D* r = Renderer2D();
    SharedMesh& mesh = Mesh();
    // A session whose state is stale would be moved from the wrong layout.
    if (!r || !Selection() || transforms.empty() || jobs_.relax.slim_invalidate_pending || !jobs_.relax.slim.gpuTier3Active ||
        !jobs_.relax.slim.computeSession)
        return false;
    std::vector<ComputeIslandTransform2D> xf;
    if (!SessionIslandTransforms(jobs_.relax.slim, *Selection(), transforms, before, mesh.uvs, xf)) return false;
    bool bound = false;
    const render::SharedUVInteropInfo info = r->GetSharedUVInteropInfo();
    // Only the OpenGL buffer exists on this platform.
    if (info.kind == render::kSharedUVInteropOpenGLBuffer && info.glBuffer != 0 && info.sizeBytes != 0) {
        if (jobs_.relax.slim.boundDx12UVBuffer) jobs_.relax.slim.UnbindDx12SharedUVBuffer();
        if (jobs_.relax.slim.boundGLUVBuffer != info.glBuffer) jobs_.relax.slim.BindGLSharedUVBuffer(info.glBuffer, info.sizeBytes, mesh.L);
        if (jobs_.relax.slim.boundGLUVBuffer == info.glBuffer) {
            jobs_.relax.slim.computeSession->SetGLSharedUVWaitFence(r->PrepareExternalUVWrite(false));
            bound = true;
        }
    }
    const bool applied = jobs_.relax.slim.ApplyIslandTransforms(xf.data(), uint32_t(xf.size()));
    if (bound) {
        if (applied) jobs_.relax.slim.ScatterGLUVs();
        r->CompleteExternalUVWrite(jobs_.relax.slim.computeSession->TakeGLSharedUVDoneFence());
    }
    return applied;
}
