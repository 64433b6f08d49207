// Hand-over of a constraint manager to one island's linear systems: per solver
// vertex, which constraint applies (resolution), and the penalty terms that
// this adds to the diagonals and right-hand sides of the U and V systems
// (injection).

#include <algorithm>
#include <cstddef>

#include <omp.h>

#include "core/history/uv_constraint_manager.h"

namespace {

using Resolved = UVConstraintManager::ResolvedIslandConstraint;

// Resolution runs in parallel above this many solver vertices.
constexpr size_t kParallelResolveMin = 16384;

// Weights of the two stiffness rules. Unscaled: every vertex has the base
// stiffness and pins weigh pin_weight. Scaled (stiffness_floor > 0): each
// vertex has its own stiffness, at least the floor, and pins and slides are
// raised to a high limit so that they dominate stiff regions too.
struct WeightRule {
    bool scaled = false;
    double base = 0.0;
    double floor = 0.0;
    double limit = 0.0;
    double soft = 0.0;
    // Borrowed from the caller and indexed by solver vertex. It may be null; under the scaled rule
    // the stiffness is then the floor itself.
    const double* vertex_stiffness = nullptr;

    WeightRule(double base_weight, double pin_weight, double stiffness_floor,
               const double* stiffness)
        : scaled(stiffness_floor > 0.0),
          base(base_weight),
          floor(stiffness_floor),
          vertex_stiffness(stiffness) {
        // With pin_weight 1000 and a floor of 4, limit becomes 100000 and soft becomes 1. With a
        // floor of 0 the rule is unscaled, so limit stays 1000 and soft is base_weight. The 1e-12
        // keeps soft above zero for a tiny floor.
        limit = scaled ? std::max(pin_weight, 1e5) : pin_weight;
        soft = scaled ? std::max(0.25 * stiffness_floor, 1e-12) : base_weight;
    }

    double Stiffness(uint64_t i) const {
        if (!scaled) return base;
        // The table is read without a length check, so it has to cover each vertex that receives a
        // stiffness-weighted term. With a floor of 4, an entry of 0.5 gives 4 and an entry of 10
        // gives 10.
        double s = vertex_stiffness ? vertex_stiffness[i] : 0.0;
        if (!(s >= 0.0)) s = 0.0;  // negative or NaN
        return std::max(floor, s);
    }

    // Under the scaled rule with limit 100000, a slide of weight 10000 is raised to 100000; a
    // heavier slide keeps its own weight.
    double SlideWeight(double w) const { return scaled ? std::max(w, limit) : w; }
};

// The output of one system. Terms beyond the diagonal or the right-hand side
// are skipped: a caller that sized its right-hand side for another island
// layout must not get writes past its end.
struct SystemOut {
    std::vector<double>& diag;
    Eigen::VectorXd& rhs;
    int& count;

