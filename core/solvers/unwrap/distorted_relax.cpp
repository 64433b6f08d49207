#include "core/solvers/worst_percent_place.h"
#include "core/solvers/worst_percent_line.h"
#include "core/solvers/unwrap/distorted_relax.h"
#include "core/solvers/unwrap/island_uv_backup.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "core/base/spare_threads.h"
#include "core/base/width_thread.h"
#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/compute/counted_team.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/item_lanes.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "core/solvers/unwrap/coarse_relax_step.h"
#include "core/solvers/unwrap/island_close_sides.h"
#include "core/solvers/unwrap/island_submesh.h"
#include "core/solvers/unwrap/sliver_chain_lift.h"
#include "core/solvers/unwrap/island_triangles.h"
#include "core/solvers/unwrap/island_waves.h"
#include "core/solvers/unwrap/island_work_side_by_side.h"
#include "core/solvers/unwrap/outline_held.h"
#include "core/solvers/unwrap/relax_in_turn.h"
#include "core/solvers/unwrap/stored_layout_check.h"
#include "platform/platform_out_of_memory.h"

namespace vesk_uv {
namespace {

// What an island's relax costs on its thread, for the order the islands
// sharing a lane start in: its faces, weighed up by how far its own worst
// percent lies above the isometric floor (its floors' rounds go on while
// they lower it). Of an 832k-triangle character's nine islands sharing a
// lane of four threads, an 8.4k-face one at a p99 of 5.0 took 0.29-0.40 s
// and a 3.7k-face one at 5.6 0.13-0.20 s, where 14-15k-face ones at 4.2
// took 0.12-0.31 s; started after four of those by its faces, the first
// ended 0.12 s after the other lanes. Only the order changes: each island's
// relax is its own.
constexpr double kRelaxCostPerExcess = 4.0;
double RelaxCostOf(size_t faces, double p99) {
    const double over = p99 - 4.0;
    const double excess = over > 0.0 ? std::min(over, 1.0) : 0.0;
    return double(faces) * (1.0 + kRelaxCostPerExcess * excess);
}

std::atomic<uint64_t> g_floorsBeside{0};

// An island whose share of the layout's triangles is this many times its
// share of the layout's 3D area is dense: its triangles far smaller than
// the layout's mean.
constexpr double kDenseTriangles = 8.0;
// ... or this many times, where more than this share of its triangles lie
// above the layout's line (it is judged by that count, not by its own worst
// percent): weighed by area, the relax lowers its few large stretched
// triangles and leaves the many small ones above the line (a camel's head
// and neck subdivided three times, 173k triangles, 13.9 % of the layout's
// on 5.4 % of its area, 20.8k above the line: its round kept 18.0k above,
// weighed by count 14.1k, the layout's p99 5.679 -> 5.529, its mean 4.063
// -> 4.065, the fill the same). Where its own worst percent judges it (a
// few of its triangles above the line), the weighing by count only trades
// its mean for those few: a devil's 41k-triangle part subdivided twice,
// 152 of its triangles above the line, 4.614 -> 4.658 for 135, the
// layout's mean 4.077 -> 4.081.
constexpr double kDenseByCountTriangles = 2.0;
constexpr double kDenseByCountShare = 0.01;

// Faces a run of an island's measure reads on one thread.
constexpr size_t kMeasuredRunFaces = 32768;
// ... and of the looks at an island while it is relaxed, on the threads of
// its lane: its tens of thousands of faces in one run held the lane's other
// threads idle for a tenth of its relax (a million-triangle scan's islands
// of 45k and 59k faces in lanes of 3 and 4, nine looks of 6 ms each).
constexpr size_t kLookRunFaces = 8192;

// From this many wedges an island's second floor runs beside its first
// (below it both take a few milliseconds, less than the copy).
constexpr size_t kFloorsBesideWedges = 4096;
// The most steps in a row a floor's solves refactor without trying the last
// factor after its tries failed (SlimHyperparameters::staleFactorMostSkips),
// on islands of at least this many triangles: below it a floor's solves
// cost a few milliseconds either way, and its layout stays as it was.
constexpr int32_t kStaleFactorMostSkips = 2;
constexpr uint64_t kStaleFactorSkipsTriangles = 16384;

// A look a floor's rounds took at the island's layout: the figures, whether
// it was right with the check's margin (looked at only where it could be
// kept), and the layout where it was.
struct FloorLook {
    IslandDistortion now;
    bool right = false;
    std::vector<float> uvs;  // per loop of the island on its own mesh
};

// One floor's relax of an island on a mesh of its own polygons, on a thread
// beside the one relaxing the island on the big mesh: a spare thread of the
// caller's team, or one more where the caller runs outside a team.
class FloorBeside {
public:
    FloorBeside() = default;
    FloorBeside(const FloorBeside&) = delete;
    FloorBeside& operator=(const FloorBeside&) = delete;
    ~FloorBeside() { Stop(); }

    // Copies island `island` of `mesh` as it stands and starts
    // work(own, looks) on it; nothing where no thread is to be had or the
    // island does not come out the same on its own. Outside a team the
    // work takes half the calling thread's width (Here() the rest).
    template <class Work>
    void Start(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, Work&& work) {
        const int width = omp_get_max_threads();
        if (width < 2 && !omp_in_parallel()) return;
        if (omp_in_parallel()) {
            lease_ = SpareThreadLease::FromCurrentTeam();
            if (!lease_) return;
        }
        if (!own_.Extract(mesh, hem, island)) {
            lease_.Release();
            return;
        }
        ownLoops_ = IslandLoops(own_.hem, own_.island);
        const int besideWidth = omp_in_parallel() ? 1 : width / 2;
        running_ = thread_.Start(besideWidth, [this, work = std::forward<Work>(work)]() mutable {
            const compute::ScopedComputeCancel scope(&stop_);
            ranOut_ = !plyra::platform::RunUnlessOutOfMemory([&] { work(own_, looks_); });
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                ended_ = true;
            }
            endedCv_.notify_all();
        });
        if (!running_) {
            own_ = IslandSubmesh{};
            lease_.Release();
            return;
        }
        here_ = omp_in_parallel() ? width : width - besideWidth;
    }
    bool Running() const { return running_; }
    // The width the calling thread keeps while the work runs.
    int Here() const { return running_ ? here_ : omp_get_max_threads(); }

    // Waits for the work and hands over its looks; false where it did not
    // end whole (memory ran out, or the job was cancelled meanwhile).
    bool Join(std::vector<FloorLook>& looks, const std::atomic<bool>* cancel) {
        if (!running_) return false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!endedCv_.wait_for(lock, std::chrono::milliseconds(2), [&] { return ended_; }))
                if ((cancel && cancel->load(std::memory_order_relaxed)) || compute::ComputeCancelRequested())
                    stop_.store(true, std::memory_order_relaxed);
        }
        thread_.Join();
        running_ = false;
        lease_.Release();
        if (ranOut_ || stop_.load(std::memory_order_relaxed) || compute::ComputeCancelRequested()) return false;
        looks = std::move(looks_);
        return true;
    }

    // Island layout `uvs` (a look's) into the big mesh.
    void WriteInto(SharedMesh& mesh, const std::vector<float>& uvs) {
        LoadUVs(own_.mesh, ownLoops_, uvs);
        own_.WriteBack(mesh);
    }

    // Ends the work where it still runs; its looks are dropped.
    void Stop() {
        if (!running_) return;
        stop_.store(true, std::memory_order_relaxed);
        thread_.Join();
        running_ = false;
        lease_.Release();
    }

private:
    IslandSubmesh own_;
    std::vector<uint32_t> ownLoops_;
    std::vector<FloorLook> looks_;
    WidthThread thread_;
    SpareThreadLease lease_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable endedCv_;
    bool ended_ = false, ranOut_ = false, running_ = false;
    int here_ = 1;
};
}  // namespace

uint64_t DistortedFloorsBesideSoFar() { return g_floorsBeside.load(std::memory_order_relaxed); }

