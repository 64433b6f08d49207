#include "core/packing/scale_solver.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>

#include "core/compute/compute_backend_manager.h"
#include "core/packing/bisection_ahead.h"
#include "core/packing/cluster_reach.h"
#include "core/packing/dense_clusters.h"
#include "core/packing/enlarge_caps.h"
#include "core/packing/scale_walk.h"
#include "core/packing/layout_grid.h"
#include "core/packing/pack_gpu_variants.h"
#include "core/packing/shelf_mask_layout.h"
#include "platform/platform_out_of_memory.h"

namespace vesk_uv::packing {

using Clock = std::chrono::steady_clock;

// How long past the time limit a timed pack may still enlarge clusters.
constexpr double kEnlargeGraceSec = 0.1;
// The share of the fill the caps by stretch may give up against the caps by
// share.
constexpr double kTailCapsFillLoss = 0.004;
// The share of a timed pack's limit that the search and growth may leave to
// the individual enlargement, and the builds one enlarged cluster may need
// (the largest factor, then six bisection steps).
constexpr double kEnlargeShareMax = 0.4;
constexpr int kEnlargeBuildsPerCluster = 7;
// The bisection steps of an enlargement, and how many of them the second
// pass builds masks for at once (2^3 - 1 midpoints, each in the cluster's
// angle and in every angle) from a team of this many threads.
constexpr int kEnlargeSteps = 6;
constexpr int kEnlargeStepsAhead = 3;
constexpr int kEnlargeStepsAheadThreads = 4;
constexpr double kBisectionResolution = 5e-4;
using VariantLists = std::vector<std::vector<IslandRasterVariant>>;

int CanvasPaddingPx(const PackSettings& st) {
    const double px = double(st.paddingPx) / double(std::max(1u, st.resolutionX)) * kPackCanvasSize;
    return std::max(2, int(std::lround(px)));
}

double FootprintGapPx(int r, bool block) {
    if (r < 0) return 0.0;
    if (r > 32) return 2.0 * r - 2.0 * std::sqrt(2.0);
    auto isqrt = [](int64_t v) {
        int64_t k = int64_t(std::sqrt(double(v)));
        while (k * k > v) --k;
        while ((k + 1) * (k + 1) <= v) ++k;
        return k;
    };
    const int64_t rr = int64_t(r) * r;
    // Whether some lattice point lies in both disks (centres 0 and d).
    auto meet = [&](int dx, int dy) {
        for (int X = std::max(-r, dx - r); X <= std::min(r, dx + r); ++X) {
            const int64_t a = isqrt(rr - int64_t(X) * X), b = isqrt(rr - int64_t(X - dx) * (X - dx));
            if (std::max(-a, dy - b) <= std::min(a, dy + b)) return true;
        }
        return false;
    };
    // The block sweeps both masks one pixel right and down: their difference
    // set grows by the 3 by 3 neighbourhood.
    const int e = block ? 1 : 0;
    auto collide = [&](int dx, int dy) {
        for (int ex = -e; ex <= e; ++ex)
            for (int ey = -e; ey <= e; ++ey)
                if (meet(dx - ex, dy - ey)) return true;
        return false;
    };
    double gap = 1e300;
    for (int dx = 0; dx <= 2 * r + 2 + 2 * e; ++dx)
        for (int dy = 0; dy <= 2 * r + 2 + 2 * e; ++dy)
            if (!collide(dx, dy)) gap = std::min(gap, std::hypot(std::max(dx - 1, 0), std::max(dy - 1, 0)));
    return gap;
}

MaskFootprint MaskFootprintFor(const PackSettings& st) {
    const double px = double(st.paddingPx) / double(std::max(1u, st.resolutionX)) * kPackCanvasSize;
    // However small the padding, islands keep a full canvas pixel apart, as
    // the canvas padding's floor of two pixels always dilates the masks.
    const double want = std::max(px, 1.0);
    MaskFootprint best{kPackCanvasSize, false};
    for (int r = 0; r < kPackCanvasSize && 2 * r <= best.Growth(); ++r)
        for (bool block : {false, true}) {
            const MaskFootprint fp{r, block};
            if (fp.Growth() < best.Growth() && FootprintGapPx(r, block) >= want - 1e-9) best = fp;
        }
    return best;
}

std::vector<std::vector<uint32_t>> BuildPackOrderings(const std::vector<MacroCluster>& cl) {
    const size_t n = cl.size();
    std::vector<std::vector<uint32_t>> o(12);
    auto keyed = [&](auto key) {
        std::vector<uint32_t> v(n);
        std::iota(v.begin(), v.end(), 0u);
        std::vector<double> k(n);
        for (size_t i = 0; i < n; ++i) k[i] = key(cl[i].width, cl[i].height, cl[i].area);
        std::sort(v.begin(), v.end(), [&](uint32_t a, uint32_t b) { return k[a] != k[b] ? k[a] > k[b] : a < b; });
        return v;
    };
    o[0] = keyed([](double, double, double a) { return a; });
    o[1] = keyed([](double w, double h, double) { return std::max(w, h); });
    o[2] = keyed([](double w, double h, double) { return std::max(w, h) / std::max(std::min(w, h), 1e-4); });
    o[3] = keyed([](double w, double h, double) { return w + h; });
    o[4] = keyed([](double w, double h, double) { return w * h; });
    o[5] = keyed([](double w, double h, double a) { return w * h / std::max(a, 1e-6); });
    o[6] = keyed([](double w, double h, double a) { return std::max(w, h) / std::max(std::min(w, h), 1e-4) * a; });
    o[7] = keyed([](double, double h, double) { return h; });
    o[8] = keyed([](double w, double, double) { return w; });
    o[9] = keyed([](double w, double h, double) { return w * w + h * h; });
    {
        std::vector<uint8_t> taken(n, 0);
        size_t i0 = 0, i2 = 0;
        bool fromFirst = true;
        while (o[10].size() < n) {
            const std::vector<uint32_t>& src = fromFirst ? o[0] : o[2];
            size_t& at = fromFirst ? i0 : i2;
            while (at < n && taken[src[at]]) ++at;
            if (at < n) {
                taken[src[at]] = 1;
                o[10].push_back(src[at]);
            }
            fromFirst = !fromFirst;
        }
    }
    o[11] = keyed([](double w, double h, double a) { return w * h / std::max(a, 1e-6) * (w + h); });
    return o;
}

FlattenedContoursCSR UVScaleSolver::FlattenClusterContours(const std::vector<MacroCluster>& clusters, RotationMode mode) {
    return FlattenClusterContours(clusters, PolygonExtractor::GetAllowedAnglesRad(mode));
}

FlattenedContoursCSR UVScaleSolver::FlattenClusterContours(const std::vector<MacroCluster>& clusters,
                                                           const std::vector<float>& anglesRad) {
    FlattenedContoursCSR csr;
    csr.anglesRad = anglesRad;
    csr.pathStarts.push_back(0);
    csr.clusterPathStarts.push_back(0);
    size_t paths = 0, points = 0;
    for (const MacroCluster& c : clusters) {
        paths += c.contours.size();
        for (const PathD& p : c.contours) points += p.size();
    }
    csr.pathStarts.reserve(paths + 1);
    csr.clusterPathStarts.reserve(clusters.size() + 1);
    csr.pointsXY.reserve(2 * points);
    for (const MacroCluster& c : clusters) PolygonExtractor::AppendPathsToCSR(c.contours, csr);
    return csr;
}

namespace {

uint64_t Popcount(const BitCanvas2D& c) {
    uint64_t n = 0;
    for (uint64_t w : c.bits) n += uint64_t(__builtin_popcountll(w));
    return n;
}

struct Solver {
    const std::vector<MacroCluster>& clusters;
    const PackSettings& st;
    PackTelemetry* tel;
    const std::vector<PlacedCluster>& fixed;
    MaskFootprint fp;
    int pad = 2, r = 1;
    double A = 1e-4;
    std::vector<float> angles;
    std::vector<std::vector<uint32_t>> orderings;
    int T = 1;
    std::vector<BitGridScratch> scratch;
    std::unique_ptr<compute::IUVComputeSession> session;
    bool anyMerged = false;
    bool haveFixedCanvas = false;
    BitCanvas2D fixedCanvas;
    std::vector<PlacedGridCluster> fixedPlacements;
    std::atomic<int> iterations{0};
    SolveClock clock;
    bool usedSession = false;

