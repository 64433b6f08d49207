/*
 * Builds patch triangles with ready-made gradient operators and scores layouts through the
 * Jacobians these give. Weights must be assigned before scoring, since both the mean distortion
 * and the energy are weighted by them. The two scores treat folds differently: the metrics count a
 * flipped triangle and charge it a flat 50, so folded layouts can still be ranked, while the
 * energy becomes infinite at the first weighted triangle that is folded or nearly flat.
 */
#include "core/solvers/foldover/foldover_patch.h"

#include <algorithm>

namespace vesk_uv::foldover {

PatchTri MakePatchTri(const GraphTri& g, uint32_t a, uint32_t b, uint32_t c, double scale) {
    PatchTri t;
    t.v[0] = a;
    t.v[1] = b;
    t.v[2] = c;
    for (int k = 0; k < 4; ++k) t.rest_inv[k] = g.rest_inv[k] * scale;
    const double* m = t.rest_inv;
    // The gradients sum to zero, so moving the whole layout leaves the Jacobian unchanged.
    t.gx[0] = -(m[0] + m[2]);
    t.gx[1] = m[0];
    t.gx[2] = m[2];
    t.gy[0] = -(m[1] + m[3]);
    t.gy[1] = m[1];
    t.gy[2] = m[3];
    t.area3d = g.area3d;
    t.degenerate = g.degenerate;
    return t;
}

bool AssignPatchWeights(std::vector<PatchTri>& tris) {
    auto usable = [](const PatchTri& t) {
        return !t.degenerate && std::isfinite(t.area3d) && t.area3d > 0.0;
    };
    double sum = 0.0;
    for (const PatchTri& t : tris)
        if (usable(t)) sum += t.area3d;
    // Written as a negation so that NaN fails too. Otherwise the weights sum to 1: areas 1 and 3
    // give 0.25 and 0.75.
    if (!(sum > 1e-18)) return false;
    for (PatchTri& t : tris) t.weight = usable(t) ? t.area3d / sum : 0.0;
    return true;
}

double SymDirichletDistortion(const double J[4]) {
    double s1, s2;
    SingularValues2x2(J[0], J[1], J[2], J[3], &s1, &s2);
    s1 = std::clamp(s1, 1e-4, 1e4);
    s2 = std::clamp(s2, 1e-4, 1e4);
    // Stretch and shrink cost the same. Singular values 2 and 1 give 0.25 * (4 + 1 + 0.25 + 1) - 1
    // = 0.5625.
    const double E = 0.25 * (s1 * s1 + s2 * s2 + 1.0 / (s1 * s1) + 1.0 / (s2 * s2)) - 1.0;
    if (!std::isfinite(E) || E > 50.0) return 50.0;
    return std::max(E, 0.0);
}

PatchMetrics EvalPatchMetrics(const std::vector<PatchTri>& tris, const std::vector<Eigen::Vector2d>& uv) {
    PatchMetrics m;
    for (const Eigen::Vector2d& p : uv)
        if (!p.allFinite()) {
            m.valid = 0;
            m.flips = uint32_t(tris.size());
            return m;
        }
    double wsum = 0.0, dsum = 0.0;
    for (const PatchTri& t : tris) {
        if (t.degenerate) continue;
        const double w = t.weight;
        double J[4];
        PatchJacobian(t, uv, J);
        const double det = J[0] * J[3] - J[1] * J[2];
        const Eigen::Vector2d &a = uv[t.v[0]], &b = uv[t.v[1]], &c = uv[t.v[2]];
        const double o = Cross2(a, b, c);
        const double f = Orient2D_F32(a, b, c);
        wsum += w;
        if (!std::isfinite(det) || !std::isfinite(o)) {
            m.flips++;
            m.valid = 0;
            m.min_det = -1e9;
            dsum += 50.0 * w;
            continue;
        }
        m.min_det = std::min(m.min_det, det);
        // A triangle can be positive in double yet flat once rounded to floats, so either test
        // failing counts as a flip.
        if (o <= 0.0 || f <= 0.0) {
            m.flips++;
            dsum += 50.0 * w;
        } else {
            dsum += w * SymDirichletDistortion(J);
        }
    }
    if (wsum > 1e-18) m.mean_distortion = dsum / wsum;
    return m;
}

double EvalPatchSymDirichletEnergy(const std::vector<PatchTri>& tris,
                                   const std::vector<Eigen::Vector2d>& uv, uint32_t& invalid) {
    invalid = 0;
    double sum = 0.0;
    constexpr double kInf = std::numeric_limits<double>::infinity();
    for (const PatchTri& t : tris) {
        if (t.degenerate || !(t.weight > 0.0)) continue;
        if (!uv[t.v[0]].allFinite() || !uv[t.v[1]].allFinite() || !uv[t.v[2]].allFinite()) {
            invalid = 1;
            return kInf;
        }
        double J[4];
        PatchJacobian(t, uv, J);
        const double det = J[0] * J[3] - J[1] * J[2];
        if (!std::isfinite(det) || det <= 1e-12) {
            invalid = 1;
            return kInf;
        }
        // For a 2x2 matrix the squared norm of the inverse is that of J over det squared, so no
        // inverse is needed. An identity Jacobian gives 4 times the weight.
        const double term =
            t.weight * (1.0 + 1.0 / (det * det)) * (J[0] * J[0] + J[1] * J[1] + J[2] * J[2] + J[3] * J[3]);
        if (!std::isfinite(term)) {
            invalid = 1;
            return kInf;
        }
        sum += term;
    }
    return sum;
}

}  // namespace vesk_uv::foldover
