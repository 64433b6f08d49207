// Short straight bridges that join the holes of a nearly flat chart to the
// nearest other loop, one per pass, along the dominant directions of the
// chart's boundary; the outer border is never bridged from.

#include <algorithm>
#include <cmath>

#include "core/seams/geometry/canonical_axis.h"
#include "core/seams/rizovezadiz/chart_paths.h"
#include "core/seams/rizovezadiz/unrolling_cutters.h"

namespace vadura_didaru {

namespace {

// The box starts inverted, so the first vertex added sets all four bounds. The vertices are
// indices into the path graph, not mesh vertex ids; g.vertexOf turns them into those.
struct BridgeLoopInfo {
    float minU = 3.4028235e38f, maxU = -3.4028235e38f, minV = 3.4028235e38f, maxV = -3.4028235e38f;
    std::vector<uint32_t> vertices;
};

// Vectors of length 1e-12 or less give the fallback, so a degenerate edge or cross product never
// causes a division by zero.
Vec3f UnitOr(const Vec3f& v, const Vec3f& fallback) {
    const float l = Length(v);
    return l > 1e-12f ? v / l : fallback;
}

}  // namespace

// Returns true once at least one pass has added seams, even if a later pass finds no bridge or no
// path. The seams go straight into seamMask and their number into addedSeams. The flatness tests
// and the frame are worked out once, before the first bridge, so the bridges do not turn the frame
// they are scored in.
bool TryRoutePlanarHoleBridgesDeterministic(const WorkingMesh& mesh, const std::vector<uint32_t>& chartFaces,
                                            const std::vector<uint8_t>& quadDiagonalEdges, IslandEvalScratch& scratch,
                                            uint32_t& addedSeams, std::vector<uint8_t>& seamMask) {
    addedSeams = 0;
    if (chartFaces.empty()) return false;
    const uint32_t F = mesh.num_faces, V = mesh.num_vertices;
    double S = 0.0, N[3] = {0, 0, 0}, C[3] = {0, 0, 0};
    for (uint32_t f : chartFaces) {
        if (f >= F) continue;
        const double w = mesh.face_areas[f];
        S += w;
        N[0] += w * mesh.face_normals[f].x;
        N[1] += w * mesh.face_normals[f].y;
        N[2] += w * mesh.face_normals[f].z;
        C[0] += w * mesh.face_centroids[f].x;
        C[1] += w * mesh.face_centroids[f].y;
        C[2] += w * mesh.face_centroids[f].z;
    }
    // Written as a negated comparison so that a NaN area is turned away along with a zero one.
    if (!(S > 1e-24)) return false;
    const double lenN = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
    // Length of the area-weighted normal sum over the area: 1 for a flat chart, less the more the
    // normals spread. Two equal halves with normals 90 degrees apart give 0.707 and are refused.
    const double r = lenN / S;
    if (r < 0.88) return false;
    Vec3f n = lenN > 1e-24 ? Vec3f(float(N[0] / lenN), float(N[1] / lenN), float(N[2] / lenN)) : Vec3f(0.0f, 0.0f, 1.0f);
    // Between 0.88 and 0.985 the chart passes if 68 percent of its area lies within 8 degrees of
    // the mean normal, and the normal is then retaken from that part. Two equal halves 40 degrees
    // apart give 0.94, but each lies 20 degrees off the mean, so no area counts and the chart is
    // refused.
    if (r < 0.985) {
        const double cos8 = std::cos(8.0 * double(3.14159265f) / 180.0);
        double inlierArea = 0.0, I[3] = {0, 0, 0};
        for (uint32_t f : chartFaces) {
            if (f >= F || double(Dot(mesh.face_normals[f], n)) < cos8) continue;
            const double w = mesh.face_areas[f];
            inlierArea += w;
            I[0] += w * mesh.face_normals[f].x;
            I[1] += w * mesh.face_normals[f].y;
            I[2] += w * mesh.face_normals[f].z;
        }
        if (inlierArea < 0.68 * S) return false;
        const double li = std::sqrt(I[0] * I[0] + I[1] * I[1] + I[2] * I[2]);
        if (li > 1e-24) n = Vec3f(float(I[0] / li), float(I[1] / li), float(I[2] / li));
    }
    ChartTopology topo = scratch.EvaluateChart(mesh, chartFaces, seamMask);
    // One loop means there is no hole to join, and a chart with handles is not planar.
    if (topo.boundaryLoops <= 1 || topo.twiceGenus > 0) return false;

    // In-plane frame, turned to the boundary's dominant directions.
    const Vec3f c(float(C[0] / S), float(C[1] / S), float(C[2] / S));
    // The helper axis must not be near parallel to n, or the cross product would vanish.
    const Vec3f h = std::abs(n.z) < 0.9f ? Vec3f(0.0f, 0.0f, 1.0f) : Vec3f(1.0f, 0.0f, 0.0f);
    Vec3f e1 = CanonicalizeAxisSign(UnitOr(Cross(h, n), Vec3f(0.0f, 0.0f, 1.0f)));
    Vec3f e2 = Cross(n, e1);
    {
        const CornerArrays& k = scratch.corners;
        const uint32_t K = k.start.empty() ? 0u : k.start.back();
        // Four times the angle makes directions a quarter turn apart agree: edges at 10 and 100
        // degrees become 40 and 400, which is the same angle. The sums therefore add up for a
        // rectangular outline and cancel for a round one. Each border edge counts by its projected
        // length.
        double sinSum = 0.0, cosSum = 0.0, lenSum = 0.0;
        for (uint32_t q = 0; q < K; ++q) {
            if (k.loop[q] < 0) continue;
            const uint32_t va = k.vertex[q], vb = k.vertex[k.next[q]];
            if (va >= V || vb >= V) continue;
            const Vec3f d = mesh.positions[vb] - mesh.positions[va];
            const float a = Dot(d, e1), b = Dot(d, e2);
            const double l2 = double(a) * a + double(b) * b;
            if (!(l2 > 1e-20)) continue;
            const double len = std::sqrt(l2), theta = std::atan2(double(b), double(a));
            sinSum += len * std::sin(4.0 * theta);
            cosSum += len * std::cos(4.0 * theta);
            lenSum += len;
        }
        // The summed vector must exceed a thousandth of the total length. Otherwise no direction
        // dominates and the first frame stays.
        if (lenSum > 1e-12 && sinSum * sinSum + cosSum * cosSum > 1e-6 * lenSum * lenSum) {
            const float phi = float(std::atan2(sinSum, cosSum) * 0.25);
            e1 = CanonicalizeAxisSign(Normalize(e1 * std::cos(phi) + e2 * std::sin(phi), Vec3f(0.0f, 0.0f, 1.0f)));
            e2 = CanonicalizeAxisSign(Cross(n, e1));
        }
    }
    // Reads e1 and e2 by reference, so it projects into the turned frame.
    auto uv = [&](uint32_t w) {
        const Vec3f d = mesh.positions[w] - c;
        return std::pair<float, float>(Dot(d, e1), Dot(d, e2));
    };
    const Vec3f preferred(0.1736f, 0.6428f, -0.746f);

    bool cut = false;
    ChartPathGraph g;
    for (int pass = 0;;) {
        std::vector<BridgeLoopInfo> loops(size_t(topo.boundaryLoops));
        BuildChartVertices(
            mesh, scratch, topo.boundaryLoops, g, [&](uint32_t v) { return g.vertexOf[v] < V; },
            [&](int32_t l, uint32_t v) {
                BridgeLoopInfo& info = loops[size_t(l)];
                info.vertices.push_back(v);
                const auto [pu, pv] = uv(g.vertexOf[v]);
                info.minU = std::min(info.minU, pu);
                info.maxU = std::max(info.maxU, pu);
                info.minV = std::min(info.minV, pv);
                info.maxV = std::max(info.maxV, pv);
            });
        int32_t outer = -1;
        float outerSize = 0.0f;
        for (int32_t l = 0; l < topo.boundaryLoops; ++l) {
            const BridgeLoopInfo& info = loops[size_t(l)];
            if (info.vertices.empty()) continue;
            const float du = info.maxU - info.minU, dv = info.maxV - info.minV;
            const float size = du * du + dv * dv;
            // The outer border is the loop with the largest box diagonal: a 10 by 8 box gives 164,
            // a 3 by 4 hole 25. On a tie the lower loop index stays.
            if (outer < 0 || size > outerSize) {
                outer = l;
                outerSize = size;
            }
        }
        // The bridge: the pair of vertices of two loops with the best score.
        int32_t source = -1;
        uint32_t startV = kNone, endV = kNone;
        float best = 3.4028235e38f;
        for (int32_t m = 0; m < topo.boundaryLoops; ++m) {
            if (m == outer || loops[size_t(m)].vertices.empty()) continue;
            for (uint32_t a : loops[size_t(m)].vertices) {
                const auto [au, av] = uv(g.vertexOf[a]);
                for (int32_t k = 0; k < topo.boundaryLoops; ++k) {
                    if (k == m) continue;
                    for (uint32_t b : loops[size_t(k)].vertices) {
                        // Loops that touch share a mesh vertex; that pair has no length to bridge.
                        if (g.vertexOf[a] == g.vertexOf[b]) continue;
                        const auto [bu, bv] = uv(g.vertexOf[b]);
                        const float dU = bu - au, dV = bv - av;
                        const float d2 = std::sqrt(dU * dU + dV * dV);
                        if (d2 <= 1e-12f) continue;
                        const float q = std::max(std::abs(dU), std::abs(dV)) / d2;
                        // The factor is 1 along a frame axis and 1.075 at 45 degrees, where q to
                        // the fourth is 0.25. A diagonal of length 2 scores 2.15 and loses to an
                        // axis bridge of 2.1.
                        const float f = 1.1f - 0.1f * q * q * q * q;
                        const Vec3f d3 = mesh.positions[g.vertexOf[b]] - mesh.positions[g.vertexOf[a]];
                        const float l3 = Length(d3);
                        // Changes the score by at most about 1.5 percent. A pair between two holes
                        // is seen from both ends with opposite signs, so this also settles which
                        // hole is the source.
                        const float gdir = l3 > 1e-12f ? 1.0f - 0.015f * Dot(d3 / l3, preferred) : 1.01119f;
                        const float score = f * d2 * gdir;
                        if (score < best) {
                            best = score;
                            source = m;
                            startV = a;
                            endV = b;
                        }
                    }
                }
            }
        }
        if (source < 0) return cut;
        BuildChartVertexGraph(mesh, scratch, seamMask, g);
        const Vec3f A = mesh.positions[g.vertexOf[startV]], B = mesh.positions[g.vertexOf[endV]];
        const Vec3f Sg = B - A;
        const float sgLen2 = Dot(Sg, Sg);
        const Vec3f sgDir = UnitOr(Sg, Vec3f(0.0f, 0.0f, 1.0f));
        // At least the mean edge length, so that a very short bridge does not blow up the distance
        // penalty.
        const float scale = std::max(mesh.mean_edge_length, std::sqrt(sgLen2));
        std::vector<PathSeed> seeds;
        // The path may leave the hole at another vertex than A, but pays for it in advance: one 2
        // units away starts at 3.3.
        for (uint32_t v : loops[size_t(source)].vertices)
            seeds.push_back({v, 1.65f * Length(mesh.positions[g.vertexOf[v]] - A)});
        // A vertex of any other loop is accepted as the end, so the path may stop at a loop met
        // before endV.
        const uint32_t target = RunChartPathSearch(
            mesh, g, seeds, [&](uint32_t v) { return g.owner[v] >= 0 && g.owner[v] != source; },
            [&](uint32_t v) { return g.owner[v] == source; },
            [&](uint32_t from, uint32_t e, uint32_t to, uint32_t vp, float& cost) {
                const uint32_t va = g.vertexOf[from], vb = g.vertexOf[to];
                const Vec3f mid = (mesh.positions[mesh.edge_v0[e]] + mesh.positions[mesh.edge_v1[e]]) * 0.5f;
                float dist;
                if (sgLen2 <= 1e-20f) dist = Length(mid - A);
                else {
                    // Clamping measures edges beyond either end to that end point. With A at (0,0)
                    // and B at (4,0), a midpoint at (5,1) has t cut from 1.25 to 1 and a distance
                    // of 1.41.
                    const float t = std::clamp(Dot(mid - A, Sg) / sgLen2, 0.0f, 1.0f);
                    dist = Length(mid - (A + Sg * t));
                }
                const Vec3f d = UnitOr(mesh.positions[vb] - mesh.positions[va], Vec3f(0.0f, 0.0f, 1.0f));
                const float align = std::abs(Dot(d, sgDir));
                const bool diagonal = e < quadDiagonalEdges.size() && quadDiagonalEdges[e];
                cost = (1.0f + 4.5f * dist / scale + 0.85f * (1.0f - align)) * mesh.edge_length[e] *
                       (diagonal ? 1.12f : 0.88f);
                if (vp < V && va != vb && vp != va) {
                    const float s = Dot(UnitOr(mesh.positions[va] - mesh.positions[vp], Vec3f(0.0f, 0.0f, 1.0f)), d);
                    // Refuses turns sharper than about 110 degrees. Below that, going straight on
                    // costs a factor of 0.8 and a right angle 1.15.
                    if (s < -0.35f) return false;
                    cost *= 1.15f - 0.35f * s;
                }
                // Keeps the cost positive on edges of zero length.
                cost = std::max(cost, 1e-7f * mesh.mean_edge_length);
                return true;
            });
        if (target == kNone) return cut;
        const uint32_t added = WalkBackChartPath(mesh, g, target, seamMask);
        // With no new seam the next pass would start from the same mask and choose the same
        // bridge.
        if (added == 0) return cut;
        addedSeams += added;
        if (++pass >= 16) return true;
        // A bridge changes the loops, so they are counted again here and their boxes rebuilt at
        // the top of the next pass.
        topo = scratch.EvaluateChart(mesh, chartFaces, seamMask);
        if (topo.boundaryLoops <= 1) return true;
        cut = true;
    }
}

}  // namespace vadura_didaru