    std::atomic<bool> haveBest{false};
    // The best layout is the rows of masks laid before the search.
    bool bestIsShelf = false;
    // Set once the user stops the pack, or once the time limit is reached
    // while a layout exists: every search step in flight then ends.
    std::atomic<bool> halt{false};
    bool timed = false;
    // The enlargement ended at the limit before every cluster had its turn.
    bool enlargeCut = false;
    // When the search and the growth of a timed pack are cut short, unless
    // they end on their own amount of work first (the same on any machine
    // and team): the limit, less the time the enlargement is expected to
    // need, so that a pack too large for its limit still enlarges.
    std::atomic<double> searchDeadline{0.0};
    bool reserveSet = false;
    std::atomic<double> bestScale{0.0};
    // A scale at which some cluster outgrows the canvas, once the search
    // has asked; no layout reaches it.
    double spanFails = 1e300;
    // Held by whoever replaces or copies the best layout (the preview reads
    // it).
    std::mutex bestLock;
    std::vector<PlacedGridCluster> bestPlacements;
    BitCanvas2D bestCanvas;
    std::shared_ptr<CachedVariantSet> bestSet;

    const SolvePreviewFn* preview = nullptr;
    // Where the progress bar stood when the search began; the search's
    // share of its time limit moves it on from there.
    float progressFrom = 0.0f;
    double lastPreviewAt = -1e300;
    double previewedScale = 0.0;

    Solver(const std::vector<MacroCluster>& c, const PackSettings& s, PackTelemetry* t,
           const std::vector<PlacedCluster>& f)
        : clusters(c), st(s), tel(t), fixed(f) {}

    bool Stopped() const { return tel && tel->stop && tel->stop->load(); }
    bool Halted() const { return halt.load(std::memory_order_relaxed) || Stopped(); }
    double Elapsed() const { return clock(); }
    const BitCanvas2D* FixedCanvas() const { return haveFixedCanvas ? &fixedCanvas : nullptr; }
    const std::vector<PlacedGridCluster>* FixedList() const { return haveFixedCanvas ? &fixedPlacements : nullptr; }

    const PathsD& ContoursAt(size_t c, double scale, PathsD& tmp) const {
        return ClusterContoursAtScale(clusters[c], scale, tmp);
    }

    bool BuildAllVariants(double scale, VariantLists& out) {
        const size_t n = clusters.size();
        out.assign(n, {});
        if (Halted()) return false;
        // A compute session dilates by disks of one pixel or more.
        if (session && fp.radius >= 1) {
            FlattenedContoursCSR local;
            const FlattenedContoursCSR* csr = &flat;
            if (anyMerged && scale < 1.0) {
                local.anglesRad = angles;
                local.pathStarts.push_back(0);
                local.clusterPathStarts.push_back(0);
                PathsD tmp;
                for (size_t c = 0; c < n; ++c) PolygonExtractor::AppendPathsToCSR(ContoursAt(c, scale, tmp), local);
                csr = &local;
            }
            if (csr->clusterPathStarts.size() == n + 1 && csr->pathStarts.size() > 1 && !csr->pointsXY.empty()) {
                compute::ComputePackContoursDesc d{};
                d.cluster_count = uint32_t(n);
                d.ring_count = uint32_t(csr->pathStarts.size() - 1);
                d.point_count = uint32_t(csr->pointsXY.size() / 2);
                d.angle_count = uint32_t(angles.size());
                d.contour_points_xy = csr->pointsXY.data();
                d.contour_ring_offsets = csr->pathStarts.data();
                d.cluster_ring_offsets = csr->clusterPathStarts.data();
                d.allowed_angles_rad = angles.data();
                std::vector<compute::ComputePackVariantMeta> metas;
                std::vector<uint32_t> words;
                if (session->PackRasterizeAndDilate(d, scale, kPackCanvasSize, pad, metas, &words) &&
                    VariantsFromPackMetas(metas, words, angles, n, out)) {
                    usedSession = true;
                    PathsD tmp;
                    for (size_t c = 0; c < n; ++c)
                        BitGridBroadphase::CompleteFootprints(out[c], ContoursAt(c, scale, tmp), scale,
                                                              kPackCanvasSize, fp);
                    ListRuns(out);
                    bool all = true;
                    for (const auto& v : out) all = all && !v.empty();
                    return all && !Halted();
                }
                out.assign(n, {});
            }
        }
        // One mask per cluster and angle, side by side: a large cluster's
        // rotations do not wait for each other. Each cluster's masks are
        // then joined in angle order, as one call over its angles gives them.
        const size_t na = std::max<size_t>(1, angles.size());
        std::vector<std::vector<IslandRasterVariant>> each(n * na);
        std::atomic<bool> failed{false};
        std::vector<std::atomic<size_t>> emptyAngles(n);
        for (auto& e : emptyAngles) e.store(0);
        plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(dynamic, 1) num_threads(T)
        for (int64_t k = 0; k < int64_t(n * na); ++k) outOfMemory.Run([&] {
            if (failed.load(std::memory_order_relaxed) || Halted()) return;
            const size_t c = size_t(k) / na, a = size_t(k) % na;
            PathsD tmp;
            BitGridScratch& sc = scratch[size_t(omp_get_thread_num()) % scratch.size()];
            const PathsD& paths = ContoursAt(c, scale, tmp);
            each[size_t(k)] = angles.empty()
                                  ? std::vector<IslandRasterVariant>{}
                                  : BitGridBroadphase::BuildFootprintVariants(paths, {angles[a]}, scale,
                                                                              kPackCanvasSize, fp, &sc);
            // A cluster that fits in none of its angles ends the build.
            if (each[size_t(k)].empty() && emptyAngles[c].fetch_add(1) + 1 == na) failed.store(true);
            // Every ordering of every try at this scale places these masks.
            for (IslandRasterVariant& v : each[size_t(k)]) MaskRunsOf(v.mask, v.runs);
        });
        outOfMemory.ThrowIfRanOut();
        if (failed.load() || Halted()) return false;
        for (size_t c = 0; c < n; ++c) {
            for (size_t a = 0; a < na; ++a)
                for (IslandRasterVariant& v : each[c * na + a]) out[c].push_back(std::move(v));
            if (out[c].empty()) return false;
        }
        return !Halted();
    }

    // The runs of every mask, listed once for all the orderings that place
    // them.
    void ListRuns(VariantLists& lists) {
        plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(dynamic, 1) num_threads(T)
        for (int64_t c = 0; c < int64_t(lists.size()); ++c) outOfMemory.Run([&] {
            for (IslandRasterVariant& v : lists[size_t(c)]) MaskRunsOf(v.mask, v.runs);
        });
        outOfMemory.ThrowIfRanOut();
    }

    // The lowest-index ordering that places everything: an ordering is only
    // abandoned once a lower-index one has succeeded, so the winner does not
    // depend on the thread count.
    bool TryAllOrderings(const VariantLists& variants, std::vector<PlacedGridCluster>& outPl, BitCanvas2D& outCanvas) {
        return TryOrderings(variants, orderings, outPl, outCanvas);
    }
    bool TryOrderings(const VariantLists& variants, const std::vector<std::vector<uint32_t>>& orders,
                      std::vector<PlacedGridCluster>& outPl, BitCanvas2D& outCanvas) {
        // Masks of a layout are disjoint: when even the smallest variant of
        // every cluster does not fit into the free pixels, no order will.
        uint64_t need = haveFixedCanvas ? Popcount(fixedCanvas) : 0;
        for (const auto& vs : variants) {
            uint64_t least = ~uint64_t(0);
            for (const IslandRasterVariant& v : vs) least = std::min(least, Popcount(v.mask));
            if (!vs.empty()) need += least;
        }
        if (need > uint64_t(kPackCanvasSize) * kPackCanvasSize) return false;
        const int K = int(orders.size());
        const size_t k = static_cast<size_t>(K);
        std::vector<std::vector<PlacedGridCluster>> slotPl(k);
        std::vector<BitCanvas2D> slotCanvas(k);
        if (slotReach.size() < size_t(T)) slotReach.resize(size_t(T));
        std::vector<std::atomic<bool>> abandon(k);
        for (auto& a : abandon) a.store(false);
        // An ordering equal to an earlier one places the same way and could
        // only win after it: few clusters share most of their orderings.
        for (size_t i = 1; i < k; ++i)
            for (size_t j = 0; j < i && !abandon[i].load(); ++j)
                if (orders[j] == orders[i]) abandon[i].store(true);
        int best = K;
        std::mutex m;
        plyra::platform::TeamAllocationFailure outOfMemory2;
#pragma omp parallel for schedule(dynamic, 1) num_threads(T) if (K > 1)
        for (int i = 0; i < K; ++i) outOfMemory2.Run([&] {
            if (abandon[size_t(i)].load() || Halted()) return;
            uint32_t failedCluster = 0;
            const bool ok = TryPlaceLayoutGrid(variants, orders[size_t(i)], pad, slotPl[size_t(i)],
                                               slotCanvas[size_t(i)], failedCluster, fixed, FixedCanvas(), FixedList(),
                                               &abandon[size_t(i)], &halt,
                                               &slotReach[size_t(omp_get_thread_num()) % slotReach.size()]);
            if (ok) {
                std::lock_guard<std::mutex> g(m);
                if (i < best) {
                    best = i;
                    for (int j = i + 1; j < K; ++j) abandon[size_t(j)].store(true);
                }
            }
        });
        outOfMemory2.ThrowIfRanOut();
        if (best >= K) return false;
        outPl = std::move(slotPl[size_t(best)]);
        outCanvas = std::move(slotCanvas[size_t(best)]);
        return true;
    }

