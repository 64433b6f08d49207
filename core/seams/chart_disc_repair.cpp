#include "core/seams/chart_disc_repair.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <queue>

#include <omp.h>
#include <tuple>

#include "core/compute/compute_progress.h"
#include "core/mesh/indexed_csr.h"
#include "core/mesh/nearest_seed.h"
#include "core/mesh/shared_mesh.h"
#include "core/mesh/union_find.h"
#include "core/seams/analysis/seam_blocks.h"
#include "core/seams/seam_fresh_arrays.h"
#include "core/selection/selection_state.h"
#include "platform/platform_out_of_memory.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
// Below this many polygons the charts are judged in turn.
constexpr uint32_t kSideBySideJudgePolys = 8192;
// Cuts and splits one chart may take before what is left is handed on.
constexpr uint32_t kMostChartSteps = 16;

// Read-only access to the corners of the active polygons.
struct CornerView {
    const SharedMesh& mesh;
    const SelectionState& sel;
    const std::vector<uint8_t>& active;
    uint32_t P = 0, L = 0, E = 0;

    CornerView(const SharedMesh& m, const SelectionState& s, const std::vector<uint8_t>& a) : mesh(m), sel(s), active(a) {
        P = uint32_t(std::min<size_t>({m.P, a.size(), s.poly_loop_offsets.empty() ? 0 : s.poly_loop_offsets.size() - 1}));
        L = uint32_t(std::min<size_t>({m.L, s.loop_edge.size(), s.loop_poly.size(), m.loop_verts ? m.loop_verts->size() : 0}));
        E = uint32_t(std::min<size_t>(m.E, s.edge_loop_offsets.empty() ? 0 : s.edge_loop_offsets.size() - 1));
    }
    bool Active(uint32_t p) const { return p < P && active[p] != 0; }
    bool Range(uint32_t p, uint32_t& b, uint32_t& e) const {
        if (p >= P) return false;
        b = sel.poly_loop_offsets[p];
        e = sel.poly_loop_offsets[p + 1];
        return b < e && e <= L;
    }
    uint32_t Next(uint32_t k) const {
        const uint32_t p = sel.loop_poly[k];
        uint32_t b = 0, e = 0;
        if (!Range(p, b, e)) return k;
        return k + 1 < e ? k + 1 : b;
    }
    int32_t Vert(uint32_t k) const { return (*mesh.loop_verts)[k]; }
    uint32_t Edge(uint32_t k) const { return k < L ? sel.loop_edge[k] : kNone; }
    bool Seam(uint32_t e) const { return e < mesh.seams.size() && mesh.seams[e] != 0; }
    // Active corners on edge e.
    uint32_t ActiveCorners(uint32_t e) const {
        uint32_t n = 0;
        for (uint32_t k : sel.GetEdgeLoops(e))
            if (k < L && Active(sel.loop_poly[k])) ++n;
        return n;
    }
    // Every corner's Twin while the seams stay as they are (GlueCorners),
    // or null: a chart's judgement then reads one entry a corner, in corner
    // order, where each Twin reads the edge's corners, their polygons and
    // vertices, scattered over the mesh.
    const uint32_t* glued = nullptr;

    // The corner glued to k across its edge, or kNone: the edge is no seam,
    // has exactly two corners, both active, running opposite ways.
    uint32_t Twin(uint32_t k) const {
        if (glued) return k < L ? glued[k] : kNone;
        return TwinAcross(k);
    }
    uint32_t TwinAcross(uint32_t k) const {
        const uint32_t e = Edge(k);
        if (e >= E || Seam(e)) return kNone;
        const auto ls = sel.GetEdgeLoops(e);
        if (ls.size() != 2) return kNone;
        const uint32_t o = ls[0] == k ? ls[1] : ls[0];
        if (o == k || o >= L || !Active(sel.loop_poly[o])) return kNone;
        if (Vert(k) != Vert(Next(o)) || Vert(Next(k)) != Vert(o)) return kNone;
        return o;
    }
};

// Every corner's twin under the seams of now, side by side on large meshes.
std::vector<uint32_t> GlueCorners(const CornerView& c) {
    std::vector<uint32_t> glued;
    vadura_didaru::ResizeFresh(glued, c.L);
    const int64_t L = int64_t(c.L);
#pragma omp parallel for schedule(static) if (c.P >= kSideBySideJudgePolys)
    for (int64_t k = 0; k < L; ++k) glued[size_t(k)] = c.TwinAcross(uint32_t(k));
    return glued;
}

bool CornerPosition(const CornerView& c, uint32_t corner, double out[3]) {
    const std::vector<float>* pos = c.mesh.positions;
    const int32_t v = c.Vert(corner);
    if (!pos || v < 0 || 3ull * uint64_t(v) + 2 >= pos->size()) return false;
    for (int d = 0; d < 3; ++d) out[d] = double((*pos)[3ull * uint64_t(v) + d]);
    return true;
}

double Distance(const CornerView& c, uint32_t i, uint32_t j) {
    double a[3], b[3];
    if (!CornerPosition(c, i, a) || !CornerPosition(c, j, b)) return 0.0;
    const double d = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
    return std::isfinite(d) ? d : 0.0;
}

double TriangleArea(const CornerView& c, uint32_t i, uint32_t j, uint32_t k) {
    double a[3], b[3], z[3];
    if (!CornerPosition(c, i, a) || !CornerPosition(c, j, b) || !CornerPosition(c, k, z)) return 0.0;
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w[3] = {z[0] - a[0], z[1] - a[1], z[2] - a[2]};
    const double x = u[1] * w[2] - u[2] * w[1], y = u[2] * w[0] - u[0] * w[2], q = u[0] * w[1] - u[1] * w[0];
    const double area = 0.5 * std::sqrt(x * x + y * y + q * q);
    return std::isfinite(area) ? area : 0.0;
}