    // Adds the penalty w * (x - target)^2 in normal-equation form: w on the diagonal and w *
    // target on the right-hand side. Weight 2000 with target 0.25 adds 2000 and 500. Both bounds
    // are tested before either write, so a term is never half applied, and count covers just the
    // terms that went in.
    void Add(uint64_t i, double w, double target) {
        if (i >= diag.size() || i >= static_cast<uint64_t>(rhs.size())) return;
        diag[i] += w;
        rhs[static_cast<Eigen::Index>(i)] += w * target;
        ++count;
    }
};

// Translates one record into terms for the U system, the V system or both. A type not listed in
// the switch adds nothing.
void AddConstraintTerms(const WeightRule& rule, uint64_t i, UVConstraintType type, float u,
                        float v, float weight, SystemOut& su, SystemOut& sv) {
    const double cu = u, cv = v, cw = weight;
    switch (type) {
        case UVConstraintType::HardPin: {
            // A hard pin ignores the record's own weight. Unscaled, with base 2 and pin_weight
            // 1000, the term weighs 2000 in both systems.
            const double w = rule.Stiffness(i) * rule.limit;
            su.Add(i, w, cu);
            sv.Add(i, w, cv);
            break;
        }
        case UVConstraintType::SoftPin: {
            // The soft weight does not include the vertex's own stiffness, so a soft pin yields
            // more in stiff regions than in soft ones.
            const double w = cw * rule.soft;
            su.Add(i, w, cu);
            sv.Add(i, w, cv);
            break;
        }
        case UVConstraintType::HorizontalSlide:
            // A horizontal slide fixes V and leaves U free, so the U system gets no term; the
            // vertical slide below is the mirror case.
            sv.Add(i, rule.Stiffness(i) * rule.SlideWeight(cw), cv);
            break;
        case UVConstraintType::VerticalSlide:
            su.Add(i, rule.Stiffness(i) * rule.SlideWeight(cw), cu);
            break;
        default:
            break;
    }
}

void AddPinTerms(const WeightRule& rule, uint64_t i, const Eigen::Vector2d& p, SystemOut& su,
                 SystemOut& sv) {
    // Same weight as a hard pin, but the target is the position passed in, not a UV stored in a
    // record.
    const double w = rule.Stiffness(i) * rule.limit;
    su.Add(i, w, p.x());
    sv.Add(i, w, p.y());
}

bool PinnedBit(const std::vector<bool>& pinned, uint64_t i) {
    // A vertex beyond the end of the bitmap counts as not pinned.
    return i < pinned.size() && pinned[i];
}

// Row k of a compressed-row table, clipped to the entries that exist.
std::span<const uint32_t> CsrRow(std::span<const uint32_t> offsets,
                                 std::span<const uint32_t> loops, uint32_t k) {
    // The sum is formed in 64 bits so that the largest 32-bit key cannot wrap to 0 and pass the
    // test.
    if (static_cast<uint64_t>(k) + 1 >= offsets.size()) return {};
    const uint64_t b = offsets[k];
    const uint64_t e = std::min<uint64_t>(offsets[k + 1], loops.size());
    // Catches empty rows, descending offsets and rows that start past the clipped end, so the
    // subtraction below cannot go negative.
    if (b >= e) return {};
    return loops.subspan(b, e - b);
}

}  // namespace

