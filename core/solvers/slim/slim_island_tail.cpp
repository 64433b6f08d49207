// The worst triangles of an island by count, at its own scale: the line of
// its worst percent and how many triangles lie above a line. A relax judged
// by a layout's worst percent watches these, not the energy by area, which
// a tail of small triangles hardly moves.

#include <algorithm>
#include <cmath>

#include "core/solvers/worst_percent_place.h"
#include "core/solvers/fixed_block_sum.h"
#include "core/solvers/slim/slim_internal.h"
#include "core/solvers/team_loop.h"

using namespace slim_detail;

namespace {

// The term of a folded triangle: above TriangleExcess's cap, so that the
// folds are told from the merely far off.
constexpr double kFoldedTerm = 51.0;

// Each of the island's own triangles' excess over the isometric energy
// (TriangleExcess) at the scale that gives its UV area its rest area; a
// triangle without a rest area counts as none, one folded as kFoldedTerm.
// Every term is worked out on its own and the two sums in fixed blocks, so
// the terms are the same on any team.
void OwnScaleTerms(const SlimOptimizer::Island& is, bool parallel, std::vector<double>& terms) {
    const SlimOptimizer::TriangleSoA& T = is.tris;
    const int64_t F = static_cast<int64_t>(MeshTriangleCount(is));
    terms.assign(static_cast<size_t>(F), 0.0);
    const bool honour = T.degenerate3D.size() >= static_cast<size_t>(F);
    auto counts = [&](int64_t t) {
        const double a = T.restArea[t];
        return std::isfinite(a) && a > 0.0 && !(honour && T.degenerate3D[t]);
    };
    double W = 0.0, U = 0.0;
    vesk_uv::FixedBlockSum2(
        F, parallel,
        [&](int64_t t, double& w, double& u) {
            if (!counts(t)) return;
            w += T.restArea[t];
            const double a = 0.5 * std::abs(DoubledArea(T, t, is.positions));
            if (std::isfinite(a)) u += a;
        },
        W, U);
    double g = 1.0;
    if (W > 0.0 && U > 1e-300) {
        const double r = std::sqrt(W / U);
        if (std::isfinite(r) && r > 0.0) g = r;
    }
    vesk_uv::ParallelFor(parallel, F, [&](int64_t t) {
        if (!counts(t)) return;
        double j00, j01, j10, j11;
        TriangleJacobian(T, t, is.positions, j00, j01, j10, j11);
        double det = g * g * (j00 * j11 - j01 * j10);
        if (is.mirrored) det = -det;
        terms[static_cast<size_t>(t)] =
            !std::isfinite(det) || det <= 1e-12 ? kFoldedTerm : TriangleExcess(g * j00, g * j01, g * j10, g * j11);
    });
}

}  // namespace

double slim_detail::IslandTailLine(const SlimOptimizer::Island& is, bool parallel, uint64_t* above,
                                   uint64_t* folded) {
    std::vector<double> terms;
    OwnScaleTerms(is, parallel, terms);
    if (above) *above = 0;
    if (folded) *folded = 0;
    if (terms.empty()) return 0.0;
    const size_t k = vesk_uv::WorstPercentPlace(terms);
    const double line = terms[k];
    // Those past the line's place lie at or above it.
    if (above)
        *above = static_cast<uint64_t>(
            std::count_if(terms.begin() + static_cast<int64_t>(k) + 1, terms.end(), [&](double e) { return e > line; }));
    // The folds are the worst terms: past the line's place too, unless
    // the line itself is one.
    if (folded)
        *folded = static_cast<uint64_t>(std::count_if(terms.begin() + static_cast<int64_t>(line >= kFoldedTerm ? 0 : k),
                                                      terms.end(), [](double e) { return e >= kFoldedTerm; }));
    return line;
}

uint64_t slim_detail::IslandTrianglesAbove(const SlimOptimizer::Island& is, double line, bool parallel,
                                           uint64_t* folded) {
    std::vector<double> terms;
    OwnScaleTerms(is, parallel, terms);
    // Counts are sums of ones: exact in any order.
    double above = 0.0, capped = 0.0;
    vesk_uv::FixedBlockSum2(
        static_cast<int64_t>(terms.size()), parallel,
        [&](int64_t t, double& a, double& c) {
            a += terms[size_t(t)] > line ? 1.0 : 0.0;
            c += terms[size_t(t)] >= kFoldedTerm ? 1.0 : 0.0;
        },
        above, capped);
    if (folded) *folded = static_cast<uint64_t>(capped);
    return static_cast<uint64_t>(above);
}
