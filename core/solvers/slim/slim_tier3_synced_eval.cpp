// Measure of the tier-3 system as the mesh holds it after the session's UVs
// were copied in: flips, orientation counts, inverted islands and the
// distortion percentage, each island at its own UV scale against its rest
// areas before the start rescale. Optionally a small patch of polygons
// around the flipped triangles is picked for a local repair. Sums run in
// fixed blocks, so nothing depends on the thread count.

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/mesh/shared_mesh.h"
#include "core/solvers/fixed_block_sum.h"
#include "core/solvers/foldover/foldover_repair.h"
#include "core/solvers/slim/slim_internal.h"
#include "core/solvers/slim/slim_tier3_internal.h"
#include "diag/diag_log.h"

using namespace slim_tier3;

namespace {

// Energy of one triangle's Jacobian in single precision: 0 when isometric,
// clamped to [0, 50].
float ExcessF(float j00, float j01, float j10, float j11) {
    // c and a are half the sum and half the signed difference of the matrix's singular values, so
    // c + a and |c - a| give both without a decomposition. The absolute value drops the sign of
    // the determinant: a mirrored triangle would read like an unmirrored one, so the caller tests
    // the determinant before calling.
    const float c = std::hypot(0.5f * (j00 + j11), 0.5f * (j10 - j01));
    const float a = std::hypot(0.5f * (j00 - j11), 0.5f * (j01 + j10));
    // The lower bound keeps the reciprocals below finite when a triangle collapses to a line or a
    // point.
    const float s1 = std::clamp(c + a, 1e-4f, 1e4f), s2 = std::clamp(std::abs(c - a), 1e-4f, 1e4f);
    // Stretch and shrink cost the same, since each singular value enters with its reciprocal.
    // Singular values 2 and 1 give 0.25 * (4 + 1 + 0.25 + 1) - 1 = 0.5625, and so do 0.5 and 1.
    const float e = 0.25f * (s1 * s1 + s2 * s2 + 1.0f / (s1 * s1) + 1.0f / (s2 * s2)) - 1.0f;
    return std::isfinite(e) ? std::clamp(e, 0.0f, 50.0f) : 50.0f;
}

}  // namespace