// The angle of a polygon's corner k in 3D (0 for a degenerate corner).
double CornerAngle(const CornerView& c, uint32_t k) {
    const std::vector<float>* pos = c.mesh.positions;
    const uint32_t p = c.sel.loop_poly[k];
    uint32_t b = 0, e = 0;
    if (!pos || !c.Range(p, b, e)) return 0.0;
    const uint32_t prev = k > b ? k - 1 : e - 1;
    auto at = [&](uint32_t corner, double out[3]) {
        const int32_t v = c.Vert(corner);
        if (v < 0 || 3ull * uint64_t(v) + 2 >= pos->size()) return false;
        for (int d = 0; d < 3; ++d) out[d] = double((*pos)[3ull * uint64_t(v) + d]);
        return true;
    };
    double o[3], a[3], z[3];
    if (!at(k, o) || !at(c.Next(k), a) || !at(prev, z)) return 0.0;
    double u[3], w[3];
    for (int d = 0; d < 3; ++d) {
        u[d] = a[d] - o[d];
        w[d] = z[d] - o[d];
    }
    const double cx = u[1] * w[2] - u[2] * w[1], cy = u[2] * w[0] - u[0] * w[2], cz = u[0] * w[1] - u[1] * w[0];
    const double angle = std::atan2(std::sqrt(cx * cx + cy * cy + cz * cz), u[0] * w[0] + u[1] * w[1] + u[2] * w[2]);
    return std::isfinite(angle) ? angle : 0.0;
}

// The geodesic turning of every border loop of a chart (the sum of pi minus
// the chart's angle at each border vertex), smallest first.
std::vector<double> LoopTurnings(const CornerView& c, const std::vector<uint32_t>& corners, std::vector<uint32_t>& cls,
                                 const std::vector<uint32_t>& twin, std::vector<uint32_t>& loops) {
    const uint32_t n = uint32_t(corners.size());
    std::vector<double> angleAt(n, 0.0);  // per corner class root
    for (uint32_t i = 0; i < n; ++i) angleAt[vesk_uv::FindSetRoot(cls, i)] += CornerAngle(c, corners[i]);
    std::vector<double> turning(n, 0.0);  // per loop root
    for (uint32_t i = 0; i < n; ++i)
        if (twin[i] == kNone) turning[vesk_uv::FindSetRoot(loops, i)] += M_PI - angleAt[vesk_uv::FindSetRoot(cls, i)];
    std::vector<double> perLoop;
    for (uint32_t i = 0; i < n; ++i)
        if (twin[i] == kNone && vesk_uv::FindSetRoot(loops, i) == i) perLoop.push_back(turning[i]);
    std::sort(perLoop.begin(), perLoop.end());
    return perLoop;
}

// What a chart's judgement measures: its topology alone (the disc repair
// asks no more), or with the shape figures of a genus-0 chart with a
// border (tube ends, curvature, area over border), which take an angle at
// every corner and the area of every triangle.
enum class ChartMeasures { Topology, Shape };

// From this many corners a chart's topology alone is counted on the whole
// team (when none is open).
constexpr uint32_t kSideBySideChartCorners = 65536;

// EvaluateCorners' topology of a chart of many corners, side by side: the
// corner classes are joined in concurrent sets, and the number of classes,
// and of border loops over them, is the same whichever joins come first.
template <typename Local>
SeamChartTopology CountCornersSideBySide(const CornerView& c, uint32_t faces, const std::vector<uint32_t>& corners,
                                         Local&& local) {
    SeamChartTopology t;
    t.faces = faces;
    const uint32_t n = uint32_t(corners.size());
    const int64_t N = int64_t(n);
    std::vector<uint32_t> cls, twin;
    vadura_didaru::ResizeFresh(cls, n);
    vadura_didaru::ResizeFresh(twin, n);
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < N; ++i) cls[size_t(i)] = uint32_t(i);
    uint64_t glued = 0, border = 0;
#pragma omp parallel for schedule(dynamic, 4096) reduction(+ : glued, border)
    for (int64_t ii = 0; ii < N; ++ii) {
        const uint32_t i = uint32_t(ii);
        const uint32_t o = c.Twin(corners[i]);
        const uint32_t lo = o == kNone ? kNone : local(o);
        twin[i] = lo;
        if (lo == kNone) {
            ++border;
            continue;
        }
        ++glued;
        const uint32_t nextO = local(c.Next(o)), nextK = local(c.Next(corners[i]));
        if (nextO != kNone) vesk_uv::JoinSetsConcurrent(cls.data(), i, nextO);
        if (nextK != kNone) vesk_uv::JoinSetsConcurrent(cls.data(), nextK, lo);
    }
    uint64_t classes = 0;
#pragma omp parallel for schedule(static) reduction(+ : classes)
    for (int64_t i = 0; i < N; ++i) classes += cls[size_t(i)] == uint32_t(i) ? 1u : 0u;
    t.vertices = uint32_t(classes);
    t.edges = uint32_t(glued / 2 + border);
    t.euler = int32_t(t.vertices) - int32_t(t.edges) + int32_t(t.faces);
    // The border sides are few: found side by side (their order is the
    // sort's), their loops on one thread, as below.
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> sidesOf(size_t(vadura_didaru::SeamBlockCount(n)));
    vadura_didaru::ForEachSeamBlock(n, [&](int64_t b, int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; ++i)
            if (twin[size_t(i)] == kNone)
                sidesOf[size_t(b)].push_back({vesk_uv::FindSetRootConcurrent(cls.data(), uint32_t(i)), uint32_t(i)});
    });
    std::vector<std::pair<uint32_t, uint32_t>> startAt;  // (class of its start, side)
    for (const auto& sides : sidesOf) startAt.insert(startAt.end(), sides.begin(), sides.end());
    std::sort(startAt.begin(), startAt.end());
    std::vector<uint32_t> loops = vesk_uv::SingletonSets(n);
    for (const auto& [start, i] : startAt) {
        const uint32_t nk = local(c.Next(corners[i]));
        if (nk == kNone) continue;
        const uint32_t endClass = vesk_uv::FindSetRootConcurrent(cls.data(), nk);
        auto it = std::lower_bound(startAt.begin(), startAt.end(), std::make_pair(endClass, 0u));
        for (; it != startAt.end() && it->first == endClass; ++it) vesk_uv::JoinSets(loops, i, it->second);
    }
    for (const auto& side : startAt)
        if (vesk_uv::FindSetRoot(loops, side.second) == side.second) ++t.boundaryLoops;
    return t;
}

