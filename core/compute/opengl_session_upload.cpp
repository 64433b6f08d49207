// Mesh upload of the OpenGL session: the vertex graph, its colour classes
// and the solve order (opengl_session_graph.cpp), then the incidence,
// island and boundary lists (opengl_session_incidence.cpp), all built on
// the GPU. Two uploads of one mesh give the same buffers.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/compute/gl_session_util.h"
#include "core/compute/opengl_compute_session.h"

namespace vesk_uv::compute {

using namespace gl;


// Deleting GL objects needs a current context, so the release runs only inside a scope that
// succeeded.
OpenGLComputeSession::~OpenGLComputeSession() {
    GLComputeContext& ctx = GLComputeContext::Instance();
    if (!ctx.initialized) return;
    GLComputeContext::ScopedCurrent scope(ctx);
    if (scope.ok()) DestroyAll(ctx.procs);
}

// The caller must have the context current. A GlBuffer member added to the session has to be added
// to this list too, or its storage is not released here. Clearing ready makes the methods that
// test it refuse until UploadMesh succeeds again.
void OpenGLComputeSession::DestroyAll(const GlProcs& p) {
    ClearMGLevels(p);
    GlBuffer* all[] = {&TriRestBuf, &TriWork,  &WedgeMetaBuf, &UVCur,     &Duv,      &DuvBackup, &ExtraU32,
                       &InvPerm,    &SysCsr,   &VTriCsr,      &IslVertCsr, &BndCsr,  &BndEdge,   &DiagBase,
                       &ABase,      &RhsUV,    &IslStats,     &DiagSolve, &ASolve,   &RhsSolve,  &ASolveF32,
                       &XCur,       &dx[0],    &dx[1],        &r[0],      &r[1],     &z[0],      &z[1],
                       &p_hist[0],  &p_hist[1], &ap_hist[0],  &ap_hist[1], &b_f32,   &z_f32,     &MaskA,
                       &MaskB,      &Partial,  &Scalars,      &IslandTransforms, &TriArea, &IslScale, &FlagWord,
                       &WedgeLoopOff, &WedgeLoopIdx, &packCanvas, &packContourPts, &packRingOff, &packClusterOff,
                       &packCosSin, &packMetas, &packRawMasks, &packDilatedMasks, &packBestScore, &packWgBest,
                       &packBestOut, &CellArr, &CellOff, &CellCur, &CellSegs};
    for (GlBuffer* b : all) b->Release(p);
    scratch.Release(p);
    staging.Release(p);
    readbackStaging.Release(p);
    ready = false;
    glSharedBound = false;
    glSharedBuffer = 0;
    packCanvasSide = 0;
    packCanvasWpr = 0;
}

// Checks the input on the CPU, builds the graph and lists on the GPU, sizes the work buffers, and
// only then stores the counts and maps. Since ready is false until the last step, any failure
// leaves the session unusable, even if it held a good mesh before. A mesh with no triangles is
// accepted; one with no wedges or no islands is not.
bool OpenGLComputeSession::UploadMesh(const ComputeMeshDesc& d) {
    ready = false;
    GLComputeContext& ctx = GLComputeContext::Instance();
    if (!ctx.initialized) return false;
    const uint32_t T = d.tri_count, V = d.wedge_count, I = d.island_count;
    if (V == 0 || I == 0) return false;
    if (T > 0 && (!d.tri_v0 || !d.tri_v1 || !d.tri_v2 || !d.tri_ix00 || !d.tri_ix01 || !d.tri_ix10 ||
                  !d.tri_ix11 || !d.tri_area))
        return false;
    if (!d.wedge_u || !d.wedge_v || !d.wedge_island) return false;
    // 4-bit tags beside a triangle index and 1-bit tags beside a wedge index
    // must fit their words.
    if (T >= (1u << 30) || V >= (1u << 31)) return false;
    // These indices go to the GPU as they are, so a wedge or island out of range must be stopped
    // here.
    for (uint32_t t = 0; t < T; ++t)
        if (d.tri_v0[t] >= V || d.tri_v1[t] >= V || d.tri_v2[t] >= V) return false;
    for (uint32_t w = 0; w < V; ++w)
        if (d.wedge_island[w] >= I) return false;

    // No storage block may exceed the device's limit (the graph holds at
    // most six entries per triangle).
    const uint64_t t64 = T, v64 = V;
    // The terms cover 48 bytes a triangle (TriWork), 32 bytes a wedge (p_hist and ap_hist) and two
    // offset-plus-entry lists. For 2 triangles and 4 wedges they are 96, 128, (4 + 1 + 12) * 8 =
    // 136 and (4 + 1 + 6) * 4 = 44, so 136 counts. The sums are done in 64 bits because six times
    // the triangle count can overflow 32.
    const uint64_t largest = std::max({t64 * 48, v64 * 32, (v64 + 1 + 6 * t64) * 8, (v64 + 1 + 3 * t64) * 4});
    // A limit of 0 or less skips the check.
    if (ctx.maxShaderStorageBlockSize > 0 && largest > uint64_t(ctx.maxShaderStorageBlockSize)) return false;

    GLComputeContext::ScopedCurrent scope(ctx);
    if (!scope.ok()) return false;
    const GlProcs& p = ctx.procs;
    ClearMGLevels(p);
    while (p.glGetError() != GL_NO_ERROR) {
    }

    // The vertex graph, its colour classes and the solve order, built on
    // the GPU from the triangles in the caller's numbering; the triangles
    // come out renumbered into the solve order.
    std::vector<TriRest> tris(T);
    for (uint32_t t = 0; t < T; ++t)
        tris[t] = TriRest{d.tri_v0[t], d.tri_v1[t], d.tri_v2[t], d.tri_area[t],
                          d.tri_ix00[t], d.tri_ix01[t], d.tri_ix10[t], d.tri_ix11[t]};
    uint32_t E = 0;
    std::vector<uint32_t> toSolve, order, offsets;
    // The triangles must be on the GPU before the graph is built from them. The build fills E, the
    // two wedge maps and the colour offsets that the rest of this method relies on.
    if (!staging.UploadTo(p, TriRestBuf, tris.data(), uint64_t(T) * sizeof(TriRest)) ||
        !BuildGraphOnGpu(p, T, V, E, toSolve, order, offsets))
        return false;
    // The offsets hold one entry more than there are colours: 0, 5, 9 describes two classes of 5
    // and 4 wedges.
    const uint32_t numColors = uint32_t(offsets.size() - 1);

    // Kept in the caller's order, without pins or targets, as the source from which
    // UpdateConstraints restores the anchor bit.
    std::vector<WedgeMeta> base(V);
    for (uint32_t w = 0; w < V; ++w) base[w] = WedgeMeta{0.f, 0.f, 0u, d.wedge_island[w]};
    // An anchor index of V or more is skipped, which leaves that island without an anchor.
    if (d.island_anchor != nullptr)
        for (uint32_t k = 0; k < I; ++k)
            if (d.island_anchor[k] < V) base[d.island_anchor[k]].lmask |= kIslandAnchor;
    std::vector<WedgeMeta> solveMeta(V);
    // The same records moved to their solve slots; this copy goes to the GPU.
    for (uint32_t w = 0; w < V; ++w) solveMeta[toSolve[w]] = base[w];

    std::vector<double> uv(size_t(V) * 2);
    for (uint32_t w = 0; w < V; ++w) {
        uv[2 * size_t(toSolve[w])] = d.wedge_u[w];
        uv[2 * size_t(toSolve[w]) + 1] = d.wedge_v[w];
    }

    // A mesh without graph entries has E = 0, yet the buffers sized by it still get room for one.
    const uint64_t e1 = std::max<uint32_t>(E, 1);
    uint32_t B = 0, metaBase = 0;
    if (!staging.UploadTo(p, WedgeMetaBuf, solveMeta.data(), uint64_t(V) * sizeof(WedgeMeta)) ||
        !staging.UploadTo(p, UVCur, uv.data(), uint64_t(V) * 16) ||
        !BuildIncidenceOnGpu(p, T, V, I, solveMeta, B, metaBase))
        return false;

    std::vector<double> stats(size_t(I) * 3, 0.0);
    // Three doubles an island, stored as three blocks and not interleaved: two islands give 1, 1,
    // 1, 1, 0, 0.
    for (uint32_t k = 0; k < I; ++k) stats[k] = 1.0, stats[I + k] = 1.0;
    bool ok = staging.UploadTo(p, IslStats, stats.data(), uint64_t(stats.size()) * 8);
    const uint64_t v8 = uint64_t(V) * 8, v16 = uint64_t(V) * 16;
    // Work storage only, with no contents uploaded here. The chain stops at the first failed
    // Resize. Partial shows the integer division: for a larger count of 1000 it gets 8 * 62 + 4096
    // = 4592 bytes.
    ok = ok && TriWork.Resize(p, uint64_t(T) * 48) && Duv.Resize(p, v16) && RhsUV.Resize(p, v16) &&
         DuvBackup.Resize(p, v16) && ExtraU32.Resize(p, uint64_t(V) * 4) && DiagBase.Resize(p, v8) &&
         DiagSolve.Resize(p, v8) && RhsSolve.Resize(p, v8) && XCur.Resize(p, v8) && ABase.Resize(p, e1 * 8) &&
         ASolve.Resize(p, e1 * 8) && ASolveF32.Resize(p, (e1 + V) * 4) && b_f32.Resize(p, uint64_t(V) * 4) &&
         z_f32.Resize(p, uint64_t(V) * 4) && MaskA.Resize(p, uint64_t(V) * 4) && MaskB.Resize(p, uint64_t(V) * 4) &&
         Partial.Resize(p, 8 * (std::max(T, V) / 16) + 4096) && Scalars.Resize(p, 512) && FlagWord.Resize(p, 4);
    // Each history buffer has room for four vectors of V doubles.
    for (int a = 0; a < 2 && ok; ++a)
        ok = dx[a].Resize(p, v8) && r[a].Resize(p, v8) && z[a].Resize(p, v8) && p_hist[a].Resize(p, v8 * 4) &&
             ap_hist[a].Resize(p, v8 * 4);
    // Runs only while readbackStaging has no buffer, and must come after Scalars, its source, has
    // been sized.
    if (ok && readbackStaging.id == 0) ok = readbackStaging.DownloadFrom(p, Scalars, nullptr, 4);
    ok = ok && GlFenceWait(p);
    // A failed allocation may show only as a queued GL error, so the error state is tested beside
    // ok.
    if (!ok || p.glGetError() != GL_NO_ERROR) return false;

    // From here on nothing can fail, so the counts and the maps change together and always
    // describe the same mesh.
    triCount = T;
    wedgeCount = V;
    islandCount = I;
    sysNnz = E;
    boundaryEdgeCount = B;
    bndMetaWordBase = metaBase;
    colorCount = numColors;
    // The colour count was taken from offsets above, because the vector must not be read after
    // this move.
    colorOffsets = std::move(offsets);
    wedgeToSolve = std::move(toSolve);
    solveToWedge = std::move(order);
    baseWedgeMeta = std::move(base);
    solveWedgeMeta = std::move(solveMeta);
    mgStale = true;
    mgAxisMode = -1;
    proxEscalated = 0;
    ready = true;
    return true;
}

// Returns null when the GL context was not initialized, so the caller must test the result. A new
// session holds no mesh; UploadMesh has to succeed before solving or transferring UVs.
std::unique_ptr<IUVComputeSession> CreateOpenGLComputeSession() {
    if (!GLComputeContext::Instance().initialized) return nullptr;
    return std::make_unique<OpenGLComputeSession>();
}

}  // namespace vesk_uv::compute