// Returns false when the prepared state is empty or does not match the mesh. True means only that
// the figures in result are valid; the patch may still be empty. With rememberSeeds, the chosen
// seeds are marked in the state and influence later calls.
bool SlimOptimizer::EvaluateSyncedTier3MeshAndExtractRepairPatch(const SharedMesh& mesh,
                                                                 vesk_uv::FoldoverRepairResult& result,
                                                                 std::vector<uint32_t>* patchPolys,
                                                                 std::vector<uint32_t>* ringLoops,
                                                                 bool rememberSeeds) {
    // The outputs are emptied before any check, so a refused call leaves no figures or patch of an
    // earlier one behind.
    result = vesk_uv::FoldoverRepairResult{};
    if (patchPolys) patchPolys->clear();
    if (ringLoops) ringLoops->clear();
    Tier3FineState& s = tier3;
    const uint32_t W = s.wedgeCount, F = s.faceCount, I = s.islandCount;
    // A preparation that covers only some of the polygons is refused; an empty list passes.
    if (!(preparedPolys.empty() || preparedPolys.size() == mesh.P)) return false;
    if (!initialized || !s.active || mesh.mesh_id != preparedMeshId || mesh.P != preparedPolyCount ||
        mesh.L != preparedLoopCount)
        return false;
    // These sizes guard the indexing below. The offsets need W + 1 entries because wedge w ends
    // where wedge w + 1 begins.
    if (W == 0 || F == 0 || I == 0 || s.facePolygon.size() != F || s.faceDegenerate.size() != F ||
        s.wedgeIsland.size() < W || wedgeLoopOffsets.size() != size_t(W) + 1 || mesh.uvs.size() < 2ull * mesh.L)
        return false;

    // 1. Wedge UVs from the mesh unless the last sync left them.
    if (gpuUVsPending || !s.syncedUVsValid || s.syncedU.size() != W || s.syncedV.size() != W) {
        // The flag stays down after the rebuild, so unless it is raised elsewhere the next call
        // reads the mesh again.
        s.syncedUVsValid = false;
        s.syncedU.resize(W);
        s.syncedV.resize(W);
        const size_t nUV = mesh.uvs.size();
#pragma omp parallel for schedule(static) if (W >= 8192)
        for (int64_t wi = 0; wi < int64_t(W); ++wi) {
            const uint32_t w = uint32_t(wi);
            float u = 0.0f, v = 0.0f;
            if (wedgeLoopOffsets[w] < wedgeLoopOffsets[w + 1]) {
                // The first loop stands for the whole wedge. A wedge without loops, or whose loop
                // lies past the UV array, stays at (0, 0).
                const uint64_t l = wedgeLoops[wedgeLoopOffsets[w]];
                if (2 * l + 1 < nUV) {
                    u = SanitizeUV(mesh.uvs[2 * l]);
                    v = SanitizeUV(mesh.uvs[2 * l + 1]);
                }
            }
            s.syncedU[w] = u;
            s.syncedV[w] = v;
        }
    }
    // The areas before the rescale are preferred as weights, so an island's share in the
    // percentage does not depend on its start scale.
    const std::vector<float>& weight = s.faceRestAreaUnscaled.size() == F ? s.faceRestAreaUnscaled : s.faceRestArea;
    auto counted = [&](uint32_t f) {
        const float w = weight[f];
        return s.faceDegenerate[f] == 0 && std::isfinite(w) && w > 0.0f;
    };
    auto islandOf = [&](uint32_t f) {
        const uint32_t w = s.faceWedge0[f];
        const uint32_t i = w < W ? s.wedgeIsland[w] : 0u;
        return i < I ? i : 0u;
    };
    // Twice the signed UV area, positive when counter-clockwise: (0,0), (1,0), (0,1) gives 1 * 1 -
    // 0 * 0 = 1.
    auto doubledArea = [&](uint32_t f) {
        const uint32_t a = s.faceWedge0[f], b = s.faceWedge1[f], c = s.faceWedge2[f];
        const float e1u = s.syncedU[b] - s.syncedU[a], e1v = s.syncedV[b] - s.syncedV[a];
        const float e2u = s.syncedU[c] - s.syncedU[a], e2v = s.syncedV[c] - s.syncedV[a];
        return e1u * e2v - e1v * e2u;
    };

    // 2. Island statistics.
    std::vector<double> rest, tris, sgn, ab, pos, neg, scaledRest;
    // Uncounted triangles get the key I, one past the last island, which keeps them apart from the
    // islands' own sums.
    ChunkedIslandSums<7>(
        F, I, 65536, [&](uint32_t f) { return counted(f) ? islandOf(f) : I; },
        [&](uint32_t f, double* x) {
            const float D = doubledArea(f);
            x[0] = weight[f];
            x[1] = 1.0;
            // A triangle with a non-finite area still counts in x[1] but adds to neither sign.
            // Together with zero areas, this lets the total exceed positive plus negative.
            const bool fin = std::isfinite(0.5f * D);
            x[2] = fin ? 0.5 * double(D) : 0.0;
            x[3] = fin ? 0.5 * std::abs(double(D)) : 0.0;
            x[4] = fin && D > 0.0f ? 1.0 : 0.0;
            x[5] = fin && D < 0.0f ? 1.0 : 0.0;
            x[6] = std::isfinite(s.faceRestArea[f]) ? double(s.faceRestArea[f]) : 0.0;
        },
        {&rest, &tris, &sgn, &ab, &pos, &neg, &scaledRest});
    uint64_t evaluated = 0, positive = 0, negative = 0, inverted = 0;
    std::vector<float> scale(I, 1.0f);
    for (uint32_t i = 0; i < I; ++i) {
        evaluated += uint64_t(tris[i]);
        positive += uint64_t(pos[i]);
        negative += uint64_t(neg[i]);
        // Area decides, not the number of triangles: signed areas 1, 1 and -3 sum to -1, so the
        // island is inverted although two of its three triangles are positive.
        if (tris[i] > 0.0 && sgn[i] < 0.0) ++inverted;
        // The inverse rest frames are those of the rescaled rest shapes, so
        // the UVs are brought to the rescaled rest area: an isometric layout
        // then reads 0 at any scale.
        if (scaledRest[i] > 1e-18 && ab[i] > 1e-30) {
            // Areas grow with the square of a length, hence the root: rest area 4 over UV area 1
            // scales the edges by 2. Unsigned UV area is used so that mirrored triangles do not
            // cancel others. Islands with almost no area keep scale 1.
            const double sc = std::sqrt(scaledRest[i] / ab[i]);
            if (std::isfinite(sc) && sc > 0.0) scale[i] = float(sc);
        }
    }

    // 3. Energy and flips (no mirrored-island correction: the mesh is judged
    // as the user sees it).
    std::vector<uint8_t> flipped(F, 0);
    std::vector<float> energy(F, 0.0f);
#pragma omp parallel for schedule(static) if (F >= 16384)
    for (int64_t fi = 0; fi < int64_t(F); ++fi) {
        const uint32_t f = uint32_t(fi);
        if (!counted(f)) continue;
        const uint32_t i = islandOf(f);
        // Triangles of such an island are left out of both energy and flips, though they remain in
        // the evaluated total.
        if (!(rest[i] > 1e-18)) continue;
        const uint32_t a = s.faceWedge0[f], b = s.faceWedge1[f], c = s.faceWedge2[f];
        const float k = scale[i];
        const float du1 = k * (s.syncedU[b] - s.syncedU[a]), du2 = k * (s.syncedU[c] - s.syncedU[a]);
        const float dv1 = k * (s.syncedV[b] - s.syncedV[a]), dv2 = k * (s.syncedV[c] - s.syncedV[a]);
        const float A = s.faceRestInv0[f], B = s.faceRestInv1[f], C = s.faceRestInv2[f], D = s.faceRestInv3[f];
        // The Jacobian is the matrix with the two scaled UV edges as columns, times the inverse
        // rest frame stored row by row as A, B, C, D.
        const float J00 = du1 * A + du2 * C, J01 = du1 * B + du2 * D;
        const float J10 = dv1 * A + dv2 * C, J11 = dv1 * B + dv2 * D;
        const float det = J00 * J11 - J01 * J10;
        // Zero area counts as a flip here, while the negative count above needs D < 0, so the two
        // figures can differ. The energy is set to the ceiling of ExcessF.
        if (!std::isfinite(det) || det <= 0.0f) {
            flipped[f] = 1;
            energy[f] = 50.0f;
        } else {
            energy[f] = ExcessF(J00, J01, J10, J11);
        }
        // Bit 0 marks a flip and bit 1 a triangle that was measured: 3 is flipped, 2 is sound, 0
        // was skipped.
        flipped[f] |= 2;  // counted in the energy
    }
    double E = 0.0, Wsum = 0.0;
    vesk_uv::FixedBlockSum2(
        F, F >= 16384,
        [&](int64_t f, double& e, double& w) {
            if (!(flipped[size_t(f)] & 2)) return;
            e += double(energy[size_t(f)]) * double(weight[size_t(f)]);
            w += double(weight[size_t(f)]);
        },
        E, Wsum);
    const double flippedArea = vesk_uv::FixedBlockSum(F, F >= 16384, [&](int64_t f) {
        return (flipped[size_t(f)] & 1) ? double(weight[size_t(f)]) : 0.0;
    });
    std::vector<uint32_t> flips;
    for (uint32_t f = 0; f < F; ++f)
        if (flipped[f] & 1) flips.push_back(f);

    result.distortion_pct = float(slim_detail::DistortionFigure(E, Wsum, flippedArea, uint32_t(flips.size())));
    // Nothing is repaired here, so both counts start equal.
    result.flips_before = result.flips_after = uint32_t(flips.size());
    result.total_tris = evaluated;
    result.pos_area_tris = positive;
    result.neg_area_tris = negative;
    result.inverted_islands = inverted;
    result.island_count = I;
    for (uint32_t f : flips) {
        const uint32_t p = s.facePolygon[f];
        // Comparing with the last entry alone removes duplicates as long as a polygon's triangles
        // are consecutive, because flips is in ascending order.
        if (result.flipped_polys.empty() || result.flipped_polys.back() != p) result.flipped_polys.push_back(p);
    }
    lastFlippedCount = uint32_t(flips.size());
    if (flips.empty()) return true;
    DiagLog::Printf("[FlipDiag] tris=%zu | flips=%zu | pos_area_tris=%zu | neg_area_tris=%zu | inverted_islands=%zu/%zu "
                    "| solver_sign=%s\n",
                    size_t(evaluated), flips.size(), size_t(positive), size_t(negative), size_t(inverted), size_t(I),
                    "det2d>0(CCW)");

    // 4. Repair patch: up to 32 seeds per island, grown by four rings.
    if (!patchPolys || s.wedgeTriOffsets.size() != size_t(W) + 1) return true;
    // The marks outlive the call and are reset only when the face count changes.
    if (s.faceInRepairPatch.size() != F) s.faceInRepairPatch.assign(F, 0);
    const bool movedKnown = s.syncChanged.size() == W;
    // Looks at the triangle's own corners, then at the corners of every triangle touching them.
    // Without a change flag per wedge the answer is no, so triangles already marked stay skipped.
    auto movedNear = [&](uint32_t f) {
        if (!movedKnown) return false;
        const uint32_t cs[3] = {s.faceWedge0[f], s.faceWedge1[f], s.faceWedge2[f]};
        for (uint32_t w : cs) {
            if (s.syncChanged[w]) return true;
            for (uint32_t e = s.wedgeTriOffsets[w]; e < s.wedgeTriOffsets[w + 1]; ++e) {
                const uint32_t g = s.wedgeTriEntries[e].tri;
                if (s.syncChanged[s.faceWedge0[g]] || s.syncChanged[s.faceWedge1[g]] || s.syncChanged[s.faceWedge2[g]])
                    return true;
            }
        }
        return false;
    };
    std::vector<uint32_t> seeds;
    {
        std::vector<std::vector<uint32_t>> byIsland(I);
        for (uint32_t f : flips) byIsland[islandOf(f)].push_back(f);
        for (uint32_t i = 0; i < I; ++i) {
            // An island over the limit is left out entirely rather than cut to its first 32: 33
            // flips give no seed.
            if (byIsland[i].size() > 32) continue;
            for (uint32_t f : byIsland[i]) {
                // A triangle seeded before is tried again only if something around it has moved
                // since.
                if (s.faceInRepairPatch[f] != 0 && !movedNear(f)) continue;
                seeds.push_back(f);
                if (rememberSeeds) s.faceInRepairPatch[f] = 1;
            }
        }
    }
    if (seeds.empty()) return true;
    // triSet keeps triangles from entering the patch twice; level holds the ring in which a wedge
    // was first reached.
    std::unordered_map<uint32_t, uint8_t> triSet, level;
    triSet.reserve(48 * seeds.size());
    level.reserve(48 * seeds.size());
    std::vector<uint32_t> patch, frontier;
    patch.reserve(36 * seeds.size());
    frontier.reserve(3 * seeds.size());
    for (uint32_t f : seeds) {
        if (triSet.emplace(f, 1).second) patch.push_back(f);
        const uint32_t cs[3] = {s.faceWedge0[f], s.faceWedge1[f], s.faceWedge2[f]};
        for (uint32_t w : cs)
            if (level.emplace(w, 1).second) frontier.push_back(w);
    }
    // Breadth-first growth: emplace keeps the first level, so each wedge holds its smallest ring
    // distance. Seed corners are 1 and the last round hands out 5. Growth passes only through
    // shared wedges, so it does not cross between corners that have separate ones.
    for (uint8_t lv = 2; lv <= 5 && !frontier.empty(); ++lv) {
        std::vector<uint32_t> next;
        for (uint32_t w : frontier)
            for (uint32_t e = s.wedgeTriOffsets[w]; e < s.wedgeTriOffsets[w + 1]; ++e) {
                const uint32_t g = s.wedgeTriEntries[e].tri;
                if (triSet.emplace(g, 1).second) patch.push_back(g);
                const uint32_t cs[3] = {s.faceWedge0[g], s.faceWedge1[g], s.faceWedge2[g]};
                for (uint32_t x : cs)
                    if (level.emplace(x, lv).second) next.push_back(x);
            }
        frontier.swap(next);
    }
    // Several triangles can belong to one polygon, hence the sort and unique that follow.
    for (uint32_t f : patch) patchPolys->push_back(s.facePolygon[f]);
    std::sort(patchPolys->begin(), patchPolys->end());
    patchPolys->erase(std::unique(patchPolys->begin(), patchPolys->end()), patchPolys->end());
    // Levels 4 and 5, the outer two, form the ring, with all loops of each wedge. It stays empty
    // when growth ends before level 4, and its order is that of the hash map, not sorted.
    if (ringLoops)
        for (const auto& [w, lv] : level)
            if (lv > 3)
                for (uint32_t k = wedgeLoopOffsets[w]; k < wedgeLoopOffsets[w + 1]; ++k) ringLoops->push_back(wedgeLoops[k]);
    return true;
}