// The topology of the chart whose active corners are `corners` (ascending);
// local(k) is corner k's place in them, or kNone for a corner outside.
template <typename Local>
SeamChartTopology EvaluateCorners(const CornerView& c, uint32_t faces, const std::vector<uint32_t>& corners,
                                  Local&& local, ChartMeasures measures) {
    SeamChartTopology t;
    t.faces = faces;
    if (corners.empty()) return t;
    const uint32_t n = uint32_t(corners.size());
    if (measures == ChartMeasures::Topology && n >= kSideBySideChartCorners && !omp_in_parallel())
        return CountCornersSideBySide(c, faces, corners, local);
    std::vector<uint32_t> cls = vesk_uv::SingletonSets(n);
    std::vector<uint32_t> twin(n, kNone);
    uint32_t glued = 0, border = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t o = c.Twin(corners[i]);
        const uint32_t lo = o == kNone ? kNone : local(o);
        if (lo == kNone) {
            ++border;
            continue;
        }
        twin[i] = lo;
        ++glued;
        // The corner at k's start is the one after its twin, and the other way round.
        const uint32_t nextO = local(c.Next(o)), nextK = local(c.Next(corners[i]));
        if (nextO != kNone) vesk_uv::JoinSets(cls, i, nextO);
        if (nextK != kNone) vesk_uv::JoinSets(cls, nextK, lo);
    }
    for (uint32_t i = 0; i < n; ++i) t.vertices += vesk_uv::FindSetRoot(cls, i) == i ? 1 : 0;
    t.edges = glued / 2 + border;
    t.euler = int32_t(t.vertices) - int32_t(t.edges) + int32_t(t.faces);
    // Border loops: a border side leads on to every border side that starts
    // at the corner class it ends in.
    std::vector<std::pair<uint32_t, uint32_t>> startAt;  // (class of its start, side)
    for (uint32_t i = 0; i < n; ++i)
        if (twin[i] == kNone) startAt.push_back({vesk_uv::FindSetRoot(cls, i), i});
    std::sort(startAt.begin(), startAt.end());
    std::vector<uint32_t> loops = vesk_uv::SingletonSets(n);
    for (uint32_t i = 0; i < n; ++i) {
        if (twin[i] != kNone) continue;
        const uint32_t nk = local(c.Next(corners[i]));
        if (nk == kNone) continue;
        const uint32_t endClass = vesk_uv::FindSetRoot(cls, nk);
        auto it = std::lower_bound(startAt.begin(), startAt.end(), std::make_pair(endClass, 0u));
        for (; it != startAt.end() && it->first == endClass; ++it) vesk_uv::JoinSets(loops, i, it->second);
    }
    for (uint32_t i = 0; i < n; ++i)
        if (twin[i] == kNone && vesk_uv::FindSetRoot(loops, i) == i) ++t.boundaryLoops;
    if (measures == ChartMeasures::Shape && t.boundaryLoops >= 1 && t.TwiceGenus() == 0) {
        // In the plane a hole turns by minus a full turn; the ends of a tube
        // turn by about nothing, and a ring layout of a tube squeezes it in
        // one direction by the ratio of those turns. The loop that turns
        // most is the outer one.
        const std::vector<double> turnings = LoopTurnings(c, corners, cls, twin, loops);
        double sum = 0.0;
        for (size_t l = 0; l < turnings.size(); ++l) {
            sum += turnings[l];
            if (l + 1 < turnings.size() && turnings[l] > -1.5 * M_PI) ++t.tubeEnds;
        }
        // Gauss-Bonnet: what the borders do not turn, the inside curves.
        t.curvature = 2.0 * M_PI * double(t.euler) - sum;
        // Area over squared border length: about 0.08 for a flat disc,
        // its length over its girth for a finger opened at one end.
        double area = 0.0, border = 0.0;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t k = corners[i], next = c.Next(k);
            const uint32_t p = c.sel.loop_poly[k];
            uint32_t b = 0, e = 0;
            if (c.Range(p, b, e) && k != b && next != b) area += TriangleArea(c, b, k, next);
            if (twin[i] == kNone) border += Distance(c, k, next);
        }
        if (border > 0.0) t.areaOverBorder = area / (border * border);
    }
    return t;
}

SeamChartTopology Evaluate(const CornerView& c, const std::vector<uint32_t>& chart, ChartMeasures measures) {
    uint32_t faces = 0;
    std::vector<uint32_t> corners;
    for (uint32_t p : chart) {
        uint32_t b = 0, e = 0;
        if (!c.Active(p) || !c.Range(p, b, e)) continue;
        ++faces;
        for (uint32_t k = b; k < e; ++k) corners.push_back(k);
    }
    std::sort(corners.begin(), corners.end());
    return EvaluateCorners(
        c, faces, corners,
        [&](uint32_t k) {
            const auto it = std::lower_bound(corners.begin(), corners.end(), k);
            return it != corners.end() && *it == k ? uint32_t(it - corners.begin()) : kNone;
        },
        measures);
}