    bool Evaluate(double scale) {
        // The watcher may not have looked at the clock yet: a step that
        // would start past the limit does not start.
        if (timed && Elapsed() >= searchDeadline.load()) halt.store(true);
        iterations += 12;
        auto set = std::make_shared<CachedVariantSet>();
        set->scale = scale;
        if (!BuildAllVariants(scale, set->variants)) return false;
        std::vector<PlacedGridCluster> pl;
        BitCanvas2D canvas;
        if (!TryAllOrderings(set->variants, pl, canvas)) return false;
        // The rows laid before the search may be at a larger scale than the
        // ladder's first success; the larger one is kept.
        if (haveBest && scale <= bestScale.load()) return true;
        KeepBest(scale, std::move(pl), std::move(canvas), std::move(set), false);
        MaybePreview();
        return true;
    }

    void KeepBest(double scale, std::vector<PlacedGridCluster>&& pl, BitCanvas2D&& canvas,
                  std::shared_ptr<CachedVariantSet>&& set, bool shelf) {
        bestScale.store(scale);
        bestPlacements = std::move(pl);
        bestCanvas = std::move(canvas);
        bestSet = std::move(set);
        bestIsShelf = shelf;
        haveBest = true;
        ReserveEnlargeTime();
    }

    bool LayShelfRows(double cap);

    // The clusters' reach up to hi.
    ClusterReach ReachBelow(double hi) const { return LargestFittingScale(clusters, angles, kPackCanvasSize, fp, hi); }

    // One scale's try: whether some ordering placed every cluster, and the
    // layout of the lowest that did.
    struct Tried {
        bool built = false;
        bool ok = false;
        std::shared_ptr<CachedVariantSet> set;
        std::vector<PlacedGridCluster> placements;
        BitCanvas2D canvas;
    };
    using Orders = std::vector<std::vector<uint32_t>>;
    // The masks at `scale` (those of `reuse` when it is at that scale), then
    // the given cluster orders on them; a stop or the limit that comes
    // meanwhile leaves the try without a layout.
    Tried TryScale(double scale, const Orders& orders, const std::shared_ptr<CachedVariantSet>& reuse);
    // Walks the scales, keeping each success as Evaluate does.
    void Walk(ScaleWalk& walk);
    // What Evaluate does with a tried scale's outcome.
    bool Take(double scale, Tried&& t);

    // The layout of these placements at this common scale, as Solve returns it.
    void Describe(const std::vector<PlacedGridCluster>& placements, double best, ScaleSolveResult& res) const;
    // Hands the best layout to the preview when it is better than the last
    // one shown and the interval has passed. One caller at a time: the
    // thread of the search and its growth.
    void MaybePreview();

    void Refine();
    void ReserveEnlargeTime();
    // The best canvas's cover windows while the enlargement's second pass
    // looks for free room anywhere on it, kept up to date as it changes.
    CoverReach bestReach;
    // The cover windows of the ordering a team member places, one each,
    // kept for the next scale tried (owned by the pack, not by the thread:
    // no storage outlives it). What a placement finds does not depend on
    // what a reach held before: it is built anew on each layout's canvas.
    std::vector<CoverReach> slotReach;
    bool bestReachKept = false;
    void StampBest(const BitCanvas2D& mask, int x, int y) {
        bestCanvas.Stamp(mask, x, y);
        if (bestReachKept) bestReach.Update(y, y + mask.height, x, x + mask.width);
    }
    void UnstampBest(const BitCanvas2D& mask, int x, int y) {
        bestCanvas.Unstamp(mask, x, y);
        if (bestReachKept) bestReach.Update(y, y + mask.height, x, x + mask.width);
    }
    void Squeeze();
    void Enlarge();
    // Masks of one cluster built ahead, each at its factor.
    using MasksAt = std::vector<std::pair<double, std::vector<IslandRasterVariant>>>;
    // What a run of the enlargement builds before its clusters' turns, from
    // the canvas before any grows: the clusters that may grow, smallest
    // first, each one's largest factor and its masks there and on the way
    // to it (GuessFirstPassMasks).
    struct EnlargeStart {
        std::vector<size_t> cand;
        std::vector<double> fmaxOf;
        std::vector<std::vector<IslandRasterVariant>> atMost;
        std::vector<MasksAt> ahead;
    };
    // One start for each list of caps, built side by side; where a
    // cluster's cap is that of the first list, its masks are built once.
    std::vector<EnlargeStart> EnlargeStarts(const std::vector<const std::vector<double>*>& caps);
    void EnlargeWith(EnlargeStart&& start);
    // The placed clusters' area, fitted to the tile as Describe fits them.
    double LayoutFill(const std::vector<PlacedGridCluster>& placements) const;
    // Masks one cluster's turn of the second pass may take, built before it:
    // at the largest factor, and at the least a move must gain, each in the
    // cluster's angle and in every angle.
    struct MovedMasks {
        std::vector<IslandRasterVariant> atMost, atMostAll, least, leastAll;
        bool haveLeast = false;
    };
    void EnlargeOne(size_t k, double fmax, bool anywhere, std::vector<IslandRasterVariant>& grownMasks,
                    std::vector<IslandRasterVariant>* atMost, MasksAt* ahead, MovedMasks* moved);
    // The masks of placed cluster e at the midpoints of the next `levels`
    // steps of its bisection of [lo, hi] (BisectionMidpointsAhead), in its
    // angle into `own` and in every angle into `all`, side by side.
    void BuildStepsAhead(const PlacedGridCluster& e, double lo, double hi, int levels, MasksAt& own, MasksAt& all);
    bool FitEnlargedVariant(double f, const PlacedGridCluster& e, IslandRasterVariant& v, int& x, int& y,
                            bool anywhere, std::vector<IslandRasterVariant>* built = nullptr,
                            std::vector<IslandRasterVariant>* builtAll = nullptr);
    // The masks the first pass's turn of cluster k builds when the canvas
    // is as it stands before any cluster grows, appended to `out`; `canvas`
    // is a copy of that canvas, and is left as it was.
    void GuessFirstPassMasks(size_t k, double fmax, const std::vector<IslandRasterVariant>& largest,
                             BitCanvas2D& canvas, BitGridScratch& sc, MasksAt& out) const;

