// Scale-independent distortion measure of the OpenGL session's current UVs:
// symmetric Dirichlet excess per unit area on island-normalised UVs,
// area-weighted, with the flipped-triangle count.

#include <algorithm>
#include <cmath>

#include "core/compute/gl_session_util.h"
#include "core/compute/opengl_compute_session.h"

namespace vesk_uv::compute {

using namespace gl;

// Both outputs are zeroed first and set again only once every GPU step has succeeded, so a false
// return leaves them at 0. A ready session without triangles or islands counts as success with no
// distortion.
bool OpenGLComputeSession::ComputeDistortion(float& distortionPercent, uint32_t& flippedCount) {
    distortionPercent = 0.f;
    flippedCount = 0;
    if (!ready) return false;
    GLComputeContext& ctx = GLComputeContext::Instance();
    GLComputeContext::ScopedCurrent scope(ctx);
    if (!scope.ok()) return false;
    if (triCount == 0 || islandCount == 0) return true;
    return ComputeDistortionImpl(ctx.procs, distortionPercent, flippedCount);
}

// Per-triangle (rest, UV) areas and per-island scales sqrt(A3D / AUV);
// leaves the program bound with the wedge records at binding 5 for the
// per-triangle modes that follow.
bool OpenGLComputeSession::IslandScales(const GlProcs& p, uint32_t prog) {
    if (!TriArea.Resize(p, std::max<uint64_t>(uint64_t(triCount) * 16, 4)) ||
        !IslScale.Resize(p, std::max<uint64_t>(uint64_t(islandCount) * 8, 4)))
        return false;
    RunPass(p, prog, {&TriRestBuf, &UVCur, &Partial, &TriArea, &IslVertCsr, &VTriCsr, &IslScale},
            {Uu("u_mode", 1u), Uu("u_count", triCount)}, triCount, 128);
    SetUniformU(p, prog, "u_mode", 2u);
    SetUniformU(p, prog, "u_count", islandCount);
    // Offsets and indices share one buffer: 3 islands take 4 offset words, so their indices start
    // at word 4.
    SetUniformU(p, prog, "u_isl_idx_base", islandCount + 1);
    SetUniformU(p, prog, "u_vtri_dat_base", wedgeCount + 1);
    if (islandCount > 0) p.glDispatchCompute(islandCount, 1, 1);
    StorageBarrier(p);
    // Replaces VTriCsr in that slot, so it must follow the mode 2 dispatch.
    BindSsbo(p, 5, WedgeMetaBuf);
    return true;
}

bool OpenGLComputeSession::ComputeDistortionImpl(const GlProcs& p, float& percent, uint32_t& flipped) {
    const uint32_t prog = Program(p, "slim_distortion.comp");
    if (prog == 0) return false;
    const uint32_t groups = std::max(CeilDivU(triCount, 128), 1u);
    // Three doubles per group of 128 triangles: 1000 triangles give 8 groups and 192 bytes.
    // Partial is sized first because IslandScales binds it, and it never shrinks here.
    if (!Partial.Resize(p, std::max<uint64_t>(Partial.size, 24ull * groups)) || !IslandScales(p, prog)) return false;
    SetUniformU(p, prog, "u_mode", 0u);
    SetUniformU(p, prog, "u_count", triCount);
    SetUniformD(p, prog, "u_min_det", 1e-36);
    DispatchItems(p, prog, triCount, 128);
    GlShaderCache& cache = GlShaderCache::Instance();
    // The three sums are interleaved, so each reduction starts at c with stride 3.
    for (uint32_t c = 0; c < 3; ++c)
        if (!GpuReduceSumF64(p, cache, Partial, Scalars, groups, c, 3, c)) return false;
    double sums[3] = {};
    if (!readbackStaging.DownloadFrom(p, Scalars, sums, 24)) return false;
    // The count arrives as a double and is rounded to the nearest integer.
    flipped = uint32_t(std::max(sums[2], 0.0) + 0.5);
    float pct = 0.f;
    if (sums[1] > 1e-12 && std::isfinite(sums[0])) {
        double mean = sums[0] / sums[1];
        // Written as a negation so that NaN also becomes 0.
        if (!(mean >= 0.0)) mean = 0.0;
        // A mean of 0 gives 0 and a mean of 3 gives 50; the cap at 50 limits the result to about
        // 86.
        const double v = 100.0 * (1.0 - 1.0 / std::sqrt(std::min(mean, 50.0) + 1.0));
        if (std::isfinite(v)) pct = float(std::clamp(v, 0.0, 100.0));
    }
    // Keeps a mesh with flips from reporting zero, even when its area was too small to measure.
    if (flipped > 0) pct = std::max(pct, 0.1f);
    percent = pct;
    return true;
}

}  // namespace vesk_uv::compute
