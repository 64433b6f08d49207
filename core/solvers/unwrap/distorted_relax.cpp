#include "core/solvers/worst_percent_place.h"
#include "core/solvers/unwrap/distorted_relax.h"
#include "core/solvers/unwrap/island_uv_backup.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <span>
#include <vector>

#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "core/solvers/unwrap/island_triangles.h"
#include "core/solvers/unwrap/island_work_side_by_side.h"
#include "core/solvers/unwrap/stored_layout_check.h"
#include "platform/platform_out_of_memory.h"

namespace vesk_uv {
namespace {

// A triangle's symmetric Dirichlet energy with its UV sides scaled by `s`
// (the singular values from the map's conformal and anti-conformal parts).
double TriangleEnergy(const double (&p)[3][3], const double (&t)[3][2], double s, double& area3) {
    double e1[3], e2[3];
    area3 = SidesAndArea3D(p, e1, e2);
    const double l1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
    if (!(l1 > 0.0) || !(area3 > 0.0)) return 0.0;
    const double x2 = (e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2]) / l1, y2 = 2.0 * area3 / l1;
    const double du1 = s * (t[1][0] - t[0][0]), dv1 = s * (t[1][1] - t[0][1]);
    const double du2 = s * (t[2][0] - t[0][0]), dv2 = s * (t[2][1] - t[0][1]);
    const double i00 = 1.0 / l1, i01 = -x2 / (l1 * y2), i11 = 1.0 / y2;
    const double a = du1 * i00, b = du1 * i01 + du2 * i11, c = dv1 * i00, d = dv1 * i01 + dv2 * i11;
    const double q = std::hypot(0.5 * (a + d), 0.5 * (c - b)), r = std::hypot(0.5 * (a - d), 0.5 * (c + b));
    const double s1 = q + r, s2 = std::fabs(q - r);
    const double e = s1 * s1 + s2 * s2 + 1.0 / (s1 * s1) + 1.0 / (s2 * s2);
    return std::isfinite(e) ? std::min(e, 1e300) : 1e300;
}

}  // namespace

IslandDistortion MeasureIslandDistortion(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island,
                                         double limit, std::vector<double>* energiesOut) {
    IslandDistortion out;
    const std::vector<uint32_t>& faces = hem.GetIslandFaces(island);
    double area3 = 0.0, areaUv = 0.0;
    ForEachReadableTriangle(mesh, hem, faces, [&](const double (&p)[3][3], const double (&t)[3][2], uint32_t) {
        double e1[3], e2[3];
        area3 += SidesAndArea3D(p, e1, e2);
        areaUv += 0.5 * std::fabs((t[1][0] - t[0][0]) * (t[2][1] - t[0][1]) - (t[1][1] - t[0][1]) * (t[2][0] - t[0][0]));
    });
    if (!(area3 > 0.0) || !(areaUv > 0.0)) return out;
    const double s = std::sqrt(area3 / areaUv);
    std::vector<double> energies;
    double sum = 0.0;
    ForEachReadableTriangle(mesh, hem, faces, [&](const double (&p)[3][3], const double (&t)[3][2], uint32_t) {
        double a = 0.0;
        const double e = TriangleEnergy(p, t, s, a);
        if (!(a > 0.0)) return;
        energies.push_back(e);
        sum += e * a;
        out.above += e > limit ? 1u : 0u;
    });
    if (energies.empty()) return out;
    if (energiesOut) energiesOut->insert(energiesOut->end(), energies.begin(), energies.end());
    out.triangles = uint32_t(energies.size());
    out.mean = sum / area3;
    out.p99 = energies[WorstPercentPlace(energies)];
    return out;
}

DistortedRelaxReport RelaxDistortedIslands(SharedMesh& mesh, const HalfEdgeMesh& hem, double limit, double share,
                                           uint32_t least, const std::atomic<bool>* cancel) {
    const DistortedRelaxLine line{limit, share, least, 0};
    return RelaxDistortedIslands(mesh, hem, std::span<const DistortedRelaxLine>(&line, 1), cancel);
}

