#include "core/packing/enlarge_caps.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace vesk_uv::packing {

namespace {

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

}  // namespace

std::vector<double> ClusterEnlargeCapsByShare(const std::vector<MacroCluster>& clusters, double fmax) {
    std::vector<size_t> order(clusters.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return clusters[a].area != clusters[b].area ? clusters[a].area < clusters[b].area : a < b;
    });
    return CapsByShare(clusters, fmax, order);
}

double EnlargeTailLine(const std::vector<MacroCluster>& clusters) {
    double surface = 0.0, uv = 0.0;
    std::vector<size_t> from(clusters.size() + 1, 0);
    for (size_t i = 0; i < clusters.size(); ++i) {
        surface += clusters[i].surfaceArea;
        uv += clusters[i].uvArea;
        from[i + 1] = from[i] + clusters[i].stretch.size();
    }
    const size_t count = from.back();
    if (count == 0 || !(surface > 0.0) || !(uv > 0.0)) return 0.0;
    const double q = surface / uv;
    std::vector<double> energies(count);
#pragma omp parallel for schedule(dynamic, 1) if (count > kEnlargeCapsThreadedFrom)
    for (int64_t i = 0; i < int64_t(clusters.size()); ++i) {
        size_t k = from[size_t(i)];
        for (const TriangleStretch& t : clusters[size_t(i)].stretch) energies[k++] = StretchEnergyAt(t, q);
    }
    const size_t k = std::min(count - 1, size_t(std::floor(0.99 * double(count - 1))));
    std::nth_element(energies.begin(), energies.begin() + int64_t(k), energies.end());
    return energies[k];
}

TailRoots ClusterTailRoots(const MacroCluster& c, double q, double line, double from, double to) {
    TailRoots out;
    for (const TriangleStretch& t : c.stretch) {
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

std::vector<double> ClusterEnlargeCaps(const std::vector<MacroCluster>& clusters, double fmax) {
    std::vector<size_t> order(clusters.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return clusters[a].area != clusters[b].area ? clusters[a].area < clusters[b].area : a < b;
    });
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
#pragma omp parallel for schedule(dynamic, 1) if (measured > kEnlargeCapsThreadedFrom)
    for (int64_t i = 0; i < int64_t(clusters.size()); ++i) {
        const MacroCluster& c = clusters[size_t(i)];
        roots[size_t(i)] = ClusterTailRoots(c, q, line, 1.0 / (1.0 + kEnlargeGrowthGuess), fmax * fmax);
        for (const TriangleStretch& t : c.stretch) {
            const double e = StretchEnergyAt(t, q);
            if (e > percentile && e <= line) ++between[size_t(i)];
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
            double saved, lost;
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
                const double lost = clusters[i].uvArea * (byShare[i] * byShare[i] - (1.0 + width * double(to)));
                cuts.push_back({double(at - (net[i][size_t(to)] - net[i][0])), std::max(lost, 0.0), i, to});
            }
        std::sort(cuts.begin(), cuts.end(), [](const Cut& x, const Cut& y) {
            const double l = x.saved * y.lost, r = y.saved * x.lost;
            return l != r ? l > r : x.i < y.i;
        });
        double lostAll = 0.0;
        for (const Cut& c : cuts) {
            if (!(crossing > budget)) break;
            if (lostAll + c.lost > kEnlargeTailAreaShare * uv) continue;
            lostAll += c.lost;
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
