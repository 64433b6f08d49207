#include "core/packing/enlarge_caps.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace vesk_uv::packing {

namespace {

// The clusters by area, smallest first (ties by index): the order the caps
// by share hand out the full factor in.
std::vector<size_t> SmallestFirst(const std::vector<MacroCluster>& clusters) {
    std::vector<size_t> order(clusters.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return clusters[a].area != clusters[b].area ? clusters[a].area < clusters[b].area : a < b;
    });
    return order;
}

// The caps by triangle count alone (ClusterEnlargeCapsByShare).
std::vector<double> CapsByShare(const std::vector<MacroCluster>& clusters, double fmax,
                                const std::vector<size_t>& order) {
    std::vector<double> caps(clusters.size(), fmax);
    double triangles = 0.0;
    for (const MacroCluster& c : clusters) triangles += double(c.triangles);
    if (!(triangles > 0.0)) return caps;
    const double shared = std::min(fmax, kSharedEnlargeFactor);
    double taken = 0.0;
    for (size_t i : order) {
        const double share = double(clusters[i].triangles) / triangles;
        if (taken + share <= kFullEnlargeTriangleShare)
            taken += share;
        else
            caps[i] = shared;
    }
    return caps;
}

// A run of one cluster's triangles, measured on one thread: a cluster may
// hold most of the layout's triangles, so the work is split by triangles,
// not by clusters.
struct TriangleChunk {
    size_t cluster = 0, first = 0, count = 0;
    // Where the run starts among all clusters' triangles, in cluster order.
    size_t at = 0;
};

constexpr size_t kTriangleChunk = 16384;

std::vector<TriangleChunk> TriangleChunks(const std::vector<MacroCluster>& clusters) {
    std::vector<TriangleChunk> out;
    size_t at = 0;
    for (size_t i = 0; i < clusters.size(); ++i) {
        const size_t n = clusters[i].stretch.size();
        for (size_t f = 0; f < n; f += kTriangleChunk) {
            const size_t m = std::min(kTriangleChunk, n - f);
            out.push_back({i, f, m, at});
            at += m;
        }
    }
    return out;
}

// The roots of n triangles against the line, appended unsorted
// (ClusterTailRoots).
void AddTailRoots(const TriangleStretch* ts, size_t n, double q, double line, double from, double to,
                  TailRoots& out) {
    for (size_t i = 0; i < n; ++i) {
        const TriangleStretch& t = ts[i];
        // E(b) = a b + d / b over the area factor b is at most the line
        // between the roots of a b^2 - line b + d, and above it elsewhere.
        const double a = double(t.frobenius) * q, r = double(t.areaRatio) * q, d = a / (r * r);
        const double disc = line * line - 4.0 * a * d;
        if (!(disc >= 0.0) || !(a > 0.0)) {
            ++out.always;
            continue;
        }
        const double root = std::sqrt(disc);
        const float low = float((line - root) / (2.0 * a)), high = float((line + root) / (2.0 * a));
        // Read only in [from, to]: a root past an end is the same there as
        // one at it, and most triangles lie under the line all through.
        if (double(low) > to || double(high) < from) {
            ++out.always;
            continue;
        }
        if (double(low) >= from) out.low.push_back(low);
        if (double(high) <= to) out.high.push_back(high);
    }
}

}  // namespace

std::vector<double> ClusterEnlargeCapsByShare(const std::vector<MacroCluster>& clusters, double fmax) {
    return CapsByShare(clusters, fmax, SmallestFirst(clusters));
}