    FlattenedContoursCSR flat;
};

}  // namespace

int GrowthRoundsFor(size_t clusters) {
    constexpr size_t kClusterRounds = 8192;
    constexpr int kMaxRounds = 48, kMinRounds = 2;
    if (clusters == 0) return kMaxRounds;
    return int(std::clamp<size_t>(kClusterRounds / clusters, kMinRounds, kMaxRounds));
}

void PerturbPackOrdering(std::vector<uint32_t>& order, std::mt19937& rng) {
    const size_t n = order.size();
    if (n <= 4) return;
    const size_t moves = n <= 19 ? 2 : std::min<size_t>(n / 10, 8);
    for (size_t k = 0; k < moves; ++k) {
        const uint32_t d1 = rng();
        const size_t b = n == 5 ? 0 : d1 % (n / 3);
        const uint32_t v = order[n - 1 - b];
        order.erase(order.begin() + ptrdiff_t(n - 1 - b));
        const size_t p = rng() % ((n - 1) / 2);
        order.insert(order.begin() + ptrdiff_t(p), v);
    }
}

namespace {

Solver::Tried Solver::TryScale(double scale, const Orders& orders, const std::shared_ptr<CachedVariantSet>& reuse) {
    Tried t;
    if (reuse && reuse->scale == scale) {
        t.set = reuse;
    } else {
        t.set = std::make_shared<CachedVariantSet>();
        t.set->scale = scale;
        if (!BuildAllVariants(scale, t.set->variants)) return t;
    }
    t.built = true;
    t.ok = TryOrderings(t.set->variants, orders, t.placements, t.canvas) && !Halted();
    return t;
}

bool Solver::Take(double scale, Tried&& t) {
    if (!t.ok) return false;
    // The rows laid before the search may be at a larger scale than the
    // ladder's first success; the larger one is kept.
    if (haveBest && scale <= bestScale.load()) return true;
    KeepBest(scale, std::move(t.placements), std::move(t.canvas), std::move(t.set), false);
    MaybePreview();
    return true;
}

void Solver::Walk(ScaleWalk& walk) {
    for (;;) {
        // A step that would start past the limit does not start.
        if (timed && Elapsed() >= searchDeadline.load()) halt.store(true);
        double scale;
        if (!walk.Next(Halted(), &scale)) return;
        Tried t = TryScale(scale, orderings, nullptr);
        iterations += 12;
        walk.Feed(Take(scale, std::move(t)));
    }
}

void Solver::MaybePreview() {
    // An untimed solve is one short search: its result is the only layout.
    if (preview == nullptr || !*preview || !timed || !haveBest.load()) return;
    const double now = Elapsed();
    if (now - lastPreviewAt < kPackPreviewIntervalSec) return;
    if (timed && double(searchDeadline.load()) - now < kPackPreviewIntervalSec) return;
    std::vector<PlacedGridCluster> placements;
    double scale = 0.0;
    {
        std::lock_guard<std::mutex> g(bestLock);
        scale = bestScale.load();
        if (scale <= previewedScale) return;
        placements = bestPlacements;
    }
    lastPreviewAt = now;
    previewedScale = scale;
    // A preview that cannot be made (out of memory, a lock that fails) is
    // skipped: the search goes on, and nothing may leave a parallel region.
    try {
        ScaleSolveResult shown;
        Describe(placements, scale, shown);
        shown.iterations = iterations.load();
        (*preview)(shown);
    } catch (...) {
    }
}

void Solver::Describe(const std::vector<PlacedGridCluster>& placements, double best, ScaleSolveResult& res) const {
    TileFit fit;
    if (st.maximizeFill && fixed.empty()) fit = FitLayoutToTile(placements);
    const double k = fit.k, fitMinX = fit.minX, fitMinY = fit.minY, fitOffX = fit.offsetX, fitOffY = fit.offsetY;
    const double finalScale = best * k;
    double coverage = 0.0;
    res.placements.clear();
    res.members.clear();
    for (const PlacedGridCluster& e : placements) {
        if (e.isFixed) {
            if (e.clusterIndex < fixed.size()) {
                res.placements.push_back(fixed[e.clusterIndex]);
                res.members.emplace_back();
            }
            continue;
        }
        const MacroCluster& c = clusters[e.clusterIndex];
        const double sc = e.scale * finalScale;
        const double tx = ((e.x + r - e.originX) / double(kPackCanvasSize) - fitMinX) * k + fitOffX;
        const double ty = ((e.y + r - e.originY) / double(kPackCanvasSize) - fitMinY) * k + fitOffY;
        double co, si;
        RotationCosSin(e.angleRad, false, &co, &si);
        PathsD tmp;
        std::vector<ClusterMember> members;
        const PathsD& src = ClusterContoursAtScale(c, e.scale * best, tmp, &members);
        PlacedCluster p;
        p.clusterIndex = e.clusterIndex;
        p.isFixed = false;
        p.tx = tx;
        p.ty = ty;
        p.rotationRad = double(e.angleRad);
        p.scale = e.scale;
        double mnX = 1e9, mnY = 1e9, mxX = -1e9, mxY = -1e9;
        for (const PathD& path : src) {
            PathD q;
            q.reserve(path.size());
            for (const PointD& pt : path) {
                const PointD w{sc * (co * pt.x - si * pt.y) + tx, sc * (si * pt.x + co * pt.y) + ty};
                mnX = std::min(mnX, w.x); mxX = std::max(mxX, w.x);
                mnY = std::min(mnY, w.y); mxY = std::max(mxY, w.y);
                q.push_back(w);
            }
            p.contours.push_back(std::move(q));
        }
        p.minX = mnX; p.minY = mnY; p.maxX = mxX; p.maxY = mxY;
        p.width = mxX - mnX;
        p.height = mxY - mnY;
        coverage += sc * sc * c.area;
        res.placements.push_back(std::move(p));
        res.members.push_back(std::move(members));
    }
    res.ok = true;
    res.fromShelfRows = bestIsShelf;
    res.scale = finalScale;
    res.coverage = coverage;
}

namespace {

// The growth's rounds: each names a scale a little above the best, longer
// steps after a success and shorter after a failure, until a run of
// failures at the shortest step or the last round.
struct GrowthRounds {
    static constexpr double kMinStep = 0.0025, kMaxStep = 0.04;
    static constexpr int kMaxFailsAtMinStep = 6;
    enum class Outcome { NoMasks, Placed, NotPlaced };
    size_t clusters = 0;
    int maxRounds = 0;
    double best = 0.0, knownFail = 1e300, step = kMinStep, asked = 0.0;
    int round = 0, failsAtMin = 0;
    bool over = false;