namespace {

// Islands `which` at their own scale: each one's figures into out[k] and,
// where given, its energies into (*energies)[k] (as MeasureIslandDistortion
// gives them). The faces of an island of `splitFrom` faces or more are read
// in runs, and outside a team every run of every island side by side (the
// measure of a character's large islands, each on one thread, waited for
// its 603k-triangle rest; each alone on the team, a few runs each, left
// most of it idle). Each run keeps its triangles in the walk's order and an
// island's sums go over its runs in order after, so every figure is the one
// walk's to the bit on any team and any split. With `counted` the islands'
// wedges are counted on the calling thread's span as each ends.
void MeasureInRuns(const SharedMesh& mesh, const HalfEdgeMesh& hem, std::span<const uint32_t> which, double limit,
                   size_t splitFrom, bool counted, std::vector<IslandDistortion>& out,
                   std::vector<std::vector<double>>* energiesOut, size_t facesInRun = kMeasuredRunFaces) {
    const size_t N = which.size();
    out.assign(N, IslandDistortion{});
    if (energiesOut) energiesOut->assign(N, {});
    struct Run {
        size_t island, from, to;
    };
    std::vector<Run> runs;
    std::vector<size_t> firstRun(N + 1, 0);
    uint64_t wedges = 0;
    for (size_t k = 0; k < N; ++k) {
        firstRun[k] = runs.size();
        wedges += hem.GetIslandWedges(which[k]).size();
        const size_t F = hem.GetIslandFaces(which[k]).size();
        const size_t R = F >= splitFrom ? std::max<size_t>(1, (F + facesInRun - 1) / facesInRun) : 1;
        for (size_t r = 0; r < R; ++r) runs.push_back({k, r * F / R, (r + 1) * F / R});
    }
    firstRun[N] = runs.size();
    const bool parallel = !omp_in_parallel() && omp_get_max_threads() > 1 && runs.size() > 1;
    auto runFaces = [&](const Run& run) {
        const std::vector<uint32_t>& faces = hem.GetIslandFaces(which[run.island]);
        return std::span<const uint32_t>(faces.data() + run.from, run.to - run.from);
    };
    std::vector<std::vector<double>> a3(runs.size()), aUv(runs.size());
#pragma omp parallel for schedule(dynamic, 1) if (parallel)
    for (int64_t j = 0; j < int64_t(runs.size()); ++j)
        ForEachReadableTriangle(mesh, hem, runFaces(runs[size_t(j)]),
                                [&](const double (&p)[3][3], const double (&t)[3][2], uint32_t) {
                                    double e1[3], e2[3];
                                    a3[size_t(j)].push_back(SidesAndArea3D(p, e1, e2));
                                    aUv[size_t(j)].push_back(TriangleUvArea(t));
                                });
    // Each island's scale, its UV area given its 3D area (0: none).
    std::vector<double> scale(N, 0.0), area3(N, 0.0);
    for (size_t k = 0; k < N; ++k) {
        double a = 0.0, aU = 0.0;
        for (size_t r = firstRun[k]; r < firstRun[k + 1]; ++r)
            for (size_t q = 0; q < a3[r].size(); ++q) {
                a += a3[r][q];
                aU += aUv[r][q];
            }
        area3[k] = a;
        if (a > 0.0 && aU > 0.0) scale[k] = std::sqrt(a / aU);
    }
    // Each run's triangles: their energy and 3D area.
    std::vector<std::vector<double>>& e = aUv;
#pragma omp parallel for schedule(dynamic, 1) if (parallel)
    for (int64_t j = 0; j < int64_t(runs.size()); ++j) {
        const double s = scale[runs[size_t(j)].island];
        if (!(s > 0.0)) continue;
        size_t q = 0;
        ForEachReadableTriangle(mesh, hem, runFaces(runs[size_t(j)]),
                                [&](const double (&p)[3][3], const double (&t)[3][2], uint32_t) {
                                    double a = 0.0;
                                    e[size_t(j)][q] = TriangleSymDirichlet(p, t, s, a);
                                    a3[size_t(j)][q++] = a;
                                });
    }
    auto figures = [&](size_t k) {
        if (!(scale[k] > 0.0)) return;
        IslandDistortion& d = out[k];
        std::vector<double> energies;
        double sum = 0.0;
        for (size_t r = firstRun[k]; r < firstRun[k + 1]; ++r)
            for (size_t q = 0; q < e[r].size(); ++q) {
                const double a = a3[r][q];
                if (!(a > 0.0)) continue;
                energies.push_back(e[r][q]);
                sum += e[r][q] * a;
                d.above += e[r][q] > limit ? 1u : 0u;
            }
        if (energies.empty()) {
            d = IslandDistortion{};
            return;
        }
        d.triangles = uint32_t(energies.size());
        d.area3 = area3[k];
        d.mean = sum / area3[k];
        if (energiesOut) (*energiesOut)[k] = energies;
        d.p99 = energies[WorstPercentPlace(energies)];
    };
    if (!counted) {
        for (size_t k = 0; k < N; ++k) figures(k);
        return;
    }
    compute::CountedTeam measured(wedges);
    measured.Items(N, parallel && N > 1, [&](size_t k) {
        figures(k);
        return uint64_t(hem.GetIslandWedges(which[k]).size());
    });
}

// An island looked at between its relax's parts, in runs of the look's
// size: the same figures as MeasureIslandDistortion's.
IslandDistortion LookAtIsland(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, double limit) {
    std::vector<IslandDistortion> out;
    const uint32_t one[] = {island};
    MeasureInRuns(mesh, hem, one, limit, 2 * kLookRunFaces, false, out, nullptr, kLookRunFaces);
    return out[0];
}

}  // namespace

IslandDistortion MeasureIslandDistortion(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island,
                                         double limit, std::vector<double>* energiesOut) {
    // A large island outside a team is read in runs side by side (a look
    // at a 460k-triangle rest took 80 ms on one thread, a dozen looks a
    // relax).
    std::vector<IslandDistortion> out;
    std::vector<std::vector<double>> energies;
    const uint32_t one[] = {island};
    MeasureInRuns(mesh, hem, one, limit, 2 * kMeasuredRunFaces, false, out, energiesOut ? &energies : nullptr);
    if (energiesOut) energiesOut->insert(energiesOut->end(), energies[0].begin(), energies[0].end());
    return out[0];
}

DistortedRelaxReport RelaxDistortedIslands(SharedMesh& mesh, const HalfEdgeMesh& hem, double limit, double share,
                                           uint32_t least, const std::atomic<bool>* cancel) {
    const DistortedRelaxLine line{limit, share, least, 0};
    return RelaxDistortedIslands(mesh, hem, std::span<const DistortedRelaxLine>(&line, 1), cancel);
}

