#include "core/solvers/unwrap/crushed_cuts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/compute/compute_cancel.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "core/solvers/unwrap/crowded_openings.h"
#include "core/solvers/unwrap/crushed_relax.h"
#include "core/solvers/unwrap/island_cut_paths.h"
#include "core/solvers/unwrap/island_guarantee.h"
#include "core/solvers/unwrap/layout_quality.h"
#include "core/solvers/unwrap/stored_layout_check.h"

namespace vesk_uv {

namespace {

// Crushed grounds slit per island at most.
constexpr size_t kMostSlits = 8;
// An island (and a crushed ground slit) holds at least an eighth of a turn
// of curvature (a box corner holds a quarter).
constexpr double kLeastTurn = 0.25 * M_PI;
// Parts one island may be cut into at most.
constexpr uint32_t kMostParts = 16;
// Relax rounds after the island is laid out anew, as the crushed relax.
constexpr int kRoundIterations = 10, kRounds = 10;

// The island's faces holding a triangle laid out more than `ratio` times off
// the island's own texel density, sorted.
std::vector<uint32_t> CrushedFaces(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, double ratio) {
    std::vector<uint32_t> out, faceOf;
    std::vector<double> a3, au;
    IslandTriangleAreas(mesh, hem, island, a3, au, &faceOf);
    double s3 = 0.0, su = 0.0;
    for (double x : a3) s3 += x;
    for (double x : au) su += x;
    if (!(s3 > 0.0) || !(su > 0.0)) return out;
    for (size_t t = 0; t < a3.size(); ++t)
        if (faceOf[t] != HalfEdgeMesh::INVALID_INDEX && CrushedShare(a3[t] / s3, au[t] / su, ratio)) out.push_back(faceOf[t]);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace

CrushedCutReport CutCrushedIslands(SharedMesh& mesh, const HalfEdgeMesh& hem, double least, uint32_t maxWedges,
                                   const std::atomic<bool>* cancel) {
    CrushedCutReport report;
    if (!mesh.positions || !mesh.loop_verts || mesh.seams.size() < mesh.E) return report;
    const uint32_t I = hem.islandCount;
    std::vector<IslandCrushing> crushing(I);
#pragma omp parallel for schedule(dynamic, 1) if (I > 1)
    for (int64_t i = 0; i < int64_t(I); ++i) crushing[size_t(i)] = MeasureIslandCrushing(mesh, hem, uint32_t(i), kCrushedRatio);
    double total = 0.0;
    for (const IslandCrushing& c : crushing) total += c.area3D;
    std::vector<uint32_t> candidates;
    for (uint32_t i = 0; i < I; ++i)
        if (crushing[i].crushed3D > least * total && hem.GetIslandWedges(i).size() <= maxWedges) candidates.push_back(i);
    // A flat or developable island unrolls without a cut: what it crushes is
    // the relax's to open, and it is never cut for it.
    const std::vector<double> turn = IslandTurnBounds(mesh, hem, candidates);
    IslandWedgeScratch scratch;
    for (size_t c = 0; c < candidates.size(); ++c) {
        const uint32_t i = candidates[c];
        if ((cancel && cancel->load(std::memory_order_relaxed)) || compute::ComputeCancelRequested()) break;
        if (!(turn[c] >= kLeastTurn)) continue;
        ++report.tried;
        std::vector<uint32_t> polys = hem.GetIslandFaces(i);
        std::sort(polys.begin(), polys.end());
        // What a cut that is not kept puts back: the island's UVs and the
        // seam flags of its edges.
        std::vector<uint32_t> loops, edges;
        for (uint32_t f : polys)
            for (uint32_t k = 0; k < hem.faces[f].halfEdgeCount; ++k) {
                const uint32_t h = hem.faces[f].firstHalfEdge + k;
                loops.push_back(h);
                const uint32_t e = hem.halfEdges[h].edge;
                if (e < mesh.E) edges.push_back(e);
            }
        std::sort(loops.begin(), loops.end());
        std::sort(edges.begin(), edges.end());
        edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
        std::vector<float> uvs;
        std::vector<uint8_t> seams;
        double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
        for (uint32_t l : loops)
            for (int d = 0; d < 2; ++d) {
                const float x = mesh.uvs[2ull * l + d];
                uvs.push_back(x);
                lo[d] = std::min(lo[d], double(x));
                hi[d] = std::max(hi[d], double(x));
            }
        for (uint32_t e : edges) seams.push_back(mesh.seams[e]);
        auto putBack = [&] {
            for (size_t k = 0; k < loops.size(); ++k) {
                mesh.uvs[2ull * loops[k]] = uvs[2 * k];
                mesh.uvs[2ull * loops[k] + 1] = uvs[2 * k + 1];
            }
            for (size_t k = 0; k < edges.size(); ++k) mesh.seams[edges[k]] = seams[k];
        };
        std::vector<double> a3, au;
        IslandTriangleAreas(mesh, hem, i, a3, au);
        double s3 = 0.0, su = 0.0;
        for (double x : a3) s3 += x;
        for (double x : au) su += x;
        const double density = s3 > 0.0 && su > 0.0 ? su / s3 : 1.0;
        const double before = crushing[i].crushed3D;
        // One try: the seams `cut` sets, every part laid out anew at the
        // island's density and relaxed together, kept when every part is
        // sound and the crushed share has at least halved; otherwise put
        // back.
        auto attempt = [&](auto&& cut) {
            uint32_t set = cut();
            if (set == 0) return false;
            HalfEdgeMesh sub;
            bool sound = sub.Build(mesh, polys, false, 0.001f) && sub.islandCount <= kMostParts;
            for (uint32_t j = 0; sound && j < sub.islandCount; ++j)
                sound = LayOutIslandAnew(mesh, sub, j, density, scratch, kUntangleMaxWedges) ||
                        CheckStoredIsland(mesh, sub, j).Valid();
            if (!sound) {
                putBack();
                return false;
            }
            auto crushedNow = [&](const HalfEdgeMesh& in) {
                double c = 0.0;
                for (uint32_t j = 0; j < in.islandCount; ++j) c += MeasureIslandCrushing(mesh, in, j, kCrushedRatio).crushed3D;
                return c;
            };
            double now = crushedNow(sub);
            SlimOptimizer opt;
            opt.params.autoUntangle = false;
            opt.params.stepSchedule = true;
            opt.params.gpuTier3Enabled = false;
            opt.Initialize(mesh, polys);
            for (int round = 0; opt.initialized && round < kRounds && !compute::ComputeCancelRequested(); ++round) {
                opt.Iterate(mesh, kRoundIterations, {}, SlimAxisMode::Both, false);
                opt.SyncCudaUVsToMesh(mesh);
                const double next = crushedNow(sub);
                const bool opening = next < 0.9 * now;
                now = next;
                if (!(now > least * total) || !opening) break;
            }
            // The relax keeps triangles from turning over, not sides apart:
            // parts it left wrong or with sides closer than the check's
            // margin (which the pack's moves may make cross) are mended by
            // the guarantee here, where what it cuts is judged with the rest
            // of the try. A part it can only lay on a circle takes the try
            // back.
            const HalfEdgeMesh* parts = &sub;
            HalfEdgeMesh mended;
            bool close = false;
            for (uint32_t j = 0; j < sub.islandCount && !close; ++j)
                close = !CheckStoredIsland(mesh, sub, j, false, kStoredLayoutMargin).Valid();
            if (close) {
                const IslandGuaranteeReport g = EnsureValidIslands(mesh, sub, {}, IslandGuaranteeOptions{}, cancel);
                if (g.invalid > 0 || g.fallbacks > 0 ||
                    (g.seamsChanged && (!mended.Build(mesh, polys, false, 0.001f) || mended.islandCount > 2 * kMostParts))) {
                    putBack();
                    return false;
                }
                set += g.cutEdges;
                if (g.seamsChanged) parts = &mended;
                now = crushedNow(*parts);
            }
            if (!(now <= 0.5 * before)) {
                putBack();
                return false;
            }
            const HalfEdgeMesh& out = *parts;
            // The parts side by side where the island lay, for an unwrap of
            // a part of the mesh that has no pack to place them.
            std::vector<std::array<double, 4>> box(out.islandCount, {1e300, 1e300, -1e300, -1e300});
            for (uint32_t j = 0; j < out.islandCount; ++j)
                for (uint32_t f : out.GetIslandFaces(j))
                    for (uint32_t k = 0; k < out.faces[f].halfEdgeCount; ++k) {
                        const uint64_t l = uint64_t(out.faces[f].firstHalfEdge) + k;
                        for (int d = 0; d < 2; ++d) {
                            box[j][d] = std::min(box[j][d], double(mesh.uvs[2 * l + d]));
                            box[j][2 + d] = std::max(box[j][2 + d], double(mesh.uvs[2 * l + d]));
                        }
                    }
            double width = 0.0;
            for (const auto& bx : box) width += bx[2] - bx[0];
            const double gap = 0.02 * std::sqrt(std::max(density * before, 1e-30));
            double x = 0.5 * (lo[0] + hi[0]) - 0.5 * (width + gap * double(out.islandCount - 1));
            for (uint32_t j = 0; j < out.islandCount; ++j) {
                const double du = x - box[j][0], dv = 0.5 * (lo[1] + hi[1] - box[j][1] - box[j][3]);
                x += box[j][2] - box[j][0] + gap;
                for (uint32_t f : out.GetIslandFaces(j))
                    for (uint32_t k = 0; k < out.faces[f].halfEdgeCount; ++k) {
                        const uint64_t l = uint64_t(out.faces[f].firstHalfEdge) + k;
                        mesh.uvs[2 * l] = float(double(mesh.uvs[2 * l]) + du);
                        mesh.uvs[2 * l + 1] = float(double(mesh.uvs[2 * l + 1]) + dv);
                    }
            }
            // Judged where they lie, with the margin: a move rounds every
            // corner again, and the pack's moves come next.
            for (uint32_t j = 0; j < out.islandCount; ++j)
                if (!CheckStoredIsland(mesh, out, j, false, kStoredLayoutMargin).Valid()) {
                    putBack();
                    return false;
                }
            report.edges += set;
            ++report.islands;
            return true;
        };
        // The largest crushed grounds (scattered single triangles left out).
        const std::vector<std::vector<uint32_t>> grounds =
            CrowdedGrounds(hem, CrushedFaces(mesh, hem, i, kCrushedRatio), kMostSlits);
        // First the holes opened to a disc and a slit from the border to the
        // worst cone of each crushed ground: the island stays one piece.
        if (attempt([&] {
                uint32_t set = 0;
                if (IslandBorderLoops(hem, i).size() >= 2) set += CutHolesOpen(mesh, hem, i);
                return set + CutSlitsToWorstCones(mesh, hem, i, grounds, kLeastTurn);
            }))
            continue;
        // Then each ground parted from the rest where it meets it (a cone on
        // the border, or one a slit does not open): each part laid out on
        // its own, at the island's density.
        std::vector<uint32_t> inGround;
        for (const std::vector<uint32_t>& g : grounds) inGround.insert(inGround.end(), g.begin(), g.end());
        std::sort(inGround.begin(), inGround.end());
        (void)attempt([&] {
            uint32_t set = 0;
            for (uint32_t f : inGround)
                for (uint32_t k = 0; k < hem.faces[f].halfEdgeCount; ++k) {
                    const uint32_t h = hem.faces[f].firstHalfEdge + k, t = hem.halfEdges[h].uvTwin;
                    if (t == HalfEdgeMesh::INVALID_INDEX || t >= hem.halfEdges.size()) continue;
                    if (std::binary_search(inGround.begin(), inGround.end(), hem.halfEdges[t].face)) continue;
                    const uint32_t e = hem.halfEdges[h].edge;
                    if (e < mesh.E && mesh.seams[e] == 0) {
                        mesh.seams[e] = 1;
                        ++set;
                    }
                }
            return set;
        });
    }
    return report;
}

}  // namespace vesk_uv