    bool Next(bool halted, double* scale) {
        if (over || halted || round >= maxRounds) return false;
        double L = best * (1.0 + step);
        if (L >= knownFail) L = 0.5 * (best + knownFail);
        if (!(L > best * (1.0 + 1e-5))) {
            over = true;
            return false;
        }
        asked = L;
        *scale = L;
        return true;
    }
    void Feed(Outcome o, bool halted) {
        ++round;
        if (o == Outcome::Placed) {
            best = asked;
            step = std::min(kMaxStep, 2.0 * step);
            failsAtMin = 0;
            return;
        }
        if (halted) {
            over = true;
            return;
        }
        if (o == Outcome::NoMasks) {
            // Some cluster no longer fits the canvas there.
            knownFail = asked;
            return;
        }
        // Up to four clusters keep their orderings: a round at the shortest
        // step would only repeat itself.
        if (step <= kMinStep && (clusters <= 4 || ++failsAtMin >= kMaxFailsAtMinStep)) {
            over = true;
            return;
        }
        step = std::max(kMinStep, 0.5 * step);
    }
};

}  // namespace

// Tries a little larger scale, round after round, each round with twelve
// orderings: the base ones with a few of their last entries brought
// forward, drawn from generators seeded by the round and the ordering. The
// lowest ordering that places everything wins, as in the search, so every
// round ends the same way on any number of threads. A success keeps the
// layout and takes a longer step next; a failure a shorter one, and the
// phase ends after a run of failures at the shortest step or a number of
// rounds fixed by the cluster count (GrowthRoundsFor): the pack reaches its
// best on its own, the time limit only cuts it short on a machine too slow
// for it.
void Solver::Refine() {
    const size_t n = clusters.size();
    GrowthRounds g;
    g.clusters = n;
    g.maxRounds = GrowthRoundsFor(n);
    g.best = bestScale.load();
    // Past a cluster's span of the canvas no mask can be built.
    g.knownFail = spanFails;
    auto ordersOf = [&](int round) {
        Orders orders = orderings;
        if (n > 4)
            for (size_t i = 0; i < orders.size(); ++i) {
                std::mt19937 rng(uint32_t(1337u + 7919u * uint32_t(i) + 104729u * uint32_t(round + 1)));
                PerturbPackOrdering(orders[i], rng);
            }
        return orders;
    };
    std::shared_ptr<CachedVariantSet> set;
    // One round's outcome: a layout kept, the rounds told, the bar moved.
    auto take = [&](Tried&& t) {
        using O = GrowthRounds::Outcome;
        const O o = !t.built ? O::NoMasks : t.ok ? O::Placed : O::NotPlaced;
        if (t.built) {
            set = t.set;
            iterations += int(orderings.size());
        }
        if (o == O::Placed) {
            std::lock_guard<std::mutex> lk(bestLock);
            bestScale.store(g.asked);
            bestPlacements = std::move(t.placements);
            bestCanvas = std::move(t.canvas);
            bestSet = set;
        }
        g.Feed(o, Halted());
        if (o == O::Placed) MaybePreview();
        if (tel && t.built && !g.over) {
            const double b = bestScale.load();
            const float elapsed = float(Elapsed());
            if (tel->seconds) tel->seconds->exchange(elapsed);
            if (tel->iterations) tel->iterations->exchange(uint32_t(iterations.load()));
            if (tel->fill) tel->fill->exchange(float(A * b * b));
            if (tel->progress && st.timeLimitSec > 0.0f)
                tel->progress->exchange(progressFrom + (1.0f - progressFrom) *
                                                           std::min(0.95f, std::max(0.0f, elapsed / st.timeLimitSec)));
        }
        return o;
    };
    for (;;) {
        double scale;
        if (!g.Next(Halted(), &scale)) return;
        take(TryScale(scale, ordersOf(g.round), set));
    }
}

// The enlargement runs after the growth, one cluster after another, and
// mostly builds masks: a few of them, timed here on this thread, tell how
// long it may take. A timed pack ends its search and growth that much
// before the limit (at most kEnlargeShareMax of it), so that the clusters
// with room around them still grow within the limit.
void Solver::ReserveEnlargeTime() {
    if (reserveSet || !timed || !haveBest.load() || !st.individualScaling || st.maxIndividualScale <= 1.001f) return;
    reserveSet = true;
    std::vector<size_t> movable;
    for (size_t k = 0; k < bestPlacements.size(); ++k)
        if (!bestPlacements[k].isFixed && bestPlacements[k].clusterIndex < clusters.size()) movable.push_back(k);
    if (movable.empty()) return;
    const size_t samples = std::min<size_t>(16, movable.size());
    const double f = 0.5 * (1.0 + std::min(double(st.maxIndividualScale), 2.0));
    const double scale = f * bestScale.load();
    const auto t0 = Clock::now();
    for (size_t i = 0; i < samples; ++i) {
        const PlacedGridCluster& e = bestPlacements[movable[i * movable.size() / samples]];
        PathsD tmp;
        const PathsD& paths = ContoursAt(e.clusterIndex, scale, tmp);
        BitGridBroadphase::BuildFootprintVariants(paths, {e.angleRad}, scale, kPackCanvasSize, fp, &scratch[0]);
    }
    const double perBuild = std::chrono::duration<double>(Clock::now() - t0).count() / double(samples);
    const double need = perBuild * kEnlargeBuildsPerCluster * double(movable.size());
    const double limit = double(st.timeLimitSec);
    searchDeadline.store(limit - std::min(need, kEnlargeShareMax * limit));
}

// Rows of masks at a scale the clusters' boxes allow, shrunk until they fit
// and then bisected up a little: a layout for a timed pack to fall back on
// when its limit comes before the search finds one. Each try is one mask per
// cluster and takes milliseconds, so only the user's stop ends it early.
bool Solver::LayShelfRows(double cap) {
    const size_t n = clusters.size();
    std::vector<float> angleOf(n);
    for (size_t c = 0; c < n; ++c) angleOf[c] = ShelfAngle(clusters[c].width, clusters[c].height, angles);
    const std::atomic<bool>* userStop = tel ? tel->stop : nullptr;
    auto layAt = [&](double scale) {
        if (Stopped()) return false;
        auto set = std::make_shared<CachedVariantSet>();
        set->scale = scale;
        set->variants.assign(n, {});
        std::atomic<bool> failed{false};
        plyra::platform::TeamAllocationFailure outOfMemory3;
#pragma omp parallel for schedule(dynamic, 1) num_threads(T)
        for (int64_t c = 0; c < int64_t(n); ++c) outOfMemory3.Run([&] {
            if (failed.load(std::memory_order_relaxed) || Stopped()) return;
            PathsD tmp;
            BitGridScratch& sc = scratch[size_t(omp_get_thread_num()) % scratch.size()];
            const PathsD& paths = ContoursAt(size_t(c), scale, tmp);
            auto& out = set->variants[size_t(c)];
            out = BitGridBroadphase::BuildFootprintVariants(paths, {angleOf[size_t(c)]}, scale, kPackCanvasSize, fp, &sc);
            if (out.empty()) failed.store(true);
        });
        outOfMemory3.ThrowIfRanOut();
        if (failed.load() || Stopped()) return false;
        BitCanvas2D canvas = haveFixedCanvas ? fixedCanvas : BitCanvas2D::Zero(kPackCanvasSize, kPackCanvasSize);
        std::vector<PlacedGridCluster> pl = haveFixedCanvas ? fixedPlacements : std::vector<PlacedGridCluster>{};
        if (!PlaceMasksOnShelves(set->variants, canvas, pl, userStop)) return false;
        KeepBest(scale, std::move(pl), std::move(canvas), std::move(set), true);
        MaybePreview();
        return true;
    };
    constexpr double kShrink = 0.85;
    double hi = ShelfScaleEstimate(clusters, r, 0.9, cap), lo = 0.0;
    for (int attempt = 0; attempt < 16 && hi > 0.0; ++attempt) {
        if (layAt(hi)) {
            lo = hi;
            break;
        }
        hi *= kShrink;
    }
    if (lo <= 0.0) return false;
    hi = lo / kShrink;
    if (hi > cap) hi = cap;
    for (int step = 0; step < 4 && hi > lo; ++step) {
        const double mid = 0.5 * (lo + hi);
        (layAt(mid) ? lo : hi) = mid;
    }
    return true;
}

void Solver::Squeeze() { SqueezeLayout(bestPlacements, bestCanvas, *bestSet); }

namespace {

bool UsableGrownMask(const IslandRasterVariant& v) {
    const int w = v.mask.width, h = v.mask.height;
    return w > 0 && h > 0 && w <= kPackCanvasSize && h <= kPackCanvasSize;
}

// The first of the places around the placed cluster e where its grown mask
// v is free on `canvas`: the mask centred on its old place, at its old
// corners, then stepped away in eight directions.
bool FreeNearItsPlace(const BitCanvas2D& canvas, const IslandRasterVariant& v, const PlacedGridCluster& e, int& ox,
                      int& oy) {
    const int w = v.mask.width, h = v.mask.height;
    const int dw = w - e.maskWidth, dh = h - e.maskHeight;
    auto cx = [&](int x) { return std::clamp(x, 0, kPackCanvasSize - w); };
    auto cy = [&](int y) { return std::clamp(y, 0, kPackCanvasSize - h); };
    const int x1 = cx(e.x - dw / 2), y1 = cy(e.y - dh / 2);
    auto freeAt = [&](int x, int y) {
        if (canvas.TestCollision(v.mask, x, y)) return false;
        ox = x;
        oy = y;
        return true;
    };
    const int first[5][2] = {{x1, y1},
                             {cx(e.x), cy(e.y)},
                             {cx(e.x + e.maskWidth - w), cy(e.y)},
                             {cx(e.x), cy(e.y + e.maskHeight - h)},
                             {cx(e.x + e.maskWidth - w), cy(e.y + e.maskHeight - h)}};
    for (const auto& p : first)
        if (freeAt(p[0], p[1])) return true;
    static constexpr int kDirs[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, 1}, {1, -1}, {-1, -1}};
    for (int K : {std::max({1, std::abs(dw), std::abs(dh)}), 6, 12, 20})
        for (const auto& d : kDirs)
            if (freeAt(cx(x1 + K * d[0]), cy(y1 + K * d[1]))) return true;
    return false;
}

}  // namespace

bool Solver::FitEnlargedVariant(double f, const PlacedGridCluster& e, IslandRasterVariant& out, int& ox, int& oy,
                                bool anywhere, std::vector<IslandRasterVariant>* built,
                                std::vector<IslandRasterVariant>* builtAll) {
    PathsD tmp;
    const double s = f * bestScale.load();
    const PathsD& paths = ContoursAt(e.clusterIndex, s, tmp);
    // The mask at f in the cluster's angle, unless it was built already.
    auto vs = built ? std::move(*built)
                    : BitGridBroadphase::BuildFootprintVariants(paths, {e.angleRad}, s, kPackCanvasSize, fp, &scratch[0]);
    if (vs.empty()) return false;
    IslandRasterVariant& v = vs[0];
    if (!UsableGrownMask(v)) return false;
    if (FreeNearItsPlace(bestCanvas, v, e, ox, oy)) {
        out = std::move(v);
        return true;
    }
    if (!anywhere) return false;
    // No room around its place: the lowest free place on the canvas, in any
    // allowed rotation.
    auto all = builtAll ? std::move(*builtAll)
                        : BitGridBroadphase::BuildFootprintVariants(paths, angles, s, kPackCanvasSize, fp, &scratch[0]);
    int bk = -1, bx = 0, by = 0;
    if (all.empty() || !FindLowestPosition(bestCanvas, bestReach, all, bk, bx, by, nullptr, nullptr) || bk < 0)
        return false;
    ox = bx;
    oy = by;
    out = std::move(all[size_t(bk)]);
    return true;
}

void Solver::BuildStepsAhead(const PlacedGridCluster& e, double lo, double hi, int levels, MasksAt& own,
                             MasksAt& all) {
    const std::vector<double> mids = BisectionMidpointsAhead(lo, hi, levels);
    const size_t F = mids.size(), na = angles.size(), per = 1 + na;
    own.assign(F, {});
    all.assign(F, {});
    // One mask a factor and angle; each factor's masks in every angle are
    // joined in angle order, as one call over the angles gives them.
    std::vector<std::vector<IslandRasterVariant>> each(F * na);
    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(dynamic, 1) num_threads(T)
    for (int64_t i = 0; i < int64_t(F * per); ++i) outOfMemory.Run([&] {
        const size_t j = size_t(i) / per, a = size_t(i) % per;
        // The scale as the step computes it.
        const double s = mids[j] * bestScale.load();
        PathsD tmp;
        BitGridScratch& sc = scratch[size_t(omp_get_thread_num()) % scratch.size()];
        const PathsD& paths = ContoursAt(e.clusterIndex, s, tmp);
        auto& out = a == 0 ? own[j].second : each[j * na + a - 1];
        out = BitGridBroadphase::BuildFootprintVariants(paths, {a == 0 ? e.angleRad : angles[a - 1]}, s,
                                                        kPackCanvasSize, fp, &sc);
    });
    outOfMemory.ThrowIfRanOut();
    for (size_t j = 0; j < F; ++j) {
        own[j].first = all[j].first = mids[j];
        for (size_t a = 0; a < na; ++a)
            for (IslandRasterVariant& v : each[j * na + a]) all[j].second.push_back(std::move(v));
    }
}

void Solver::GuessFirstPassMasks(size_t k, double fmax, const std::vector<IslandRasterVariant>& largest,
                                 BitCanvas2D& canvas, BitGridScratch& sc, MasksAt& out) const {
    // The turn's own steps (EnlargeOne), on a canvas of its own: what it
    // finds there only chooses which masks are built ahead; the turn itself
    // still tests them on the canvas the clusters before it leave.
    const PlacedGridCluster& e = bestPlacements[k];
    if (e.scale != 1.0) return;
    const IslandRasterVariant& old = bestSet->variants[e.clusterIndex][size_t(e.variantIndex)];
    canvas.Unstamp(old.mask, e.x, e.y);
    int x = 0, y = 0;
    auto fits = [&](const std::vector<IslandRasterVariant>& vs) {
        return !vs.empty() && UsableGrownMask(vs[0]) && FreeNearItsPlace(canvas, vs[0], e, x, y);
    };
    if (!fits(largest)) {
        double lo = 1.0, hi = fmax;
        for (int step = 0; step < 6; ++step) {
            const double mid = 0.5 * (lo + hi);
            const double s = mid * bestScale.load();
            PathsD tmp;
            out.push_back({mid, BitGridBroadphase::BuildFootprintVariants(ContoursAt(e.clusterIndex, s, tmp),
                                                                          {e.angleRad}, s, kPackCanvasSize, fp, &sc)});
            if (fits(out.back().second))
                lo = mid;
            else
                hi = mid;
        }
    }
    // The rows the cluster's mask left, as they were.
    const size_t stride = size_t(canvas.strideWords);
    const size_t y0 = size_t(std::clamp(e.y, 0, canvas.height));
    const size_t y1 = size_t(std::clamp(e.y + old.mask.height, 0, canvas.height));
    std::copy(bestCanvas.bits.begin() + ptrdiff_t(y0 * stride), bestCanvas.bits.begin() + ptrdiff_t(y1 * stride),
              canvas.bits.begin() + ptrdiff_t(y0 * stride));
}

void Solver::Enlarge() {
    const double fmax = std::min(double(st.maxIndividualScale), 2.0);
    const std::vector<double> byShare = ClusterEnlargeCapsByShare(clusters, fmax);
    // The caps by the triangles' stretch lower the growth of the clusters
    // that would lift the layout's tail. The area each held cap gives up is
    // counted from the growth its cluster found room for under the caps by
    // share: one that could not grow gives up nothing when held, and leaves
    // the area share to those that did (two horns of a finer mesh hold its
    // tail, and the one without room took the share the other needed).
    // Where the fill they leave falls more than kTailCapsFillLoss short of
    // the caps by share (a cluster kept small can leave a room no other
    // takes, or take the layout's box in), those are taken instead.
    const std::vector<PlacedGridCluster> before = bestPlacements;
    const BitCanvas2D canvasBefore = bestCanvas;
    const bool reachBefore = bestReachKept;
    EnlargeWith(std::move(EnlargeStarts({&byShare})[0]));
    if (enlargeCut) return;
    std::vector<double> reached(clusters.size(), 1.0);
    for (const PlacedGridCluster& e : bestPlacements)
        if (!e.isFixed && e.clusterIndex < clusters.size()) reached[e.clusterIndex] = e.scale;
    const std::vector<double> byTail = ClusterEnlargeCaps(clusters, fmax, &reached);
    if (byTail == byShare) return;
    const double shareFill = LayoutFill(bestPlacements);
    std::vector<PlacedGridCluster> shared = std::move(bestPlacements);
    BitCanvas2D sharedCanvas = std::move(bestCanvas);
    // A run from the canvas before any growth, kept where it ends in time
    // with the fill within kTailCapsFillLoss of the caps by share's.
    auto kept = [&](const std::vector<double>& caps) {
        bestPlacements = before;
        bestCanvas = canvasBefore;
        bestReachKept = reachBefore;
        if (reachBefore) bestReach.Build(bestCanvas);
        EnlargeWith(std::move(EnlargeStarts({&caps})[0]));
        return !enlargeCut && LayoutFill(bestPlacements) >= (1.0 - kTailCapsFillLoss) * shareFill;
    };
    if (kept(byTail)) return;
    // Holding more can cost more fill than the guard allows: the holds
    // charged at the full caps, fewer, are tried before the caps by share.
    if (!enlargeCut) {
        const std::vector<double> byCaps = ClusterEnlargeCaps(clusters, fmax);
        if (byCaps != byShare && byCaps != byTail && kept(byCaps)) return;
    }
    bestPlacements = std::move(shared);
    bestCanvas = std::move(sharedCanvas);
    bestReachKept = false;
}

double Solver::LayoutFill(const std::vector<PlacedGridCluster>& placements) const {
    TileFit fit;
    if (st.maximizeFill && fixed.empty()) fit = FitLayoutToTile(placements);
    double area = 0.0;
    for (const PlacedGridCluster& e : placements)
        if (!e.isFixed && e.clusterIndex < clusters.size())
            area += clusters[e.clusterIndex].area * e.scale * e.scale;
    return area * fit.k * fit.k;
}

std::vector<Solver::EnlargeStart> Solver::EnlargeStarts(const std::vector<const std::vector<double>*>& caps) {
    // A cluster of many stretched triangles for its surface keeps the
    // common scale (see dense_clusters.h).
    const std::vector<uint8_t> held = ClustersHeldAtCommonScale(clusters);
    std::vector<size_t> cand;
    for (size_t k = 0; k < bestPlacements.size(); ++k) {
        const PlacedGridCluster& e = bestPlacements[k];
        if (e.isFixed || e.clusterIndex >= bestSet->variants.size()) continue;
        if (e.clusterIndex < held.size() && held[e.clusterIndex]) continue;
        if (e.variantIndex < 0 || size_t(e.variantIndex) >= bestSet->variants[e.clusterIndex].size()) continue;
        cand.push_back(k);
    }
    std::sort(cand.begin(), cand.end(), [&](size_t a, size_t b) {
        const double aa = clusters[bestPlacements[a].clusterIndex].area, ab = clusters[bestPlacements[b].clusterIndex].area;
        return aa != ab ? aa < ab : a < b;
    });
    const size_t S = caps.size(), n = bestPlacements.size();
    std::vector<EnlargeStart> out(S);
    // The (list, cluster) pairs whose masks are built: those of the first
    // list, and those of another where its cap differs.
    std::vector<std::pair<size_t, size_t>> build;
    for (size_t si = 0; si < S; ++si) {
        EnlargeStart& start = out[si];
        start.cand = cand;
        start.fmaxOf.assign(n, 1.0);
        for (size_t k : cand) start.fmaxOf[k] = (*caps[si])[bestPlacements[k].clusterIndex];
        start.atMost.resize(n);
        start.ahead.resize(n);
        for (size_t k : cand)
            if (si == 0 || start.fmaxOf[k] != out[0].fmaxOf[k]) build.emplace_back(si, k);
    }
    // Each cluster first tries the largest factor where it lies, in its own
    // angle: that mask depends on the cluster alone, not on the canvas the
    // clusters before it leave, so all of them are built side by side first.
    {
        plyra::platform::TeamAllocationFailure outOfMemory4;
#pragma omp parallel for schedule(dynamic, 1) num_threads(T) if (build.size() > 1)
        for (int64_t i = 0; i < int64_t(build.size()); ++i) outOfMemory4.Run([&] {
            const auto [si, k] = build[size_t(i)];
            const PlacedGridCluster& e = bestPlacements[k];
            const double s = out[si].fmaxOf[k] * bestScale.load();
            PathsD tmp;
            BitGridScratch& sc = scratch[size_t(omp_get_thread_num()) % scratch.size()];
            out[si].atMost[k] = BitGridBroadphase::BuildFootprintVariants(ContoursAt(e.clusterIndex, s, tmp),
                                                                         {e.angleRad}, s, kPackCanvasSize, fp, &sc);
        });
        outOfMemory4.ThrowIfRanOut();
    }
    // A cluster that does not fit at the largest factor bisects between 1
    // and it. With threads enough, each cluster's turn is first taken side
    // by side on the canvas as it stands, and the masks of the steps it
    // takes there are kept: the clusters grown before a turn change the
    // canvas near few of them, so most turns then find every mask built.
    if (T >= 4 && cand.size() > 1) {
        // A copy of the canvas for each team member, made once.
        std::vector<BitCanvas2D> canvases(static_cast<size_t>(T));
        std::vector<uint8_t> copied(static_cast<size_t>(T), 0);
        plyra::platform::TeamAllocationFailure outOfMemory5;
#pragma omp parallel for schedule(dynamic, 1) num_threads(T)
        for (int64_t i = 0; i < int64_t(build.size()); ++i) outOfMemory5.Run([&] {
            const auto [si, k] = build[size_t(i)];
            const size_t t = size_t(omp_get_thread_num()) % size_t(T);
            if (!copied[t]) {
                canvases[t] = bestCanvas;
                copied[t] = 1;
            }
            GuessFirstPassMasks(k, out[si].fmaxOf[k], out[si].atMost[k], canvases[t], scratch[t % scratch.size()],
                                out[si].ahead[k]);
        });
        outOfMemory5.ThrowIfRanOut();
    }
    // The others' are those of the first list.
    for (size_t si = 1; si < S; ++si)
        for (size_t k : cand)
            if (out[si].fmaxOf[k] == out[0].fmaxOf[k]) {
                out[si].atMost[k] = out[0].atMost[k];
                out[si].ahead[k] = out[0].ahead[k];
            }
    return out;
}

void Solver::EnlargeWith(EnlargeStart&& start) {
    const std::vector<size_t>& cand = start.cand;
    const std::vector<double>& fmaxOf = start.fmaxOf;
    std::vector<std::vector<IslandRasterVariant>>& atMost = start.atMost;
    std::vector<MasksAt>& ahead = start.ahead;
    // First every cluster grows where it lies, smallest first; then those
    // still below the largest factor may move to free room anywhere and
    // grow more there. The second pass only takes room the first left.
    std::vector<IslandRasterVariant> grownMasks(bestPlacements.size());
    std::vector<MovedMasks> moved(bestPlacements.size());
    for (const bool anywhere : {false, true}) {
        if (anywhere) {
            // The second pass first tries the largest factor anywhere on the
            // canvas: its masks, in the cluster's angle and in every angle,
            // depend on the cluster alone, so they are built side by side.
            // So do the masks at the least factor a move must gain (a
            // percent above the size the first pass left), which every
            // cluster that does not fit at the largest factor asks for:
            // with threads enough they are built beside the others.
            std::vector<size_t> again;
            for (size_t k : cand)
                if (bestPlacements[k].scale < fmaxOf[k]) again.push_back(k);
            if (!again.empty()) {
                bestReach.Build(bestCanvas);
                bestReachKept = true;
            }
            const bool least = T >= 4;
            const int per = least ? 4 : 2;
            for (size_t k : again) moved[k].haveLeast = least && 1.01 * bestPlacements[k].scale < fmaxOf[k];
            plyra::platform::TeamAllocationFailure outOfMemory6;
#pragma omp parallel for schedule(dynamic, 1) num_threads(T) if (again.size() > 1)
            for (int64_t i = 0; i < int64_t(per * again.size()); ++i) outOfMemory6.Run([&] {
                const size_t k = again[size_t(i) / size_t(per)];
                const int what = int(i % per);
                if (what >= 2 && !moved[k].haveLeast) return;
                const PlacedGridCluster& e = bestPlacements[k];
                // The scale as the cluster's turn computes it.
                const double s = (what < 2 ? fmaxOf[k] : 1.01 * e.scale) * bestScale.load();
                PathsD tmp;
                BitGridScratch& sc = scratch[size_t(omp_get_thread_num()) % scratch.size()];
                const PathsD& paths = ContoursAt(e.clusterIndex, s, tmp);
                MovedMasks& m = moved[k];
                auto& out = what == 0 ? m.atMost : what == 1 ? m.atMostAll : what == 2 ? m.least : m.leastAll;
                out = BitGridBroadphase::BuildFootprintVariants(paths, what % 2 == 0 ? std::vector<float>{e.angleRad}
                                                                                    : angles,
                                                                s, kPackCanvasSize, fp, &sc);
            });
            outOfMemory6.ThrowIfRanOut();
        }
        for (size_t k : cand) {
            // A timed pack keeps to its limit: what the growth left of it,
            // and a short grace after, goes to the enlargement; later
            // clusters keep the common scale.
            if (timed && Elapsed() >= double(st.timeLimitSec) + kEnlargeGraceSec) {
                enlargeCut = true;
                return;
            }
            if (!anywhere || bestPlacements[k].scale < fmaxOf[k])
                EnlargeOne(k, fmaxOf[k], anywhere, grownMasks, anywhere ? nullptr : &atMost[k],
                           anywhere ? nullptr : &ahead[k], anywhere ? &moved[k] : nullptr);
        }
    }
}

// The largest factor up to fmax at which the placed cluster k fits, where it
// lies or (anywhere) at the lowest free place in any rotation; it keeps its
// place and size when that is not above 1.005, or when moved, not 1 % above
// its size. grownMasks holds the masks of the clusters grown so far.
void Solver::EnlargeOne(size_t k, double fmax, bool anywhere, std::vector<IslandRasterVariant>& grownMasks,
                        std::vector<IslandRasterVariant>* atMost, MasksAt* ahead, MovedMasks* moved) {
    PlacedGridCluster& e = bestPlacements[k];
    const double current = e.scale;
    const IslandRasterVariant& old =
        current != 1.0 ? grownMasks[k] : bestSet->variants[e.clusterIndex][size_t(e.variantIndex)];
    UnstampBest(old.mask, e.x, e.y);
    IslandRasterVariant v, found;
    int x = 0, y = 0, fx = 0, fy = 0;
    double factor = 1.0;
    bool have = false;
    // Whether the cluster fits at factor f; a fit is kept as the one found.
    auto fits = [&](double f, std::vector<IslandRasterVariant>* built = nullptr,
                    std::vector<IslandRasterVariant>* builtAll = nullptr) {
        if (!FitEnlargedVariant(f, e, v, x, y, anywhere, built, builtAll)) return false;
        found = std::move(v);
        fx = x;
        fy = y;
        have = true;
        return true;
    };
    if (moved ? fits(fmax, &moved->atMost, &moved->atMostAll) : fits(fmax, atMost)) {
        factor = fmax;
    } else {
        double lo = 1.0, hi = fmax;
        // A cluster moved to grow must gain a percent at least: without
        // room for that anywhere it stays (one search of the canvas, not one
        // per step).
        if (anywhere) {
            const double least = 1.01 * current;
            const bool prebuilt = moved && moved->haveLeast;
            if (least >= fmax || !(prebuilt ? fits(least, &moved->least, &moved->leastAll) : fits(least))) {
                StampBest(old.mask, e.x, e.y);
                return;
            }
            lo = least;
        }
        // A factor whose mask was built ahead takes it (each factor of
        // the bisection comes once).
        auto builtIn = [](MasksAt& in, double f) -> std::vector<IslandRasterVariant>* {
            for (auto& [g, masks] : in)
                if (g == f) return &masks;
            return nullptr;
        };
        // Each step of the second pass builds the cluster's mask in its
        // angle and, without room about its place, in every angle, on this
        // thread while the team waits: with threads enough, the masks of the
        // next steps, whichever way they go, are built side by side first.
        MasksAt ownAhead, allAhead;
        const bool stepsAhead = moved != nullptr && T >= kEnlargeStepsAheadThreads;
        for (int step = 0; step < kEnlargeSteps; ++step) {
            const double mid = 0.5 * (lo + hi);
            if (stepsAhead && step % kEnlargeStepsAhead == 0)
                BuildStepsAhead(e, lo, hi, std::min(kEnlargeStepsAhead, kEnlargeSteps - step), ownAhead, allAhead);
            std::vector<IslandRasterVariant>* own = ahead ? builtIn(*ahead, mid) : nullptr;
            if (own == nullptr) own = builtIn(ownAhead, mid);
            if (fits(mid, own, builtIn(allAhead, mid)))
                lo = mid;
            else
                hi = mid;
        }
        factor = lo;
    }
    if (have && factor > 1.005 && factor > current) {
        e.scale = factor;
        if (found.angleRad != e.angleRad) {
            // Moved in another rotation: its base variant is that one.
            e.angleRad = found.angleRad;
            e.variantIndex = -1;
            const auto& base = bestSet->variants[e.clusterIndex];
            for (size_t b = 0; b < base.size(); ++b)
                if (base[b].angleRad == found.angleRad) e.variantIndex = int32_t(b);
        }
        e.originX = found.originX;
        e.originY = found.originY;
        e.maskWidth = found.mask.width;
        e.maskHeight = found.mask.height;
        e.x = fx;
        e.y = fy;
        StampBest(found.mask, fx, fy);
        grownMasks[k] = std::move(found);
    } else {
        StampBest(old.mask, e.x, e.y);
    }
}

}  // namespace