// The charts of SeamCharts with each polygon's chart, so that a chart is
// judged with one lookup per corner instead of a search through millions.
struct ChartIndex {
    std::vector<std::vector<uint32_t>> charts;
    std::vector<uint32_t> chartOf;    // per polygon, kNone outside every chart
    std::vector<uint32_t> firstRank;  // per polygon: its first corner's place among its chart's
};

// Evaluate(c, index.charts[id]), the same result. Writes firstRank of the
// chart's own polygons only, so the charts may be judged side by side.
SeamChartTopology EvaluateIndexed(const CornerView& c, ChartIndex& index, uint32_t id, ChartMeasures measures) {
    // The chart's polygons ascend, and so do their corner ranges.
    uint32_t faces = 0;
    std::vector<uint32_t> corners;
    const std::vector<uint32_t>& polys = index.charts[id];
    if (polys.size() * 3 >= kSideBySideChartCorners && !omp_in_parallel()) {
        // A large chart's list on the team: each block of its polygons
        // counts its corners, then writes them from its place in the list.
        const size_t blocks = size_t(vadura_didaru::SeamBlockCount(polys.size()));
        std::vector<uint32_t> cornersBefore(blocks + 1, 0u), facesIn(blocks, 0u);
        vadura_didaru::ForEachSeamBlock(polys.size(), [&](int64_t bl, int64_t begin, int64_t end) {
            uint32_t n = 0, f = 0;
            for (int64_t i = begin; i < end; ++i) {
                uint32_t b = 0, e = 0;
                if (!c.Active(polys[size_t(i)]) || !c.Range(polys[size_t(i)], b, e)) continue;
                ++f;
                n += e - b;
            }
            cornersBefore[size_t(bl) + 1] = n;
            facesIn[size_t(bl)] = f;
        });
        for (size_t bl = 0; bl < blocks; ++bl) {
            cornersBefore[bl + 1] += cornersBefore[bl];
            faces += facesIn[bl];
        }
        vadura_didaru::ResizeFresh(corners, cornersBefore[blocks]);
        vadura_didaru::ForEachSeamBlock(polys.size(), [&](int64_t bl, int64_t begin, int64_t end) {
            uint32_t at = cornersBefore[size_t(bl)];
            for (int64_t i = begin; i < end; ++i) {
                const uint32_t p = polys[size_t(i)];
                uint32_t b = 0, e = 0;
                if (!c.Active(p) || !c.Range(p, b, e)) continue;
                index.firstRank[p] = at;
                for (uint32_t k = b; k < e; ++k) corners[at++] = k;
            }
        });
    } else {
        for (uint32_t p : polys) {
            uint32_t b = 0, e = 0;
            if (!c.Active(p) || !c.Range(p, b, e)) continue;
            ++faces;
            index.firstRank[p] = uint32_t(corners.size());
            for (uint32_t k = b; k < e; ++k) corners.push_back(k);
        }
    }
    return EvaluateCorners(
        c, faces, corners,
        [&](uint32_t k) {
            if (k >= c.L) return kNone;
            const uint32_t p = c.sel.loop_poly[k];
            uint32_t b = 0, e = 0;
            if (p >= c.P || index.chartOf[p] != id || !c.Active(p) || !c.Range(p, b, e) || k < b || k >= e)
                return kNone;
            return index.firstRank[p] + (k - b);
        },
        measures);
}

float EdgeLength(const SharedMesh& mesh, uint32_t e) {
    if (!mesh.edges || !mesh.positions || 2ull * e + 1 >= mesh.edges->size()) return 0.0f;
    const int32_t a = (*mesh.edges)[2ull * e], b = (*mesh.edges)[2ull * e + 1];
    if (a < 0 || b < 0 || 3ull * uint64_t(std::max(a, b)) + 2 >= mesh.positions->size()) return 0.0f;
    const float* A = mesh.positions->data() + 3ull * uint64_t(a);
    const float* B = mesh.positions->data() + 3ull * uint64_t(b);
    const float l = std::sqrt((A[0] - B[0]) * (A[0] - B[0]) + (A[1] - B[1]) * (A[1] - B[1]) + (A[2] - B[2]) * (A[2] - B[2]));
    return std::isfinite(l) ? l : 0.0f;
}

