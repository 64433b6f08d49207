// Measurement of the islands' old layouts before an unwrap, and the final
// size and place of the new islands after it.

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>
#include <vector>

#include "core/mesh/poly_first_loops.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/polygon_triangles.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/unwrap/conformal_unwrap_internal.h"
#include "core/solvers/unwrap/face_runs.h"
#include "core/solvers/unwrap/island_runs.h"

namespace {

// Sums each island's 3D area, UV area and UV box, and from those sums works out one scale and one
// destination per island. MeasureIslandFootprints runs on the old layout and fills the record;
// RescaleAndPlaceIslands then reads that record, indexed by the same islands, and measures the UVs
// again as they stand after flattening. Both go through MeasureEveryIsland, whose bodies may run
// on several threads, so each body writes only its own island's slot and totals are added serially
// afterwards. The corners move last, once every scale and place is settled.
struct Box {
    // Inverted extremes: the first finite corner replaces all four, and joining an untouched box
    // into another changes nothing.
    double minU = 1e300, minV = 1e300, maxU = -1e300, maxV = -1e300;
    // A single point or a flat line does not count as empty, so callers that need a real extent
    // test width and height themselves.
    bool Empty() const { return maxU < minU || maxV < minV; }
};

void AddBox(const SharedMesh& mesh, uint32_t firstLoop, uint32_t count, Box& b) {
    for (uint32_t k = 0; k < count; ++k) {
        const uint64_t l = uint64_t(firstLoop) + k;
        // The index only grows with k, so the first corner past the UV array ends the walk.
        if (2 * l + 1 >= mesh.uvs.size()) break;
        const double u = mesh.uvs[2 * l], v = mesh.uvs[2 * l + 1];
        // One infinite corner would stretch the box without bound; the polygon's other corners
        // still count.
        if (!std::isfinite(u) || !std::isfinite(v)) continue;
        b.minU = std::min(b.minU, u); b.maxU = std::max(b.maxU, u);
        b.minV = std::min(b.minV, v); b.maxV = std::max(b.maxV, v);
    }
}

// What an island's faces sum to in 3D and in UV, and the box of their
// corners' UVs.
struct FaceSums {
    double area3d = 0.0, uvArea = 0.0;
    Box box;
};

FaceSums MeasureFaces(const SharedMesh& mesh, const HalfEdgeMesh& hem, std::span<const uint32_t> faces) {
    FaceSums s;
    for (uint32_t face : faces) {
        if (face >= hem.faces.size()) continue;
        const uint32_t first = hem.faces[face].firstHalfEdge;
        double a3 = 0.0, au = 0.0;
        // Both areas are magnitudes, so a flipped triangle adds to the island's sum instead of
        // cancelling its neighbours.
        MeasurePolygonAreas(mesh, face, first, &a3, &au);
        s.area3d += a3;
        s.uvArea += au;
        AddBox(mesh, first, hem.faces[face].halfEdgeCount, s.box);
    }
    return s;
}

// An island's sums joined over its runs in run order, as one pass over
// them in turn would add them.
FaceSums JoinRuns(std::span<const FaceSums> parts) {
    FaceSums s;
    for (const FaceSums& part : parts) {
        s.area3d += part.area3d;
        s.uvArea += part.uvArea;
        s.box.minU = std::min(s.box.minU, part.box.minU);
        s.box.minV = std::min(s.box.minV, part.box.minV);
        s.box.maxU = std::max(s.box.maxU, part.box.maxU);
        s.box.maxV = std::max(s.box.maxV, part.box.maxV);
    }
    return s;
}

// One island's sums: in one pass, or for a large island (a sheet of half a
// million faces is one island) in runs, joined in run order.
FaceSums MeasureIsland(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t i) {
    const std::vector<uint32_t>& faces = hem.GetIslandFaces(i);
    const size_t runs = vesk_uv::FaceRuns(faces.size());
    if (runs == 1) return MeasureFaces(mesh, hem, faces);
    std::vector<FaceSums> parts(runs);
    // Each run writes only its own slot of parts, so no locking is needed, and the join waits
    // until all runs are done.
    vesk_uv::EachFaceRun(runs, [&](size_t r) { parts[r] = MeasureFaces(mesh, hem, vesk_uv::FaceRun(faces, runs, r)); });
    return JoinRuns(parts);
}

// body(i, sums) for every island, with its sums as MeasureIsland gives
// them. On a large mesh every island's runs are measured side by side on
// one team, the largest islands' first, and then the islands' bodies: a
// loop over the islands that measured each on one thread ended on the
// largest (a fifth of a million-face body), the rest of the team idle.
template <typename Body>
void MeasureEveryIsland(const SharedMesh& mesh, const HalfEdgeMesh& hem, Body&& body) {
    const uint32_t N = hem.islandCount;
    if (N == 0) return;
    // Under 65536 faces, or already inside a parallel region, the islands are taken in index order
    // on the calling thread.
    if (hem.faces.size() < 65536 || omp_in_parallel()) {
        for (uint32_t i = 0; i < N; ++i) body(i, MeasureIsland(mesh, hem, i));
        return;
    }
    const vesk_uv::IslandRuns runs(hem);
    std::vector<FaceSums> parts(runs.Runs());
    vesk_uv::EachRunThenIsland(
        runs, [&](size_t k) { parts[k] = MeasureFaces(mesh, hem, runs.RunFaces(k)); },
        [&](uint32_t i) {
            // An island's runs lie next to each other in parts: firstRun 5 with runsOf 3 reads
            // slots 5, 6 and 7. They must all be measured before this body runs.
            const std::span<const FaceSums> own(parts.data() + runs.firstRun[i], runs.runsOf[i]);
            body(i, runs.runsOf[i] == 1 ? own.front() : JoinRuns(own));
        });
}

// work(w) for every wedge of every island, a large mesh's islands' wedges
// in runs side by side on one team. Each wedge's corners are its own.
template <typename Work>
void EachIslandWedge(const HalfEdgeMesh& hem, Work&& work) {
    const uint32_t N = hem.islandCount;
    if (N == 0) return;
    if (hem.faces.size() < 65536 || omp_in_parallel()) {
        for (uint32_t i = 0; i < N; ++i)
            for (uint32_t w : hem.GetIslandWedges(i)) work(i, w);
        return;
    }
    const vesk_uv::IslandRuns runs(hem, vesk_uv::IslandRunList::Wedges);
    vesk_uv::EachRunThenIsland(
        runs,
        [&](size_t k) {
            // A run knows its island, so work can look up that island's values. Calls for
            // different runs may overlap in time, so work may write only to its own wedge's
            // corners.
            const uint32_t i = runs.runIsland[k];
            for (uint32_t w : runs.Run(k)) work(i, w);
        },
        [](uint32_t) {});
}

}  // namespace

