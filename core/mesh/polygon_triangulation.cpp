// Polygon normals and the one triangulation of polygons in their plane.
#include "core/mesh/polygon_triangulation.h"

#include <cmath>
#include <memory>
#include <vector>

#include "core/mesh/ear_clip_best_first.h"

namespace vesk_uv {

namespace {

struct D3 {
    double x, y, z;
};

bool ValidVertex(int v, size_t floatCount) { return v >= 0 && 3ull * uint64_t(v) + 2 < floatCount; }

D3 Pos(const float* p, int v) { return {double(p[3 * size_t(v)]), double(p[3 * size_t(v) + 1]), double(p[3 * size_t(v) + 2])}; }

D3 Sub(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 Cross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

void WriteFan(unsigned b, int n, unsigned* out) {
    for (int k = 0; k + 2 < n; ++k) {
        out[3 * k] = b;
        out[3 * k + 1] = b + unsigned(k) + 1;
        out[3 * k + 2] = b + unsigned(k) + 2;
    }
}

// The projected polygon and the shared ear rule.
struct Plane2D {
    const double* x;
    const double* y;
    double eps;

    double Cross(int a, int b, int c) const {
        return (x[b] - x[a]) * (y[c] - y[a]) - (y[b] - y[a]) * (x[c] - x[a]);
    }
    double Dist2(int a, int b) const {
        const double dx = x[a] - x[b], dy = y[a] - y[b];
        return dx * dx + dy * dy;
    }
    // Whether corner p lies in the ear (a, b, c) of positive area `cross`,
    // its border included. A point within sqrt(eps) of an ear corner (a
    // duplicate vertex) never blocks.
    bool Blocks(int p, int a, int b, int c, double cross) const {
        if (Dist2(p, a) <= eps || Dist2(p, b) <= eps || Dist2(p, c) <= eps) return false;
        const double tol = -1e-10 * cross;
        return Cross(a, b, p) >= tol && Cross(b, c, p) >= tol && Cross(c, a, p) >= tol;
    }
    double Score(int a, int b, int c, double cross) const {
        return cross / std::max(Dist2(a, b) + Dist2(b, c) + Dist2(c, a), 1e-30);
    }
};

// Every remaining corner against every candidate ear; the best-shaped ear
// is cut first. Without any ear the corner of the largest turn is cut, so
// that the polygon is always covered.
struct DrawEarRule {
    const Plane2D& g;
    double Turn(int a, int b, int c) const { return g.Cross(a, b, c); }
    bool Convex(double cross) const { return cross > g.eps; }
    bool Blocks(int p, int a, int b, int c, double cross) const { return g.Blocks(p, a, b, c, cross); }
    double Quality(int a, int b, int c, double cross) const { return g.Score(a, b, c, cross); }
    size_t Fallback(const int* ring, size_t r) const {
        size_t best = 0;
        double bestCross = -1e300;
        for (size_t i = 0; i < r; ++i) {
            const double cross = g.Cross(ring[(i + r - 1) % r], ring[i], ring[(i + 1) % r]);
            if (cross > bestCross) {
                bestCross = cross;
                best = i;
            }
        }
        return best;
    }
};

void ClipEarsExact(const Plane2D& g, int* list, int n, unsigned b, unsigned* out) {
    unsigned* w = out;
    ClipEarsBestFirst(DrawEarRule{g}, list, size_t(n), [&](int x, int y, int z) {
        *w++ = b + unsigned(x);
        *w++ = b + unsigned(y);
        *w++ = b + unsigned(z);
    });
    *w++ = b + unsigned(list[0]);
    *w++ = b + unsigned(list[1]);
    *w++ = b + unsigned(list[2]);
}

// The same ear rule over a linked ring. Only reflex corners can lie inside
// an ear of a simple polygon, so only they are tested; ear flags are kept
// per corner and refreshed for the two neighbours of every cut, with one
// full refresh before giving up. Without any ear the rest becomes a fan.
class FastEarClipper {
public:
    FastEarClipper(const Plane2D& g, int n)
        : g_(g), n_(n), prev_(size_t(n)), next_(size_t(n)), ear_(size_t(n)), reflexAt_(size_t(n), -1) {
        for (int i = 0; i < n; ++i) {
            prev_[size_t(i)] = (i + n - 1) % n;
            next_[size_t(i)] = (i + 1) % n;
        }
        for (int i = 0; i < n; ++i) UpdateReflex(i);
        RefreshAllEars();
    }

    void Run(unsigned b, unsigned* out) {
        unsigned* w = out;
        int r = n_;
        int cur = 0;
        bool refreshed = false;
        while (r > 3) {
            int found = -1;
            int v = cur;
            for (int steps = 0; steps < r; ++steps, v = next_[size_t(v)]) {
                if (!ear_[size_t(v)]) continue;
                if (IsEar(v)) {
                    found = v;
                    break;
                }
                ear_[size_t(v)] = 0;
            }
            if (found < 0) {
                if (refreshed) break;
                RefreshAllEars();
                refreshed = true;
                continue;
            }
            refreshed = false;
            const int p = prev_[size_t(found)], q = next_[size_t(found)];
            *w++ = b + unsigned(p);
            *w++ = b + unsigned(found);
            *w++ = b + unsigned(q);
            next_[size_t(p)] = q;
            prev_[size_t(q)] = p;
            DropReflex(found);
            if (found == alive_) alive_ = q;
            --r;
            UpdateReflex(p);
            UpdateReflex(q);
            ear_[size_t(p)] = IsEar(p);
            ear_[size_t(q)] = IsEar(q);
            cur = q;
        }
        // The rest in ring order from its lowest corner: the last triangle,
        // or the fan when no ear was left.
        int s = cur;
        for (int k = 0, v = cur; k < r; ++k, v = next_[size_t(v)])
            if (v < s) s = v;
        for (int v = next_[size_t(s)]; next_[size_t(v)] != s; v = next_[size_t(v)]) {
            *w++ = b + unsigned(s);
            *w++ = b + unsigned(v);
            *w++ = b + unsigned(next_[size_t(v)]);
        }
    }

private:
    bool IsEar(int v) const {
        const int a = prev_[size_t(v)], c = next_[size_t(v)];
        const double cross = g_.Cross(a, v, c);
        if (!(cross > g_.eps)) return false;
        for (int p : reflex_) {
            if (p == a || p == v || p == c) continue;
            if (g_.Blocks(p, a, v, c, cross)) return false;
        }
        return true;
    }
    void RefreshAllEars() {
        for (int i = 0; i < n_; ++i) ear_[size_t(i)] = 0;
        // Walk the ring from any remaining corner: a corner taken out by a cut
        // is no longer reachable.
        int v = alive_;
        do {
            ear_[size_t(v)] = IsEar(v);
            v = next_[size_t(v)];
        } while (v != alive_);
    }
    void UpdateReflex(int v) {
        const bool reflex = !(g_.Cross(prev_[size_t(v)], v, next_[size_t(v)]) > g_.eps);
        if (reflex && reflexAt_[size_t(v)] < 0) {
            reflexAt_[size_t(v)] = int(reflex_.size());
            reflex_.push_back(v);
        } else if (!reflex) {
            DropReflex(v);
        }
    }
    void DropReflex(int v) {
        const int at = reflexAt_[size_t(v)];
        if (at >= 0) {
            const int last = reflex_.back();
            reflex_[size_t(at)] = last;
            reflexAt_[size_t(last)] = at;
            reflex_.pop_back();
            reflexAt_[size_t(v)] = -1;
        }
    }

    const Plane2D& g_;
    int n_;
    std::vector<int> prev_, next_;
    std::vector<uint8_t> ear_;
    std::vector<int> reflexAt_;
    std::vector<int> reflex_;
    int alive_ = 0;
};

}  // namespace

void TriangulatePolygon3D(const float* positions, size_t floatCount, const int* cornerVerts, unsigned firstCorner,
                          int cornerCount, float nx, float ny, float nz, unsigned* out, signed char quadMode) {
    const int n = cornerCount;
    const unsigned b = firstCorner;
    if (out == nullptr || n < 3) return;
    if (n == 3) {
        out[0] = b;
        out[1] = b + 1;
        out[2] = b + 2;
        return;
    }
    if (positions == nullptr || cornerVerts == nullptr) {
        WriteFan(b, n, out);
        return;
    }
    if (n == 4) {
        bool split13 = quadMode > 0;
        if (quadMode < 0) {
            const int v[4] = {cornerVerts[b], cornerVerts[b + 1], cornerVerts[b + 2], cornerVerts[b + 3]};
            bool valid = true;
            for (int k = 0; k < 4; ++k) valid = valid && ValidVertex(v[k], floatCount);
            if (valid) {
                const D3 d02 = Sub(Pos(positions, v[2]), Pos(positions, v[0]));
                const D3 d13 = Sub(Pos(positions, v[3]), Pos(positions, v[1]));
                split13 = 0.98 * Dot(d02, d02) > Dot(d13, d13);
            }
        }
        WriteQuadTriangles3D(b, split13, out);
        return;
    }

    // Ear clipping in the polygon's plane.
    D3 nrm{double(nx), double(ny), double(nz)};
    if (Dot(nrm, nrm) <= 1e-24) {
        float fx, fy, fz;
        ComputePolygonNewellNormal3D(positions, floatCount, cornerVerts, firstCorner, cornerCount, fx, fy, fz);
        nrm = {double(fx), double(fy), double(fz)};
    } else {
        const double len = std::sqrt(Dot(nrm, nrm));
        nrm = {nrm.x / len, nrm.y / len, nrm.z / len};
    }

    constexpr int kStackCorners = 64;
    int stackList[kStackCorners];
    double stackX[kStackCorners], stackY[kStackCorners];
    std::unique_ptr<int[]> heapList;
    std::unique_ptr<double[]> heapXY;
    int* list = stackList;
    double* xs = stackX;
    double* ys = stackY;
    if (n > kStackCorners) {
        heapList.reset(new int[size_t(n)]);
        heapXY.reset(new double[2 * size_t(n)]);
        list = heapList.get();
        xs = heapXY.get();
        ys = heapXY.get() + n;
    }

    const int v0 = cornerVerts[b];
    if (!ValidVertex(v0, floatCount)) {
        WriteFan(b, n, out);
        return;
    }
    const D3 axis = std::fabs(nrm.x) < 0.9 ? D3{1.0, 0.0, 0.0} : D3{0.0, 1.0, 0.0};
    D3 u = Cross(axis, nrm);
    const double ulen = std::max(std::sqrt(Dot(u, u)), 1e-15);
    u = {u.x / ulen, u.y / ulen, u.z / ulen};
    const D3 v = Cross(nrm, u);
    const D3 o = Pos(positions, v0);
    double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
    for (int k = 0; k < n; ++k) {
        const int vk = cornerVerts[b + unsigned(k)];
        if (!ValidVertex(vk, floatCount)) {
            WriteFan(b, n, out);
            return;
        }
        const D3 d = Sub(Pos(positions, vk), o);
        xs[k] = Dot(d, u);
        ys[k] = Dot(d, v);
        minX = std::min(minX, xs[k]);
        maxX = std::max(maxX, xs[k]);
        minY = std::min(minY, ys[k]);
        maxY = std::max(maxY, ys[k]);
        list[k] = k;
    }
    double area = 0.0;
    for (int k = 0; k < n; ++k) {
        const int k1 = (k + 1) % n;
        area += xs[k] * ys[k1] - xs[k1] * ys[k];
    }
    if (area < 0.0)
        for (int k = 0; k < n; ++k) ys[k] = -ys[k];
    const double w = maxX - minX, h = maxY - minY;
    const Plane2D g{xs, ys, 1e-12 * std::max(w * w + h * h, 1e-24)};

    if (n <= kExactEarClipMaxCorners) {
        ClipEarsExact(g, list, n, b, out);
    } else {
        FastEarClipper clipper(g, n);
        clipper.Run(b, out);
    }
    // A polygon that is no simple outline in its plane (it crosses itself,
    // or runs round more than once) has no cut into triangles that all face
    // its way and cover it once; the ears found then are no better than the
    // fan, which is kept as every reader of such a file cuts it.
    const double whole = std::fabs(area);
    double sum = 0.0;
    bool turned = false;
    for (int t = 0; t + 2 < n; ++t) {
        const double twice = g.Cross(int(out[3 * t] - b), int(out[3 * t + 1] - b), int(out[3 * t + 2] - b));
        turned = turned || twice < -1e-12 * whole;
        sum += twice;
    }
    if (turned || !(std::fabs(sum - whole) <= 1e-9 * whole)) WriteFan(b, n, out);
}

}  // namespace vesk_uv