// Cuts one chart open: a spanning tree of its polygons that keeps the long,
// flat edges; every glued edge the tree does not cross is a cut, and cuts
// that end loose inside the chart are taken back. What is left joins the
// border loops to each other and opens every handle. Returns the flags set.
uint32_t CutChart(SharedMesh& mesh, const CornerView& c, const std::vector<uint32_t>& chart, bool closed) {
    std::vector<uint32_t> polys = chart;
    std::sort(polys.begin(), polys.end());
    auto localPoly = [&](uint32_t p) {
        const auto it = std::lower_bound(polys.begin(), polys.end(), p);
        return it != polys.end() && *it == p ? uint32_t(it - polys.begin()) : kNone;
    };
    const bool normals = c.sel.poly_normals.size() >= c.P;
    // What keeping an edge in the tree is worth: its length, times how flat
    // the two polygons lie. Sharp and short edges are cut first.
    auto worth = [&](uint32_t k, uint32_t o) {
        const float len = EdgeLength(mesh, c.Edge(k));
        float flat = 1.0f;
        if (normals) {
            const Vec3& a = c.sel.poly_normals[c.sel.loop_poly[k]];
            const Vec3& b = c.sel.poly_normals[c.sel.loop_poly[o]];
            const float d = a.x * b.x + a.y * b.y + a.z * b.z;
            flat = std::isfinite(d) ? 0.5f * (1.0f + std::clamp(d, -1.0f, 1.0f)) : 0.5f;
        }
        return len * flat;
    };
    // Prim, from the lowest polygon; ties by the lower edge id, then corner.
    std::vector<uint8_t> inTree(polys.size(), 0);
    std::vector<uint8_t> treeEdge;  // per glued corner pair, keyed by the mesh edge below
    std::vector<uint32_t> treeEdges;
    using Item = std::tuple<float, uint32_t, uint32_t>;  // worth, ~edge (lower id first), corner
    std::priority_queue<Item> heap;
    auto visit = [&](uint32_t lp) {
        inTree[lp] = 1;
        uint32_t b = 0, e = 0;
        if (!c.Range(polys[lp], b, e)) return;
        for (uint32_t k = b; k < e; ++k) {
            const uint32_t o = c.Twin(k);
            if (o == kNone) continue;
            const uint32_t q = localPoly(c.sel.loop_poly[o]);
            if (q == kNone || inTree[q]) continue;
            heap.push({worth(k, o), ~c.Edge(k), k});
        }
    };
    visit(0);
    while (!heap.empty()) {
        const auto [w, notEdge, k] = heap.top();
        heap.pop();
        const uint32_t q = localPoly(c.sel.loop_poly[c.Twin(k)]);
        if (q == kNone || inTree[q]) continue;
        treeEdges.push_back(~notEdge);
        visit(q);
    }
    std::sort(treeEdges.begin(), treeEdges.end());
    // Cut candidates: glued edges off the tree; anchors: vertices on the border.
    std::vector<uint32_t> cuts;
    std::vector<int32_t> anchors;
    float cheapest = 0.0f;
    uint32_t cheapestEdge = kNone;
    for (uint32_t p : polys) {
        uint32_t b = 0, e = 0;
        if (!c.Range(p, b, e)) continue;
        for (uint32_t k = b; k < e; ++k) {
            const uint32_t o = c.Twin(k);
            const uint32_t me = c.Edge(k);
            if (o == kNone) {
                anchors.push_back(c.Vert(k));
                anchors.push_back(c.Vert(c.Next(k)));
                continue;
            }
            if (localPoly(c.sel.loop_poly[o]) == kNone || std::binary_search(treeEdges.begin(), treeEdges.end(), me))
                continue;
            cuts.push_back(me);
            const float w = worth(k, o);
            if (cheapestEdge == kNone || w < cheapest || (w == cheapest && me < cheapestEdge)) {
                cheapest = w;
                cheapestEdge = me;
            }
        }
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    if (cuts.empty()) return 0;
    // A closed chart has no border to keep its cuts: the ends of its
    // cheapest cut stand in, so one slit is left over where a sphere would
    // otherwise be pruned away completely.
    const std::vector<int32_t>& ev = *mesh.edges;
    if (closed && cheapestEdge != kNone) {
        anchors.push_back(ev[2ull * cheapestEdge]);
        anchors.push_back(ev[2ull * cheapestEdge + 1]);
    }
    std::sort(anchors.begin(), anchors.end());
    anchors.erase(std::unique(anchors.begin(), anchors.end()), anchors.end());
    auto anchored = [&](int32_t v) { return std::binary_search(anchors.begin(), anchors.end(), v); };
    // Cut degree per vertex, over the candidates (vertex-sorted incidence).
    std::vector<std::pair<int32_t, uint32_t>> inc;  // (vertex, index into cuts)
    for (uint32_t i = 0; i < cuts.size(); ++i) {
        inc.push_back({ev[2ull * cuts[i]], i});
        inc.push_back({ev[2ull * cuts[i] + 1], i});
    }
    std::sort(inc.begin(), inc.end());
    std::vector<uint8_t> alive(cuts.size(), 1);
    auto degree = [&](int32_t v) {
        uint32_t d = 0;
        for (auto it = std::lower_bound(inc.begin(), inc.end(), std::make_pair(v, 0u)); it != inc.end() && it->first == v; ++it)
            d += alive[it->second];
        return d;
    };
    std::vector<int32_t> queue;
    for (size_t i = 0; i < inc.size(); ++i)
        if ((i == 0 || inc[i - 1].first != inc[i].first) && !anchored(inc[i].first) && degree(inc[i].first) == 1)
            queue.push_back(inc[i].first);
    for (size_t h = 0; h < queue.size(); ++h) {
        const int32_t v = queue[h];
        if (anchored(v) || degree(v) != 1) continue;
        for (auto it = std::lower_bound(inc.begin(), inc.end(), std::make_pair(v, 0u)); it != inc.end() && it->first == v; ++it) {
            if (!alive[it->second]) continue;
            alive[it->second] = 0;
            const uint32_t e = cuts[it->second];
            const int32_t w = ev[2ull * e] == v ? ev[2ull * e + 1] : ev[2ull * e];
            if (!anchored(w) && degree(w) == 1) queue.push_back(w);
            break;
        }
    }
    uint32_t set = 0;
    for (uint32_t i = 0; i < cuts.size(); ++i)
        if (alive[i] && cuts[i] < mesh.seams.size() && mesh.seams[cuts[i]] == 0) {
            mesh.seams[cuts[i]] = 1;
            ++set;
        }
    return set;
}

// The pieces a chart's polygons (sorted) fall into under the current seams,
// each sorted, in the order of their lowest polygon.
std::vector<std::vector<uint32_t>> PiecesOf(const CornerView& c, const std::vector<uint32_t>& polys) {
    std::vector<std::vector<uint32_t>> pieces;
    std::vector<uint8_t> seen(polys.size(), 0);
    auto local = [&](uint32_t p) {
        const auto it = std::lower_bound(polys.begin(), polys.end(), p);
        return it != polys.end() && *it == p ? uint32_t(it - polys.begin()) : kNone;
    };
    for (uint32_t s = 0; s < polys.size(); ++s) {
        if (seen[s]) continue;
        seen[s] = 1;
        std::vector<uint32_t> list = {s};
        for (size_t h = 0; h < list.size(); ++h) {
            uint32_t b = 0, e = 0;
            if (!c.Range(polys[list[h]], b, e)) continue;
            for (uint32_t k = b; k < e; ++k) {
                const uint32_t o = c.Twin(k);
                if (o == kNone) continue;
                const uint32_t q = local(c.sel.loop_poly[o]);
                if (q == kNone || seen[q]) continue;
                seen[q] = 1;
                list.push_back(q);
            }
        }
        std::vector<uint32_t> piece;
        piece.reserve(list.size());
        for (uint32_t q : list) piece.push_back(polys[q]);
        std::sort(piece.begin(), piece.end());
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

// Splits a chart (sorted polygons) in two along the glued edges between the
// polygons nearer to one of its two farthest polygons than to the other
// (distances over polygon centres, across glued edges). Returns the flags set.
uint32_t SplitChart(SharedMesh& mesh, const CornerView& c, const std::vector<uint32_t>& polys) {
    const uint32_t F = uint32_t(polys.size());
    if (F < 2 || !mesh.positions) return 0;
    auto local = [&](uint32_t p) {
        const auto it = std::lower_bound(polys.begin(), polys.end(), p);
        return it != polys.end() && *it == p ? uint32_t(it - polys.begin()) : kNone;
    };
    const std::vector<float>& P = *mesh.positions;
    std::vector<std::array<double, 3>> centre(F, {0.0, 0.0, 0.0});
    for (uint32_t i = 0; i < F; ++i) {
        uint32_t b = 0, e = 0;
        if (!c.Range(polys[i], b, e)) continue;
        uint32_t n = 0;
        for (uint32_t k = b; k < e; ++k) {
            const int32_t v = c.Vert(k);
            if (v < 0 || 3ull * uint64_t(v) + 2 >= P.size()) continue;
            for (int d = 0; d < 3; ++d) centre[i][d] += double(P[3ull * uint64_t(v) + d]);
            ++n;
        }
        if (n)
            for (int d = 0; d < 3; ++d) centre[i][d] /= double(n);
    }
    auto gap = [&](uint32_t i, uint32_t j) {
        const double x = centre[i][0] - centre[j][0], y = centre[i][1] - centre[j][1], z = centre[i][2] - centre[j][2];
        const double d = std::sqrt(x * x + y * y + z * z);
        return std::isfinite(d) ? d : 0.0;
    };
    std::vector<double> dist;
    std::vector<uint32_t> label;
    auto grow = [&](const std::vector<uint32_t>& seeds) {
        vesk_uv::GrowFromSeeds(
            F, seeds,
            [&](uint32_t i, auto&& visit) {
                uint32_t b = 0, e = 0;
                if (!c.Range(polys[i], b, e)) return;
                for (uint32_t k = b; k < e; ++k) {
                    const uint32_t o = c.Twin(k);
                    const uint32_t j = o == kNone ? kNone : local(c.sel.loop_poly[o]);
                    if (j != kNone) visit(j, gap(i, j));
                }
            },
            dist, label);
    };
    auto farthest = [&] {
        uint32_t best = kNone;
        for (uint32_t i = 0; i < F; ++i)
            if (dist[i] < 1e300 && (best == kNone || dist[i] > dist[best])) best = i;
        return best;
    };
    grow({0});
    const uint32_t a = farthest();
    grow({a});
    const uint32_t b = farthest();
    if (a == kNone || b == kNone || a == b) return 0;
    grow({a, b});
    uint32_t set = 0;
    for (uint32_t i = 0; i < F; ++i) {
        uint32_t pb = 0, pe = 0;
        if (label[i] != 0 || !c.Range(polys[i], pb, pe)) continue;
        for (uint32_t k = pb; k < pe; ++k) {
            const uint32_t o = c.Twin(k);
            const uint32_t j = o == kNone ? kNone : local(c.sel.loop_poly[o]);
            const uint32_t edge = c.Edge(k);
            if (j == kNone || label[j] != 1 || edge >= mesh.seams.size() || mesh.seams[edge] != 0) continue;
            mesh.seams[edge] = 1;
            ++set;
        }
    }
    return set;
}

}  // namespace

namespace {

// A polygon that can be part of a chart: active, with its corners in range.
bool ChartPolygon(const CornerView& c, uint32_t p) {
    uint32_t b = 0, e = 0;
    return c.Active(p) && c.Range(p, b, e);
}

// The charts are the sets of chart polygons joined across glued corners
// (a corner's twin is glued back to it), numbered in the order of their
// lowest polygon, each listing its polygons in increasing order: what a
// flood from every polygon no chart holds yet gives, in polygon order. The
// joins, the numbering and the lists go side by side on large meshes.
ChartIndex BuildChartIndex(const CornerView& c) {
    ChartIndex index;
    const int64_t P = int64_t(c.P);
    const bool wide = c.P >= kSideBySideJudgePolys;
    std::vector<uint32_t> parent;
    vadura_didaru::ResizeFresh(parent, c.P);
#pragma omp parallel for schedule(static) if (wide)
    for (int64_t i = 0; i < P; ++i) parent[size_t(i)] = uint32_t(i);
#pragma omp parallel for schedule(dynamic, 4096) if (wide)
    for (int64_t i = 0; i < P; ++i) {
        const uint32_t p = uint32_t(i);
        uint32_t b = 0, e = 0;
        if (!c.Active(p) || !c.Range(p, b, e)) continue;
        for (uint32_t k = b; k < e; ++k) {
            const uint32_t o = c.Twin(k);
            if (o == kNone) continue;
            const uint32_t q = c.sel.loop_poly[o];
            if (q != p && ChartPolygon(c, q)) vesk_uv::JoinSetsConcurrent(parent.data(), p, q);
        }
    }
    // A chart's number: the count of chart roots (lowest polygons) before its own.
    constexpr int64_t kBlock = 16384;
    const int64_t blocks = (P + kBlock - 1) / kBlock;
    std::vector<uint32_t> blockStart(size_t(blocks) + 1, 0u);
#pragma omp parallel for schedule(static) if (wide)
    for (int64_t bl = 0; bl < blocks; ++bl) {
        uint32_t n = 0;
        for (int64_t i = bl * kBlock, end = std::min(P, i + kBlock); i < end; ++i)
            n += parent[size_t(i)] == uint32_t(i) && ChartPolygon(c, uint32_t(i)) ? 1u : 0u;
        blockStart[size_t(bl) + 1] = n;
    }
    for (size_t bl = 0; bl + 1 < blockStart.size(); ++bl) blockStart[bl + 1] += blockStart[bl];
    const uint32_t K = blockStart.back();
    std::vector<uint32_t>& chartOf = index.chartOf;
    vadura_didaru::ResizeFresh(chartOf, c.P);
#pragma omp parallel for schedule(static) if (wide)
    for (int64_t bl = 0; bl < blocks; ++bl) {
        uint32_t id = blockStart[size_t(bl)];
        for (int64_t i = bl * kBlock, end = std::min(P, i + kBlock); i < end; ++i)
            chartOf[size_t(i)] = parent[size_t(i)] == uint32_t(i) && ChartPolygon(c, uint32_t(i)) ? id++ : kNone;
    }
    // Every other chart polygon takes its root's number (a root is lower, so
    // numbered above).
#pragma omp parallel for schedule(static) if (wide)
    for (int64_t i = 0; i < P; ++i) {
        const uint32_t p = uint32_t(i);
        if (chartOf[p] == kNone && ChartPolygon(c, p)) {
            const uint32_t r = vesk_uv::FindSetRootConcurrent(parent.data(), p);
            chartOf[p] = chartOf[r];
        }
    }
    std::vector<uint32_t> offsets, members;
    auto key = [&](uint64_t i) { return chartOf[size_t(i)]; };
    auto payload = [](uint64_t i) { return uint32_t(i); };
    if (wide) vesk_uv::BuildIndexedCSRBuckets(uint64_t(P), K, key, payload, offsets, members);
    else vesk_uv::BuildIndexedCSRSerial(uint64_t(P), K, key, payload, offsets, members);
    index.charts.resize(K);
    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(dynamic, 16) if (wide)
    for (int64_t id = 0; id < int64_t(K); ++id) outOfMemory.Run([&] {
        index.charts[size_t(id)].assign(members.begin() + offsets[size_t(id)], members.begin() + offsets[size_t(id) + 1]);
    });
    outOfMemory.ThrowIfRanOut();
    vadura_didaru::AssignFresh(index.firstRank, c.P, 0u);
    return index;
}

// Every chart judged, side by side on large meshes, the largest first.
std::vector<SeamChartTopology> JudgeCharts(const CornerView& c, ChartIndex& index, ChartMeasures measures) {
    std::vector<SeamChartTopology> judged(index.charts.size());
    const auto size = [&](size_t i) { return index.charts[i].size(); };
    const auto judge = [&](size_t i) { judged[i] = EvaluateIndexed(c, index, uint32_t(i), measures); };
    if (c.P < kSideBySideJudgePolys) {
        for (size_t i = 0; i < index.charts.size(); ++i) judge(i);
        return judged;
    }
    // A chart of many polygons has its topology counted on the whole team
    // first (one such chart alone held the team's end); the others are
    // judged side by side.
    std::vector<uint8_t> done(index.charts.size(), 0);
    if (measures == ChartMeasures::Topology)
        for (size_t i = 0; i < index.charts.size(); ++i)
            if (index.charts[i].size() * 3 >= kSideBySideChartCorners) {
                judge(i);
                done[i] = 1;
            }
    vadura_didaru::ForEachLargestFirst(index.charts.size(), [&](size_t i) { return done[i] ? 0 : size(i); },
                                       [&](size_t i) {
                                           if (!done[i]) judge(i);
                                       });
    return judged;
}

}  // namespace

std::vector<std::vector<uint32_t>> SeamCharts(const SharedMesh& mesh, const SelectionState& selection,
                                              const std::vector<uint8_t>& active) {
    if (!mesh.loop_verts) return {};
    return BuildChartIndex(CornerView(mesh, selection, active)).charts;
}

SeamChartTopology EvaluateSeamChart(const SharedMesh& mesh, const SelectionState& selection,
                                    const std::vector<uint8_t>& active, const std::vector<uint32_t>& chart) {
    if (!mesh.loop_verts) return {};
    return Evaluate(CornerView(mesh, selection, active), chart, ChartMeasures::Shape);
}

std::vector<SeamChartTopology> JudgeSeamCharts(const SharedMesh& mesh, const SelectionState& selection,
                                               const std::vector<uint8_t>& active) {
    if (!mesh.loop_verts) return {};
    const std::vector<uint32_t> glued = GlueCorners(CornerView(mesh, selection, active));
    CornerView c(mesh, selection, active);
    c.glued = glued.data();
    ChartIndex index = BuildChartIndex(c);
    return JudgeCharts(c, index, ChartMeasures::Shape);
}

namespace {

// What one chart still needs: nothing, the tree-cotree cut (handles, no
// border, with `shape` also tube ends) or, with `shape`, a split in two (a
// closed sphere, too much curvature).
enum class ChartNeed { Nothing, Cut, Split };

ChartNeed NeedOf(const SeamChartTopology& t, bool shape) {
    if (t.faces == 0) return ChartNeed::Nothing;
    if (shape && t.boundaryLoops == 0 && t.TwiceGenus() == 0) return ChartNeed::Split;
    if (!shape) return t.Flattenable() ? ChartNeed::Nothing : ChartNeed::Cut;
    if (!t.Flattenable()) return ChartNeed::Nothing;  // handles: the post-pass cuts them
    if (t.tubeEnds > 0) return ChartNeed::Cut;
    return t.TooCurved() || t.Finger() ? ChartNeed::Split : ChartNeed::Nothing;
}

// Cuts or splits one chart until each of its pieces needs nothing more,
// within a bound of steps; each piece is judged on its own (cuts through a
// pinched vertex and splits leave a chart in several).
void RepairChart(SharedMesh& mesh, const CornerView& c, const std::vector<uint32_t>& chart,
                 const SeamChartTopology& judged, bool shape, ChartDiscRepair& r) {
    if (NeedOf(judged, shape) == ChartNeed::Nothing) return;
    uint32_t set = 0, steps = 0;
    std::vector<std::vector<uint32_t>> pending = {chart};
    while (!pending.empty()) {
        const std::vector<uint32_t> piece = std::move(pending.back());
        pending.pop_back();
        const SeamChartTopology t =
            steps == 0 ? judged : Evaluate(c, piece, shape ? ChartMeasures::Shape : ChartMeasures::Topology);
        const ChartNeed need = NeedOf(t, shape);
        if (need == ChartNeed::Nothing) continue;
        uint32_t now = 0;
        if (steps < kMostChartSteps) {
            ++steps;
            now = need == ChartNeed::Split ? SplitChart(mesh, c, piece) : CutChart(mesh, c, piece, t.boundaryLoops == 0);
        }
        if (now == 0) {
            if (!t.Flattenable()) ++r.invalidCharts;
            continue;
        }
        set += now;
        for (std::vector<uint32_t>& part : PiecesOf(c, piece)) pending.push_back(std::move(part));
    }
    if (set > 0) {
        ++r.chartsCut;
        r.cutEdges += set;
    }
}

}  // namespace

ChartDiscRepair CutChartsToDiscs(SharedMesh& mesh, const SelectionState& selection, const std::vector<uint8_t>& active,
                                 const std::atomic<bool>* cancel) {
    ChartDiscRepair r;
    // Each step is a pass over every corner: a cancel is seen between them.
    auto stop = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
    if (!mesh.loop_verts || !mesh.edges || mesh.E == 0) return r;
    if (mesh.seams.size() < mesh.E) mesh.seams.resize(mesh.E, 0);
    const CornerView c(mesh, selection, active);
    // Split at non-manifold edges first: three polygons on one edge can
    // share no flat layout, and the charts are judged with those edges open.
    // So are two polygons that run the same way along their edge (a mesh
    // whose faces are not turned alike): no layout glues them without one
    // turned over, and every later reader of the seams must see them apart.
    // A corner's twin depends on its own edge alone: every corner's twin is
    // found first, and an edge is judged by its own corners' twins. The
    // edges go side by side, each reading and setting only its own flag.
    std::vector<uint32_t> glued = GlueCorners(c);
    const int64_t edgeCount = int64_t(c.E);
    uint32_t nonManifold = 0;
#pragma omp parallel for schedule(static) reduction(+ : nonManifold) if (c.P >= kSideBySideJudgePolys)
    for (int64_t i = 0; i < edgeCount; ++i) {
        const uint32_t e = uint32_t(i);
        if (c.Seam(e)) continue;
        const uint32_t corners = c.ActiveCorners(e);
        bool cut = corners >= 3;
        if (corners == 2)
            for (uint32_t k : selection.GetEdgeLoops(e))
                if (k < c.L && c.Active(selection.loop_poly[k]) && glued[k] == kNone) cut = true;
        if (cut) {
            mesh.seams[e] = 1;
            ++nonManifold;
        }
    }
    r.nonManifoldSeams += nonManifold;
    // The corners of the edges just cut are glued no more (a cut edge's
    // corners found no twin already; this keeps the table true whatever
    // the input).
    if (nonManifold != 0) {
        const int64_t cornerCount = int64_t(c.L);
#pragma omp parallel for schedule(static) if (c.P >= kSideBySideJudgePolys)
        for (int64_t i = 0; i < cornerCount; ++i) {
            const uint32_t k = uint32_t(i);
            if (glued[k] != kNone && c.Seam(c.Edge(k))) glued[k] = kNone;
        }
    }
    // The steps' shares of the bar, after their time on four million
    // triangles.
    vesk_uv::compute::ReportWorkDone(0.15);
    if (stop()) return r;
    // A chart's topology depends on its own corners only, and a cut stays
    // inside its chart: every chart is judged first, side by side, and the
    // few that need cuts then take them in chart order (reading the seams
    // as the cuts leave them).
    CornerView judging = c;
    judging.glued = glued.data();
    ChartIndex index = BuildChartIndex(judging);
    vesk_uv::compute::ReportWorkDone(0.6);
    if (stop()) return r;
    // Whether a chart needs a cut depends on its topology alone.
    const std::vector<SeamChartTopology> judged = JudgeCharts(judging, index, ChartMeasures::Topology);
    vesk_uv::compute::ReportWorkDone(0.95);
    if (stop()) return r;
    const std::vector<std::vector<uint32_t>>& charts = index.charts;
    for (size_t i = 0; i < charts.size(); ++i) RepairChart(mesh, c, charts[i], judged[i], false, r);
    return r;
}

ChartDiscRepair SplitCurvedCharts(SharedMesh& mesh, const SelectionState& selection, const std::vector<uint8_t>& active) {
    ChartDiscRepair r;
    if (!mesh.loop_verts || !mesh.edges || mesh.E == 0) return r;
    if (mesh.seams.size() < mesh.E) mesh.seams.resize(mesh.E, 0);
    const CornerView c(mesh, selection, active);
    const std::vector<uint32_t> glued = GlueCorners(c);
    CornerView judging = c;
    judging.glued = glued.data();
    ChartIndex index = BuildChartIndex(judging);
    const std::vector<SeamChartTopology> judged = JudgeCharts(judging, index, ChartMeasures::Shape);
    const std::vector<std::vector<uint32_t>>& charts = index.charts;
    for (size_t i = 0; i < charts.size(); ++i) RepairChart(mesh, c, charts[i], judged[i], true, r);
    return r;
}
