/*
 * Values arrive and leave in the caller's vertex order but are stored by colour order, so each
 * copy goes through `perm` or its inverse. UVs are kept in double, and float is used only at the
 * edges and for targets. The distortion measure takes three launches in a fixed order: area sums
 * per island, one scale per island, then energy and flips per triangle. Its sums and counters
 * accumulate atomically and have to start at zero.
 */
#pragma once
// Kernel bodies of the per-vertex transfers (through the colour
// permutation), island transforms, the shared-buffer scatter and the
// distortion measure.

#include <math.h>
#include <stdint.h>

#include "core/compute/compute_records.h"
#include "core/src/cuda/device_api.h"

namespace slimcuda {

PLYRA_HD inline bool Finite(double x) { return isfinite(x); }

// A stored value that is NaN or infinite is always replaced. Otherwise the write is skipped only
// if both coordinates match, so a change in one also resets the other to float precision.
struct K_CopyInUVsThroughPerm {
    const uint32_t* perm;
    const float* u;
    const float* v;
    D2* uv;
    PLYRA_HD void operator()(uint32_t i) const {
        const uint32_t j = perm[i];
        const D2 cur = uv[j];
        // A float echo of what was read back keeps the stored doubles.
        if (Finite(cur.x) && Finite(cur.y) && float(cur.x) == u[i] && float(cur.y) == v[i]) return;
        uv[j] = D2{double(u[i]), double(v[i])};
    }
};

// Doubles survive the round trip unchanged, so no echo test is needed.
struct K_CopyInUVsThroughPerm_F64 {
    const uint32_t* perm;
    const double* u;
    const double* v;
    D2* uv;
    PLYRA_HD void operator()(uint32_t i) const { uv[perm[i]] = D2{u[i], v[i]}; }
};

struct K_ReadbackUVs_F32 {
    const uint32_t* perm;
    const D2* uv;
    float* u;
    float* v;
    PLYRA_HD void operator()(uint32_t i) const {
        const D2 p = uv[perm[i]];
        u[i] = float(p.x);
        v[i] = float(p.y);
    }
};

struct K_ReadbackUVs_F64 {
    const uint32_t* perm;
    const D2* uv;
    double* u;
    double* v;
    PLYRA_HD void operator()(uint32_t i) const {
        const D2 p = uv[perm[i]];
        u[i] = p.x;
        v[i] = p.y;
    }
};

// Mask bit 1 pins u and bit 2 pins v, while bit 4 makes K_ApplyIslandTransforms2D take the current
// position instead of the target.
struct K_CopyConstraintsThroughPerm {
    const uint32_t* perm;
    const float* tu;
    const float* tv;
    const uint8_t* mask;
    uint8_t* lmask;
    float* tgu;
    float* tgv;
    PLYRA_HD void operator()(uint32_t i) const {
        const uint32_t j = perm[i];
        lmask[j] = mask[i];
        tgu[j] = tu[i];
        tgv[j] = tv[i];
    }
};

// The host's transform records are copied to the device as they are.
using IslandXform = vesk_uv::compute::ComputeIslandTransform2D;

// Turns and scales about the pivot, then adds the translation. The pivot is not added back, so the
// translation is where the pivot lands. With pivot (1, 0), cos_s 0, sin_s 1 and translation (1,
// 0), the point (2, 0) goes to (1, 1).
PLYRA_HD inline D2 ApplyXform(const IslandXform& t, double u, double v) {
    const double du = u - double(t.pivot_u), dv = v - double(t.pivot_v);
    return D2{double(t.cos_s) * du - double(t.sin_s) * dv + double(t.trans_u),
              double(t.sin_s) * du + double(t.cos_s) * dv + double(t.trans_v)};
}

struct K_ApplyIslandTransforms2D {
    const uint32_t* w_isl;
    const IslandXform* xf;
    uint32_t count;
    D2* uv;
    const uint8_t* lmask;
    float* tgu;
    float* tgv;
    PLYRA_HD void operator()(uint32_t j) const {
        const uint32_t k = w_isl[j];
        if (k >= count) return;
        const IslandXform t = xf[k];
        // Kept because the targets below may start from the position before the move; the updated
        // UV would be transformed twice.
        const D2 old = uv[j];
        uv[j] = ApplyXform(t, old.x, old.y);
        const uint8_t m = lmask[j];
        if ((m & 3u) == 0) return;
        const bool hold = (m & 4u) != 0;
        // Rotation mixes the axes, so both coordinates are needed even when one is pinned. The
        // free, held or non-finite one comes from the old position, and only pinned axes are
        // stored back.
        const double su = ((m & 1u) && !hold && Finite(tgu[j])) ? double(tgu[j]) : old.x;
        const double sv = ((m & 2u) && !hold && Finite(tgv[j])) ? double(tgv[j]) : old.y;
        const D2 q = ApplyXform(t, su, sv);
        if (m & 1u) tgu[j] = float(q.x);
        if (m & 2u) tgv[j] = float(q.y);
    }
};

// Writes each vertex's UV to every render loop listed for it; loops at or
// beyond the bound count are skipped, so a stale map cannot write outside.
struct K_ScatterUVsToLoops {
    const uint32_t* inv_perm;
    const D2* uv;
    const uint32_t* loop_off;
    const uint32_t* loop_idx;
    uint32_t loop_count;
    F2* out;
    PLYRA_HD void operator()(uint32_t j) const {
        // The loop lists are indexed by the caller's vertex numbers, hence the way back through
        // inv_perm.
        const uint32_t i = inv_perm[j];
        const F2 p{float(uv[j].x), float(uv[j].y)};
        for (uint32_t k = loop_off[i]; k < loop_off[i + 1]; ++k) {
            const uint32_t L = loop_idx[k];
            if (L < loop_count) out[L] = p;
        }
    }
};

// ---- distortion ------------------------------------------------------------------

PLYRA_HD inline double UvArea(const D2& a, const D2& b, const D2& c) {
    const double x1 = b.x - a.x, y1 = b.y - a.y, x2 = c.x - a.x, y2 = c.y - a.y;
    // The absolute value lets mirrored triangles add to the island's area instead of cancelling
    // it.
    const double ar = fabs(x1 * y2 - x2 * y1) * 0.5;
    return (Finite(ar) && ar > 0.0) ? ar : 0.0;
}

// Skips the same triangles and sends out-of-range islands to slot 0 just as
// K_EvalNormalizedDistortionMetric does, so each triangle is measured with the scale it
// contributed to.
struct K_AccumIslandAreasForMetric {
    uint32_t ni;
    double minArea;
    const U4* tris;
    const float* area;
    const D2* uv;
    double* restSum;
    double* uvSum;
    PLYRA_HD void operator()(uint32_t t) const {
        const double a = double(area[t]);
        if (!Finite(a) || a < minArea) return;
        const U4 q = tris[t];
        const uint32_t k = q.w < ni ? q.w : 0u;
        if (a != 0.0) AtomicAddF64(restSum + k, a);
        const double ua = UvArea(uv[q.x], uv[q.y], uv[q.z]);
        if (ua != 0.0) AtomicAddF64(uvSum + k, ua);
    }
};

// The scale is a length factor, hence the root of an area ratio. Rest area 8, meanArea 0.5 and UV
// area 1 give sqrt(4 / 1) = 2, which brings the UV area to 4. Islands without usable rest area
// keep 1.
struct K_FinalizeIslandMetricScale {
    double meanArea;
    const double* restSum;
    const double* uvSum;
    double* scale;
    PLYRA_HD void operator()(uint32_t k) const {
        const double a3 = restSum[k] * meanArea;
        double s = 1.0;
        if (a3 > 1e-12 && Finite(a3)) {
            double us = uvSum[k];
            if (!Finite(us)) us = 0.0;
            s = sqrt(a3 / (us > 1e-12 ? us : 1e-12));
            if (!(s > 0.0) || !Finite(s)) s = 1.0;
        }
        scale[k] = s;
    }
};

// Dividing by the larger magnitude keeps the squares from overflowing: 3e200 and 4e200 give 5e200.
PLYRA_HD inline double Hypot2(double a, double b) {
    const double m = fmax(fabs(a), fabs(b));
    if (m == 0.0 || !Finite(m)) return m;
    const double x = a / m, y = b / m;
    return m * sqrt(x * x + y * y);
}

struct K_EvalNormalizedDistortionMetric {
    uint32_t ni;
    double minArea;
    const U4* tris;
    const F4* invX;
    const float* area;
    const D2* uv;
    const double* scale;
    double* energySum;
    double* areaSum;
    uint32_t* flipCount;
    PLYRA_HD void operator()(uint32_t t) const {
        const double a = double(area[t]);
        if (a < minArea || !Finite(a)) return;
        const U4 q = tris[t];
        const double s = scale[q.w < ni ? q.w : 0u];
        const D2 p0 = uv[q.x], p1 = uv[q.y], p2 = uv[q.z];
        const double e1u = s * (p1.x - p0.x), e1v = s * (p1.y - p0.y);
        const double e2u = s * (p2.x - p0.x), e2v = s * (p2.y - p0.y);
        const F4 X = invX[t];
        // The Jacobian is the matrix of scaled UV edges, as columns, times X read row by row.
        const double J00 = e1u * X.x + e2u * X.z, J01 = e1u * X.y + e2u * X.w;
        const double J10 = e1v * X.x + e2v * X.z, J11 = e1v * X.y + e2v * X.w;
        const double det = J00 * J11 - J01 * J10;
        double value;
        // The negated test also catches NaN. Flipped and collapsed triangles get 50, the same
        // ceiling that bounds the regular values.
        if (!(det > 0.0) || !Finite(det)) {
            value = 50.0;
            AtomicAddU32(flipCount, 1u);
        } else {
            // c + d and |c - d| are the singular values of J. Stretch 2 by 1 gives c = 1.5 and d =
            // 0.5, hence 2 and 1, and a value of 6.25 / 4 - 1 = 0.5625; no distortion gives 0.
            const double c = Hypot2(0.5 * (J00 + J11), 0.5 * (J10 - J01));
            const double d = Hypot2(0.5 * (J10 + J01), 0.5 * (J00 - J11));
            double s1 = c + d, s2 = fabs(c - d);
            // The limits keep the reciprocal squares finite when a triangle is nearly collapsed.
            s1 = s1 < 1e-4 ? 1e-4 : (s1 > 1e4 ? 1e4 : s1);
            s2 = s2 < 1e-4 ? 1e-4 : (s2 > 1e4 ? 1e4 : s2);
            value = (s1 * s1 + s2 * s2 + 1.0 / (s1 * s1) + 1.0 / (s2 * s2)) / 4.0 - 1.0;
            if (!Finite(value))
                value = 50.0;
            else
                value = value < 0.0 ? 0.0 : (value > 50.0 ? 50.0 : value);
        }
        // Weighting by rest area makes energySum / areaSum an area-weighted mean, in which flipped
        // triangles count too.
        if (value * a != 0.0) AtomicAddF64(energySum, value * a);
        if (a != 0.0) AtomicAddF64(areaSum, a);
    }
};

}  // namespace slimcuda
