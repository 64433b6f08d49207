// One axial seam per pass from the lowest rim of a cylindrical wall to
// another rim, on the side facing a preferred direction (inside the mirror
// plane for a symmetric model) and towards the middle of the model.

#include <algorithm>
#include <cmath>

#include "core/seams/geometry/canonical_axis.h"
#include "core/seams/geometry/eigensolve_sym3x3.h"
#include "core/seams/rizovezadiz/chart_paths.h"
#include "core/seams/rizovezadiz/unrolling_cutters.h"

namespace vadura_didaru {

namespace {

uint8_t ByteAt(const std::vector<uint8_t>& v, size_t i) { return i < v.size() ? v[i] : 0; }

// Normalises v, or returns the fallback where its length is too near zero to divide by.
Vec3f UnitOr(const Vec3f& v, const Vec3f& fallback) {
    const float l = Length(v);
    return l > 1e-12f ? v / l : fallback;
}

}  // namespace

// Accepts a chart only if its normals look like those of a cylinder wall, then opens it rim by rim
// with shortest paths. Seams go straight into seamMask and stay there even if a later pass finds
// no path. The result is true once at least one pass has added a seam.
bool TryUnrollCylindricalWallDeterministic(const WorkingMesh& mesh, const std::vector<uint32_t>& chartFaces,
                                           const std::vector<uint8_t>& quadDiagonalEdges, bool symmetryDetected,
                                           uint8_t symmetryAxis, float symmetryPlaneOffset, bool enabled,
                                           IslandEvalScratch& scratch, uint32_t& addedSeams,
                                           std::vector<uint8_t>& seamMask) {
    addedSeams = 0;
    if (!enabled || chartFaces.size() < 4) return false;
    const uint32_t F = mesh.num_faces, V = mesh.num_vertices;
    ChartTopology topo = scratch.EvaluateChart(mesh, chartFaces, seamMask);
    // A wall needs two rims to join, and handles would not be opened by an axial seam.
    if (topo.boundaryLoops <= 1 || topo.twiceGenus > 0) return false;
    double S = 0.0, N[3] = {0, 0, 0}, M[6] = {0, 0, 0, 0, 0, 0}, C[3] = {0, 0, 0};
    for (uint32_t f : chartFaces) {
        if (f >= F) continue;
        const double w = mesh.face_areas[f];
        const Vec3f& n = mesh.face_normals[f];
        const Vec3f& c = mesh.face_centroids[f];
        S += w;
        N[0] += w * n.x;
        N[1] += w * n.y;
        N[2] += w * n.z;
        // Area-weighted sum of the normals' outer products, stored as the upper triangle xx, xy,
        // xz, yy, yz, zz.
        M[0] += w * n.x * n.x;
        M[1] += w * n.x * n.y;
        M[2] += w * n.x * n.z;
        M[3] += w * n.y * n.y;
        M[4] += w * n.y * n.z;
        M[5] += w * n.z * n.z;
        C[0] += w * c.x;
        C[1] += w * c.y;
        C[2] += w * c.z;
    }
    // Also rejects a NaN sum, and guards the divisions by S below.
    if (!(S > 1e-24)) return false;
    for (double& m : M) m /= S;
    double l[3];
    Vec3f vecs[3];
    EigensolveSym3x3(M, l, vecs);
    const double t = 0.14 * std::max(l[0] + l[1] + l[2], 1e-12);
    // The normals must avoid one direction, the axis, and spread over the other two. With unit
    // normals the eigenvalues sum to 1, so the threshold is 0.14: a full ring gives 0, 0.5, 0.5
    // and passes, while a flat sheet gives 0, 0, 1 and fails. This relies on ascending
    // eigenvalues.
    if (l[0] > t || l[1] < t) return false;
    // Length of the mean normal: 0 for a full ring, about 0.64 for a half cylinder, near 1 for a
    // patch that mostly faces one way.
    if (std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]) / S > 0.85) return false;

    // An eigenvector's sign is arbitrary; fixing it keeps the same rim lowest from run to run.
    const Vec3f a = CanonicalizeAxisSign(vecs[0]);
    const Vec3f c(float(C[0] / S), float(C[1] / S), float(C[2] / S));
    const float D = mesh.bbox_diagonal;
    Vec3f d(0.1736f, 0.6428f, -0.746f);
    if (symmetryDetected) {
        if (symmetryAxis == 0) {
            // For a wall centred on the mirror plane whose axis runs nearly within it, the
            // direction has no component across the plane, which draws the seam onto it.
            if (std::abs(c.x - symmetryPlaneOffset) <= 0.08f * D && std::abs(a.x) < 0.25f) d = Vec3f(0.0f, 0.6691f, -0.7431f);
        } else if (symmetryAxis == 1) {
            if (std::abs(c.y - symmetryPlaneOffset) <= 0.08f * D && std::abs(a.y) < 0.25f) d = Vec3f(0.6691f, 0.0f, -0.7431f);
        } else if (std::abs(c.z - symmetryPlaneOffset) <= 0.08f * D && std::abs(a.z) < 0.25f) {
            d = Vec3f(0.1736f, 0.9848f, 0.0f);
        }
    }
    // Only the part of d across the axis can tell one side of the wall from another. If d runs
    // along the axis nothing is left, and a substitute that is not parallel to the axis is used.
    Vec3f u = d - a * Dot(d, a);
    if (Dot(u, u) < 1e-6f) {
        d = std::abs(a.y) < 0.9f ? Vec3f(0.0f, -1.0f, 0.0f) : Vec3f(-1.0f, 0.0f, 0.0f);
        u = d - a * Dot(d, a);
    }
    u = UnitOr(u, Vec3f(0.0f, 0.0f, 1.0f));
    const Vec3f centre(mesh.bbox_center[0], mesh.bbox_center[1], mesh.bbox_center[2]);
    const bool inward = Length(c - centre) > 0.12f * D;
    std::vector<uint8_t> inChart(F, 0);
    for (uint32_t f : chartFaces)
        if (f < F) inChart[f] = 1;

    // Prices one edge by its direction against the axis, the side it lies on, its visibility and
    // the turn from the previous edge. Returning false forbids the move.
    auto stepCost = [&](uint32_t from, uint32_t e, uint32_t to, uint32_t vp, float& cost, const ChartPathGraph& g) {
        const uint32_t va = g.vertexOf[from], vb = g.vertexOf[to];
        Vec3f nsum(0.0f, 0.0f, 0.0f);
        for (uint32_t f : {mesh.edge_face0[e], mesh.edge_face1[e]})
            if (f < F && inChart[f]) nsum += mesh.face_normals[f];
        const Vec3f n = UnitOr(nsum, Vec3f(0.0f, 0.0f, 1.0f));
        const Vec3f p0 = mesh.positions[mesh.edge_v0[e]], p1 = mesh.positions[mesh.edge_v1[e]];
        const Vec3f dir = UnitOr(p1 - p0, Vec3f(0.0f, 0.0f, 1.0f));
        const Vec3f tan = UnitOr(a - n * Dot(a, n), a);
        float k = Dot(dir, tan);
        if (std::abs(k) > 1.0f) k = 1.0f;
        // An edge along the axis has factor 1, one at 45 degrees 10, and one running round the
        // wall 19. The square makes the edge's direction of travel irrelevant.
        float along = 1.0f + 18.0f * (1.0f - k * k);
        if (ByteAt(quadDiagonalEdges, e)) along *= 4.0f;
        float in = 1.0f;
        if (inward) {
            const Vec3f gvec = centre - (p0 + p1) * 0.5f;
            const float lg = Length(gvec);
            const float ng = lg > 1e-12f ? Dot(n, gvec / lg) : 0.0f;
            in = 1.0f - 0.06f * std::clamp(ng, -1.0f, 1.0f);
        }
        const float facing = std::clamp(Dot(n, u), -1.0f, 1.0f);
        const float vis = e < mesh.edge_visibility.size() ? mesh.edge_visibility[e] : 1.0f;
        const float scale = 0.84f + 0.16f * std::clamp(vis, 0.35f, 1.15f);
        // Edges on the preferred side are cheaper: with in at 1 the factor is 0.64 facing u and
        // 1.36 facing away. The lower bound keeps a step from costing nothing.
        cost = std::max((in - 0.36f * facing) * scale * mesh.edge_length[e] * along, 1e-7f * mesh.mean_edge_length);
        // The first step from a rim has no previous vertex, so it carries no turn cost.
        if (vp < V && va < V && vb < V && va != vp && va != vb) {
            const Vec3f din = UnitOr(mesh.positions[va] - mesh.positions[vp], Vec3f(0.0f, 0.0f, 1.0f));
            const Vec3f dout = UnitOr(mesh.positions[vb] - mesh.positions[va], Vec3f(0.0f, 0.0f, 1.0f));
            const float s = std::clamp(Dot(din, dout), -1.0f, 1.0f);
            // Forbids turning back by more than about 104 degrees. Below that, a turn within about
            // 30 degrees earns a discount, and a right angle multiplies the cost by 2.8.
            if (s < -0.25f) return false;
            cost *= s > 0.86f ? 0.72f : 1.0f + 1.8f * (1.0f - s);
        }
        return true;
    };

    bool cut = false;
    ChartPathGraph g;
    // Every pass needs a scratch evaluation that matches the current seamMask, since the chart
    // vertices and loops come from it. That is why the chart is evaluated again after each cut.
    for (int pass = 0;;) {
        std::vector<double> heightSum(size_t(topo.boundaryLoops), 0.0);
        std::vector<uint32_t> heightCount(size_t(topo.boundaryLoops), 0);
        // The callback can read vertexOf because it is filled before the first loop claims a
        // vertex.
        BuildChartVertices(mesh, scratch, topo.boundaryLoops, g, nullptr, [&](int32_t loop, uint32_t v) {
            const uint32_t w = g.vertexOf[v];
            if (w < mesh.positions.size()) heightSum[size_t(loop)] += double(Dot(a, mesh.positions[w]));
            ++heightCount[size_t(loop)];
        });
        int32_t source = -1;
        double lowest = 0.0;
        for (int32_t lp = 0; lp < topo.boundaryLoops; ++lp) {
            if (heightCount[size_t(lp)] == 0) continue;
            const double mean = heightSum[size_t(lp)] / double(heightCount[size_t(lp)]);
            // The strict comparison gives a tie to the lower loop index.
            if (source < 0 || mean < lowest) {
                source = lp;
                lowest = mean;
            }
        }
        if (source < 0) return cut;
        BuildChartVertexGraph(mesh, scratch, seamMask, g);
        std::vector<PathSeed> seeds;
        for (uint32_t v = 0; v < g.K; ++v)
            if (g.owner[v] == source && g.vertexOf[v] < V) seeds.push_back({v, 0.0f});
        const uint32_t target = RunChartPathSearch(
            mesh, g, seeds, [&](uint32_t v) { return g.owner[v] >= 0 && g.owner[v] != source; },
            [&](uint32_t v) { return g.owner[v] == source; },
            [&](uint32_t from, uint32_t e, uint32_t to, uint32_t vp, float& cost) {
                return stepCost(from, e, to, vp, cost, g);
            });
        if (target == kNone) return cut;
        const uint32_t n = WalkBackChartPath(mesh, g, target, seamMask);
        // A path that set no new byte would leave the chart as it was, and the next pass would
        // repeat it.
        if (n == 0) return cut;
        addedSeams += n;
        if (++pass >= 12) return true;
        topo = scratch.EvaluateChart(mesh, chartFaces, seamMask);
        if (topo.boundaryLoops <= 1) return true;
        cut = true;
    }
}

}  // namespace vadura_didaru
