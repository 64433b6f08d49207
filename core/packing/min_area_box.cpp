#include "core/packing/min_area_box.h"

#include <algorithm>
#include <cmath>

namespace vesk_uv::packing {

double ComputeMinAreaOBBAngle(std::vector<UvPoint> pts) {
    std::sort(pts.begin(), pts.end(), [](const UvPoint& a, const UvPoint& b) {
        return a.u != b.u ? a.u < b.u : a.v < b.v;
    });
    std::vector<UvPoint> uniq;
    uniq.reserve(pts.size());
    for (const UvPoint& p : pts)
        if (uniq.empty() || std::fabs(p.u - uniq.back().u) > 1e-6f || std::fabs(p.v - uniq.back().v) > 1e-6f)
            uniq.push_back(p);
    if (uniq.size() < 3) return 0.0;
    auto cross = [](const UvPoint& o, const UvPoint& a, const UvPoint& b) {
        return (double(a.u) - o.u) * (double(b.v) - o.v) - (double(a.v) - o.v) * (double(b.u) - o.u);
    };
    std::vector<UvPoint> hull(2 * uniq.size());
    size_t k = 0;
    for (const UvPoint& p : uniq) {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], p) <= 0) --k;
        hull[k++] = p;
    }
    for (size_t i = uniq.size() - 1, t = k + 1; i-- > 0;) {
        while (k >= t && cross(hull[k - 2], hull[k - 1], uniq[i]) <= 0) --k;
        hull[k++] = uniq[i];
    }
    hull.resize(k > 0 ? k - 1 : 0);
    const size_t m = hull.size();
    if (m < 3) return 0.0;
    double bestArea = 1e300, bestAngle = 0.0;
    for (size_t e = 0; e < m; ++e) {
        const UvPoint& a = hull[(e + m - 1) % m];
        const UvPoint& b = hull[e];
        double dx = double(b.u) - a.u, dy = double(b.v) - a.v;
        const double len = std::hypot(dx, dy);
        if (len < 1e-12) continue;
        dx /= len;
        dy /= len;
        double mnE = 1e300, mxE = -1e300, mxN = -1e300;
        const double n0 = -dy * a.u + dx * a.v;
        for (const UvPoint& p : hull) {
            const double se = dx * p.u + dy * p.v, sn = -dy * p.u + dx * p.v;
            mnE = std::min(mnE, se);
            mxE = std::max(mxE, se);
            mxN = std::max(mxN, sn);
        }
        const double extE = mxE - mnE, extN = mxN - n0;
        const double area = extE * extN;
        if (area < bestArea) {
            bestArea = area;
            bestAngle = extN > extE ? M_PI / 2 - std::atan2(dy, dx) : -std::atan2(dy, dx);
        }
    }
    return bestAngle;
}

}  // namespace vesk_uv::packing
