/*
 * Measures the shape of each chart with more than 15 faces and cuts it in two by a minimum cut
 * when the measurements call for it. Shortest-path sweeps find two far-apart faces, which give the
 * other faces a position along the chart; area by position and the spread of normals decide
 * whether a cut is tried, and its length and features whether it is kept. Judging only reads the
 * mesh and writes scratch and a result slot per chart. The new ids are written afterwards in chart
 * order, so they do not depend on thread timing, and the pieces are renumbered before the next
 * pass.
 */
#include "core/seams/stages/stage3c_waist_cut.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <omp.h>

#include "core/seams/graph/region_growing.h"
#include "platform/platform_out_of_memory.h"

namespace vadura_didaru {

namespace {

// `local` is a position in the chart's face list, not a mesh face id.
struct HeapEntry {
    float d;
    uint32_t local;
};
// The standard heap functions keep the greatest element in front, so the reversed comparison puts
// the smallest distance there.
bool HeapGreater(const HeapEntry& a, const HeapEntry& b) { return a.d > b.d; }

}  // namespace

// Floods from each face without a new id to neighbours with the same old id. Faces that held -1
// take part too, so none keeps -1: in a strip of four faces, old ids 5 5 -1 5 become 0 0 1 2.
void RenumberChartsByPieces(WorkingMesh& mesh) {
    const uint32_t F = mesh.num_faces;
    std::vector<int32_t> old(mesh.face_chart);
    old.resize(F, -1);
    mesh.face_chart.assign(F, -1);
    std::vector<uint32_t> queue;
    int32_t next = 0;
    for (uint32_t i = 0; i < F; ++i) {
        if (mesh.face_chart[i] != -1) continue;
        const int32_t id = next++;
        mesh.face_chart[i] = id;
        queue.assign(1, i);
        for (size_t q = 0; q < queue.size(); ++q) {
            const uint32_t f = queue[q];
            for (uint32_t k = mesh.face_vert_offsets[f]; k < mesh.face_vert_offsets[size_t(f) + 1]; ++k) {
                uint32_t g;
                if (!OpenEdgeFrom(mesh, mesh.face_corner_edges[k], f, g)) continue;
                if (mesh.face_chart[g] != -1 || old[g] != old[i]) continue;
                mesh.face_chart[g] = id;
                queue.push_back(g);
            }
        }
    }
}

void RunStage3C_WaistMinCut(WorkingMesh& mesh, DinicMinCut& solver, const SeamStageTuning& tuning,
                            const AutoSeamConfig& config, const std::vector<uint8_t>* edge_mask) {
    const uint32_t F = mesh.num_faces;
    if (F <= 15) return;
    const bool hard = tuning.hard_surface;
    // A `coneDeg` of 100 gives 65 degrees; 60 gives 39, which is raised to 45.
    const float angle = std::min(125.0f, std::max(45.0f, 0.65f * config.coneDeg));
    const float cosThr = std::cos(angle * (3.1415927f / 180.0f));
    const double maxElong = std::max(double(config.waistRatio), 1.5);
    const float k = hard ? 6.0f : 4.0f;
    const double waistShare = hard ? 0.28 : 0.18;
    const float cohLow = hard ? 0.26f : 0.22f;
    const float cohWrap = hard ? 0.42f : 0.36f;
    const double ratioMax = hard ? 0.28 : 0.16;
    const double featureMin = hard ? 0.3 : 0.4;
    constexpr float kFar = std::numeric_limits<float>::max();

    // An edge with feature 1 costs a fifth of its length, or a seventh on hard surfaces, so the
    // cut accepts a longer way round to follow features.
    auto weight = [&](uint32_t e) { return mesh.edge_length[e] / (1.0f + k * mesh.edge_feature[e]); };
    auto masked = [&](uint32_t e) { return edge_mask && e < edge_mask->size() && (*edge_mask)[e] != 0; };

    // Charts of one pass are cut independently: each reads only its own
    // faces, so they run side by side with their own scratch, and the new
    // ids are handed out afterwards in chart order.
    struct Scratch {
        // Mesh face to index in `faces`, -1 outside the chart being judged. It must be all -1
        // between charts, because a non-negative entry is read as membership.
        std::vector<int32_t> local;
        std::vector<uint32_t> faces;
        std::vector<float> dA, dB, dTmp;
        std::vector<HeapEntry> heap;
        DinicMinCut solver;
    };
    // Inside an existing parallel region one scratch is enough, as the charts are then judged
    // serially.
    const int threads = std::max(1, omp_in_parallel() ? 1 : omp_get_max_threads());
    std::vector<Scratch> scratch(static_cast<size_t>(threads));
    for (Scratch& sc : scratch) {
        sc.local.assign(F, -1);
        sc.faces.reserve(2048);
        sc.dA.reserve(2048);
        sc.dB.reserve(2048);
        sc.heap.reserve(4096);
        // The caller's solver only supplies `cancel`; the flows run in the scratch solvers, since
        // each chart judged at the same time needs its own graph.
        sc.solver.cancel = solver.cancel;
    }
    std::vector<uint32_t> offsets, bucket;

    // Dijkstra over face centroids, confined to the faces marked in `local`. Returns the face with
    // the greatest distance from `start`, or `start` itself if nothing else is reached; unreached
    // faces keep kFar.
    auto farthest = [&](Scratch& sc, uint32_t start, std::vector<float>& dist) {
        const std::vector<uint32_t>& faces = sc.faces;
        const std::vector<int32_t>& local = sc.local;
        std::vector<HeapEntry>& heap = sc.heap;
        const uint32_t n = uint32_t(faces.size());
        dist.assign(n, kFar);
        heap.clear();
        dist[start] = 0.0f;
        heap.push_back({0.0f, start});
        uint32_t far = start;
        float maxDist = 0.0f;
        // Neighbours with coinciding centroids still get a positive step.
        const float minStep = 1e-5f * mesh.mean_edge_length;
        while (!heap.empty()) {
            std::pop_heap(heap.begin(), heap.end(), HeapGreater);
            const HeapEntry top = heap.back();
            heap.pop_back();
            // Improved faces are pushed again instead of being moved in the heap, so an entry with
            // an outdated, larger distance is dropped here.
            if (top.d > dist[top.local]) continue;
            if (top.d > maxDist) {
                far = top.local;
                maxDist = top.d;
            }
            const uint32_t f = faces[top.local];
            for (uint32_t c = mesh.face_vert_offsets[f]; c < mesh.face_vert_offsets[size_t(f) + 1]; ++c) {
                uint32_t g;
                if (!OpenEdgeFrom(mesh, mesh.face_corner_edges[c], f, g) || local[g] < 0) continue;
                const float step = std::max(Length(mesh.face_centroids[g] - mesh.face_centroids[f]), minStep);
                const float nd = top.d + step;
                if (dist[uint32_t(local[g])] > nd) {
                    dist[uint32_t(local[g])] = nd;
                    heap.push_back({nd, uint32_t(local[g])});
                    std::push_heap(heap.begin(), heap.end(), HeapGreater);
                }
            }
        }
        return far;
    };

    // Whether chart m (faces bucket[b0, b1)) is cut; its sink-side faces
    // then go to `sinkFaces`. Reads the mesh, writes only the scratch.
    auto judge = [&](Scratch& sc, uint32_t b0, uint32_t b1, std::vector<uint32_t>& sinkFaces) {
        std::vector<uint32_t>& faces = sc.faces;
        std::vector<int32_t>& local = sc.local;
        std::vector<float>&dA = sc.dA, &dB = sc.dB, &dTmp = sc.dTmp;
        DinicMinCut& cut = sc.solver;
        const uint32_t n = b1 - b0;
        double A = 0.0;
        Vec3f S(0, 0, 0);
        for (uint32_t i = b0; i < b1; ++i) {
            const uint32_t f = bucket[i];
            const float a = mesh.face_areas[f];
            const Vec3f& nn = mesh.face_smooth_normals[f];
            A += a;
            S = Vec3f(std::fma(a, nn.x, S.x), std::fma(a, nn.y, S.y), std::fma(a, nn.z, S.z));
        }
        if (A <= 1e-20) return false;
        const float sLen = Length(S);
        const float c = float(sLen / A);
        // On a nearly closed chart the normals cancel and their sum has no usable direction, so
        // the first face's normal stands in.
        const Vec3f axis = c > 1e-4f ? S * (1.0f / sLen) : mesh.face_smooth_normals[bucket[b0]];
        faces.assign(bucket.begin() + b0, bucket.begin() + b1);
        for (uint32_t i = 0; i < n; ++i) local[faces[i]] = int32_t(i);
        // Resets only this chart's entries, on every return path below, which costs far less than
        // clearing all F entries for each chart.
        struct ClearLocal {
            Scratch& sc;
            ~ClearLocal() {
                for (uint32_t f : sc.faces) sc.local[f] = -1;
            }
        } clearLocal{sc};
        // The break leaves only the corner loop, so the last face on the chart's border wins. A
        // chart without a border keeps index 0.
        uint32_t seed = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t f = faces[i];
            for (uint32_t q = mesh.face_vert_offsets[f]; q < mesh.face_vert_offsets[size_t(f) + 1]; ++q) {
                uint32_t g;
                if (!OpenEdgeFrom(mesh, mesh.face_corner_edges[q], f, g) || local[g] < 0) {
                    seed = i;
                    break;
                }
            }
        }
        // Starting from the farthest face found and sweeping again gives a long span a-b without
        // comparing all pairs. dTmp only serves the first sweep; dA and dB are kept for the
        // positions.
        const uint32_t a = farthest(sc, seed, dTmp);
        const uint32_t b = farthest(sc, a, dA);
        farthest(sc, b, dB);
        const float D = dA[b];
        if (D <= 1e-6f * mesh.mean_edge_length) return false;
        // Independent of scale. Distances run from face to face across edges, so even a flat 4 by
        // 4 grid of unit squares has D = 6 and 36 / 16 = 2.25.
        const double elongation = double(D) * double(D) / A;
        double hist[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        std::vector<float>& t = dTmp;  // reused for the positions
        t.resize(n);
        float minDot = 1.0f;
        for (uint32_t j = 0; j < n; ++j) {
            // Position from 0 at a to 1 at b: dA = 3 and dB = 7 give 0.3 and bin 2. At b itself
            // the product is 8, which the clamp brings back to bin 7.
            t[j] = dA[j] / std::max(dA[j] + dB[j], 1e-12f);
            int bin = int(t[j] * 8.0f);
            bin = std::min(7, std::max(0, bin));
            hist[bin] += mesh.face_areas[faces[j]];
            minDot = std::min(minDot, Dot(axis, mesh.face_smooth_normals[faces[j]]));
        }
        // A waist needs area at both ends and a thin middle. End bins 10, 4 and 3, 8 give endMass
        // 8; with a thinnest middle bin of 1 the test is 1 < 0.18 * 8 = 1.44, so it passes. An
        // empty middle bin does not count, as it may only mean that the faces are coarse.
        const double endMass = std::min(std::max(hist[0], hist[1]), std::max(hist[6], hist[7]));
        const double midMin = std::min(std::min(hist[2], hist[3]), std::min(hist[4], hist[5]));
        const bool hasWaist = endMass > 1e-20 && midMin > 0.0 && midMin < waistShare * endMass;
        const bool waisted = hasWaist && elongation > 3.2;
        // c is 1 when all normals agree and falls to 0 when they cancel, as on a closed surface. A
        // moderately low c also needs a face turned far from the axis.
        const bool curved = c < cohLow || (minDot < cosThr && c < cohWrap);
        bool strong;
        if (curved) strong = true;
        else if (elongation > maxElong || waisted) strong = false;
        else return false;
        float wMax = 0.0f;
        for (uint32_t f : faces)
            for (uint32_t q = mesh.face_vert_offsets[f]; q < mesh.face_vert_offsets[size_t(f) + 1]; ++q) {
                const uint32_t e = mesh.face_corner_edges[q];
                if (e < mesh.num_edges && !(mesh.edge_flags[e] & kEdgeBarrierMask)) wMax = std::max(wMax, weight(e));
            }
        // Ties to the terminals must outweigh real edges so that the cut runs between the ends;
        // the factor follows the largest weight in the chart.
        const float T = 1000.0f * wMax > 1e6f ? 1000.0f * wMax : 1e6f;
        const int src = int(n), snk = int(n) + 1;
        cut.Reset(int(n) + 2);
        bool anySource = false, anySink = false;
        // The two ends are tied to source and sink, and the faces between them stay free for the
        // solver to assign. The source test comes first, so no face is tied to both.
        for (uint32_t j = 0; j < n; ++j) {
            if (j == a || t[j] < 0.22f || dA[j] < 0.16f * D) {
                cut.AddDirectedEdge(src, int(j), T);
                anySource = true;
            } else if (j == b || t[j] > 0.78f || dB[j] < 0.16f * D) {
                cut.AddDirectedEdge(int(j), snk, T);
                anySink = true;
            }
        }
        if (!anySource || !anySink) return false;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t f = faces[i];
            for (uint32_t q = mesh.face_vert_offsets[f]; q < mesh.face_vert_offsets[size_t(f) + 1]; ++q) {
                const uint32_t e = mesh.face_corner_edges[q];
                uint32_t g;
                // Both faces see the shared edge; skipping g < f adds it once. A masked edge gets
                // no arc, so separating its faces costs nothing.
                if (!OpenEdgeFrom(mesh, e, f, g) || masked(e) || g < f || local[g] < 0) continue;
                cut.AddUndirectedEdge(int(i), local[g], std::max(weight(e), 1e-6f));
            }
        }
        // The same flow and cut as the level-graph phases, many times faster
        // on a long chart, whose sink lies hundreds of levels deep.
        const float flow = cut.ComputeMaxFlowSearchTrees(src, snk);
        // A flow this large means that a terminal tie limits it, not the seam weights, so there is
        // no usable border.
        if (flow >= 0.5f * T) return false;
        uint32_t nSink = 0, nSource = 0;
        double cutLen = 0.0, cutFeat = 0.0;
        for (uint32_t i = 0; i < n; ++i) {
            // After the flow, a negative level marks the sink side. Only source faces go on to the
            // loop below, so each cut edge is measured once.
            if (cut.level[i] < 0) {
                ++nSink;
                continue;
            }
            ++nSource;
            const uint32_t f = faces[i];
            for (uint32_t q = mesh.face_vert_offsets[f]; q < mesh.face_vert_offsets[size_t(f) + 1]; ++q) {
                const uint32_t e = mesh.face_corner_edges[q];
                uint32_t g;
                if (!OpenEdgeFrom(mesh, e, f, g) || masked(e) || local[g] < 0) continue;
                if (cut.level[size_t(local[g])] >= 0) continue;
                cutLen += mesh.edge_length[e];
                cutFeat += mesh.edge_length[e] * mesh.edge_feature[e];
            }
        }
        // Also independent of scale: a cut of length 1 through an area of 20 gives 0.05. If only
        // masked edges are crossed, cutLen is 0, which is why the feature test below checks it
        // before dividing.
        const double cutRatio = cutLen * cutLen / A;
        // A curved chart takes the cut whatever its length; the others need a short cut or one
        // that runs along features.
        const bool eligible = strong || (waisted && cutRatio <= ratioMax) ||
                              (cutLen > 1e-12 && cutFeat / cutLen >= featureMin) ||
                              (elongation > 1.85 * maxElong && cutRatio <= 0.28);
        if (!(eligible && nSink > 3 && nSource > 3)) return false;
        for (uint32_t i = 0; i < n; ++i)
            if (cut.level[i] < 0) sinkFaces.push_back(faces[i]);
        return true;
    };

