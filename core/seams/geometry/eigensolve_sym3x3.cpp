/*
 * Turns the symmetric matrix into a diagonal one by repeated plane rotations, applying each to A
 * and accumulating it in V, so that column j of V stays paired with A[j][j] until both are written
 * out in sorted order.
 */
#include "core/seams/geometry/eigensolve_sym3x3.h"

#include <cmath>

namespace vadura_didaru {

void EigensolveSym3x3(const double* upper, double* values, Vec3f* vectors) {
    double A[3][3] = {{upper[0], upper[1], upper[2]}, {upper[1], upper[3], upper[4]}, {upper[2], upper[4], upper[5]}};
    double V[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

    for (int rotation = 0; rotation < 15; ++rotation) {
        int p = 0, q = 1;
        double best = std::fabs(A[0][1]);
        if (std::fabs(A[0][2]) > best) {
            q = 2;
            best = std::fabs(A[0][2]);
        }
        if (std::fabs(A[1][2]) > best) {
            p = 1;
            q = 2;
            best = std::fabs(A[1][2]);
        }
        // Written as a negated comparison so that a NaN pivot stops too.
        if (!(best > 1e-15)) break;

        // The loop exit above keeps this divisor nonzero.
        const double apq = A[p][q];
        const double theta = (A[q][q] - A[p][p]) / (2.0 * apq);
        const double root = std::sqrt(theta * theta + 1.0);
        // Takes the smaller root of t*t + 2*theta*t - 1 = 0, so |t| is at most 1; adding
        // magnitudes avoids cancellation. Diagonals 2 and 2 with apq 1 give theta 0, t 1 and new
        // diagonals 1 and 3.
        const double t = theta >= 0.0 ? 1.0 / (theta + root) : -1.0 / (root - theta);
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = t * c;
        A[p][p] -= t * apq;
        A[q][q] += t * apq;
        A[p][q] = A[q][p] = 0.0;
        // The indices sum to 3, so this is the one left over: p 0 and q 2 give 1.
        const int r = 3 - p - q;
        // Both old values are read first because each new one mixes the two.
        const double arp = A[r][p], arq = A[r][q];
        A[r][p] = A[p][r] = c * arp - s * arq;
        A[r][q] = A[q][r] = s * arp + c * arq;
        for (int k = 0; k < 3; ++k) {
            const double vkp = V[k][p], vkq = V[k][q];
            V[k][p] = c * vkp - s * vkq;
            V[k][q] = s * vkp + c * vkq;
        }
    }

    // Stable insertion sort of the three diagonal indices.
    int order[3] = {0, 1, 2};
    // Sorts indices only, leaving A and V in place: diagonals 3, 1, 2 give order 1, 2, 0.
    for (int i = 1; i < 3; ++i) {
        const int key = order[i];
        int j = i - 1;
        while (j >= 0 && A[order[j]][order[j]] > A[key][key]) {
            order[j + 1] = order[j];
            --j;
        }
        order[j + 1] = key;
    }
    for (int i = 0; i < 3; ++i) {
        const int j = order[i];
        values[i] = A[j][j];
        const float x = float(V[0][j]), y = float(V[1][j]), z = float(V[2][j]);
        const float len = std::sqrt(x * x + y * y + z * z);
        // A NaN length fails this test too and takes the fallback.
        if (len > 1e-12f) {
            const float inv = 1.0f / len;
            vectors[i] = Vec3f(x * inv, y * inv, z * inv);
        } else {
            vectors[i] = Vec3f(0.0f, 0.0f, 1.0f);
        }
    }
}

}  // namespace vadura_didaru
