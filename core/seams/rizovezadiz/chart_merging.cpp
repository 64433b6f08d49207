// Joins neighbouring charts whose common border is a poor seam (smooth,
// expensive to cut) when their union is still a disk of low Yamabe
// distortion. Mandatory seams never open.

#include <algorithm>

#include "core/seams/rizovezadiz/rizovezadiz_run.h"

namespace vadura_didaru {

namespace {

struct BorderRecord {
    uint64_t key;
    float seamCost;
    float length;
    uint8_t mandatory;
};

// The chart numbers are valid for one pass only, because RelabelCharts runs at the start of the
// next.
struct MergeCandidate {
    uint32_t chartA, chartB;
    float costPerLength;
};

}  // namespace

// Each pass relabels the charts, prices the borders between them and tries the most expensive ones
// first. A chart takes part in at most one merge per pass, so larger unions build up over the
// three passes. The work ends early when there is no border, no candidate or no merge.
void RizovezAdizRun::RunMergingPasses() {
    const uint32_t F = mesh.num_faces, E = mesh.num_edges;
    for (int pass = 0; pass < 3; ++pass) {
        const int n = RelabelCharts();
        // A maxIslands below 1 means no target. Above the target, the price a border needs drops
        // from 0.48 to 0.12, so many more pairs are tried.
        const bool overTarget = config.maxIslands >= 1 && config.maxIslands < n;
        const float minCost = overTarget ? 0.12f : 0.48f;
        std::vector<uint32_t> offsets(size_t(n) + 1, 0), members(F);
        // Counting sort of faces by chart: counts are stored one slot late, so the running sum
        // turns them into start offsets. Charts of 3 and 2 faces give 0, 3, 5.
        for (uint32_t f = 0; f < F; ++f) ++offsets[size_t(mesh.face_chart[f]) + 1];
        for (int c = 0; c < n; ++c) offsets[size_t(c) + 1] += offsets[size_t(c)];
        {
            std::vector<uint32_t> fill(offsets.begin(), offsets.end() - 1);
            for (uint32_t f = 0; f < F; ++f) members[fill[size_t(mesh.face_chart[f])]++] = f;
        }
        std::vector<BorderRecord> borders;
        for (uint32_t e = 0; e < E; ++e) {
            if (mesh.edge_flags[e] & kEdgeBarrierMask) continue;
            const uint32_t f0 = mesh.edge_face0[e], f1 = mesh.edge_face1[e];
            if (f0 >= F || f1 >= F) continue;
            const uint32_t a = uint32_t(mesh.face_chart[f0]), b = uint32_t(mesh.face_chart[f1]);
            if (a == b) continue;
            const uint64_t key = (uint64_t(std::min(a, b)) << 32) | std::max(a, b);
            borders.push_back({key, mesh.edge_cut_cost[e], mesh.edge_length[e],
                               uint8_t(e < mandatorySeams.size() ? mandatorySeams[e] : 0)});
        }
        if (borders.empty()) return;
        std::stable_sort(borders.begin(), borders.end(),
                         [](const BorderRecord& x, const BorderRecord& y) { return x.key < y.key; });
        std::vector<MergeCandidate> candidates;
        for (size_t i = 0; i < borders.size();) {
            size_t j = i;
            double cost = 0.0, length = 0.0;
            bool mandatory = false;
            for (; j < borders.size() && borders[j].key == borders[i].key; ++j) {
                cost += borders[j].seamCost;
                length += borders[j].length;
                // One mandatory edge rules out the whole pair, since a merge would have to open
                // the entire border.
                mandatory = mandatory || borders[j].mandatory;
            }
            if (!mandatory && length > 1e-20 * mesh.mean_edge_length) {
                // Total cost over total length, so long edges count for more. A cost of 3 over
                // length 5 gives 0.6 and qualifies either way; 1 over 5 gives 0.2 and qualifies
                // only above the target.
                const float perLength = float(cost / length);
                if (perLength >= minCost)
                    candidates.push_back({uint32_t(borders[i].key >> 32), uint32_t(borders[i].key & 0xFFFFFFFFu), perLength});
            }
            i = j;
        }
        if (candidates.empty()) return;
        // Equal costs keep the order of the chart pairs, so the result never
        // depends on the sort's internals.
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const MergeCandidate& x, const MergeCandidate& y) { return x.costPerLength > y.costPerLength; });
        std::vector<uint8_t> touched(size_t(n), 0);
        bool merged = false;
        for (const MergeCandidate& m : candidates) {
            // The member lists date from the start of the pass and are out of date for a chart
            // that has just merged, so it waits for the next pass.
            if (touched[m.chartA] || touched[m.chartB]) continue;
            std::vector<uint32_t> unionFaces(members.begin() + offsets[m.chartA], members.begin() + offsets[m.chartA + 1]);
            unionFaces.insert(unionFaces.end(), members.begin() + offsets[m.chartB], members.begin() + offsets[m.chartB + 1]);
            if (unionFaces.empty() || unionFaces.size() > 24000) continue;
            std::vector<uint32_t> opened;
            for (uint32_t f : unionFaces) {
                // Each shared edge has exactly one face in chart A, so walking that side alone
                // finds the whole border.
                if (uint32_t(mesh.face_chart[f]) != m.chartA) continue;
                for (uint32_t k = mesh.face_vert_offsets[f]; k < mesh.face_vert_offsets[size_t(f) + 1]; ++k) {
                    const uint32_t e = mesh.face_corner_edges[k];
                    if (e >= E || (mesh.edge_flags[e] & kEdgeBarrierMask) || (e < mandatorySeams.size() && mandatorySeams[e]))
                        continue;
                    const uint32_t g = mesh.edge_face0[e] == f ? mesh.edge_face1[e] : mesh.edge_face0[e];
                    if (g >= F || uint32_t(mesh.face_chart[g]) != m.chartB) continue;
                    // Seams are opened in the mesh's own mask because the evaluation below reads
                    // it. The list records exactly what changed, so a rejected merge can be
                    // undone.
                    if (mesh.edge_seam[e] == 1) {
                        mesh.edge_seam[e] = 0;
                        opened.push_back(e);
                    }
                }
            }
            if (opened.empty()) continue;
            const YamabeChartEstimate r = SolveChartYamabe(mesh, unionFaces, mesh.edge_seam, islands, flow);
            const uint32_t c = ComponentOf(unionFaces[0]);
            const bool flagged = FlagB(c) && !FlagA(c);
            float T = limits.coherenceFloor;
            // Above the target, distortion may exceed the limit by 20%; otherwise it must stay 5%
            // under it. A limit of 2.0 becomes 2.4 or 1.9.
            const float factor = overTarget ? 1.2f : 0.95f;
            // Without target pressure a flagged component is held to stricter terms: coherence of
            // at least 0.56, and a union of at most 36% of the mesh area.
            if (flagged && !overTarget) T = std::max(T, 0.56f);
            const bool accept = IsDisk(r) && r.normalCoherence >= T &&
                                (!(flagged && !overTarget) || double(r.area) <= 0.36 * mesh.total_area) &&
                                r.distortionP98 <= factor * limits.distortionLimit;
            if (accept) {
                // The union takes chart A's number and leaves B's unused. The next pass closes the
                // gap by relabelling, but after the third pass gaps can remain.
                for (uint32_t f : unionFaces) mesh.face_chart[f] = int32_t(m.chartA);
                ++collapseAndMergeCount;
                touched[m.chartA] = touched[m.chartB] = 1;
                merged = true;
            } else {
                // Restores the border exactly, so the next candidate is evaluated against an
                // unchanged mask.
                for (uint32_t e : opened) mesh.edge_seam[e] = 1;
            }
        }
        if (!merged) return;
    }
}

}  // namespace vadura_didaru