    std::vector<std::vector<uint32_t>> sinks;
    // Bytes rather than vector<bool>, whose packed bits would make threads writing neighbouring
    // results race.
    std::vector<uint8_t> cutChart;
    std::vector<int32_t> examined;
    for (int pass = 0; pass < 3; ++pass) {
        int32_t L = -1;
        for (uint32_t f = 0; f < F; ++f) L = std::max(L, mesh.face_chart[f]);
        if (L < 0) return;
        // Counting sort of faces by chart. Counts go one slot up, so charts of 3 and 2 faces give
        // offsets 0, 3, 5, and chart m owns bucket[offsets[m], offsets[m + 1]) in ascending face
        // order.
        offsets.assign(size_t(L) + 2, 0);
        for (uint32_t f = 0; f < F; ++f)
            if (mesh.face_chart[f] >= 0) ++offsets[size_t(mesh.face_chart[f]) + 1];
        for (size_t i = 0; i + 1 < offsets.size(); ++i) offsets[i + 1] += offsets[i];
        bucket.resize(offsets.back());
        {
            std::vector<uint32_t> cursor(offsets.begin(), offsets.end() - 1);
            for (uint32_t f = 0; f < F; ++f)
                if (mesh.face_chart[f] >= 0) bucket[cursor[size_t(mesh.face_chart[f])]++] = f;
        }
        examined.clear();
        uint64_t examinedFaces = 0;
        for (int32_t m = 0; m <= L; ++m)
            if (offsets[size_t(m) + 1] - offsets[size_t(m)] > 15) {
                examined.push_back(m);
                examinedFaces += offsets[size_t(m) + 1] - offsets[size_t(m)];
            }
        const int64_t count = int64_t(examined.size());
        sinks.assign(examined.size(), {});
        cutChart.assign(examined.size(), 0);
        auto run = [&](int64_t i, Scratch& sc) {
            const int32_t m = examined[size_t(i)];
            cutChart[size_t(i)] = judge(sc, offsets[size_t(m)], offsets[size_t(m) + 1], sinks[size_t(i)]) ? 1 : 0;
        };
        // Small passes stay serial, where starting a team would cost more than it saves.
        if (threads > 1 && count > 1 && examinedFaces >= 8192) {
            plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
            // An exception must not leave an OpenMP region, so the bodies run through outOfMemory
            // and a failure is raised after the loop.
            for (int64_t i = 0; i < count; ++i) outOfMemory.Run([&] { run(i, scratch[size_t(omp_get_thread_num())]); });
            outOfMemory.ThrowIfRanOut();
        } else {
            for (int64_t i = 0; i < count; ++i) run(i, scratch[0]);
        }
        // Ids above L are unused, so a new sink side cannot merge with another chart.
        int32_t nextId = L + 1;
        bool cutThisPass = false;
        for (size_t i = 0; i < examined.size(); ++i) {
            if (!cutChart[i]) continue;
            for (uint32_t f : sinks[i]) mesh.face_chart[f] = nextId;
            ++nextId;
            cutThisPass = true;
        }
        if (!cutThisPass) return;
        // Either side of a cut may consist of several pieces; the next pass must measure them as
        // separate charts.
        RenumberChartsByPieces(mesh);
    }
}

}  // namespace vadura_didaru