void UVConstraintManager::CollectIslandConstraintsCSR(
    std::span<const uint32_t> vertex_keys, std::span<const uint32_t> key_offsets,
    std::span<const uint32_t> key_loops, const std::vector<bool>& pinned,
    std::vector<ResolvedIslandConstraint>& resolved,
    std::vector<uint32_t>& pinned_vertices) const {
    // Both lists are outputs only; what they held before is discarded, also on the early return.
    resolved.clear();
    pinned_vertices.clear();
    const size_t n = vertex_keys.size();

    // Without records and held corners the pinned bitmap alone decides, so the corner rows need
    // not be walked.
    if (constraints.empty() && !has_held_loops) {
        const size_t m = std::min<size_t>(n, pinned.size());
        for (size_t i = 0; i < m; ++i)
            if (pinned[i]) pinned_vertices.push_back(static_cast<uint32_t>(i));
        return;
    }

    // Sorts each vertex of a range into at most one list: resolved when a record applies,
    // otherwise pinned when a corner is held or its bit is set. It writes only to the lists it is
    // given, which lets threads share it.
    auto resolve_range = [&](size_t begin, size_t end, std::vector<Resolved>& out_resolved,
                             std::vector<uint32_t>& out_pinned) {
        for (size_t i = begin; i < end; ++i) {
            bool held = false;
            bool constrained = false;
            for (uint32_t c : CsrRow(key_offsets, key_loops, vertex_keys[i])) {
                const UVVertexConstraint* con = GetLoopConstraint(c);
                if (con) {
                    // The first corner with a record decides for the vertex. A record of type None
                    // also ends the search but does not constrain, so the vertex can still become
                    // pinned below.
                    if (con->type != UVConstraintType::None) {
                        out_resolved.push_back(Resolved{static_cast<uint32_t>(i), c, con->type,
                                                        con->u, con->v, con->weight});
                        constrained = true;
                    }
                    break;
                }
                if (has_held_loops && c < held_loop_mask.size() && held_loop_mask[c]) held = true;
            }
            // A real constraint wins over held corners and the pinned bit; a vertex in both lists
            // would receive two sets of terms.
            if (!constrained && (held || PinnedBit(pinned, i)))
                out_pinned.push_back(static_cast<uint32_t>(i));
        }
    };

    const int threads = omp_get_max_threads();
    // Small islands stay serial, and so does a manager with no records, where the remaining work
    // is just reading masks.
    if (n < kParallelResolveMin || constraints.empty() || threads <= 1) {
        resolve_range(0, n, resolved, pinned_vertices);
        return;
    }

    // Contiguous, nearly equal ranges, one list pair each, appended in range
    // order: the result equals the serial one whatever the team size.
    std::vector<std::vector<Resolved>> part_resolved(threads);
    std::vector<std::vector<uint32_t>> part_pinned(threads);
#pragma omp parallel for schedule(static, 1) num_threads(threads)
    // Each index owns one pair of lists, so no lock is needed. The constraints and the held mask
    // are read concurrently and must not change while this runs.
    for (int t = 0; t < threads; ++t) {
        // With 20000 vertices and 3 threads the bounds are 0, 6666, 13333 and 20000: one range
        // ends where the next begins, with no gap or overlap.
        const size_t begin = static_cast<size_t>(static_cast<uint64_t>(n) * t / threads);
        const size_t end = static_cast<size_t>(static_cast<uint64_t>(n) * (t + 1) / threads);
        resolve_range(begin, end, part_resolved[t], part_pinned[t]);
    }
    size_t total_resolved = 0, total_pinned = 0;
    for (int t = 0; t < threads; ++t) {
        total_resolved += part_resolved[t].size();
        total_pinned += part_pinned[t].size();
    }
    resolved.reserve(total_resolved);
    pinned_vertices.reserve(total_pinned);
    for (int t = 0; t < threads; ++t) {
        resolved.insert(resolved.end(), part_resolved[t].begin(), part_resolved[t].end());
        pinned_vertices.insert(pinned_vertices.end(), part_pinned[t].begin(),
                               part_pinned[t].end());
    }
}

void UVConstraintManager::InjectResolvedConstraints(
    std::span<const ResolvedIslandConstraint> resolved, std::span<const uint32_t> pinned_vertices,
    uint64_t vertex_count, const Positions& positions, double base_weight, double pin_weight,
    std::vector<double>& diag_u, std::vector<double>& diag_v, Eigen::VectorXd& rhs_u,
    Eigen::VectorXd& rhs_v, int& count_u, int& count_v, double stiffness_floor,
    const double* vertex_stiffness) const {
    // The diagonals and counts start from zero, but the right-hand sides are added to, so the
    // caller has to fill them beforehand.
    diag_u.assign(vertex_count, 0.0);
    diag_v.assign(vertex_count, 0.0);
    count_u = 0;
    count_v = 0;
    const WeightRule rule(base_weight, pin_weight, stiffness_floor, vertex_stiffness);
    SystemOut su{diag_u, rhs_u, count_u};
    SystemOut sv{diag_v, rhs_v, count_v};
    // Vertices without a position are left out, for records as well as pins, which keeps the
    // lookup of positions[i] below in range.
    const uint64_t m = std::min<uint64_t>(vertex_count, positions.size());
    for (const Resolved& r : resolved) {
        if (r.vertex >= m) continue;
        AddConstraintTerms(rule, r.vertex, r.type, r.u, r.v, r.weight, su, sv);
    }
    for (uint32_t i : pinned_vertices) {
        if (i >= m) continue;
        AddPinTerms(rule, i, positions[i], su, sv);
    }
}