void SqueezeLayout(std::vector<PlacedGridCluster>& placements, BitCanvas2D& canvas, const CachedVariantSet& set) {
    static constexpr int kDirs[3][2] = {{-1, 0}, {0, -1}, {-1, -1}};
    for (int rep = 0; rep < 4; ++rep)
        for (const auto& d : kDirs)
            for (PlacedGridCluster& e : placements) {
                if (e.isFixed || e.clusterIndex >= set.variants.size()) continue;
                const auto& vs = set.variants[e.clusterIndex];
                if (e.variantIndex < 0 || size_t(e.variantIndex) >= vs.size()) continue;
                const BitCanvas2D& m = vs[size_t(e.variantIndex)].mask;
                canvas.Unstamp(m, e.x, e.y);
                int x = e.x, y = e.y;
                for (;;) {
                    const int nx = x + d[0], ny = y + d[1];
                    if (nx < 0 || ny < 0 || nx + m.width > kPackCanvasSize || ny + m.height > kPackCanvasSize) break;
                    if (canvas.TestCollision(m, nx, ny)) break;
                    x = nx;
                    y = ny;
                }
                e.x = x;
                e.y = y;
                canvas.Stamp(m, x, y);
            }
}

TileFit FitLayoutToTile(const std::vector<PlacedGridCluster>& placements) {
    TileFit f;
    int minX = kPackCanvasSize, minY = kPackCanvasSize, maxX = 0, maxY = 0;
    for (const PlacedGridCluster& e : placements) {
        minX = std::min(minX, e.x);
        minY = std::min(minY, e.y);
        maxX = std::max(maxX, e.x + e.maskWidth);
        maxY = std::max(maxY, e.y + e.maskHeight);
    }
    const int dx = std::max(1, maxX - minX), dy = std::max(1, maxY - minY);
    const double k = double(kPackCanvasSize) / std::max(dx, dy);
    if (k > 1.0001 && k < 1.15) {
        f.k = k;
        f.offsetY = std::max(0.0, (1.0 - k * dy / kPackCanvasSize) / 2);
        f.offsetX = std::max(0.0, (1.0 - k * dx / kPackCanvasSize) / 2);
        f.minX = double(minX) / kPackCanvasSize;
        f.minY = double(minY) / kPackCanvasSize;
    }
    return f;
}