double EnlargeTailLine(const std::vector<MacroCluster>& clusters) {
    double surface = 0.0, uv = 0.0;
    for (const MacroCluster& c : clusters) {
        surface += c.surfaceArea;
        uv += c.uvArea;
    }
    const std::vector<TriangleChunk> chunks = TriangleChunks(clusters);
    const size_t count = chunks.empty() ? 0 : chunks.back().at + chunks.back().count;
    if (count == 0 || !(surface > 0.0) || !(uv > 0.0)) return 0.0;
    const double q = surface / uv;
    const size_t k = std::min(count - 1, size_t(std::floor(0.99 * double(count - 1))));
    auto energy = [&](const TriangleChunk& ch, size_t j) {
        return StretchEnergyAt(clusters[ch.cluster].stretch[ch.first + j], q);
    };
    // A selection over all energies would write and read them all on one
    // thread (milliseconds at a million triangles). A bound a little under
    // the rank is read off every 64th triangle; those under it are counted
    // side by side, and only those at or above it kept and selected from.
    // The value found is the one the selection over all gives.
    constexpr size_t kStride = 64;
    const double rank = double(k) / double(count) - 0.005;
    if (count > kEnlargeCapsThreadedFrom && rank > 0.0) {
        std::vector<double> sample;
        sample.reserve(count / kStride + chunks.size());
        for (const TriangleChunk& ch : chunks)
            for (size_t j = 0; j < ch.count; j += kStride) sample.push_back(energy(ch, j));
        const size_t at = std::min(sample.size() - 1, size_t(rank * double(sample.size())));
        std::nth_element(sample.begin(), sample.begin() + int64_t(at), sample.end());
        const double bound = sample[at];
        std::vector<std::vector<double>> above(chunks.size());
        int64_t below = 0;
#pragma omp parallel for schedule(dynamic, 1) reduction(+ : below)
        for (int64_t i = 0; i < int64_t(chunks.size()); ++i) {
            const TriangleChunk& ch = chunks[size_t(i)];
            for (size_t j = 0; j < ch.count; ++j) {
                const double e = energy(ch, j);
                if (e < bound)
                    ++below;
                else
                    above[size_t(i)].push_back(e);
            }
        }
        if (size_t(below) <= k) {
            std::vector<double> kept;
            for (const auto& v : above) kept.insert(kept.end(), v.begin(), v.end());
            const size_t r = k - size_t(below);
            std::nth_element(kept.begin(), kept.begin() + int64_t(r), kept.end());
            return kept[r];
        }
    }
    std::vector<double> energies(count);
#pragma omp parallel for schedule(dynamic, 1) if (count > kEnlargeCapsThreadedFrom)
    for (int64_t i = 0; i < int64_t(chunks.size()); ++i) {
        const TriangleChunk& ch = chunks[size_t(i)];
        for (size_t j = 0; j < ch.count; ++j) energies[ch.at + j] = energy(ch, j);
    }
    std::nth_element(energies.begin(), energies.begin() + int64_t(k), energies.end());
    return energies[k];
}

TailRoots ClusterTailRoots(const MacroCluster& c, double q, double line, double from, double to) {
    TailRoots out;
    AddTailRoots(c.stretch.data(), c.stretch.size(), q, line, from, to, out);
    std::sort(out.low.begin(), out.low.end());
    std::sort(out.high.begin(), out.high.end());
    return out;
}

int64_t TrianglesAboveAt(const TailRoots& r, double factor) {
    const auto over = r.low.end() - std::upper_bound(r.low.begin(), r.low.end(), factor,
                                                     [](double f, float low) { return f < double(low); });
    const auto under = std::lower_bound(r.high.begin(), r.high.end(), factor,
                                        [](float high, double f) { return double(high) < f; }) -
                       r.high.begin();
    return r.always + int64_t(over) + int64_t(under);
}

std::vector<int64_t> TailCrossingsFromRoots(const TailRoots& r, double fmax, int steps, double shrink) {
    std::vector<int64_t> net(size_t(std::max(steps, 0)) + 1, 0);
    const double top = fmax * fmax;
    if (steps < 0 || !(top >= 1.0) || !(shrink > 0.0)) return net;
    // Step j's area factor against the common scale: shrink (1 + (top - 1) j / steps).
    const double width = (top - 1.0) / double(std::max(steps, 1));
    const int64_t before = TrianglesAboveAt(r, 1.0);
    for (int j = 0; j <= steps; ++j) net[size_t(j)] = TrianglesAboveAt(r, shrink * (1.0 + width * double(j))) - before;
    return net;
}