// Splits the polygon into triangles and sums their 3D and UV areas. Both outputs are overwritten,
// and stay zero for a polygon that is out of range or has fewer than three corners. The two sums
// are independent: a triangle with unusable positions can still add its UV area, and the reverse.
void MeasurePolygonAreas(const SharedMesh& mesh, uint32_t poly, uint32_t firstLoop, double* area3d,
                         double* uvArea) {
    *area3d = 0.0;
    *uvArea = 0.0;
    if (!mesh.poly_sizes || poly >= mesh.poly_sizes->size() || !mesh.loop_verts) return;
    const int32_t n = (*mesh.poly_sizes)[poly];
    // Added in 64 bits, so a large firstLoop cannot wrap round and pass the range test.
    if (n < 3 || uint64_t(firstLoop) + uint64_t(n) > mesh.L ||
        uint64_t(firstLoop) + uint64_t(n) > mesh.loop_verts->size())
        return;
    const float* pos = mesh.positions ? mesh.positions->data() : nullptr;
    const uint64_t posCount = mesh.positions ? mesh.positions->size() : 0;
    auto tri = [&](uint32_t a, uint32_t b, uint32_t c) {
        const uint32_t l[3] = {firstLoop + a, firstLoop + b, firstLoop + c};
        double p[3][3];
        bool ok = pos != nullptr;
        for (int k = 0; k < 3 && ok; ++k) {
            const int32_t vi = (*mesh.loop_verts)[l[k]];
            if (vi < 0 || 3ull * uint64_t(vi) + 2 >= posCount) { ok = false; break; }
            for (int d = 0; d < 3; ++d) p[k][d] = pos[3ull * vi + d];
        }
        if (ok) {
            const double e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
            const double e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
            const double cx = e1[1] * e2[2] - e1[2] * e2[1], cy = e1[2] * e2[0] - e1[0] * e2[2],
                         cz = e1[0] * e2[1] - e1[1] * e2[0];
            // Half the length of the edges' cross product is the triangle's area, whichever way it
            // faces.
            const double a3 = 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
            if (std::isfinite(a3)) *area3d += a3;
        }
        if (2ull * l[2] + 1 < mesh.uvs.size() && 2ull * l[1] + 1 < mesh.uvs.size() &&
            2ull * l[0] + 1 < mesh.uvs.size()) {
            const double u0 = mesh.uvs[2ull * l[0]], v0 = mesh.uvs[2ull * l[0] + 1];
            // Twice the signed UV area. Corners (0,0), (0.5,0), (0,0.5) give 0.25, hence an area
            // of 0.125; the mirrored triangle gives -0.25 and the same area.
            const double c = (mesh.uvs[2ull * l[1]] - u0) * (mesh.uvs[2ull * l[2] + 1] - v0) -
                             (mesh.uvs[2ull * l[1] + 1] - v0) * (mesh.uvs[2ull * l[2]] - u0);
            const double au = 0.5 * std::abs(c);
            if (std::isfinite(au)) *uvArea += au;
        }
    };
    ForEachPolygonTriangle(mesh, poly, firstLoop, uint32_t(n), [&](uint32_t a, uint32_t b, uint32_t c) {
        // The callback receives absolute loop indices, while tri adds firstLoop itself, so it is
        // taken off here.
        tri(a - firstLoop, b - firstLoop, c - firstLoop);
    });
}