namespace {

// Watches the clock and the user's stop for one Solve call: sets the
// solver's halt flag on a stop, or once the time limit has passed, so that
// long placement attempts end at the limit instead of after it. The search
// itself never reads the clock inside an attempt.
class HaltWatch {
public:
    explicit HaltWatch(Solver& s) : s_(s), thread_([this] { Run(); }) {}
    ~HaltWatch() {
        {
            std::lock_guard<std::mutex> g(m_);
            quit_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }
    HaltWatch(const HaltWatch&) = delete;
    HaltWatch& operator=(const HaltWatch&) = delete;

private:
    void Run() {
        std::unique_lock<std::mutex> lk(m_);
        for (;;) {
            if (s_.Stopped() || (s_.timed && s_.Elapsed() >= s_.searchDeadline.load()))
                s_.halt.store(true);
            if (cv_.wait_for(lk, std::chrono::milliseconds(2), [this] { return quit_; })) return;
        }
    }

    Solver& s_;
    std::mutex m_;
    std::condition_variable cv_;
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace

ScaleSolveResult UVScaleSolver::Solve(const std::vector<MacroCluster>& clusters, const PackSettings& settings,
                                      PackTelemetry* telemetry, const std::vector<PlacedCluster>& fixedClusters) {
    return Solve(clusters, settings, telemetry, fixedClusters, SolveClock{});
}

ScaleSolveResult UVScaleSolver::Solve(const std::vector<MacroCluster>& clusters, const PackSettings& settings,
                                      PackTelemetry* telemetry, const std::vector<PlacedCluster>& fixedClusters,
                                      const SolveClock& clock) {
    return Solve(clusters, settings, telemetry, fixedClusters, clock, SolvePreviewFn{});
}

ScaleSolveResult UVScaleSolver::Solve(const std::vector<MacroCluster>& clusters, const PackSettings& settings,
                                      PackTelemetry* telemetry, const std::vector<PlacedCluster>& fixedClusters,
                                      const SolveClock& clock, const SolvePreviewFn& preview) {
    ScaleSolveResult res;
    if (clusters.empty()) return res;
    Solver s(clusters, settings, telemetry, fixedClusters);
    if (preview) s.preview = &preview;
    if (clock) {
        s.clock = clock;
    } else {
        const auto start = Clock::now();
        s.clock = [start] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    }
    s.timed = settings.timeLimitSec > 0.05f;
    s.searchDeadline.store(double(settings.timeLimitSec));
    std::unique_ptr<HaltWatch> watch;
    if (s.timed || (telemetry && telemetry->stop)) watch = std::make_unique<HaltWatch>(s);
    if (telemetry) {
        // The bar goes on from where the outlines left it.
        if (telemetry->progress) {
            s.progressFrom = std::max(0.0f, telemetry->progress->load());
            telemetry->progress->exchange(std::max(s.progressFrom, 0.02f));
        }
        if (telemetry->seconds) telemetry->seconds->exchange(0.01f);
        if (telemetry->iterations) telemetry->iterations->exchange(1u);
    }
    s.fp = MaskFootprintFor(settings);
    s.r = s.fp.radius;
    // The padding handed to the placer and to a compute session: one whose
    // dilation radius is the footprint's.
    s.pad = 2 * std::max(1, s.r);
    double A = 0.0;
    for (const MacroCluster& c : clusters) {
        A += c.area;
        s.anyMerged = s.anyMerged || c.isMerged;
    }
    s.A = A < 1e-9 ? 1e-4 : A;
    s.angles = PolygonExtractor::GetAllowedAnglesRad(settings.rotationMode);
    s.orderings = BuildPackOrderings(clusters);
    s.T = std::max(1, omp_get_max_threads());
    s.scratch.resize(size_t(s.T));
    s.flat = FlattenClusterContours(clusters, s.angles);
    if (!s.flat.pointsXY.empty() && s.flat.pathStarts.size() > 1 && !s.angles.empty() &&
        s.flat.clusterPathStarts.size() == clusters.size() + 1) {
        compute::IUVComputeBackend* backend = compute::ComputeBackendManager::Instance().GetActiveBackend();
        if (backend && backend->IsAvailable()) s.session = backend->CreateSession();
    }
    const bool fill = settings.maximizeFill;
    const auto searchStart = Clock::now();
    if (!fixedClusters.empty()) {
        s.fixedCanvas = BitCanvas2D::Zero(kPackCanvasSize, kPackCanvasSize);
        StampFixedClusters(fixedClusters, s.fp, s.fixedCanvas, s.fixedPlacements);
        s.haveFixedCanvas = true;
    }
    // At their own size first when something stays in place, or when the
    // islands are to keep their requested texel density.
    if (!fixedClusters.empty() || !fill) {
        s.iterations = 0;
        s.Evaluate(1.0);
        s.iterations = 12;
    }
    const double cap = fill ? 1e300 : 1.0;
    if (!s.haveBest) {
        // A timed pack first lays rows of masks, so that it has a layout to
        // return should its limit come before the ladder finds one.
        if (s.timed) s.LayShelfRows(cap);
        // The ladder, the reach and the bisection, in their order.
        ScaleWalk walk(s.A, cap, s.haveBest.load(), s.bestScale.load(),
                       [&s](double hi) { return s.ReachBelow(hi); });
        s.Walk(walk);
        s.spanFails = walk.SpanFails();
        const double lo = walk.Lo();
        if (!s.haveBest) {
            res.ok = false;
            res.scale = lo;
        }
        res.shrunkBelowTarget = !fill;
    }
    res.searchMs = std::chrono::duration<double, std::milli>(Clock::now() - searchStart).count();
    bool haltedInSearch = s.halt.load();
    if (s.haveBest) {
        if (fill && settings.timeLimitSec > 0.05f && !s.Halted()) s.Refine();
        // The clock may pass the search's deadline while the enlargement
        // runs: that is its own time, not the search's limit.
        haltedInSearch = s.halt.load();
        if (settings.enableSqueeze) s.Squeeze();
        if (settings.individualScaling && settings.maxIndividualScale > 1.001f) s.Enlarge();
        const double best = s.bestScale.load();
        s.Describe(s.bestPlacements, best, res);
        res.shrunkBelowTarget = !fill && best < 1.0;
        res.heldBySpan = s.spanFails < 1e300 && s.spanFails <= s.bestScale.load() * (1.0 + kBisectionResolution);
    }
    res.iterations = s.iterations.load();
    res.usedComputeSession = s.usedSession;
    res.reachedTimeLimit = s.timed && !s.Stopped() && (haltedInSearch || s.enlargeCut);
    if (telemetry) {
        if (telemetry->seconds) telemetry->seconds->exchange(float(s.Elapsed()));
        if (telemetry->progress) telemetry->progress->exchange(1.0f);
        if (telemetry->fill) telemetry->fill->exchange(float(res.coverage));
        if (telemetry->iterations) telemetry->iterations->exchange(uint32_t(std::max(0, res.iterations)));
    }
    return res;
}

}  // namespace vesk_uv::packing