DistortedRelaxReport RelaxDistortedIslands(SharedMesh& mesh, const HalfEdgeMesh& hem,
                                           std::span<const DistortedRelaxLine> lines, const std::atomic<bool>* cancel) {
    DistortedRelaxReport report;
    const uint32_t I = hem.islandCount;
    if (lines.empty()) return report;
    const double limit = lines[0].energy;
    std::vector<IslandDistortion> found(I);
    std::vector<std::vector<double>> energies(I);
    // Larger islands were relaxed on the multigrid, whose many iterations
    // more would cost seconds: they are left as they are, and not measured.
    const uint32_t most = OneThreadRelaxWedges();
    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(dynamic, 1) if (I > 1)
    for (int64_t i = 0; i < int64_t(I); ++i) outOfMemory.Run([&] {
        if (hem.GetIslandWedges(uint32_t(i)).size() <= most)
            found[size_t(i)] = MeasureIslandDistortion(mesh, hem, uint32_t(i), limit, &energies[size_t(i)]);
    });
    outOfMemory.ThrowIfRanOut();
    // A relax is judged by what it does to the layout's worst percent by
    // count: how many of the island's triangles it leaves above that line.
    // The island's own percentile is a poor stand-in on a small island,
    // where it is its few worst triangles: a relax that lowered those and
    // raised fifty others towards them raised the layout's.
    double tailLine = limit;
    size_t measured = 0;
    for (uint32_t i = 0; i < I; ++i) measured += energies[i].size();
    if (measured > 0) {
        std::vector<double> all;
        all.reserve(measured);
        for (uint32_t i = 0; i < I; ++i) all.insert(all.end(), energies[i].begin(), energies[i].end());
        tailLine = all[WorstPercentPlace(all)];
    }
    std::vector<uint32_t> aboveTail(I, 0);
    for (uint32_t i = 0; i < I; ++i)
        for (double e : energies[i]) aboveTail[i] += e > tailLine ? 1u : 0u;
    // Lines with a share of the tail first take the islands their size and
    // energy allow; whether such an island holds the share is judged by the
    // whole layout's worst percent, the islands too large to be measured
    // above included: where those hold the tail, an island holding much of
    // the measured islands' worst percent may still hold none of it.
    std::vector<uint32_t> far, holders;
    std::vector<double> holderShare(I, 0.0);
    for (uint32_t i = 0; i < I; ++i) {
        const size_t wedges = hem.GetIslandWedges(i).size();
        bool onALine = false;
        for (const DistortedRelaxLine& l : lines) {
            if (onALine || (l.mostWedges > 0 && wedges > l.mostWedges)) continue;
            uint32_t above = 0;
            for (double e : energies[i]) above += e > l.energy ? 1u : 0u;
            const bool on = above >= l.least && double(above) >= l.share * double(found[i].triangles);
            if (l.tailShare <= 0.0)
                onALine = on;
            else if (on && (holderShare[i] == 0.0 || l.tailShare < holderShare[i]))
                holderShare[i] = l.tailShare;
        }
        if (onALine) {
            far.push_back(i);
            holderShare[i] = 0.0;
        } else if (holderShare[i] > 0.0) {
            holders.push_back(i);
        }
    }
    if (!holders.empty()) {
        std::vector<std::vector<double>> rest(I);
        plyra::platform::TeamAllocationFailure outOfMemory2;
#pragma omp parallel for schedule(dynamic, 1) if (I > 1)
        for (int64_t i = 0; i < int64_t(I); ++i) outOfMemory2.Run([&] {
            if (hem.GetIslandWedges(uint32_t(i)).size() > most)
                (void)MeasureIslandDistortion(mesh, hem, uint32_t(i), limit, &rest[size_t(i)]);
        });
        outOfMemory2.ThrowIfRanOut();
        std::vector<double> all;
        for (uint32_t i = 0; i < I; ++i) {
            all.insert(all.end(), energies[i].begin(), energies[i].end());
            all.insert(all.end(), rest[i].begin(), rest[i].end());
        }
        rest = {};
        const size_t k = WorstPercentPlace(all);
        const double layoutLine = all[k];
        const uint64_t tailCount = uint64_t(std::count_if(all.begin() + int64_t(k) + 1, all.end(),
                                                          [&](double e) { return e > layoutLine; }));
        all = {};
        for (uint32_t i : holders) {
            uint32_t held = 0;
            for (double e : energies[i]) held += e > layoutLine ? 1u : 0u;
            if (held > 0 && double(held) >= holderShare[i] * double(tailCount)) far.push_back(i);
        }
        std::sort(far.begin(), far.end());
    }
    energies = {};
    // Each round is looked at after a part of its iterations too: a relax
    // that lowers the worst triangles may bring two border sides within the
    // margin a few iterations later, and the layout before that is kept.
    constexpr int kRoundIterations = 10, kRounds = 10;
    constexpr int kRoundParts[] = {2, 3, 5};
    static_assert(kRoundParts[0] + kRoundParts[1] + kRoundParts[2] == kRoundIterations);
    // Weighing small triangles up trades a little of the mean for the
    // worst: a round may raise the island's distortion above the isometric
    // floor by this factor at most.
    constexpr double kMeanSlack = 1.1;
    // Judged by its worst triangles by count, the relax weighs the tiny
    // ones more than their area: by area alone it is already at its optimum
    // where a few small triangles were blown up. How much more is the
    // island's own: weighed up to a third of the mean triangle most islands
    // come out best, but a tail of many tiny triangles (a character's
    // fingers, a scan's folds) keeps a third of it until they weigh as much
    // as the others, which on other islands costs the rest of the layout
    // (an island laid out anew by the mending came out at 5.8 where a third
    // gave 4.1). An island the first floor leaves with triangles above the
    // tail line is relaxed from its start again with the second, and the
    // better of the two is kept.
    constexpr double kRestAreaFloors[] = {0.3, 1.0};
    enum : uint8_t { kNotTried, kPutBack, kKept };
    std::vector<uint8_t> outcome(far.size(), kNotTried);
    WorkOnIslandsSideBySide(hem, far, cancel, [&](size_t k) {
        if ((cancel && cancel->load(std::memory_order_relaxed)) || compute::ComputeCancelRequested()) return;
        outcome[k] = kPutBack;
        const uint32_t i = far[k];
        const std::vector<uint32_t> loops = IslandLoops(hem, i);
        const std::vector<float> before = SaveUVs(mesh, loops);
        std::vector<uint32_t> polys = hem.GetIslandFaces(i);
        std::sort(polys.begin(), polys.end());
        auto copyOut = [&](std::vector<float>& to) {
            to.clear();
            for (uint32_t l : loops) {
                to.push_back(mesh.uvs[2ull * l]);
                to.push_back(mesh.uvs[2ull * l + 1]);
            }
        };
        // The best layout over both floors' rounds that leaves the island
        // right with the margin is kept: a longer relax may bring two border
        // sides together where a shorter one had already lowered the worst
        // triangles.
        IslandDistortion best = found[i];
        best.above = aboveTail[i];
        const bool costly = holderShare[i] > 0.0 && hem.GetIslandWedges(i).size() > kDistortedRelaxMostWedges;
        std::vector<float> kept;
        constexpr size_t kFloors = std::size(kRestAreaFloors);
        for (size_t f = 0; f < kFloors && !compute::ComputeCancelRequested(); ++f) {
            if (f > 0 && (best.above == 0 || costly)) break;
            if (f > 0) LoadUVs(mesh, loops, before);
            const compute::ScopedWorkSpan floorPart(double(f) / kFloors, double(f + 1) / kFloors);
            SlimOptimizer opt;
            opt.params.autoUntangle = false;
            opt.params.stepSchedule = true;
            opt.params.gpuTier3Enabled = false;
            opt.params.restAreaFloor = kRestAreaFloors[f];
            {
                const compute::ScopedWorkSpan part(0.0, kRelaxSetUpShare);
                opt.Initialize(mesh, polys);
            }
            if (!opt.initialized || compute::ComputeCancelRequested()) continue;
            IslandDistortion last = found[i];
            bool wrong = false, keptThisRound = true;
            for (int round = 0; round < kRounds && !wrong && !compute::ComputeCancelRequested(); ++round) {
                IslandDistortion now;
                int done = 0;
                if (costly && !keptThisRound) break;
                keptThisRound = false;
                for (const int iterations : kRoundParts) {
                    if (wrong) break;
                    {
                        const auto [from, to] = RelaxRoundShare(round, kRounds);
                        const double step = (to - from) / kRoundIterations;
                        const compute::ScopedWorkSpan part(from + step * done, from + step * (done + iterations));
                        opt.Iterate(mesh, iterations, {}, SlimAxisMode::Both, false);
                        done += iterations;
                    }
                    opt.SyncCudaUVsToMesh(mesh);
                    now = MeasureIslandDistortion(mesh, hem, i, tailLine);
                    const bool fewer = now.above < best.above || (now.above == best.above && now.p99 < best.p99);
                    const bool wanted = now.mean - 4.0 <= kMeanSlack * (found[i].mean - 4.0) && fewer;
                    if (!wanted && !costly) continue;
                    const bool right = CheckStoredIsland(mesh, hem, i, false, kStoredLayoutMargin).Valid();
                    wrong = costly && !right;
                    if (wanted && right) {
                        keptThisRound = true;
                        best = now;
                        copyOut(kept);
                        outcome[k] = kKept;
                    }
                }
                // Until a round lowers neither the whole nor the worst
                // triangles: the iterations' own stopping rule weighs the
                // whole island's energy, which a few bad triangles hardly
                // move.
                const bool lowering = now.p99 < 0.99 * last.p99 || now.mean < last.mean - 1e-3;
                last = now;
                if (!lowering) break;
            }
        }
        LoadUVs(mesh, loops, outcome[k] == kKept ? kept : before);
    });
    for (uint8_t o : outcome) {
        report.tried += o != kNotTried ? 1 : 0;
        report.relaxed += o == kKept ? 1 : 0;
    }
    return report;
}

}  // namespace vesk_uv