void MeasureIslandFootprints(const SharedMesh& mesh, const HalfEdgeMesh& hem, bool partial,
                             const std::vector<uint32_t>& targets,
                             const std::vector<uint8_t>& exclusion,
                             const std::vector<uint32_t>& polyObject, UnwrapFootprints& out) {
    out = UnwrapFootprints{};
    out.islands.resize(hem.islandCount);
    // Islands side by side, each summed in its own face order; the totals
    // below add them in island order, so the sums do not depend on the team.
    MeasureEveryIsland(mesh, hem, [&](uint32_t i, const FaceSums& sums) {
        IslandFootprint& f = out.islands[i];
        const Box& box = sums.box;
        f.area3d = sums.area3d;
        f.uvArea = sums.uvArea;
        // With no finite corner the centre keeps its default of (0.5, 0.5).
        if (!box.Empty()) {
            f.centerU = 0.5 * (box.minU + box.maxU);
            f.centerV = 0.5 * (box.minV + box.maxV);
        }
        // Both extents must be real: an island 0.3 wide but 0.00005 high counts as having no
        // layout, so its centre is not used as a place to return to.
        f.hasLayout = std::isfinite(f.uvArea) && f.uvArea > 1e-10 && !box.Empty() &&
                      box.maxU - box.minU > 1e-4 && box.maxV - box.minV > 1e-4;
    });
    for (uint32_t i = 0; i < hem.islandCount; ++i) {
        const IslandFootprint& f = out.islands[i];
        out.total3d += f.area3d;
        out.totalUv += f.uvArea;
        if (f.hasLayout) {
            out.sumCenterU += f.uvArea * f.centerU;
            out.sumCenterV += f.uvArea * f.centerV;
        }
    }
    // The rest sums matter only to a partial unwrap, which matches the density of the polygons it
    // leaves alone; otherwise they stay zero.
    if (!partial || targets.empty()) return;
    std::vector<uint8_t> isTarget(mesh.P, 0);
    for (uint32_t p : targets)
        if (p < mesh.P) isTarget[p] = 1;
    std::vector<uint32_t> scratch;
    const std::span<const uint32_t> firstLoops = vesk_uv::PolyFirstLoops(mesh, scratch);
    for (uint32_t p = 0; p < mesh.P; ++p) {
        const uint32_t loop = firstLoops[p];
        if (isTarget[p]) continue;
        // A polygon past the end of exclusion counts as not excluded.
        if (p < exclusion.size() && exclusion[p]) continue;
        if (p < polyObject.size() && polyObject[p] < mesh.objects.size() &&
            mesh.objects[polyObject[p]].visible == 0)
            continue;
        double a3 = 0.0, au = 0.0;
        MeasurePolygonAreas(mesh, p, loop, &a3, &au);
        // Both areas must be present, or a polygon with no UV area would pull down the density
        // ratio taken from these sums.
        if (a3 > 1e-12 && au > 1e-12) {
            out.rest3d += a3;
            out.restUv += au;
        }
    }
}

