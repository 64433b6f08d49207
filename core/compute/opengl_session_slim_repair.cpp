// Repairs and the boundary check around the OpenGL session's SLIM step:
// defect rings, the repair of triangles that collapse when their UVs are
// rounded to float, and the boundary self-crossing test of a candidate.

#include <algorithm>
#include <vector>

#include "core/compute/gl_session_util.h"
#include "core/compute/opengl_compute_session.h"

namespace vesk_uv::compute {

using namespace gl;

namespace {

constexpr uint32_t kCellWords = 65538;  // 256 x 256 cells, the overflow bucket, the end
// Bounds the detect-and-repair rounds, since moving one triangle's corners can disturb its
// neighbours.
constexpr uint32_t kRepairPasses = 4;

}  // namespace

// The last three slots change their role with the mode, so callers bind again whenever a pass
// needs other buffers there. Both bases are wedgeCount + 1 because the entries follow the row
// offsets in the same buffer.
void OpenGLComputeSession::BindRepair(const GlProcs& p, uint32_t prog, GlBuffer& csr, GlBuffer& a, GlBuffer& b) {
    UsePass(p, prog, {&TriRestBuf, &TriWork, &UVCur, &Duv, &WedgeMetaBuf, &csr, &a, &b},
            {Uu("u_col_base", wedgeCount + 1), Uu("u_vtri_base", wedgeCount + 1)});
}

// Expects BindRepair to have run for this program; it only sets the mode uniforms and dispatches.
void OpenGLComputeSession::RepairDispatch(const GlProcs& p, uint32_t prog, uint32_t mode, uint32_t submode,
                                          uint32_t count) {
    SetUniformU(p, prog, "u_mode", mode);
    SetUniformU(p, prog, "u_submode", submode);
    SetUniformU(p, prog, "u_count", count);
    DispatchItems(p, prog, count, 128);
}

void OpenGLComputeSession::RepairColourSweep(const GlProcs& p, uint32_t prog, uint32_t mode, uint32_t submode) {
    SetUniformU(p, prog, "u_mode", mode);
    SetUniformU(p, prog, "u_submode", submode);
    // One dispatch per colour lets later colours build on what earlier ones wrote. Offsets {0, 40,
    // 40, 90} run items 0 to 39, skip the empty colour, then run 40 to 89.
    for (uint32_t c = 0; c < colorCount; ++c) {
        const uint32_t beg = colorOffsets[c], end = colorOffsets[c + 1];
        if (end <= beg) continue;
        SetUniformU(p, prog, "u_cbeg", beg);
        SetUniformU(p, prog, "u_cend", end);
        DispatchItems(p, prog, end - beg, 128);
    }
}

// Marks the defect triangles, widens the marks through the wedges if asked, then upgrades the
// marked triangle records. It needs a current TriWork, so it follows RunLocalStep.
bool OpenGLComputeSession::UpgradeDefectOneRing(const GlProcs& p, bool dilate) {
    const uint32_t prog = Program(p, "slim_preheal_blocker.comp");
    if (prog == 0) return false;
    MaskA.ClearU32(p, 0);
    BindRepair(p, prog, SysCsr, MaskA, MaskB);
    RepairDispatch(p, prog, 0, 0, triCount);
    if (dilate) {
        RepairDispatch(p, prog, 1, 0, wedgeCount);
        // The widened marks are in MaskB, so the masks trade places to put them in the slot that
        // the last pass reads.
        BindRepair(p, prog, SysCsr, MaskB, MaskA);
    }
    RepairDispatch(p, prog, 2, 0, triCount);
    return true;
}

// `count` is what the latest detection found. Zero means nothing was left to repair; after the
// fourth round it still holds the number found before that round's sweep.
bool OpenGLComputeSession::RepairF32SnappedTris(const GlProcs& p, int32_t axisMode, uint32_t& count) {
    const uint32_t prog = Program(p, "slim_preheal_blocker.comp");
    if (prog == 0) return false;
    count = 0;
    for (uint32_t pass = 0; pass < kRepairPasses; ++pass) {
        MaskA.ClearU32(p, 0);
        FlagWord.ClearU32(p, 0);
        BindRepair(p, prog, VTriCsr, MaskA, FlagWord);
        RepairDispatch(p, prog, 5, 0, triCount);
        if (!FlagWord.Download(p, &count, 4)) return false;
        if (count == 0) break;
        // Detection uses the last slot for its counter; the sweep needs the system structure
        // there, so the buffers are bound again.
        BindRepair(p, prog, VTriCsr, MaskA, SysCsr);
        SetUniformU(p, prog, "u_axis_mode", uint32_t(std::max(axisMode, 0)));
        RepairColourSweep(p, prog, 6, 0);
    }
    return true;
}

// Works in stages: bounding box, counts per grid cell, offsets, cell lists, then the crossing
// test. `crossed` has meaning only when the function returns true.
bool OpenGLComputeSession::CheckBoundaryCrossings(const GlProcs& p, double alpha, uint32_t qf32, bool& crossed) {
    crossed = false;
    const uint32_t B = boundaryEdgeCount;
    // With three edges or fewer, each pair in a closed loop shares an endpoint, so there is
    // nothing to cross.
    if (B < 4) return true;
    const uint32_t prog = Program(p, "slim_bnd_crossing.comp");
    if (prog == 0) return false;
    const uint32_t groups = CeilDivU(B, 128);
    if (!Partial.Resize(p, 32ull * std::max(groups, 1u))) return false;
    if (!CellArr.Resize(p, uint64_t(kCellWords) * 4) || !CellCur.Resize(p, uint64_t(kCellWords) * 4) ||
        !CellOff.Resize(p, uint64_t(kCellWords) * 4))
        return false;
    auto bind = [&](uint32_t mode) {
        p.glUseProgram(prog);
        BindSsbo(p, 0, BndEdge);
        BindSsbo(p, 1, UVCur);
        BindSsbo(p, 2, Duv);
        BindSsbo(p, 3, Partial);
        // The count pass needs the counters in slot 4, while the later passes need the scanned
        // offsets there.
        BindSsbo(p, 4, mode == 1 ? CellArr : CellOff);
        BindSsbo(p, 5, CellCur);
        // The cell lists do not exist before the first fill, so Scalars stands in to keep the slot
        // bound.
        BindSsbo(p, 6, CellSegs.id != 0 ? CellSegs : Scalars);
        BindSsbo(p, 7, FlagWord);
        SetUniformU(p, prog, "u_mode", mode);
        SetUniformU(p, prog, "u_num_edges", B);
        SetUniformU(p, prog, "u_qf32", qf32);
        SetUniformD(p, prog, "u_alpha", alpha);
    };
    bind(0);
    DispatchItems(p, prog, B, 128);
    std::vector<double> boxes(size_t(groups) * 4);
    if (!staging.DownloadFrom(p, Partial, boxes.data(), uint64_t(boxes.size()) * 8)) return false;
    double mnu = 1e300, mnv = 1e300, mxu = -1e300, mxv = -1e300;
    // Each group delivers min u, min v, max u and max v; they are merged here to place the grid.
    for (uint32_t g = 0; g < groups; ++g) {
        mnu = std::min(mnu, boxes[4 * g]), mnv = std::min(mnv, boxes[4 * g + 1]);
        mxu = std::max(mxu, boxes[4 * g + 2]), mxv = std::max(mxv, boxes[4 * g + 3]);
    }
    // A layout without extent on an axis uses 1.0 instead of dividing by zero; a span of 4 gives
    // 0.25.
    const double isu = mxu > mnu + 1e-12 ? 1.0 / (mxu - mnu) : 1.0;
    const double isv = mxv > mnv + 1e-12 ? 1.0 / (mxv - mnv) : 1.0;
    CellArr.ClearU32(p, 0);
    CellCur.ClearU32(p, 0);
    FlagWord.ClearU32(p, 0);
    p.glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
    auto box = [&] {
        SetUniformD(p, prog, "u_min_u", mnu);
        SetUniformD(p, prog, "u_min_v", mnv);
        SetUniformD(p, prog, "u_inv_span_u", isu);
        SetUniformD(p, prog, "u_inv_span_v", isv);
    };
    bind(1);
    box();
    DispatchItems(p, prog, B, 128);
    // The counts become offsets; the last word is the entry total.
    if (!GpuExclusiveScan(p, GlShaderCache::Instance(), scratch.scanAux[0], scratch.scanAux[1], CellArr, CellOff,
                          kCellWords))
        return false;
    uint32_t total = 0;
    p.glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
    // An exclusive scan leaves the sum of all earlier counts in the last word: counts 2, 0, 3, 0
    // become 0, 2, 2, 5, so 5 entries are needed.
    p.glGetNamedBufferSubData(CellOff.id, GLintptr(4) * (kCellWords - 1), 4, &total);
    if (p.glGetError() != GL_NO_ERROR) return false;
    if (total == 0) return true;
    if (!CellSegs.Resize(p, uint64_t(total) * 4)) return false;
    // Binding after the resize picks up the new CellSegs buffer; the lists must be filled before
    // mode 3 tests them.
    bind(2);
    box();
    DispatchItems(p, prog, B, 128);
    bind(3);
    box();
    DispatchItems(p, prog, B, 128);
    uint32_t flag = 0;
    if (!FlagWord.Download(p, &flag, 4)) return false;
    crossed = flag != 0;
    return true;
}

}  // namespace vesk_uv::compute
