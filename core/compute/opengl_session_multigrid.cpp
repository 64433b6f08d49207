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
constexpr uint32_t kCoarsestIterations = 40;
// A coarsest level up to this size is solved in one work group.
constexpr uint32_t kMgCoarsestNodes = 1024;

}  // namespace

void OpenGLComputeSession::ClearMGLevels(const GlProcs& p) {
    for (MGLevel& l : mgLevels) {
        for (GlBuffer* b : {&l.csr, &l.diagA, &l.b, &l.z, &l.agg, &l.cnodesOff, &l.cnodesIdx}) b->Release(p);
        l.colorOffsets.clear();
        l.n = l.nnz = l.numColors = 0;
    }
    mgLevels.clear();
    mgStale = true;
}

bool OpenGLComputeSession::RefreshMGOperators(const GlProcs& p) {
    const uint32_t p64 = Program(p, "mg_galerkin_pull_f64.comp");
    const uint32_t p32 = Program(p, "mg_galerkin_pull_f32.comp");
    if (p64 == 0 || p32 == 0) return false;
    for (size_t L = 0; L + 1 < mgLevels.size(); ++L) {
        const MGLevel& f = mgLevels[L];
        MGLevel& c = mgLevels[L + 1];
        const uint32_t prog = L == 0 ? p64 : p32;
        p.glUseProgram(prog);
        BindSsbo(p, 0, c.csr);
        BindSsbo(p, 1, c.diagA);
        BindSsbo(p, 2, f.cnodesOff);
        BindSsbo(p, 3, f.cnodesIdx);
        BindSsbo(p, 4, f.agg);
        SetUniformU(p, prog, "u_num_coarse_nodes", c.n);
        SetUniformU(p, prog, "u_c_col_base", c.n + 1);
        SetUniformU(p, prog, "u_c_nnz", std::max(c.nnz, 1u));
        SetUniformU(p, prog, "u_f_col_base", f.n + 1);
        if (L == 0) {
            BindSsbo(p, 5, SysCsr);
            BindSsbo(p, 6, DiagSolve);
            BindSsbo(p, 7, ASolve);
        } else {
            BindSsbo(p, 5, f.csr);
            BindSsbo(p, 6, f.diagA);
            SetUniformU(p, prog, "u_f_nnz", std::max(f.nnz, 1u));
        }
        DispatchItems(p, prog, c.n, 256);
    }
    return true;
}

bool OpenGLComputeSession::RunMGVCycle(const GlProcs& p, GlBuffer& b0, GlBuffer& z0) {
    const uint32_t smooth = Program(p, "slim_mg_smooth_f32.comp");
    const uint32_t transfer = Program(p, "slim_mg_restrict_prolong.comp");
    const uint32_t coarsest = Program(p, "slim_mg_coarsest_jpcg.comp");
    if (smooth == 0 || transfer == 0 || coarsest == 0) return false;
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
    auto sweep = [&](size_t i, bool forward) {
        p.glUseProgram(smooth);
        BindSsbo(p, 0, csrOf(i));
        BindSsbo(p, 1, matOf(i));
        BindSsbo(p, 2, bOf(i));
        BindSsbo(p, 3, zOf(i));
        SetUniformU(p, smooth, "u_mode", 0u);
        SetUniformU(p, smooth, "u_col_base", nOf(i) + 1);
        SetUniformU(p, smooth, "u_nnz", nnzOf(i));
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
        p.glUseProgram(transfer);
        BindSsbo(p, 0, csrOf(i));
        BindSsbo(p, 1, matOf(i));
        BindSsbo(p, 2, bOf(i));
        BindSsbo(p, 3, zOf(i));
        BindSsbo(p, 4, f.cnodesOff);
        BindSsbo(p, 5, f.cnodesIdx);
        BindSsbo(p, 6, bOf(i + 1));
        BindSsbo(p, 7, zOf(i + 1));
        SetUniformU(p, transfer, "u_mode", 0u);
        SetUniformU(p, transfer, "u_count", nOf(i + 1));
        SetUniformU(p, transfer, "u_f_col_base", nOf(i) + 1);
        SetUniformU(p, transfer, "u_f_nnz", nnzOf(i));
        DispatchItems(p, transfer, nOf(i + 1), 128);
    }
    const size_t last = L - 1;
    if (nOf(last) > kMgCoarsestNodes) {
        for (uint32_t k = 0; k < kCoarseSweepRounds; ++k) {
            sweep(last, true);
            sweep(last, false);
        }
    } else {
        p.glUseProgram(coarsest);
        BindSsbo(p, 0, csrOf(last));
        BindSsbo(p, 1, matOf(last));
        BindSsbo(p, 2, bOf(last));
        BindSsbo(p, 3, zOf(last));
        SetUniformU(p, coarsest, "u_n", nOf(last));
        SetUniformU(p, coarsest, "u_col_base", nOf(last) + 1);
        SetUniformU(p, coarsest, "u_nnz", nnzOf(last));
        SetUniformU(p, coarsest, "u_max_iters", kCoarsestIterations);
        p.glDispatchCompute(1, 1, 1);
        StorageBarrier(p);
    }
    for (size_t i = L - 1; i-- > 0;) {
        p.glUseProgram(transfer);
        BindSsbo(p, 0, mgLevels[i].agg);
        BindSsbo(p, 1, zOf(i + 1));
        BindSsbo(p, 3, zOf(i));
        SetUniformU(p, transfer, "u_mode", 1u);
        SetUniformU(p, transfer, "u_count", nOf(i));
        DispatchItems(p, transfer, nOf(i), 128);
        sweep(i, false);
    }
    return true;
}

}  // namespace vesk_uv::compute