void RescaleAndPlaceIslands(SharedMesh& mesh, const HalfEdgeMesh& hem, const UnwrapFootprints& fp,
                            bool partial, const SmartBleedConfig& config) {
    double k;
    if (partial) {
        // k is the wanted UV area per unit of 3D area. If the untouched polygons hold 0.2 of UV
        // area over 4 of 3D area, k is 0.05, and an island of 3D area 2 aims for 0.1.
        if (fp.rest3d > 1e-12 && fp.restUv > 1e-10) k = fp.restUv / fp.rest3d;
        else if (fp.total3d <= 1e-12) k = 5e11;
        else if (fp.totalUv <= 1e-10) k = 0.5 / fp.total3d;
        else k = std::min(0.72 / fp.total3d, fp.totalUv / fp.total3d);
    } else {
        k = fp.total3d > 1e-12 ? 0.65 / fp.total3d : 6.5e11;
    }
    double uc = 0.5, vc = 0.5;
    if (fp.totalUv > 1e-10) {
        uc = fp.sumCenterU / fp.totalUv;
        vc = fp.sumCenterV / fp.totalUv;
    }
    struct Rescale {
        double centerU = 0, centerV = 0, width = 0, height = 0, scale = 1;
        bool valid = false;
    };
    const uint32_t N = hem.islandCount;
    std::vector<Rescale> rs(N);
    MeasureEveryIsland(mesh, hem, [&](uint32_t i, const FaceSums& sums) {
        const Box& box = sums.box;
        const double a = sums.uvArea;
        // The entry stays invalid, and the island is then neither counted in the row nor moved.
        if (box.Empty()) return;
        const double a3 = i < fp.islands.size() ? fp.islands[i].area3d : 0.0;
        double s = 1.0;
        // Area grows with the square of the scale, hence the root: a target of 0.1 over a present
        // area of 0.4 gives 0.5. Without usable areas the scale stays 1.
        if (a3 > 1e-12 && a > 1e-16 && a3 * k > 1e-16) s = std::max(std::sqrt(a3 * k / a), 1e-4);
        s = std::min(s, 1000.0);
        const double e = std::max(box.maxU - box.minU, box.maxV - box.minV);
        // Caps the longer side at 8 tiles: a side of 0.02 at scale 1000 would reach 20, so the
        // scale drops to 400.
        if (s * e > 8.0) s = 8.0 / e;
        Rescale& r = rs[i];
        r.centerU = 0.5 * (box.minU + box.maxU);
        r.centerV = 0.5 * (box.minV + box.maxV);
        r.width = (box.maxU - box.minU) * s;
        r.height = (box.maxV - box.minV) * s;
        r.scale = s;
        r.valid = true;
    });
    double W = 0.0;
    for (const Rescale& r : rs)
        if (r.valid) W += r.width;
    const float p = float(config.paddingPx == 0 ? 1u : config.paddingPx);
    // Padding as a share of the texture width, at least 0.004: 16 px of 2048 gives about 0.0078,
    // while 4 px gives 0.00195 and is raised.
    const double spacing = std::max(double(p / std::max(float(config.textureWidth), 64.0f)), 0.004);
    bool allHaveLayout = true;
    if (partial) {
        // Of several islands, one without an old layout sends them all into a row. A lone island
        // skips the test and falls back to (uc, vc) below.
        if (N != 1)
            for (uint32_t i = 0; i < N && allHaveLayout; ++i)
                allHaveLayout = i < fp.islands.size() && fp.islands[i].hasLayout;
    }
    // Left end of a row centred on uc: widths 0.2 and 0.3 with spacing 0.01 span 0.51, so it
    // starts at uc - 0.255.
    double cursor = uc - 0.5 * (W + double(N > 0 ? N - 1 : 0) * spacing);
    std::vector<std::pair<double, double>> place(N, {0.0, 0.0});
    for (uint32_t i = 0; i < N; ++i) {
        const Rescale& r = rs[i];
        if (!r.valid || !(r.width > 0.0 || r.height > 0.0)) continue;
        double du, dv;
        if (partial && allHaveLayout) {
            const bool has = i < fp.islands.size() && fp.islands[i].hasLayout;
            du = has ? fp.islands[i].centerU : uc;
            dv = has ? fp.islands[i].centerV : vc;
        } else if (partial) {
            du = cursor + 0.5 * r.width;
            dv = vc;
            cursor += r.width + spacing;
        } else {
            // A whole unwrap scales each island about its own centre and leaves it there.
            du = r.centerU;
            dv = r.centerV;
        }
        place[i] = {du, dv};
    }
    // Every corner belongs to one island's wedges, and each is moved on its
    // own: the wedges move in runs side by side.
    EachIslandWedge(hem, [&](uint32_t i, uint32_t w) {
        const Rescale& r = rs[i];
        // Must match the test in the placing loop: an island skipped there still has (0, 0) in
        // place and would be dragged to the origin.
        if (!r.valid || !(r.width > 0.0 || r.height > 0.0)) return;
        const double du = place[i].first, dv = place[i].second;
        ForEachWedgeCorner(hem, w, [&](uint64_t l) {
            if (2 * l + 1 >= mesh.uvs.size()) return;
            const double u = mesh.uvs[2 * l], v = mesh.uvs[2 * l + 1];
            // Scales about the box centre, then shifts that centre to du: u 0.7 with centre 0.5,
            // scale 0.5 and du 0.3 becomes 0.4. Each corner must be visited once, since a second
            // visit would scale it again.
            mesh.uvs[2 * l] = float((u - r.centerU) * r.scale + du);
            mesh.uvs[2 * l + 1] = float((v - r.centerV) * r.scale + dv);
        });
    });
}
