#include "core/solvers/unwrap/stored_layout_check.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>

#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/mesh/exact_orientation.h"
#include "core/mesh/flat_polygon.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/island_walks.h"
#include "core/mesh/quad_both_diagonals.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/unwrap/face_runs.h"
#include "core/solvers/unwrap/island_triangles.h"

namespace vesk_uv {

int StoredOrientation(float ax, float ay, float bx, float by, float cx, float cy) {
    return ExactOrientation(ax, ay, bx, by, cx, cy);
}

namespace {

// Where the walk looks for the job's cancel.
constexpr const char* kCheckPoint = "stored layout check";

// A corner whose UV is stored and finite.
bool UsableUv(const std::vector<float>& uv, uint32_t h) {
    return 2ull * h + 1 < uv.size() && std::isfinite(uv[2ull * h]) && std::isfinite(uv[2ull * h + 1]);
}

// The border side from corner h to corner next, as the checks gather them.
BorderSide SideOf(const std::vector<float>& uv, const HalfEdgeMesh& hem, uint32_t h, uint32_t next) {
    return {{uv[2ull * h], uv[2ull * h + 1]}, {uv[2ull * next], uv[2ull * next + 1]}, hem.halfEdges[h].wedge,
            hem.halfEdges[next].wedge};
}

// A border side's length on the surface; 0 where a corner names no stored
// position.
double SideLength3D(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t h, uint32_t next) {
    const std::vector<float>& P = *mesh.positions;
    const uint64_t a = hem.halfEdges[h].vertex, b = hem.halfEdges[next].vertex;
    if (a == HalfEdgeMesh::INVALID_INDEX || b == HalfEdgeMesh::INVALID_INDEX || 3 * std::max(a, b) + 2 >= P.size()) return 0.0;
    const double dx = double(P[3 * b]) - P[3 * a], dy = double(P[3 * b + 1]) - P[3 * a + 1],
                 dz = double(P[3 * b + 2]) - P[3 * a + 2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// False when a corner names no stored position.
bool MeasureShape3D(const SharedMesh& mesh, uint32_t va, uint32_t vb, uint32_t vc, TriangleShape3D& out) {
    const std::vector<float>& P = *mesh.positions;
    if (3ull * std::max({va, vb, vc}) + 2 >= P.size()) return false;
    out = MeasureTriangleShape3D(P, va, vb, vc);
    return true;
}

// A triangle with no 3D area takes no part in the orientation test: its
// sides are shorter than float precision can tell apart.
// Such a triangle turned over counts only when higher than this fraction of
// the island's diagonal.
constexpr double kFlatCoverage = 1e-4;

// The border loops of an island, followed around each corner's fan across
// welded sides (so a vertex the border passes twice is no puzzle), and the
// signed area each loop encloses. A layout without flips or crossings
// covers a point as many times as the loops wind around it: one loop may
// run counter-clockwise, the others (holes) must run clockwise.
void CountMisorientedLoops(const HalfEdgeMesh& hem, const std::vector<BorderSide>& sides,
                           const std::vector<uint32_t>& sideHalfEdge, StoredIslandVerdict& out) {
    constexpr uint32_t kNone = HalfEdgeMesh::INVALID_INDEX;
    const size_t n = sides.size();
    if (n == 0) return;
    std::vector<std::pair<uint32_t, uint32_t>> byHalfEdge(n);
    for (uint32_t i = 0; i < n; ++i) byHalfEdge[i] = {sideHalfEdge[i], i};
    std::sort(byHalfEdge.begin(), byHalfEdge.end());
    auto sideOf = [&](uint32_t h) {
        auto it = std::lower_bound(byHalfEdge.begin(), byHalfEdge.end(), std::make_pair(h, 0u));
        return it != byHalfEdge.end() && it->first == h ? it->second : kNone;
    };
    // The border side that follows side i: from its end, turn around the
    // corner's fan inside the island until a side without a welded twin.
    auto follow = [&](uint32_t i) {
        uint32_t g = hem.halfEdges[sideHalfEdge[i]].next;
        for (size_t guard = 0; g != kNone && g < hem.halfEdges.size() && guard <= hem.halfEdges.size(); ++guard) {
            const uint32_t s = sideOf(g);
            if (s != kNone) return s;
            const uint32_t t = hem.halfEdges[g].uvTwin;
            if (t == kNone || t >= hem.halfEdges.size()) return kNone;
            g = hem.halfEdges[t].next;
        }
        return kNone;
    };
    std::vector<uint8_t> seen(n, 0);
    uint32_t loops = 0, positive = 0;
    bool broken = false;
    for (uint32_t start = 0; start < n; ++start) {
        if (seen[start]) continue;
        ++loops;
        // Areas about the loop's first corner, summed in double: the sign
        // only matters for loops of real size, and a loop laid flat on
        // itself is a crossing the border test finds.
        const double rx = sides[start].a[0], ry = sides[start].a[1];
        double twice = 0.0;
        uint32_t i = start;
        while (i != kNone && !seen[i]) {
            seen[i] = 1;
            const BorderSide& s = sides[i];
            twice += (double(s.a[0]) - rx) * (double(s.b[1]) - ry) - (double(s.a[1]) - ry) * (double(s.b[0]) - rx);
            i = follow(i);
        }
        if (i != start) broken = true;  // a border that does not close: judged by its crossings alone
        if (twice > 0.0) ++positive;
    }
    out.borderLoops = loops;
    if (broken || loops < 2) return;
    out.misorientedLoops = positive == 1 ? 0 : positive == 0 ? 1 : positive - 1;
}

// The quads of one run of faces laid out bent (FindBentQuads).
uint32_t FindBentQuadsIn(const SharedMesh& mesh, const HalfEdgeMesh& hem, std::span<const uint32_t> faces,
                         std::vector<uint32_t>* bent) {
    constexpr uint32_t kNone = HalfEdgeMesh::INVALID_INDEX;
    const std::vector<float>& uv = mesh.uvs;
    if (!mesh.positions) return 0;
    uint32_t count = 0;
    for (uint32_t f : faces) {
        if (f >= hem.faces.size()) continue;
        const HalfEdgeMesh::Face& face = hem.faces[f];
        const uint32_t first = face.firstHalfEdge;
        if (!face.active || face.halfEdgeCount != 4 || uint64_t(first) + 4 > hem.halfEdges.size()) continue;
        int32_t v[4];
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t x = hem.halfEdges[first + k].vertex;
            v[k] = x == kNone ? -1 : int32_t(x);
        }
        uint32_t o[6];
        OtherDiagonalTriangles(mesh.ChooseCanonicalQuadSplit(f, first), first, o);
        bool turned = false;
        for (int t = 0; t < 2 && !turned; ++t) {
            const uint32_t a = o[3 * t], b = o[3 * t + 1], c = o[3 * t + 2];
            if (!UsableUv(uv, a) || !UsableUv(uv, b) || !UsableUv(uv, c)) continue;
            turned = StoredOrientation(uv[2ull * a], uv[2ull * a + 1], uv[2ull * b], uv[2ull * b + 1], uv[2ull * c],
                                       uv[2ull * c + 1]) <= 0;
        }
        // The 3D test only for quads laid out bent: most are not.
        if (!turned || !QuadSoundUnderBothDiagonals(mesh.positions->data(), mesh.positions->size(), v[0], v[1], v[2], v[3]))
            continue;
        ++count;
        if (bent) bent->push_back(f);
    }
    return count;
}

}  // namespace

uint32_t FindBentQuads(const SharedMesh& mesh, const HalfEdgeMesh& hem, const std::vector<uint32_t>& faces,
                       std::vector<uint32_t>* bent) {
    if (!mesh.positions) return 0;
    const size_t runs = FaceRuns(faces.size());
    if (runs == 1) return FindBentQuadsIn(mesh, hem, FaceRun(faces, 1, 0), bent);
    std::vector<uint32_t> counts(runs, 0);
    std::vector<std::vector<uint32_t>> lists(bent ? runs : 0);
    EachFaceRun(runs, [&](size_t r) { counts[r] = FindBentQuadsIn(mesh, hem, FaceRun(faces, runs, r), bent ? &lists[r] : nullptr); });
    uint32_t count = 0;
    for (size_t r = 0; r < runs; ++r) {
        count += counts[r];
        if (bent) bent->insert(bent->end(), lists[r].begin(), lists[r].end());
    }
    return count;
}

uint32_t CountTurnedStoredTriangles(const SharedMesh& mesh, const HalfEdgeMesh& hem, const std::vector<uint32_t>& faces) {
    constexpr uint32_t kNone = HalfEdgeMesh::INVALID_INDEX;
    if (!mesh.positions) return 0;
    const std::vector<float>& uv = mesh.uvs;
    uint32_t turned = 0;
    // The check's own tests of a triangle, in its order: one it passes over
    // (a corner without a stored UV or 3D position, or no 3D area) or that
    // it finds not finite counts nothing here.
    ForEachIslandFace(
        mesh, hem, faces, [](uint32_t, uint32_t) {},
        [&](uint32_t a, uint32_t b, uint32_t c) {
            if (!UsableUv(uv, a) || !UsableUv(uv, b) || !UsableUv(uv, c)) return;
            const HalfEdgeMesh::HalfEdge &ha = hem.halfEdges[a], &hb = hem.halfEdges[b], &hc = hem.halfEdges[c];
            TriangleShape3D shape;
            if (ha.vertex == kNone || hb.vertex == kNone || hc.vertex == kNone ||
                !MeasureShape3D(mesh, ha.vertex, hb.vertex, hc.vertex, shape) || HasNo3DArea(shape))
                return;
            turned += StoredOrientation(uv[2ull * a], uv[2ull * a + 1], uv[2ull * b], uv[2ull * b + 1], uv[2ull * c],
                                        uv[2ull * c + 1]) <= 0;
        });
    return turned;
}

StoredIslandVerdict CheckStoredIsland(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, bool detail,
                                      double margin, TriangleAreas* areas, StoredCheckReports reports) {
    constexpr uint32_t kNone = HalfEdgeMesh::INVALID_INDEX;
    StoredIslandVerdict out;
    const std::vector<uint32_t>& faces = hem.GetIslandFaces(island);
    const std::vector<float>& uv = mesh.uvs;
    if (faces.empty() || !mesh.positions) return out;
    auto have = [&](uint32_t h) { return 2ull * h + 1 < uv.size(); };
    auto finite = [&](uint32_t h) { return std::isfinite(uv[2ull * h]) && std::isfinite(uv[2ull * h + 1]); };
    std::vector<BorderSide> sides;
    std::vector<double> sideLength3D;
    std::vector<uint32_t> sideHalfEdge;
    // The margin in UV units: a fraction of the island's size. The
    // diagonal of its box bounds it, so the triangles below that bound are
    // gathered on the way and judged against the final margin after it.
    double gap = 0.0, diagonal = 0.0;
    const size_t runs = FaceRuns(faces.size());
    {
        // The box in the face runs side by side: a large island's corners
        // lie scattered through the UVs, and on one thread this walk took
        // about as long as the runs' judgement below on a lane of five (a
        // 560k-face part). A box joins in any order.
        struct Bounds {
            double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
        };
        std::vector<Bounds> bounds(runs);
        EachFaceRun(runs, [&](size_t r) {
            Bounds& b = bounds[r];
            for (uint32_t f : FaceRun(faces, runs, r)) {
                if (f >= hem.faces.size()) continue;
                const HalfEdgeMesh::Face& face = hem.faces[f];
                for (uint32_t k = 0; k < face.halfEdgeCount; ++k) {
                    const uint32_t h = face.firstHalfEdge + k;
                    if (!have(h) || !finite(h)) continue;
                    for (int d = 0; d < 2; ++d) {
                        b.lo[d] = std::min(b.lo[d], double(uv[2ull * h + d]));
                        b.hi[d] = std::max(b.hi[d], double(uv[2ull * h + d]));
                    }
                }
            }
        });
        double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
        for (const Bounds& b : bounds)
            for (int d = 0; d < 2; ++d) {
                lo[d] = std::min(lo[d], b.lo[d]);
                hi[d] = std::max(hi[d], b.hi[d]);
            }
        if (lo[0] <= hi[0] && lo[1] <= hi[1]) diagonal = std::hypot(hi[0] - lo[0], hi[1] - lo[1]);
        gap = std::max(margin, 0.0) * diagonal;
    }
    // The areas of triangle a, b, c as IslandTriangleAreas measures them
    // (ForEachReadableTriangle's corners), when it has them.
    const std::vector<int32_t>* loopVerts = mesh.loop_verts;
    const std::vector<float>& P = *mesh.positions;
    auto MeasureAreas = [&](uint32_t a, uint32_t b, uint32_t c, TriangleAreas& to) {
        if (loopVerts == nullptr) return;
        const uint32_t h[3] = {a, b, c};
        double p[3][3], t[3][2];
        for (int k = 0; k < 3; ++k) {
            const int32_t v = h[k] < loopVerts->size() ? (*loopVerts)[h[k]] : -1;
            if (v < 0 || 3ull * uint64_t(v) + 2 >= P.size()) return;
            for (int d = 0; d < 3; ++d) p[k][d] = P[3ull * v + d];
            for (int d = 0; d < 2; ++d) t[k][d] = uv[2ull * h[k] + d];
        }
        double e1[3], e2[3];
        const double a3 = SidesAndArea3D(p, e1, e2);
        const double au =
            0.5 * std::fabs((t[1][0] - t[0][0]) * (t[2][1] - t[0][1]) - (t[1][1] - t[0][1]) * (t[2][0] - t[0][0]));
        if (!std::isfinite(a3) || !std::isfinite(au)) return;
        to.area3.push_back(a3);
        to.areaUv.push_back(au);
    };
    struct LowTriangle {
        uint32_t face;
        double twice;                   // twice the UV area
        double thickness, thickness3D;  // twice the area over the longest side squared, in UV and 3D
        double scale2;                  // UV area over 3D area
        double longest;                 // longest UV side, squared
    };
    // What one run of faces finds; the runs are joined in order below.
    struct Run {
        std::vector<BorderSide> sides;
        std::vector<double> sideLength3D;
        std::vector<uint32_t> sideHalfEdge, badFaces;
        std::vector<LowTriangle> low;
        TriangleAreas areas;
        uint32_t triangles = 0, flipped = 0, collapsed = 0, flippedFlat = 0, flat = 0, flatNotOpen = 0;
        bool nonFinite = false, cancelled = false;
        double uvTwice = 0.0, spaceTwice = 0.0, longestSide = 0.0;
    };
    auto judgeRun = [&](std::span<const uint32_t> runFaces, Run& run) {
        if (compute::ComputeCancelRequested(kCheckPoint)) {
            run.cancelled = true;
            return;
        }
        ForEachIslandFace(
            mesh, hem, runFaces,
            [&](uint32_t h, uint32_t next) {
                if (!UsableUv(uv, h) || !UsableUv(uv, next)) return;
                run.sides.push_back(SideOf(uv, hem, h, next));
                run.sideLength3D.push_back(SideLength3D(mesh, hem, h, next));
                run.sideHalfEdge.push_back(h);
            },
            [&](uint32_t a, uint32_t b, uint32_t c) {
                ++run.triangles;
                if (!have(a) || !have(b) || !have(c)) return;
                if (areas) MeasureAreas(a, b, c, run.areas);
                if (!finite(a) || !finite(b) || !finite(c)) {
                    run.nonFinite = true;
                    return;
                }
                const HalfEdgeMesh::HalfEdge &ha = hem.halfEdges[a], &hb = hem.halfEdges[b], &hc = hem.halfEdges[c];
                TriangleShape3D shape;
                if (ha.vertex == kNone || hb.vertex == kNone || hc.vertex == kNone ||
                    !MeasureShape3D(mesh, ha.vertex, hb.vertex, hc.vertex, shape))
                    return;
                const int o = StoredOrientation(uv[2ull * a], uv[2ull * a + 1], uv[2ull * b], uv[2ull * b + 1], uv[2ull * c],
                                                uv[2ull * c + 1]);
                if (HasNo3DArea(shape)) {
                    // Laid flat, or turned over by a rounding, it covers nothing;
                    // turned over with some height it covers its neighbours.
                    ++run.flat;
                    if (o <= 0) ++run.flatNotOpen;
                    if (o >= 0) return;
                    const double du1 = double(uv[2ull * b]) - uv[2ull * a], dv1 = double(uv[2ull * b + 1]) - uv[2ull * a + 1];
                    const double du2 = double(uv[2ull * c]) - uv[2ull * a], dv2 = double(uv[2ull * c + 1]) - uv[2ull * a + 1];
                    const double du3 = du2 - du1, dv3 = dv2 - dv1;
                    const double longest = std::max({du1 * du1 + dv1 * dv1, du2 * du2 + dv2 * dv2, du3 * du3 + dv3 * dv3});
                    if (-(du1 * dv2 - dv1 * du2) < kFlatCoverage * diagonal * std::sqrt(longest)) return;
                    ++run.flippedFlat;
                    if (detail && (run.badFaces.empty() || run.badFaces.back() != ha.face)) run.badFaces.push_back(ha.face);
                    return;
                }
                if (o > 0) {
                    if (gap <= 0.0) return;
                    const double du1 = double(uv[2ull * b]) - uv[2ull * a], dv1 = double(uv[2ull * b + 1]) - uv[2ull * a + 1];
                    const double du2 = double(uv[2ull * c]) - uv[2ull * a], dv2 = double(uv[2ull * c + 1]) - uv[2ull * a + 1];
                    const double du3 = du2 - du1, dv3 = dv2 - dv1;
                    const double longest = std::max({du1 * du1 + dv1 * dv1, du2 * du2 + dv2 * dv2, du3 * du3 + dv3 * dv3});
                    const double twice = du1 * dv2 - dv1 * du2;
                    run.uvTwice += twice;
                    run.longestSide = std::max(run.longestSide, longest);
                    run.spaceTwice += shape.twice;
                    if (!(twice >= gap * std::sqrt(longest)))
                        run.low.push_back({ha.face, twice, twice / longest, shape.twice / shape.longest, twice / shape.twice, longest});
                    return;
                }
                if (o < 0) ++run.flipped;
                else ++run.collapsed;
                if (detail && (run.badFaces.empty() || run.badFaces.back() != ha.face)) run.badFaces.push_back(ha.face);
            });
    };
    // A unit a run, and one each for the quads, the loops and the border.
    std::optional<compute::WorkCount> count;
    if (reports == StoredCheckReports::OnSpan) count.emplace(runs + 3);
    const auto done = [&count] {
        if (count) (void)count->Add();
    };
    std::vector<Run> found(runs);
    EachFaceRun(runs, [&](size_t r) {
        judgeRun(FaceRun(faces, runs, r), found[r]);
        done();
    });
    // A cancel seen by any run: nothing half-judged is handed out.
    const auto cancelledVerdict = [areas] {
        if (areas) *areas = TriangleAreas{};
        StoredIslandVerdict c;
        c.cancelled = true;
        return c;
    };
    for (const Run& r : found)
        if (r.cancelled) return cancelledVerdict();
    std::vector<LowTriangle> low;
    double uvTwice = 0.0, spaceTwice = 0.0, longestSide = 0.0;
    if (areas) {
        areas->area3.clear();
        areas->areaUv.clear();
        if (runs == 1) {
            areas->area3.swap(found[0].areas.area3);
            areas->areaUv.swap(found[0].areas.areaUv);
        } else {
            for (Run& r : found) {
                areas->area3.insert(areas->area3.end(), r.areas.area3.begin(), r.areas.area3.end());
                areas->areaUv.insert(areas->areaUv.end(), r.areas.areaUv.begin(), r.areas.areaUv.end());
                r.areas = TriangleAreas{};
            }
        }
    }
    for (Run& r : found) {
        if (runs == 1) {
            sides.swap(r.sides);
            sideLength3D.swap(r.sideLength3D);
            sideHalfEdge.swap(r.sideHalfEdge);
            low.swap(r.low);
            out.badFaces.swap(r.badFaces);
        } else {
            sides.insert(sides.end(), r.sides.begin(), r.sides.end());
            sideLength3D.insert(sideLength3D.end(), r.sideLength3D.begin(), r.sideLength3D.end());
            sideHalfEdge.insert(sideHalfEdge.end(), r.sideHalfEdge.begin(), r.sideHalfEdge.end());
            low.insert(low.end(), r.low.begin(), r.low.end());
            out.badFaces.insert(out.badFaces.end(), r.badFaces.begin(), r.badFaces.end());
        }
        out.triangles += r.triangles;
        out.flipped += r.flipped;
        out.collapsed += r.collapsed;
        out.flippedFlat += r.flippedFlat;
        out.flat += r.flat;
        out.flatNotOpen += r.flatNotOpen;
        out.nonFinite = out.nonFinite || r.nonFinite;
        uvTwice += r.uvTwice;
        spaceTwice += r.spaceTwice;
        longestSide = std::max(longestSide, r.longestSide);
    }
    found.clear();
    if (compute::ComputeCancelRequested(kCheckPoint)) return cancelledVerdict();
    // Quads a host may cut along the other diagonal: that cut's triangles
    // must run counter-clockwise too.
    out.bentQuads = FindBentQuads(mesh, hem, faces, detail ? &out.badFaces : nullptr);
    done();
    // Triangles lower than the margin that a rounding can turn over once the
    // island is moved, turned or scaled: a needle (thin in UV, often thin in
    // 3D too), one squashed far thinner than in 3D, or one shrunk far below
    // the island's scale (a crushed patch). A small triangle shaped and
    // sized as the island's others (dense detail) keeps its height to its
    // sides and is left alone.
    const double scale2 = spaceTwice > 0.0 ? uvTwice / spaceTwice : 0.0;
    gap = std::max(margin, 0.0) * MarginLength(diagonal, 0.5 * uvTwice, std::sqrt(longestSide));
    out.gap = gap;
    for (const LowTriangle& t : low) {
        if (t.twice >= gap * std::sqrt(t.longest)) continue;
        const bool needle = t.thickness < 1e-3, squashed = t.thickness < 0.01 * t.thickness3D,
                   shrunk = t.scale2 < 1e-4 * scale2;
        if (!needle && !squashed && !shrunk) continue;
        ++out.collapsed;
        ++out.thin;
        // Shaped as in 3D and long against the margin: raising it to the
        // margin keeps it a needle.
        if (!squashed && !shrunk && 8.0 * gap <= std::sqrt(t.longest)) ++out.needles;
        if (detail) out.badFaces.push_back(t.face);
    }
    if (detail) {
        std::sort(out.badFaces.begin(), out.badFaces.end());
        out.badFaces.erase(std::unique(out.badFaces.begin(), out.badFaces.end()), out.badFaces.end());
    }
    if (!detail && !out.Valid()) return out;
    if (compute::ComputeCancelRequested(kCheckPoint)) return cancelledVerdict();
    CountMisorientedLoops(hem, sides, sideHalfEdge, out);
    done();
    if (!detail && !out.Valid()) return out;
    if (compute::ComputeCancelRequested(kCheckPoint)) return cancelledVerdict();
    // Border sides the margin alone brings together along a border that
    // runs on, laid out at its surface lengths, are no contact: a strip's
    // end 0.01 wide cut into sides shorter than the margin had every other
    // side counted, and its island was cut a face at a time until the cuts
    // gave up on a circle.
    const auto contacts =
        FindBorderContacts(sides, detail ? 0 : 1, gap, {.length3D = &sideLength3D, .uvPerLength = std::sqrt(scale2)});
    out.crossings = uint32_t(contacts.size());
    done();
    if (detail) {
        out.detailed = true;
        for (const auto& [i, j] : contacts)
            if (gap <= 0.0 || BorderSidesMeet(sides[i], sides[j])) ++out.crossingsWithoutMargin;
        if (!contacts.empty()) {
            out.firstCrossingA = sideHalfEdge[contacts[0].first];
            out.firstCrossingB = sideHalfEdge[contacts[0].second];
        }
        out.crossingPairs.reserve(contacts.size());
        for (const auto& [i, j] : contacts) {
            out.crossingHalfEdges.push_back(sideHalfEdge[i]);
            out.crossingHalfEdges.push_back(sideHalfEdge[j]);
            out.crossingPairs.emplace_back(sideHalfEdge[i], sideHalfEdge[j]);
        }
        std::sort(out.crossingHalfEdges.begin(), out.crossingHalfEdges.end());
        out.crossingHalfEdges.erase(std::unique(out.crossingHalfEdges.begin(), out.crossingHalfEdges.end()),
                                    out.crossingHalfEdges.end());
    }
    return out;
}

uint32_t CountBorderCrossings(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island) {
    const std::vector<uint32_t>& faces = hem.GetIslandFaces(island);
    const std::vector<float>& uv = mesh.uvs;
    if (faces.empty() || !mesh.positions) return 0;
    // The sides as the check gathers them, run by run and joined in run
    // order: the contacts come out the same.
    const size_t runs = FaceRuns(faces.size());
    std::vector<std::vector<BorderSide>> found(runs);
    std::vector<uint8_t> cancelled(runs, 0);
    EachFaceRun(runs, [&](size_t r) {
        if (compute::ComputeCancelRequested(kCheckPoint)) {
            cancelled[r] = 1;
            return;
        }
        ForEachIslandFace(
            mesh, hem, FaceRun(faces, runs, r),
            [&](uint32_t h, uint32_t next) {
                if (!UsableUv(uv, h) || !UsableUv(uv, next)) return;
                found[r].push_back(SideOf(uv, hem, h, next));
            },
            [](uint32_t, uint32_t, uint32_t) {});
    });
    if (std::any_of(cancelled.begin(), cancelled.end(), [](uint8_t c) { return c != 0; })) return 0;
    std::vector<BorderSide> sides;
    if (runs == 1) {
        sides.swap(found[0]);
    } else {
        for (const std::vector<BorderSide>& r : found) sides.insert(sides.end(), r.begin(), r.end());
    }
    if (compute::ComputeCancelRequested(kCheckPoint)) return 0;
    return uint32_t(FindBorderContacts(sides).size());
}

}  // namespace vesk_uv
