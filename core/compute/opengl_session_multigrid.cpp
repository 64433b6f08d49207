// The OpenGL session's multigrid operators and V-cycle: the aggregation
// structure (opengl_session_hierarchy.cpp) is built once per mesh and
// constraint set, the coarse operators are Galerkin products pulled
// on the GPU from the system of each solve, and the V-cycle smooths each
// level by colour classes with a coarse solve in one work group.

#include <algorithm>
#include <vector>

#include "core/compute/gl_session_util.h"
#include "core/compute/opengl_compute_session.h"

namespace vesk_uv::compute {

using namespace gl;

namespace {

// Coarse solves beyond the one-work-group size smooth this many times.
constexpr uint32_t kCoarseSweepRounds = 12;
// Upper limit handed to the one-work-group solver as u_max_iters.
constexpr uint32_t kCoarsestIterations = 40;
// A coarsest level up to this size is solved in one work group.
constexpr uint32_t kMgCoarsestNodes = 1024;

}  // namespace

// The buffers are released before the vector is emptied, while their handles can still be reached.
// mgStale ends up true, so BuildMGHierarchy calls this first and sets the flag to false
// afterwards. A cancelled build calls it once more and therefore leaves the hierarchy marked
// stale.
void OpenGLComputeSession::ClearMGLevels(const GlProcs& p) {
    for (MGLevel& l : mgLevels) {
        for (GlBuffer* b : {&l.csr, &l.diagA, &l.b, &l.z, &l.agg, &l.cnodesOff, &l.cnodesIdx}) b->Release(p);
        l.colorOffsets.clear();
        l.n = l.nnz = l.numColors = 0;
    }
    mgLevels.clear();
    mgStale = true;
}

// Levels must be filled from fine to coarse, because the diagA written for level L + 1 is the
// input of the product for level L + 2. With no coarse level the loop does nothing and the result
// is still true. The colouring, maps and member lists are only read, so one structure serves many
// systems.
bool OpenGLComputeSession::RefreshMGOperators(const GlProcs& p) {
    const uint32_t p64 = Program(p, "mg_galerkin_pull_f64.comp");
    const uint32_t p32 = Program(p, "mg_galerkin_pull_f32.comp");
    if (p64 == 0 || p32 == 0) return false;
    for (size_t L = 0; L + 1 < mgLevels.size(); ++L) {
        const MGLevel& f = mgLevels[L];
        MGLevel& c = mgLevels[L + 1];
        const uint32_t prog = L == 0 ? p64 : p32;
        // A csr buffer holds n + 1 row offsets followed by the columns, hence a column base of n +
        // 1: with 300 nodes the columns start at word 301. The entry counts are raised to 1 to
        // match the sizes BuildMGHierarchy allocates for a graph without edges.
        const std::initializer_list<PassUniform> sizes = {
            Uu("u_num_coarse_nodes", c.n), Uu("u_c_col_base", c.n + 1), Uu("u_c_nnz", std::max(c.nnz, 1u)),
            Uu("u_f_col_base", f.n + 1), Uu("u_f_nnz", std::max(f.nnz, 1u))};
        if (L == 0)
            UsePass(p, prog, {&c.csr, &c.diagA, &f.cnodesOff, &f.cnodesIdx, &f.agg, &SysCsr, &DiagSolve, &ASolve}, sizes);
        else
            UsePass(p, prog, {&c.csr, &c.diagA, &f.cnodesOff, &f.cnodesIdx, &f.agg, &f.csr, &f.diagA}, sizes);
        DispatchItems(p, prog, c.n, 256);
    }
    return true;
}

// Runs one V-cycle on the right-hand side b0 and updates z0. On the way down each level is
// smoothed and then restricted. On the way up each is corrected from the coarser z and smoothed
// with the colours in reverse, mirroring the descent. The coarse matrices must already come from
// RefreshMGOperators for the current system.
bool OpenGLComputeSession::RunMGVCycle(const GlProcs& p, GlBuffer& b0, GlBuffer& z0) {
    const uint32_t smooth = Program(p, "slim_mg_smooth_f32.comp");
    const uint32_t transfer = Program(p, "slim_mg_restrict_prolong.comp");
    const uint32_t coarsest = Program(p, "slim_mg_coarsest_jpcg.comp");
    if (smooth == 0 || transfer == 0 || coarsest == 0) return false;
    // An empty hierarchy counts as one level. The accessors below take level 0 from the session
    // itself, so they never index mgLevels in that case.
    const size_t L = std::max<size_t>(mgLevels.size(), 1);
    // Level 0 is the session's system; coarse levels own theirs.
    auto csrOf = [&](size_t i) -> GlBuffer& { return i == 0 ? SysCsr : mgLevels[i].csr; };
    auto matOf = [&](size_t i) -> GlBuffer& { return i == 0 ? ASolveF32 : mgLevels[i].diagA; };
    auto bOf = [&](size_t i) -> GlBuffer& { return i == 0 ? b0 : mgLevels[i].b; };
    auto zOf = [&](size_t i) -> GlBuffer& { return i == 0 ? z0 : mgLevels[i].z; };
    auto nOf = [&](size_t i) { return i == 0 ? wedgeCount : mgLevels[i].n; };
    auto nnzOf = [&](size_t i) { return std::max(i == 0 ? sysNnz : mgLevels[i].nnz, 1u); };
    auto colours = [&](size_t i) -> const std::vector<uint32_t>& {
        return i == 0 ? colorOffsets : mgLevels[i].colorOffsets;
    };
    // Nodes are stored in colour order, so a colour is one contiguous range. With offsets {0, 300,
    // 500} the forward sweep dispatches 3 groups for nodes 0 to 299, then 2 groups for 300 to 499.
    // The barrier after each colour lets the next one read the values just written.
    auto sweep = [&](size_t i, bool forward) {
        UsePass(p, smooth, {&csrOf(i), &matOf(i), &bOf(i), &zOf(i)},
                {Uu("u_mode", 0u), Uu("u_col_base", nOf(i) + 1), Uu("u_nnz", nnzOf(i))});
        const std::vector<uint32_t>& off = colours(i);
        const uint32_t count = off.empty() ? 0 : uint32_t(off.size() - 1);
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t c = forward ? k : count - 1 - k;
            const uint32_t beg = off[c], end = off[c + 1];
            if (end <= beg) continue;
            SetUniformU(p, smooth, "u_c_beg", beg);
            SetUniformU(p, smooth, "u_c_end", end);
            Dispatch1DGrid2D(p, smooth, CeilDivU(end - beg, 128));
            StorageBarrier(p);
        }
    };
    // Without a coarse level, extra smoothing replaces the cycle: two forward sweeps, then two
    // backward ones in mirrored order.
    if (L == 1) {
        sweep(0, true);
        sweep(0, true);
        sweep(0, false);
        sweep(0, false);
        return true;
    }
    for (size_t i = 0; i + 1 < L; ++i) {
        sweep(i, true);
        const MGLevel& f = mgLevels[i];
        RunPass(p, transfer,
                {&csrOf(i), &matOf(i), &bOf(i), &zOf(i), &f.cnodesOff, &f.cnodesIdx, &bOf(i + 1), &zOf(i + 1)},
                {Uu("u_mode", 0u), Uu("u_count", nOf(i + 1)), Uu("u_f_col_base", nOf(i) + 1), Uu("u_f_nnz", nnzOf(i))},
                nOf(i + 1), 128);
    }
    const size_t last = L - 1;
    // Coarsening can stop early and leave a large last level. That one gets 12 forward and
    // backward pairs, 24 sweeps in all, instead of the single-group solve.
    if (nOf(last) > kMgCoarsestNodes) {
        for (uint32_t k = 0; k < kCoarseSweepRounds; ++k) {
            sweep(last, true);
            sweep(last, false);
        }
    } else {
        UsePass(p, coarsest, {&csrOf(last), &matOf(last), &bOf(last), &zOf(last)},
                {Uu("u_n", nOf(last)), Uu("u_col_base", nOf(last) + 1), Uu("u_nnz", nnzOf(last)),
                 Uu("u_max_iters", kCoarsestIterations)});
        p.glDispatchCompute(1, 1, 1);
        StorageBarrier(p);
    }
    // The decrement sits in the test, so with three levels the body runs for level 1 and then
    // level 0.
    for (size_t i = L - 1; i-- > 0;) {
        RunPass(p, transfer, {&mgLevels[i].agg, &zOf(i + 1), nullptr, &zOf(i)},
                {Uu("u_mode", 1u), Uu("u_count", nOf(i))}, nOf(i), 128);
        sweep(i, false);
    }
    return true;
}

}  // namespace vesk_uv::compute
