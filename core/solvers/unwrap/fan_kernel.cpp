#include "core/solvers/unwrap/fan_kernel.h"

#include <algorithm>
#include <cmath>
#include <vector>

bool FanKernelMiddle(std::span<const FanSide> sides, double& x, double& y) {
    if (sides.empty()) return false;
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    for (const FanSide& s : sides) {
        if (!std::isfinite(s.ax) || !std::isfinite(s.ay) || !std::isfinite(s.bx) || !std::isfinite(s.by)) return false;
        lo[0] = std::min({lo[0], s.ax, s.bx});
        hi[0] = std::max({hi[0], s.ax, s.bx});
        lo[1] = std::min({lo[1], s.ay, s.by});
        hi[1] = std::max({hi[1], s.ay, s.by});
    }
    const double extent = std::max(hi[0] - lo[0], hi[1] - lo[1]);
    if (!(extent > 0.0) || !std::isfinite(extent)) return false;
    // The box, counter-clockwise, clipped by each side's half-plane in turn.
    std::vector<double> px = {lo[0], hi[0], hi[0], lo[0]}, py = {lo[1], lo[1], hi[1], hi[1]};
    std::vector<double> qx, qy;
    size_t used = 0;
    for (const FanSide& s : sides) {
        const double dx = s.bx - s.ax, dy = s.by - s.ay;
        const double len = std::hypot(dx, dy);
        // A side whose ends meet leaves its triangle collapsed wherever the
        // corner stands: it asks nothing of the corner.
        if (!(len > 1e-12 * extent)) continue;
        ++used;
        // Distance to the left of the side, scaled to its length.
        auto left = [&](double px0, double py0) { return (dx * (py0 - s.ay) - dy * (px0 - s.ax)) / len; };
        qx.clear();
        qy.clear();
        const size_t m = px.size();
        for (size_t k = 0; k < m; ++k) {
            const size_t j = (k + 1) % m;
            const double dk = left(px[k], py[k]), dj = left(px[j], py[j]);
            if (dk >= 0.0) {
                qx.push_back(px[k]);
                qy.push_back(py[k]);
            }
            if ((dk >= 0.0) != (dj >= 0.0)) {
                const double t = dk / (dk - dj);
                qx.push_back(px[k] + t * (px[j] - px[k]));
                qy.push_back(py[k] + t * (py[j] - py[k]));
            }
        }
        if (qx.size() < 3) return false;
        px.swap(qx);
        py.swap(qy);
    }
    if (used == 0) return false;
    // The area centroid, about the first point so that far-off layouts keep
    // their digits.
    double twice = 0.0, cx = 0.0, cy = 0.0;
    const size_t m = px.size();
    for (size_t k = 1; k + 1 < m; ++k) {
        const double ux = px[k] - px[0], uy = py[k] - py[0];
        const double wx = px[k + 1] - px[0], wy = py[k + 1] - py[0];
        const double a = ux * wy - uy * wx;
        twice += a;
        cx += a * (ux + wx) / 3.0;
        cy += a * (uy + wy) / 3.0;
    }
    // A kernel thinner than a hair of the fan's size has no inside to stand in.
    if (!(twice > 1e-18 * extent * extent)) return false;
    x = px[0] + cx / twice;
    y = py[0] + cy / twice;
    return std::isfinite(x) && std::isfinite(y);
}