namespace {

// Single-step injection over any row source: row(i) gives the corners of
// solver vertex i.
template <typename RowFn>
void InjectSingleStep(const UVConstraintManager& mgr, size_t n, RowFn row,
                      const UVConstraintManager::Positions& positions,
                      const std::vector<bool>& pinned, double base_weight, double pin_weight,
                      std::vector<double>& diag_u, std::vector<double>& diag_v,
                      Eigen::VectorXd& rhs_u, Eigen::VectorXd& rhs_v, int& count_u,
                      int& count_v, double stiffness_floor, const double* vertex_stiffness) {
    // As in the two-step injection, diagonals and counts are reset here while the right-hand sides
    // keep the caller's content.
    diag_u.assign(n, 0.0);
    diag_v.assign(n, 0.0);
    count_u = 0;
    count_v = 0;
    const WeightRule rule(base_weight, pin_weight, stiffness_floor, vertex_stiffness);
    SystemOut su{diag_u, rhs_u, count_u};
    SystemOut sv{diag_v, rhs_v, count_v};
    const bool any = !mgr.constraints.empty();
    for (size_t i = 0; i < n; ++i) {
        const UVVertexConstraint* con = nullptr;
        if (any) {
            // Takes the first corner that has a record, the same choice as in the resolution step.
            // Without any records the row source is not called.
            for (uint32_t c : row(i)) {
                con = mgr.GetLoopConstraint(c);
                if (con) break;
            }
        }
        // A record of type None falls through to the pinned test, so it does not hide a pin.
        if (con && con->type != UVConstraintType::None) {
            AddConstraintTerms(rule, i, con->type, con->u, con->v, con->weight, su, sv);
        } else if (PinnedBit(pinned, i) && i < positions.size()) {
            AddPinTerms(rule, i, positions[i], su, sv);
        }
    }
}

}  // namespace

void UVConstraintManager::InjectIntoIslandSystem(
    const std::vector<uint32_t>& vertex_keys,
    const std::vector<std::vector<uint32_t>>& key_corner_lists, const Positions& positions,
    const std::vector<bool>& pinned, double base_weight, double pin_weight,
    std::vector<double>& diag_u, std::vector<double>& diag_v, Eigen::VectorXd& rhs_u,
    Eigen::VectorXd& rhs_v, int& count_u, int& count_v, double stiffness_floor,
    const double* vertex_stiffness) const {
    // The explicit span return type avoids copying the corner list. A key without a list gives an
    // empty row, and the vertex can then only be held by its pinned bit.
    auto row = [&](size_t i) -> std::span<const uint32_t> {
        const uint32_t k = vertex_keys[i];
        if (k >= key_corner_lists.size()) return {};
        return key_corner_lists[k];
    };
    InjectSingleStep(*this, vertex_keys.size(), row, positions, pinned, base_weight, pin_weight,
                     diag_u, diag_v, rhs_u, rhs_v, count_u, count_v, stiffness_floor,
                     vertex_stiffness);
}

void UVConstraintManager::InjectIntoIslandSystemCSR(
    std::span<const uint32_t> vertex_keys, std::span<const uint32_t> key_offsets,
    std::span<const uint32_t> key_loops, const Positions& positions,
    const std::vector<bool>& pinned, double base_weight, double pin_weight,
    std::vector<double>& diag_u, std::vector<double>& diag_v, Eigen::VectorXd& rhs_u,
    Eigen::VectorXd& rhs_v, int& count_u, int& count_v, double stiffness_floor,
    const double* vertex_stiffness) const {
    // Differs from the nested-list variant only in the row source, which clips damaged offsets
    // instead of testing the key against a list count.
    auto row = [&](size_t i) { return CsrRow(key_offsets, key_loops, vertex_keys[i]); };
    InjectSingleStep(*this, vertex_keys.size(), row, positions, pinned, base_weight, pin_weight,
                     diag_u, diag_v, rhs_u, rhs_v, count_u, count_v, stiffness_floor,
                     vertex_stiffness);
}