DistortedRelaxReport RelaxDistortedIslands(SharedMesh& mesh, const HalfEdgeMesh& hem,
                                           std::span<const DistortedRelaxLine> lines, const std::atomic<bool>* cancel,
                                           DistortedMeasures* measures) {
    DistortedRelaxReport report;
    const uint32_t I = hem.islandCount;
    if (lines.empty()) return report;
    const double limit = lines[0].energy;
    std::vector<IslandDistortion> found(I);
    std::vector<std::vector<double>> energies(I);
    // Larger islands were relaxed on the multigrid, whose many iterations
    // more would cost seconds: they are left as they are, and not measured.
    const uint32_t most = OneThreadRelaxWedges();
    // The measures of the islands take the start of the span (at four
    // million triangles a second with the bar standing, more than the
    // relaxes after them), each island counted by its wedges as it ends;
    // the relaxes take the rest.
    constexpr double kSmallMeasuredShare = 0.2, kMeasuredShare = 0.3, kLargeMeasuredFrom = 0.25;
    auto wedgesOf = [&](bool large) {
        uint64_t n = 0;
        for (uint32_t i = 0; i < I; ++i) {
            const size_t w = hem.GetIslandWedges(i).size();
            if ((w > most) == large) n += w;
        }
        return n;
    };
    std::optional<compute::ScopedWorkSpan> measuring(std::in_place, 0.0, kSmallMeasuredShare);
    std::optional<compute::CountedTeam> measuredWedges(std::in_place, wedgesOf(false));
    measuredWedges->Items(I, I > 1, [&](size_t i) -> uint64_t {
        const size_t wedges = hem.GetIslandWedges(uint32_t(i)).size();
        if (wedges > most) return 0;
        if (!measures || !measures->Take(hem, uint32_t(i), limit, found[i], energies[i]))
            found[i] = MeasureIslandDistortion(mesh, hem, uint32_t(i), limit, &energies[i]);
        return wedges;
    });
    measuredWedges.reset();
    measuring.reset();
    (void)compute::ReportWorkDone(kSmallMeasuredShare);
    // A relax is judged by what it does to the layout's worst percent by
    // count: how many of the island's triangles it leaves above that line.
    // The island's own percentile is a poor stand-in on a small island,
    // where it is its few worst triangles: a relax that lowered those and
    // raised fifty others towards them raised the layout's.
    double tailLine = limit;
    {
        const WorstPercentLine<double> measuredLine =
            WorstPercentLineOf<double>(I, [&](size_t i) { return std::span<const double>(energies[i]); });
        if (measuredLine.any) tailLine = measuredLine.line;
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
            if (onALine || l.largeMean > 0.0 || l.largeTailShare > 0.0 || (l.mostWedges > 0 && wedges > l.mostWedges))
                continue;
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
    // The islands too large to be measured above, measured once where a
    // line asks for them (below too: the layout does not change between),
    // against the measured islands' tail line, their energies kept.
    std::vector<uint32_t> large;
    for (uint32_t i = 0; i < I; ++i)
        if (hem.GetIslandWedges(i).size() > most) large.push_back(i);
    std::vector<IslandDistortion> measuredLarge;
    std::vector<std::vector<double>> largeEnergies;
    bool largeMeasured = false;
    // The large islands against the tail line, those held in `measures`
    // taken from there (their energies always, for the next call).
    auto measureLarge = [&](bool withEnergies) {
        measuredLarge.assign(large.size(), IslandDistortion{});
        largeEnergies.assign(large.size(), {});
        std::vector<uint32_t> walked;
        std::vector<size_t> at;
        for (size_t k = 0; k < large.size(); ++k)
            if (!measures || !measures->Take(hem, large[k], tailLine, measuredLarge[k], largeEnergies[k])) {
                walked.push_back(large[k]);
                at.push_back(k);
            }
        std::vector<IslandDistortion> figures;
        std::vector<std::vector<double>> walkedEnergies;
        MeasureInRuns(mesh, hem, walked, tailLine, 0, true, figures,
                      withEnergies || measures ? &walkedEnergies : nullptr);
        for (size_t j = 0; j < walked.size(); ++j) {
            measuredLarge[at[j]] = figures[j];
            if (!walkedEnergies.empty()) largeEnergies[at[j]] = std::move(walkedEnergies[j]);
        }
    };
    // The whole layout's worst percent: the measured islands' energies and
    // the large ones' as one list.
    auto wholeLine = [&] {
        return WorstPercentLineOf<double>(size_t(I) + largeEnergies.size(), [&](size_t i) {
            return std::span<const double>(i < I ? energies[i] : largeEnergies[i - I]);
        });
    };
    // The layout's worst percent line the holders were judged by (0: none),
    // and the weight of a line that weighs their tail.
    double holderLine = 0.0, tailWeight = 0.0;
    for (const DistortedRelaxLine& l : lines) tailWeight = std::max(tailWeight, l.tailWeight);
    if (!holders.empty()) {
        {
            const compute::ScopedWorkSpan part(kSmallMeasuredShare, kLargeMeasuredFrom);
            measureLarge(true);
            largeMeasured = true;
        }
        (void)compute::ReportWorkDone(kLargeMeasuredFrom);
        const WorstPercentLine<double> whole = wholeLine();
        const double layoutLine = whole.line;
        holderLine = layoutLine;
        const uint64_t tailCount = whole.above;
        // A line that weighs the tail takes no holder of a layout whose
        // worst percent already lies low (kTailWeighedLeastLine).
        const bool lowTail = tailWeight > 0.0 && layoutLine < kTailWeighedLeastLine;
        for (uint32_t i : holders) {
            if (lowTail) break;
            uint32_t held = 0;
            for (double e : energies[i]) held += e > layoutLine ? 1u : 0u;
            if (held > 0 && double(held) >= holderShare[i] * double(tailCount)) far.push_back(i);
        }
        std::sort(far.begin(), far.end());
    }
    // The islands too large to be measured above, on a line that takes them
    // by their mean: each is judged by its own triangles above the measured
    // islands' tail line, and relaxed as an island above its size tried for
    // its share is (`costly` below). On a line that takes the largest of
    // them by their share of the whole layout's worst percent, the line is
    // drawn over every island's triangles.
    double largeMean = 0.0, largeTailShare = 0.0;
    uint32_t largeLeastWedges = 0;
    double largeLeastLine = 0.0, largeOwnShare = 0.0, largeLowLine = 0.0;
    bool largeCoarseFirst = false;
    for (const DistortedRelaxLine& l : lines) {
        if (l.largeMean > 0.0 && (largeMean == 0.0 || l.largeMean < largeMean)) largeMean = l.largeMean;
        if (l.largeTailShare > 0.0 && (largeTailShare == 0.0 || l.largeTailShare < largeTailShare)) {
            largeTailShare = l.largeTailShare;
            largeLeastWedges = l.largeLeastWedges;
            largeLeastLine = l.largeTailLeastLine;
            largeOwnShare = l.largeTailOwnShare;
            largeLowLine = l.largeTailLowLine;
            largeCoarseFirst = l.largeTailCoarseFirst;
        }
    }
    // The line of the whole layout's worst percent the largest islands'
    // line drew (0: none).
    double largeLayoutLine = 0.0;
    std::vector<uint8_t> largeFar(I, 0), largeTail(I, 0), denseTail(I, 0);
    if (largeMean > 0.0 || largeTailShare > 0.0) {
        // For the tail's line, the largest islands' energies beside the
        // measured ones.
        if (!largeMeasured) {
            const compute::ScopedWorkSpan part(kLargeMeasuredFrom, kMeasuredShare);
            measureLarge(largeTailShare > 0.0);
            largeMeasured = true;
        }
        std::vector<uint8_t> holdsTail(large.size(), 0);
        std::vector<uint32_t> measuredTail;
        if (largeTailShare > 0.0) {
            const WorstPercentLine<double> whole = wholeLine();
            // Below the least line, down to the low one, only the islands
            // far off by their own worst percent (distorted_relax.h).
            const bool low = whole.any && whole.line < largeLeastLine && largeLowLine > 0.0 &&
                             whole.line >= largeLowLine;
            const double ownLeast = low ? largeLeastLine : 0.0;
            if (whole.any && (whole.line >= largeLeastLine || low)) {
                const double layoutLine = whole.line;
                largeLayoutLine = layoutLine;
                const uint64_t tailCount = whole.above;
                for (size_t k = 0; k < large.size(); ++k) {
                    if (hem.GetIslandWedges(large[k]).size() <= largeLeastWedges) continue;
                    const uint64_t held = uint64_t(std::count_if(largeEnergies[k].begin(), largeEnergies[k].end(),
                                                                 [&](double e) { return e > layoutLine; }));
                    const bool ownBelow = measuredLarge[k].p99 < largeOwnShare * layoutLine;
                    holdsTail[k] = held > 0 && double(held) >= largeTailShare * double(tailCount) && !ownBelow &&
                                           measuredLarge[k].p99 >= ownLeast
                                       ? 1
                                       : 0;
                }
                // The islands measured above, of more wedges than the
                // line's least, that no other line took.
                for (uint32_t i = 0; i < I; ++i) {
                    const size_t w = hem.GetIslandWedges(i).size();
                    if (w > most || w <= largeLeastWedges || std::binary_search(far.begin(), far.end(), i)) continue;
                    const uint64_t held = uint64_t(std::count_if(energies[i].begin(), energies[i].end(),
                                                                 [&](double e) { return e > layoutLine; }));
                    if (held > 0 && double(held) >= largeTailShare * double(tailCount) && found[i].p99 >= ownLeast)
                        measuredTail.push_back(i);
                }
            }
        }
        if (!measures) largeEnergies = {};
        for (size_t k = 0; k < large.size(); ++k) {
            const bool byMean = largeMean > 0.0 && measuredLarge[k].mean >= largeMean;
            if (!byMean && !holdsTail[k]) continue;
            const uint32_t i = large[k];
            largeTail[i] = byMean ? 0 : 1;
            found[i] = measuredLarge[k];
            aboveTail[i] = measuredLarge[k].above;
            largeFar[i] = 1;
            far.push_back(i);
        }
        for (uint32_t i : measuredTail) {
            largeTail[i] = 1;
            largeFar[i] = 1;
            far.push_back(i);
        }
        std::sort(far.begin(), far.end());
        // The tail's islands whose triangles are many for their area: the
        // layout's worst percent counts them by number, its mean by area
        // hardly sees them.
        double layoutArea = 0.0;
        uint64_t layoutTriangles = 0;
        for (uint32_t i = 0; i < I; ++i) {
            if (hem.GetIslandWedges(i).size() > most) continue;
            layoutArea += found[i].area3;
            layoutTriangles += found[i].triangles;
        }
        for (const IslandDistortion& d : measuredLarge) {
            layoutArea += d.area3;
            layoutTriangles += d.triangles;
        }
        if (layoutArea > 0.0 && layoutTriangles > 0)
            for (uint32_t i = 0; i < I; ++i) {
                if (!largeTail[i] || found[i].triangles == 0) continue;
                const bool byCount = double(aboveTail[i]) > kDenseByCountShare * double(found[i].triangles);
                const double times = byCount ? kDenseByCountTriangles : kDenseTriangles;
                denseTail[i] =
                    times * found[i].area3 / layoutArea < double(found[i].triangles) / double(layoutTriangles) ? 1 : 0;
            }
    }
    // What was measured stays for the next call, but for the islands this
    // one may relax.
    if (measures) {
        for (uint32_t i = 0; i < I; ++i)
            if (hem.GetIslandWedges(i).size() <= most) measures->Keep(hem, i, found[i], std::move(energies[i]));
        if (largeMeasured)
            for (size_t k = 0; k < large.size(); ++k)
                measures->Keep(hem, large[k], measuredLarge[k], std::move(largeEnergies[k]));
        for (uint32_t i : far) measures->Forget(i);
    }
    energies = {};
    largeEnergies = {};
    // Each round is looked at after a part of its iterations too: a relax
    // that lowers the worst triangles may bring two border sides within the
    // margin a few iterations later, and the layout before that is kept.
    constexpr int kRoundIterations = 10, kRounds = 10;
    constexpr int kRoundParts[] = {2, 3, 5};
    static_assert(kRoundParts[0] + kRoundParts[1] + kRoundParts[2] == kRoundIterations);
    // A rest of a quarter of a million faces and more whose outline is held
    // takes the first two parts only: its last part's passes, each checked
    // (a third of a second each on its lane), went wrong on both such rests
    // of a 1.66M-triangle character (566k triangles: at its fourth pass,
    // 1.8 s of its lane; 432k: at its first) and kept nothing, and the round
    // with every border corner held goes on from the layout before it.
    constexpr size_t kLargestRestFaces = size_t(1) << 18;
    constexpr int kLargestRestRoundParts[] = {kRoundParts[0], kRoundParts[1]};
    // A round with every border corner held is looked at after each of its
    // iterations past the second: no side can come closer there, and its
    // worst triangles fall for a few iterations and then rise again while
    // the whole energy still falls (a 460k-triangle rest: 6.67, 6.64, 6.62,
    // 6.62, 6.63 ... 6.69 at the tenth).
    constexpr int kBorderRoundParts[] = {2, 1, 1, 1, 1, 1, 1, 1, 1};
    static_assert(std::size(kBorderRoundParts) == 9);
    // Once past their lowest, those worst triangles rise look after look
    // and never came back below it (the 460k-triangle rest's last five of
    // its ten iterations, half a second each, only raised them; a
    // 145k-triangle part's last eight, 6.4514 then 6.4521, 6.4530, 6.4528,
    // 6.4518, 6.4538; the 603k-triangle rest's last two): such a round
    // ends at the first look that finds them higher than the look before
    // and keeps nothing. A round looked at after a few parts only goes on
    // through a rising look.
    constexpr int kBorderRisingLooks = 1;
    // A largest island whose worst percent the first round took well below
    // the layout's line holds little of the layout's tail: the round with
    // every border corner held then costs a second for little (a
    // 1.66M-triangle character's rests of 382k and 513k triangles, at 5.09
    // and 5.11 after the first round against a line of 6.95: 5.09 -> 4.89
    // and 5.11 -> 5.07 in 2.1 s of rounds, the layout's p99 6.390 without
    // them against 6.364, its mean 4.086 against 4.084, the fill the same:
    // the outline stands as the first round left it).
    constexpr double kBorderRoundBelowLine = 0.85;
    constexpr int kRisingLooks = 2;
    // A relax that ends at its first wrong look is checked after each of a
    // longer part's passes too: the 460k-triangle rest's sides came within
    // the margin at its seventh iteration, three before the look at the
    // part's end found it (half a second each), and stayed so. A check
    // costs a tenth of a pass.
    constexpr int kCheckedPassesFrom = 3;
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
    // A dense island of the largest islands' tail (denseTail) is relaxed
    // with nearly every triangle weighed alike, by count as the worst
    // percent counts them: weighed up to a third of its mean triangle, a
    // character's horn (5.4 % of the triangles on 0.07 % of the surface)
    // kept a p99 of 7.95 at its own scale, up to its mean 6.71, up to ten
    // times it 6.40 (the layout 6.710 -> 6.666 -> 6.619, its mean and fill
    // the same to the last place: the mean by area hardly sees the island,
    // and its outline is held).
    constexpr double kDenseRestAreaFloor = 10.0;
    // A largest island's stretch spread over its whole surface hardly moves
    // in the outline round's ten iterations at its full size: on a line that
    // asks for it, it is first relaxed on a coarse version of itself of this
    // many corners (distorted_relax.h), that move kept only where the look
    // keeps it. Asked 2,048 corners (its coarsening stopped at 3,953), the
    // camel's horn rest came to 5.62 by it alone, at 8,192 and 16,384 to
    // 5.55 and 5.52 (0.1-0.9 s and 0.4-1.5 s of an island's lane on a busy
    // machine).
    constexpr uint32_t kCoarseRelaxCorners = 8192;
    // Such a dense island lies on a sliver of the surface (a horn, 8 % of a
    // character's triangles on 0.5 % of its area), so the pack hardly sees
    // its shape, while its stretched triangles sit where the horn meets the
    // head, a few rings in from a border the hold keeps where the cuts left
    // it. After its held round it is relaxed with its outline free, from
    // the layout that round kept, and where that keeps nothing from its
    // start, each look kept only where better than the best so far. Freed
    // from its start alone, a character subdivided twice had its horns at
    // 6.94 and 12.13 at their own scale against 7.24 and 12.14 held (the
    // layout's p99 5.725 -> 5.705), but subdivided three times the freed
    // round left its 127k horn worse than held (12.73 against 10.92) and the
    // layout at 5.995; freed from the held round's layout instead, the
    // horns came to 9.09 and 6.27 and the layout to 5.828, but the twice
    // subdivided one kept nothing more (5.725), and there the round from
    // the start is taken. Where the round from the held layout kept one,
    // the round from the start kept nothing more on either. The fill moved
    // by at most 0.001. The round with every border corner held then goes
    // on from the best.
    constexpr bool kDenseOutlineFree = true;
    // The relax's rest shapes of an island laid out far off over its area
    // (kMendedLeastMean) stand every needle at least this share of its
    // longest side high (SlimHyperparameters::minHeightRatio, five times the
    // relax's own): laid out as thin as in 3D, a needle lies lower than the
    // check's margin, and every later look is wrong. The thin tips of a
    // Loop-subdivided animal's legs (islands of 4k-11k triangles about a few
    // hundred slivers) had needles from the relax's third look on and kept a
    // mean of 5.25 where the relax went on to 4.11; so stood, the layout's
    // p99 came to 4.45 against 5.24, its mean 4.036 against 4.063. On islands
    // near their shape so raised, the needles cost more than they gave (a
    // machine part's base mesh: its mean 4.169 -> 4.182, its fill 0.677 ->
    // 0.647).
    constexpr double kLeastRestHeight = 0.005;
    // Only an island laid out far off over its area (its mean by area at
    // least this) has a wrong look mended: on islands near their shape the
    // few worst triangles a mended look lowers are not worth the outline it
    // moves, which the pack then lays out worse (a character's base mesh:
    // its p99 4.80 -> 4.74, its fill 0.720 -> 0.693).
    constexpr double kMendedLeastMean = kDistortedRelaxEnergy;
    // ... and of this many triangles at least: in an island of a few dozen
    // or a few hundred the needles are its own worst percent, which the
    // layout's then takes (a sliver-strewn part's base mesh: its p99 1212 ->
    // 1509, its fill 0.701 -> 0.687; a spider's: 4.415 -> 4.420, its mean
    // 4.034 -> 4.040).
    constexpr uint32_t kMendedLeastTriangles = 1024;
    // The share of a largest island's triangles above the layout's line past
    // which its relax is judged by that count, not by its own worst percent.
    constexpr double kByCountShare = 0.01;
    static_assert(kByCountShare == kDenseByCountShare);
    enum : uint8_t { kNotTried, kPutBack, kKept };
    // A detailed verdict whose only fault is border sides within the margin
    // that meet nowhere.
    const auto OnlyCloseSides = [](const StoredIslandVerdict& d) {
        return d.detailed && !d.cancelled && !d.nonFinite && d.crossings > 0 && d.crossingsWithoutMargin == 0 &&
               d.flipped == 0 && d.collapsed == 0 && d.flippedFlat == 0 && d.bentQuads == 0 &&
               d.misorientedLoops == 0 && !d.crossingHalfEdges.empty();
    };
    // ... or needles (triangles as thin as in 3D, lower than the margin),
    // or both.
    const auto OnlyCloseSidesOrNeedles = [&](const StoredIslandVerdict& d) {
        if (OnlyCloseSides(d)) return true;
        return d.detailed && !d.cancelled && !d.nonFinite && d.needles > 0 && d.collapsed == d.needles &&
               d.crossingsWithoutMargin == 0 && d.flipped == 0 && d.flippedFlat == 0 && d.bentQuads == 0 &&
               d.misorientedLoops == 0 && !d.badFaces.empty();
    };
    std::vector<uint8_t> outcome(far.size(), kNotTried);
    // What a look after a part of a round found (`now`) makes of the layout:
    // whether it is kept as the best so far, and whether it ends the floor.
    struct Verdict {
        bool kept = false, wrong = false;
        // The layout's mean is past what a kept one may have (kMeanSlack),
        // on an island whose floor ends there when its mean still rises.
        bool pastMean = false;
    };
    // One floor's rounds on island `island` of (m, h) from its layout as it
    // stands, `look` judging every part's layout; a round that lowers
    // neither the whole nor the worst triangles ends them (the iterations'
    // own stopping rule weighs the whole island's energy, which a few bad
    // triangles hardly move).
    // An island's least rest height (kLeastRestHeight where it lies far off).
    const auto leastHeightOf = [](const IslandDistortion& d) {
        return d.mean >= kMendedLeastMean && d.triangles >= kMendedLeastTriangles ? kLeastRestHeight
                                                                                  : SlimHyperparameters{}.minHeightRatio;
    };
    auto configure = [](SlimOptimizer& opt, const SharedMesh& m, const std::vector<uint32_t>& polys, double floor,
                        double leastHeight) {
        opt.params.autoUntangle = false;
        opt.params.stepSchedule = true;
        opt.params.gpuTier3Enabled = false;
        opt.params.restAreaFloor = floor;
        opt.params.minHeightRatio = leastHeight;
        // The rounds move the weights far from step to step: on a spider's
        // 9.5k-vertex far-off island 89 of 102 PCG tries on the factor of
        // the step before ran all their steps and failed (each about two
        // refactorisations' time, most of its floor's time, which the
        // distorted relax waited for). Skipping the try after a failure, and
        // the next two after a second, took it to 29 failed and 24 converged.
        if (PolygonTriangles(m, polys) >= kStaleFactorSkipsTriangles)
            opt.params.staleFactorMostSkips = kStaleFactorMostSkips;
        // Outside a team (an island alone, or on a lane of its own) its
        // loops take the threads the calling thread has.
        TakeThreadedTierOnSpareThreads(m, polys, opt);
        // Nothing reads the layout between a part's iterations: it is
        // written back and measured once, at the part's end (the same bits).
        opt.params.measureEveryPass = false;
        opt.params.writeEveryPass = false;
    };
    // Returns whether a round's parts ended at another look than they would
    // where no look keeps a layout (a floor beside, whose layouts are judged
    // after): a look that keeps one is not counted as the tail rising.
    // With `prepared` the rounds run on that optimizer, configured and
    // prepared for this floor on the island as it stands.
    auto relaxOnFloor = [&](SharedMesh& m, const HalfEdgeMesh& h, uint32_t island, const std::vector<uint32_t>& polys,
                            double floor, bool costly, int rounds, const IslandDistortion& start, double line,
                            auto&& look, std::span<const int> parts, int risingLooks,
                            SlimOptimizer* prepared = nullptr) {
        bool partsEndApart = false;
        std::optional<SlimOptimizer> own;
        if (!prepared) {
            prepared = &own.emplace();
            configure(*prepared, m, polys, floor, leastHeightOf(start));
            const compute::ScopedWorkSpan part(0.0, kRelaxSetUpShare);
            prepared->InitializeForOneRelax(m, polys);
        }
        SlimOptimizer& opt = *prepared;
        if (!opt.initialized || compute::ComputeCancelRequested()) return partsEndApart;
        IslandDistortion last = start;
        double lookedMean = start.mean;
        bool wrong = false, keptThisRound = true;
        for (int round = 0; round < rounds && !wrong && !compute::ComputeCancelRequested(); ++round) {
            IslandDistortion now;
            int done = 0, looks = 0, rising = 0, risingBeside = 0;
            if (costly && !keptThisRound) break;
            keptThisRound = false;
            for (const int iterations : parts) {
                if (!wrong && (rising >= risingLooks) != (risingBeside >= risingLooks)) partsEndApart = true;
                if (wrong || rising >= risingLooks) break;
                {
                    const auto [from, to] = RelaxRoundShare(round, rounds);
                    const double step = (to - from) / kRoundIterations;
                    const compute::ScopedWorkSpan part(from + step * done, from + step * (done + iterations));
                    // The passes before the part's last, where they are checked,
                    // are written back for it.
                    const bool checked = costly && iterations >= kCheckedPassesFrom;
                    opt.params.writeEveryPass = checked;
                    bool wentWrong = false;
                    const SlimOptimizer::ProgressFn checkPass = [&](int pass, int passes, float) {
                        if (pass >= passes) return true;
                        wentWrong = !CheckStoredIsland(m, h, island, false, kStoredLayoutMargin).Valid();
                        return !wentWrong;
                    };
                    opt.Iterate(m, iterations, checked ? checkPass : SlimOptimizer::ProgressFn{}, SlimAxisMode::Both,
                                false);
                    opt.params.writeEveryPass = false;
                    done += iterations;
                    if (wentWrong) {
                        wrong = true;
                        break;
                    }
                }
                opt.SyncCudaUVsToMesh(m);
                const IslandDistortion before = now;
                now = LookAtIsland(m, h, island, line);
                const Verdict v = look(now);
                // Weighing small triangles up lowers the worst by raising the
                // mean: past the mean's bound and still rising, no later look
                // of a large island came back below it (a 59k-face island's
                // second floor, looks at 4.188, 4.194, 4.208, 4.216, 4.223
                // against a bound of about 4.20: nothing kept, a third of a
                // second on its thread).
                wrong = v.wrong || (!v.kept && v.pastMean && now.mean > lookedMean);
                lookedMean = now.mean;
                keptThisRound = keptThisRound || v.kept;
                risingBeside = looks > 0 && now.p99 > before.p99 ? risingBeside + 1 : 0;
                rising = ++looks > 1 && !v.kept && now.p99 > before.p99 ? rising + 1 : 0;
            }
            const bool lowering = now.p99 < 0.99 * last.p99 || now.mean < last.mean - 1e-3;
            last = now;
            if (!lowering) break;
        }
        return partsEndApart;
    };
    constexpr size_t kFloors = std::size(kRestAreaFloors);
    static_assert(kFloors == 2);
    (void)compute::ReportWorkDone(kMeasuredShare);
    const compute::ScopedWorkSpan relaxing(kMeasuredShare, 1.0);
    // The islands whose outline is held may be relaxed side by side: the
    // pins reach every corner before, so each hold writes its own only.
    const size_t pinsHad = mesh.pins.size();
    if (pinsHad < mesh.L && std::any_of(far.begin(), far.end(), [&](uint32_t i) { return largeTail[i] != 0; }))
        mesh.pins.resize(mesh.L, 0);
    std::vector<uint8_t> ownMesh(far.size(), 0);
    auto relaxIsland = [&](size_t k) {
        if ((cancel && cancel->load(std::memory_order_relaxed)) || compute::ComputeCancelRequested()) return;
        // Threads of lanes out of islands join this one's from here.
        WidenLaneByEndedLanes();
        outcome[k] = kPutBack;
        const uint32_t i = far[k];
        // Island `isl` of (m, h) is island i of the layout: on a mesh of its
        // own polygons where it is small (below).
        auto relaxOn = [&](SharedMesh& m, const HalfEdgeMesh& h, uint32_t isl) {
            const std::vector<uint32_t> loops = IslandLoops(h, isl);
            const std::vector<float> before = SaveUVs(m, loops);
            std::vector<uint32_t> polys = h.GetIslandFaces(isl);
            std::sort(polys.begin(), polys.end());
            auto copyOut = [&](std::vector<float>& to) {
                to.clear();
                for (uint32_t l : loops) {
                    to.push_back(m.uvs[2ull * l]);
                    to.push_back(m.uvs[2ull * l + 1]);
                }
            };
            // The best layout over both floors' rounds that leaves the island
            // right with the margin is kept: a longer relax may bring two border
            // sides together where a shorter one had already lowered the worst
            // triangles.
            IslandDistortion best = found[i];
            best.above = aboveTail[i];
            const IslandDistortion first = best;
            const bool costly =
                (holderShare[i] > 0.0 || largeFar[i] != 0) && hem.GetIslandWedges(i).size() > kDistortedRelaxMostWedges;
            auto meanHolds = [&](const IslandDistortion& now) {
                return now.mean - 4.0 <= kMeanSlack * (found[i].mean - 4.0);
            };
            // A largest island is judged by its own worst percent: a few
            // hundred of its triangles stay above the layout's line through the
            // rounds (a 460k-triangle rest: 786, 783, 820 while its p99 went
            // 7.10, 6.96, 6.82), and the layout's line falls with its p99.
            // Not one whose own worst percent lies above that line (more than
            // kByCountShare of its triangles above it): there its own p99 is
            // its worst few hundred, far past the line, and the layout's p99
            // follows how many lie above the line (an animal's 86k-triangle
            // horn subdivided three times, 11.9k above a line of 6.0 at an
            // own p99 of 10.4: a round took it to 8.1k above at 10.8, put
            // back for its p99; kept, the layout's p99 5.87 -> 5.75).
            const bool byWorstPercent =
                largeTail[i] != 0 && double(first.above) <= kByCountShare * double(found[i].triangles);
            auto fewerThan = [byWorstPercent](const IslandDistortion& now, const IslandDistortion& than) {
                if (byWorstPercent) return now.p99 < than.p99;
                return now.above < than.above || (now.above == than.above && now.p99 < than.p99);
            };
            std::vector<float> kept;
            // An island above the one-thread line's size, relaxed on the
            // lines, ends a floor at its first look better than its start
            // that the check finds wrong with the margin, much as one tried
            // for its share does: its border sides came within the margin
            // there, and later looks of the floor, a quarter of a second a
            // round on one thread, kept nothing (a 59k-face island the
            // tail's look laid out anew: its first floor's second round,
            // wrong from its first look on). Judged against the start, not
            // the best so far, the floor ends at the same look whether it
            // runs here or beside the first.
            const bool endsAtWrong = !largeTail[i] && hem.GetIslandWedges(i).size() > kDistortedRelaxMostWedges;
            auto endsFloor = [&](const IslandDistortion& now) {
                return endsAtWrong && meanHolds(now) && fewerThan(now, first);
            };
            // The line the looks count above: the tail line, or the
            // layout's where the tail is weighed.
            double lookLine = tailLine;
            auto lookHere = [&](const IslandDistortion& looked) {
                IslandDistortion now = looked;
                Verdict v;
                // A largest island's round ends there too: a dense horn's
                // round with every border corner held, past the mean's bound
                // from its second look on and still rising, ran seven looks
                // more (90 ms of its lane, which the line waited for) and kept
                // nothing.
                v.pastMean = (endsAtWrong || largeTail[i]) && !meanHolds(now);
                const bool wanted = meanHolds(now) && fewerThan(now, best);
                const bool judged = endsFloor(now);
                if (!wanted && !costly && !judged) return v;
                bool right = CheckStoredIsland(m, h, isl, false, kStoredLayoutMargin).Valid();
                // A wanted layout whose only fault is border sides closer
                // than the margin, none meeting, is kept with those sides
                // parted where they lie (island_close_sides.h); the relax
                // goes on from its own layout. The thin tips of a
                // Loop-subdivided animal's legs (islands of 4k-11k
                // triangles about slivers) came within the margin from the
                // relax's second look on, every later look wrong, and kept
                // their start: a mean of 5.53 where the relax reached 4.11.
                std::vector<float> relaxed;
                if (wanted && !right && found[i].mean >= kMendedLeastMean &&
                    found[i].triangles >= kMendedLeastTriangles) {
                    StoredIslandVerdict d = CheckStoredIsland(m, h, isl, true, kStoredLayoutMargin);
                    if (OnlyCloseSidesOrNeedles(d)) {
                        copyOut(relaxed);
                        bool mended = true;
                        if (d.needles > 0) {
                            mended = LiftSliverChains(m, h, isl, d.badFaces, d.gap);
                            if (mended) d = CheckStoredIsland(m, h, isl, true, kStoredLayoutMargin);
                        }
                        if (mended && !d.Valid())
                            mended = OnlyCloseSides(d) &&
                                     PartCloseSidesWhereTheyLie(m, h, isl, d.crossingHalfEdges, d.gap);
                        right = mended && CheckStoredIsland(m, h, isl, false, kStoredLayoutMargin).Valid();
                        // The corners moved: the layout is judged as it now
                        // lies.
                        if (right) {
                            const IslandDistortion moved = LookAtIsland(m, h, isl, lookLine);
                            right = meanHolds(moved) && fewerThan(moved, best);
                            if (right) now = moved;
                        }
                        if (!right) {
                            LoadUVs(m, loops, relaxed);
                            relaxed.clear();
                        }
                    }
                }
                v.wrong = (costly || judged) && !right;
                if (wanted && right) {
                    v.kept = true;
                    best = now;
                    copyOut(kept);
                    outcome[k] = kKept;
                }
                if (!relaxed.empty()) LoadUVs(m, loops, relaxed);
                return v;
            };
            // The second floor starts from the island's start too, and its
            // rounds do not depend on the first floor's: only which of its
            // layouts is kept does, against the first floor's best. Where it
            // may run, it runs beside the first on a copy of the island,
            // each of its looks kept for that choice.
            FloorBeside beside;
            auto besideWork = [&](IslandSubmesh& own, std::vector<FloorLook>& looks) {
                    std::vector<uint32_t> all(own.mesh.P);
                    for (uint32_t p = 0; p < own.mesh.P; ++p) all[p] = p;
                    const std::vector<uint32_t> ownLoops = IslandLoops(own.hem, own.island);
                    const compute::ScopedWorkSpan floorPart(0.5, 1.0);
                    relaxOnFloor(own.mesh, own.hem, own.island, all, kRestAreaFloors[1], false, kRounds, found[i],
                                 tailLine, [&](const IslandDistortion& now) {
                                     FloorLook look{now, false, {}};
                                     // A layout no better than the start is never kept,
                                     // whatever the first floor keeps.
                                     if (meanHolds(now) && fewerThan(now, first)) {
                                         look.right = CheckStoredIsland(own.mesh, own.hem, own.island, false,
                                                                        kStoredLayoutMargin)
                                                          .Valid();
                                         if (look.right) look.uvs = SaveUVs(own.mesh, ownLoops);
                                     }
                                     Verdict v;
                                     v.wrong = endsFloor(now) && !look.right;
                                     v.pastMean = endsAtWrong && !meanHolds(now);
                                     looks.push_back(std::move(look));
                                     return v;
                                 },
                                 kRoundParts, kRisingLooks);
            };
            // Where the second floor raises no triangle of the island, the
            // first raises none either: the two relax alike to the bit, and
            // the second's looks are the first's, none better than the best
            // of them. It then does not run, and its thread stays free
            // (three of a spider's four far-off islands, their rest mostly
            // of triangles without area: a second and a half of one thread
            // each). Only a look that keeps a layout can end a round's parts
            // at another look here than beside (a look kept here does not
            // count as the tail rising; beside none is kept); where one did,
            // the second floor runs after the first, beside where a thread is
            // to be had then, as it would have run beside it.
            // The first floor's optimizer, prepared here to tell, is the one
            // its rounds then run on (its preparation 5-30 ms of a 5k-10k-wedge
            // island's lane, each of a spider's far-off islands), where they
            // keep the width it was configured at: always on a lane of a team,
            // and outside one where the second does not run beside.
            bool besideAlike = false, besideDiffers = false;
            std::optional<SlimOptimizer> firstFloor;
            // A holder on a line that weighs the tail gets that round alone.
            const bool weighTail = tailWeight > 0.0 && holderShare[i] > 0.0 && !largeTail[i] && holderLine > 0.0;
            if (!weighTail && !costly && hem.GetIslandWedges(i).size() >= kFloorsBesideWedges) {
                const int probedWidth = omp_get_max_threads();
                if (!largeTail[i]) {
                    // Its preparation moves no bar: the floors' spans are the relax's.
                    const compute::ScopedWorkSpan none(0.0, 0.0);
                    SlimOptimizer& probe = firstFloor.emplace();
                    configure(probe, m, polys, kRestAreaFloors[0], leastHeightOf(found[i]));
                    probe.InitializeForOneRelax(m, polys);
                    besideAlike = probe.RestAreaFloorRaisesNone(kRestAreaFloors[1]);
                }
                if (!besideAlike) beside.Start(m, h, isl, besideWork);
                if (beside.Here() != probedWidth) firstFloor.reset();
            }
            for (size_t f = 0; f < kFloors && !weighTail && !compute::ComputeCancelRequested(); ++f) {
                if (f > 0 && (best.above == 0 || costly)) break;
                if (f > 0 && besideAlike) {
                    if (!besideDiffers) break;
                    // From the island's start, as it would have run beside.
                    LoadUVs(m, loops, before);
                    beside.Start(m, h, isl, besideWork);
                }
                if (f > 0 && beside.Running()) {
                    std::vector<FloorLook> looks;
                    const bool whole = beside.Join(looks, cancel);
                    if ((cancel && cancel->load(std::memory_order_relaxed)) || compute::ComputeCancelRequested()) break;
                    if (whole) {
                        g_floorsBeside.fetch_add(1, std::memory_order_relaxed);
                        // Its looks judged in turn, as the floor's rounds here
                        // would have judged them.
                        for (FloorLook& look : looks) {
                            if (!(meanHolds(look.now) && fewerThan(look.now, best) && look.right)) continue;
                            best = look.now;
                            beside.WriteInto(m, look.uvs);
                            copyOut(kept);
                            outcome[k] = kKept;
                        }
                        break;
                    }
                    // The copy failed: the floor runs here.
                }
                if (f > 0) LoadUVs(m, loops, before);
                const compute::ScopedWorkSpan floorPart(double(f) / kFloors, double(f + 1) / kFloors);
                if (!largeTail[i]) {
                    // A floor alike to the second, which then does not run, takes the
                    // second's thread too: its loops over the island's triangles go on
                    // the lane's team (the same bits on any team; a spider's far-off
                    // islands, 19k-22k triangles, a floor's hundred iterations on one
                    // thread where the lane had two).
                    const ScopedOmpWidth width(beside.Here());
                    const bool rose =
                        relaxOnFloor(m, h, isl, polys, kRestAreaFloors[f], costly, kRounds, found[i], tailLine,
                                     lookHere, kRoundParts, kRisingLooks, f == 0 && firstFloor ? &*firstFloor : nullptr);
                    firstFloor.reset();
                    besideDiffers = besideDiffers || (f == 0 && rose);
                    continue;
                }
                // A largest island keeps its outline (OutlineHeld): its shape
                // for the pack stays as the cuts for fill judged it. A dense
                // one is weighed by count, and then relaxed with its outline
                // free too (kDenseOutlineFree).
                const double floor = denseTail[i] ? kDenseRestAreaFloor : kRestAreaFloors[f];
                if (f == 0 && largeCoarseFirst &&
                    RelaxIslandOnCoarseLevel(m, h, isl, CoarseRelaxStep{kCoarseRelaxCorners})) {
                    // Border sides the move brought within the margin, none
                    // meeting, are parted where they lie, as a look's are.
                    const StoredIslandVerdict d = CheckStoredIsland(m, h, isl, true, kStoredLayoutMargin);
                    if (!d.Valid() && OnlyCloseSides(d))
                        (void)PartCloseSidesWhereTheyLie(m, h, isl, d.crossingHalfEdges, d.gap);
                    if (!lookHere(LookAtIsland(m, h, isl, tailLine)).kept) LoadUVs(m, loops, before);
                }
                {
                    const compute::ScopedWorkSpan outlinePart(0.0, 0.5);
                    const std::span<const int> parts = polys.size() >= kLargestRestFaces
                                                           ? std::span<const int>(kLargestRestRoundParts)
                                                           : std::span<const int>(kRoundParts);
                    {
                        const OutlineHeld held(m, h, isl, HeldLoops::Outline);
                        relaxOnFloor(m, h, isl, polys, floor, costly, kLargeTailRelaxRounds, found[i], tailLine,
                                     lookHere, parts, kRisingLooks);
                    }
                    if (kDenseOutlineFree && denseTail[i]) {
                        // Its outline free, from the layout the held round
                        // kept, and where that keeps nothing from its start:
                        // each look kept only where better than the best so
                        // far (a look kept lowers the count above the line or
                        // the island's own worst percent).
                        const IslandDistortion held = best;
                        LoadUVs(m, loops, outcome[k] == kKept ? kept : before);
                        relaxOnFloor(m, h, isl, polys, floor, costly, kLargeTailRelaxRounds, best, tailLine, lookHere,
                                     parts, kRisingLooks);
                        if (best.above == held.above && best.p99 == held.p99) {
                            LoadUVs(m, loops, before);
                            relaxOnFloor(m, h, isl, polys, floor, costly, kLargeTailRelaxRounds, found[i], tailLine,
                                         lookHere, parts, kRisingLooks);
                        }
                    }
                }
                // Unless the first round kept a layout well below the line.
                if (outcome[k] == kKept && best.p99 < kBorderRoundBelowLine * largeLayoutLine) continue;
                // Then, from the layout kept, a round with every border corner
                // held, holes too: the stretch the first round left inside the
                // island relaxes further where no side can come closer, and the
                // shape and UV area the pack sees stay as the first round left
                // them (the two rests 6.79 -> 6.62 and 6.92 -> 6.76, the horn
                // 8.13 -> 7.96; the layout's p99 6.814 -> 6.751, the fill kept).
                // Threads of lanes whose islands ended meanwhile join it: two
                // rests of one size in lanes of their own may run ten
                // iterations of it and three.
                WidenLaneByEndedLanes();
                const compute::ScopedWorkSpan borderPart(0.5, 1.0);
                LoadUVs(m, loops, outcome[k] == kKept ? kept : before);
                const OutlineHeld held(m, h, isl, HeldLoops::Every);
                relaxOnFloor(m, h, isl, polys, floor, costly, kLargeTailBorderRounds, best, tailLine, lookHere,
                             kBorderRoundParts, kBorderRisingLooks);
            }
            beside.Stop();
            // Its triangles above a share of the layout's line weigh more,
            // its outline held (kUnwrapTailWeighedLines); judged by its count
            // above the layout's line. An outline that cannot be held here
            // is never let free.
            if (weighTail && (&m != &mesh || m.pins.size() >= m.L) && !compute::ComputeCancelRequested()) {
                lookLine = holderLine;
                best = LookAtIsland(m, h, isl, lookLine);
                const IslandDistortion start = best;
                const OutlineHeld held(m, h, isl, HeldLoops::Outline);
                SlimOptimizer opt;
                configure(opt, m, polys, kRestAreaFloors[0], leastHeightOf(found[i]));
                opt.params.tailWeightLine = kTailWeighedLineShare * holderLine;
                opt.params.tailWeight = tailWeight;
                opt.InitializeForOneRelax(m, polys);
                relaxOnFloor(m, h, isl, polys, kRestAreaFloors[0], false, 1, best, lookLine, lookHere, kRoundParts,
                             kRisingLooks, &opt);
                // A round that took off few of its triangles above the line
                // is put back (kTailWeighedLeastFall).
                if (outcome[k] == kKept && double(start.above) - double(best.above) <
                                               kTailWeighedLeastFall * double(start.above))
                    outcome[k] = kPutBack;
            }
            LoadUVs(m, loops, outcome[k] == kKept ? kept : before);
        };
        // An island the relax solves on one thread, or one relaxed beside
        // others, is relaxed on a mesh of its own polygons: each of its
        // relaxes' set-ups walked the whole mesh's polygons, corners and
        // vertices (a hundred islands of a 651k-triangle mesh, two or three
        // set-ups each), the copy walks the island's. It comes out the same
        // on either. One alone on the team needs no copy (a 124k-face rest's
        // copy stood 60 MB above a 414k-triangle character's peak).
        if (hem.GetIslandWedges(i).size() <= most || ownMesh[k])
            WorkOnIslandMesh(mesh, hem, i, relaxOn);
        else
            relaxOn(mesh, hem, i);
    };
    // The islands the relax solves on one thread go in lanes, each of a
    // width by its faces: side by side one thread each, the largest held
    // the others' threads idle for most of the step (a 60k-face island of a
    // million-triangle animal 1.2 s, the other three done in 0.2 s). The
    // larger ones then (below).
    std::vector<uint32_t> inLanes, larger;
    std::vector<size_t> laneK, largerK;
    uint64_t laneFaces = 0, allFaces = 0;
    for (size_t k = 0; k < far.size(); ++k) {
        const size_t faces = hem.GetIslandFaces(far[k]).size();
        allFaces += faces;
        if (hem.GetIslandWedges(far[k]).size() <= most) {
            inLanes.push_back(far[k]);
            laneK.push_back(k);
            laneFaces += faces;
        }
    }
    // The larger ones go side by side too, in lanes of their own, each on a
    // mesh of its own polygons (as the smaller ones: the same bits): their
    // solves gain little from the whole team, whose every loop waits for
    // its slowest thread (a character's parts of 145k and 90k triangles
    // beside its rests of 460k and 603k took 3.0 and 2.4 s in turn at 8
    // threads on a loaded machine, 2.5 s side by side in lanes of 5 and 3).
    // They go in waves of no more triangles than a batch of the unwrap's
    // relax holds (island_waves.h); the smaller ones with the first: alone,
    // a 44k-triangle part took the team for 0.43 s before the lanes of
    // parts of 145k and 90k triangles.
    std::vector<uint64_t> largeTriangles;
    for (size_t k = 0; k < far.size(); ++k) {
        if (hem.GetIslandWedges(far[k]).size() <= most) continue;
        larger.push_back(far[k]);
        largerK.push_back(k);
        largeTriangles.push_back(PolygonTriangles(mesh, hem.GetIslandFaces(far[k])));
    }
    std::vector<std::vector<size_t>> waves =
        DealIslandsIntoWaves(largeTriangles, RelaxBatchTriangles(MeshTriangles(mesh)));
    // Where the first wave is one island, the smaller ones go first, side
    // by side, and each lone island after them on the whole team.
    double doneShare = 0.0;
    auto workOn = [&](const std::vector<uint32_t>& wave, const std::vector<size_t>& waveK) {
        uint64_t waveFaces = 0;
        for (uint32_t i : wave) waveFaces += hem.GetIslandFaces(i).size();
        const double share = allFaces > 0 ? double(waveFaces) / double(allFaces) : 0.0;
        const compute::ScopedWorkSpan wavePart(doneShare, std::min(1.0, doneShare + share));
        doneShare = std::min(1.0, doneShare + share);
        const auto work = [&](size_t j) { relaxIsland(waveK[j]); };
        // A wave of larger ones alone: a lane whose island is done lends its
        // threads to the islands still at work (a 1.66M-triangle character's
        // rests, whose rounds ended early, left the lanes of its horns on two
        // threads each: the line's relax 4.9 -> 4.5 s).
        const bool allLarger = std::all_of(wave.begin(), wave.end(),
                                           [&](uint32_t i) { return hem.GetIslandWedges(i).size() > most; });
        if (allLarger && wave.size() > 1 && wave.size() <= size_t(std::max(1, omp_get_max_threads()))) {
            WorkOnIslandsInLanesBySize(hem, wave, cancel, work, 0, false, true);
        } else {
            std::vector<double> cost;
            cost.reserve(wave.size());
            for (uint32_t i : wave) cost.push_back(RelaxCostOf(hem.GetIslandFaces(i).size(), found[i].p99));
            WorkOnIslandsInLanesByShare(hem, wave, cancel, work, false, cost);
        }
    };
    const bool smallAlone = waves.empty() || waves[0].size() < 2;
    if (smallAlone && !inLanes.empty()) workOn(inLanes, laneK);
    for (size_t w = 0; w < waves.size(); ++w) {
        std::vector<uint32_t> wave = w == 0 && !smallAlone ? inLanes : std::vector<uint32_t>{};
        std::vector<size_t> waveK = w == 0 && !smallAlone ? laneK : std::vector<size_t>{};
        for (size_t j : waves[w]) {
            wave.push_back(larger[j]);
            waveK.push_back(largerK[j]);
            if (waves[w].size() > 1) ownMesh[largerK[j]] = 1;
        }
        if (!wave.empty()) workOn(wave, waveK);
    }
    if (mesh.pins.size() > pinsHad) mesh.pins.resize(pinsHad);
    for (uint8_t o : outcome) {
        report.tried += o != kNotTried ? 1 : 0;
        report.relaxed += o == kKept ? 1 : 0;
    }
    return report;
}

}  // namespace vesk_uv