std::vector<int64_t> ClusterTailCrossings(const MacroCluster& c, double q, double line, double fmax, int steps,
                                          double shrink) {
    return TailCrossingsFromRoots(ClusterTailRoots(c, q, line, 0.0, std::numeric_limits<double>::infinity()), fmax,
                                  steps, shrink);
}

std::vector<double> ClusterEnlargeCaps(const std::vector<MacroCluster>& clusters, double fmax,
                                       const std::vector<double>* reached) {
    const std::vector<size_t> order = SmallestFirst(clusters);
    size_t measured = 0;
    double surface = 0.0, uv = 0.0;
    for (const MacroCluster& c : clusters) {
        measured += c.stretch.size();
        surface += c.surfaceArea;
        uv += c.uvArea;
    }
    if (measured == 0 || !(surface > 0.0) || !(uv > 0.0) || !(fmax > 1.0)) return CapsByShare(clusters, fmax, order);
    const double q = surface / uv, percentile = EnlargeTailLine(clusters);
    const std::vector<double> byShare = CapsByShare(clusters, fmax, order);
    const double line = std::max(percentile * (1.0 + kEnlargeTailRise), 2.0 * fmax * fmax + 2.0 / (fmax * fmax));
    // Each cluster's roots against the line once (the growth below moves
    // only the factors they are read at), and its triangles between the
    // percentile and the line: those the growth may take over the line with
    // the percentile still under it.
    std::vector<TailRoots> roots(clusters.size());
    std::vector<int64_t> between(clusters.size(), 0);
    {
        // Each run's roots and count on its own, then each cluster's joined:
        // sorted, they do not depend on how the runs were cut.
        const std::vector<TriangleChunk> chunks = TriangleChunks(clusters);
        std::vector<TailRoots> part(chunks.size());
        std::vector<int64_t> partBetween(chunks.size(), 0);
        const double from = 1.0 / (1.0 + kEnlargeGrowthGuess), to = fmax * fmax;
#pragma omp parallel for schedule(dynamic, 1) if (measured > kEnlargeCapsThreadedFrom)
        for (int64_t i = 0; i < int64_t(chunks.size()); ++i) {
            const TriangleChunk& ch = chunks[size_t(i)];
            const TriangleStretch* t = clusters[ch.cluster].stretch.data() + ch.first;
            TailRoots& r = part[size_t(i)];
            AddTailRoots(t, ch.count, q, line, from, to, r);
            std::sort(r.low.begin(), r.low.end());
            std::sort(r.high.begin(), r.high.end());
            int64_t n = 0;
            for (size_t j = 0; j < ch.count; ++j) {
                const double e = StretchEnergyAt(t[j], q);
                if (e > percentile && e <= line) ++n;
            }
            partBetween[size_t(i)] = n;
        }
        std::vector<size_t> firstChunk(clusters.size() + 1, chunks.size());
        for (size_t i = chunks.size(); i-- > 0;) firstChunk[chunks[i].cluster] = i;
        for (size_t c = clusters.size(); c-- > 0;)
            if (firstChunk[c] > firstChunk[c + 1]) firstChunk[c] = firstChunk[c + 1];
#pragma omp parallel for schedule(dynamic, 1) if (measured > kEnlargeCapsThreadedFrom)
        for (int64_t c = 0; c < int64_t(clusters.size()); ++c) {
            TailRoots& r = roots[size_t(c)];
            size_t low = 0, high = 0;
            for (size_t i = firstChunk[size_t(c)]; i < firstChunk[size_t(c) + 1]; ++i) {
                low += part[i].low.size();
                high += part[i].high.size();
            }
            r.low.reserve(low);
            r.high.reserve(high);
            // Each run sorted on its own, merged in turn.
            auto join = [](std::vector<float>& into, const std::vector<float>& run) {
                const auto mid = into.insert(into.end(), run.begin(), run.end());
                std::inplace_merge(into.begin(), mid, into.end());
            };
            for (size_t i = firstChunk[size_t(c)]; i < firstChunk[size_t(c) + 1]; ++i) {
                join(r.low, part[i].low);
                join(r.high, part[i].high);
                r.always += part[i].always;
                between[size_t(c)] += partBetween[i];
            }
        }
    }
    const double budget = double(std::accumulate(between.begin(), between.end(), int64_t{0}));
    // The caps when the clusters' growth takes the layout's UV area up by
    // `growth` (which shrinks them all against the surface by as much), and
    // the growth those caps would give: the caps by share, and where they
    // take more triangles over the line than the budget, the clusters that
    // take most for the area they give up held to their last step that
    // takes none, in that order, while the area given up stays within its
    // share (a cluster that would pass it keeps its cap).
    std::vector<std::vector<int64_t>> net(clusters.size());
    auto capsAt = [&](double growth, std::vector<double>& caps) {
        caps = byShare;
        const double shrink = 1.0 / (1.0 + growth);
        const double width = (fmax * fmax - 1.0) / double(kEnlargeCapSteps);
        std::vector<int> most(clusters.size(), 0);
        double crossing = 0.0;
        for (size_t i = 0; i < clusters.size(); ++i) {
            net[i] = clusters[i].stretch.empty() ? std::vector<int64_t>{}
                                                 : TailCrossingsFromRoots(roots[i], fmax, kEnlargeCapSteps, shrink);
            if (net[i].empty()) continue;
            const double top = (byShare[i] * byShare[i] - 1.0) / (fmax * fmax - 1.0);
            most[i] = std::clamp(int(std::floor(top * double(kEnlargeCapSteps) + 1e-9)), 0, kEnlargeCapSteps);
            crossing += double(net[i][size_t(most[i])] - net[i][0]);
        }
        struct Cut {
            double saved, lost, charged;
            size_t i;
            int to;
        };
        std::vector<Cut> cuts;
        if (crossing > budget)
            for (size_t i = 0; i < clusters.size(); ++i) {
                if (net[i].empty()) continue;
                const int64_t at = net[i][size_t(most[i])] - net[i][0];
                if (at <= 0) continue;
                int to = 0;
                for (int j = most[i] - 1; j > 0; --j)
                    if (net[i][size_t(j)] - net[i][0] <= 0) {
                        to = j;
                        break;
                    }
                const double held = 1.0 + width * double(to);
                const double saved = double(at - (net[i][size_t(to)] - net[i][0]));
                const double lost = clusters[i].uvArea * (byShare[i] * byShare[i] - held);
                // Where the cluster found room for less than its cap, holding
                // it takes from the area share only the growth it found (none
                // where it found no room). The order and what each saves stay
                // those of the caps: judged at the growth found, a cluster
                // that found none would go first and end the holds, yet the
                // others' holds give it room in the held run.
                const double grew = reached ? std::clamp((*reached)[i], 1.0, byShare[i]) : byShare[i];
                const double charged = clusters[i].uvArea * (grew * grew - held);
                cuts.push_back({saved, std::max(lost, 0.0), std::max(charged, 0.0), i, to});
            }
        std::sort(cuts.begin(), cuts.end(), [](const Cut& x, const Cut& y) {
            const double l = x.saved * y.lost, r = y.saved * x.lost;
            return l != r ? l > r : x.i < y.i;
        });
        double lostAll = 0.0;
        for (const Cut& c : cuts) {
            if (!(crossing > budget)) break;
            if (lostAll + c.charged > kEnlargeTailAreaShare * uv) continue;
            lostAll += c.charged;
            crossing -= c.saved;
            caps[c.i] = std::sqrt(1.0 + width * double(c.to));
        }
        double grown = 0.0;
        for (size_t i = 0; i < clusters.size(); ++i) grown += clusters[i].uvArea * (caps[i] * caps[i] - 1.0);
        return grown / uv;
    };
    // The growth the caps are weighed at: the least one, up to the guess,
    // that the caps do not pass (the clusters rarely find room to take it
    // all).
    std::vector<double> caps;
    double low = 0.0, high = kEnlargeGrowthGuess;
    if (capsAt(high, caps) < high)
        for (int k = 0; k < kEnlargeGrowthHalvings; ++k) {
            const double mid = 0.5 * (low + high);
            (capsAt(mid, caps) >= mid ? low : high) = mid;
        }
    capsAt(high, caps);
    return caps;
}

}  // namespace vesk_uv::packing
