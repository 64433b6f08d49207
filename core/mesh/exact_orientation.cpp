#include "core/mesh/exact_orientation.h"

#include <cmath>

namespace vesk_uv {

namespace {

// Error-free sum of two doubles.
inline void ExactAdd(double a, double b, double& sum, double& err) {
    sum = a + b;
    const double z = sum - a;
    err = (a - (sum - z)) + (b - z);
}

}  // namespace

int ExactOrientation(float ax, float ay, float bx, float by, float cx, float cy) {
    // The determinant is a sum of six products of two floats, each exact in
    // double. A bound on the rounded difference form settles almost every
    // call; the rest sum the six products without error, largest component
    // last.
    const double acx = double(ax) - cx, bcx = double(bx) - cx, acy = double(ay) - cy, bcy = double(by) - cy;
    const double left = acx * bcy, right = acy * bcx, det = left - right;
    const double slack = 3.3306690738754716e-16 * (std::fabs(left) + std::fabs(right));
    if (det > slack || -det > slack) return det > 0.0 ? 1 : -1;
    const double terms[6] = {double(ax) * by, -double(ay) * bx, double(bx) * cy,
                             -double(by) * cx, double(cx) * ay, -double(cy) * ax};
    double parts[8];
    int count = 0;
    for (double t : terms) {
        int kept = 0;
        for (int i = 0; i < count; ++i) {
            double s, e;
            ExactAdd(t, parts[i], s, e);
            t = s;
            if (e != 0.0) parts[kept++] = e;
        }
        if (t != 0.0) parts[kept++] = t;
        count = kept;
    }
    return count == 0 ? 0 : (parts[count - 1] > 0.0 ? 1 : -1);
}

}  // namespace vesk_uv
