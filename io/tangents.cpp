// Seam-aware tangent frames: corners are averaged only with corners that
// share their vertex, quantised UV, quantised normal and UV winding, so a
// frame never blends across a UV seam, a hard edge or a mirrored region.
#include <omp.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

#include "io/mesh_finalize.h"

namespace vesk_uv::io {

namespace {

struct V3 {
    float x, y, z;
};
inline V3 Sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 Add(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 Mul(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// Fails, leaving v unchanged, for lengths of about 1e-10 or less and for a squared length that is
// NaN or infinite.
inline bool Normalize(V3& v) {
    const float l2 = Dot(v, v);
    if (!(std::isfinite(l2) && l2 > 1e-20f)) return false;
    const float l = std::sqrt(l2);
    v = {v.x / l, v.y / l, v.z / l};
    return true;
}

// A unit vector perpendicular to the unit normal n. Close to the z axis the first formula shrinks
// towards zero, so the second takes over: n = (0, 0, 1) gives (1, 0, 0).
V3 Fallback(V3 n) {
    V3 f = std::fabs(n.z) < 0.999f ? V3{-n.y, n.x, 0.0f} : V3{n.z, 0.0f, -n.x};
    if (!Normalize(f)) f = {1.0f, 0.0f, 0.0f};
    return f;
}

// Grouping key of one corner, plus the loop it came from so that results can be written back.
struct LoopKeyPair {
    uint32_t vertex;
    int32_t u, v;
    int16_t nx, ny, nz;
    int8_t winding;
    uint32_t loop;
};

// The loop index breaks ties, which makes the order total: a group's floats are added in the same
// sequence however the keys were arranged before sorting.
inline bool KeyLess(const LoopKeyPair& a, const LoopKeyPair& b) {
    if (a.vertex != b.vertex) return a.vertex < b.vertex;
    if (a.winding != b.winding) return a.winding < b.winding;
    if (a.u != b.u) return a.u < b.u;
    if (a.v != b.v) return a.v < b.v;
    if (a.nx != b.nx) return a.nx < b.nx;
    if (a.ny != b.ny) return a.ny < b.ny;
    if (a.nz != b.nz) return a.nz < b.nz;
    return a.loop < b.loop;
}
// Must compare the same fields as KeyLess, apart from loop; otherwise equal corners might not lie
// next to each other and a group would split.
inline bool KeyEq(const LoopKeyPair& a, const LoopKeyPair& b) {
    return a.vertex == b.vertex && a.winding == b.winding && a.u == b.u && a.v == b.v &&
           a.nx == b.nx && a.ny == b.ny && a.nz == b.nz;
}

// Steps of 0.0001: 0.12341 and 0.12344 both become 1234. The clamp keeps the cast within int32_t,
// and non-finite input becomes 0.
int32_t QuantUv(float x) {
    if (!std::isfinite(x)) return 0;
    const double s = static_cast<double>(x) * 10000.0;
    if (s >= 2e9) return 2000000000;
    if (s <= -2e9) return -2000000000;
    return static_cast<int32_t>(std::round(s));
}
int16_t QuantN(float x) {
    if (!std::isfinite(x)) return 0;
    const float c = std::clamp(x, -1.0f, 1.0f) * 1000.0f;
    return static_cast<int16_t>(std::round(c));
}

// Start of chunk c of 64; c = 64 gives n, so the chunks cover everything without gaps. With n =
// 100, chunk 1 is loops 1 and 2.
inline size_t ChunkBegin(size_t n, int c) { return static_cast<size_t>((static_cast<uint64_t>(n) * c) / 64); }

}  // namespace

// Writes four floats per loop: the unit tangent and a sign for the bitangent's side. It finds a
// normal and UV winding per corner, sums area-weighted triangle tangents per loop, then sorts the
// corners by key so that resolve can merge each group. The positions, loop_verts and poly_sizes
// pointers are dereferenced before any check, so they must be set even for an empty mesh.
void ComputeMeshTangents(const SharedMesh& mesh, std::vector<float>& out) {
    const uint32_t V = mesh.V, L = mesh.L, P = mesh.P;
    const std::vector<float>& pos = *mesh.positions;
    const std::vector<int32_t>& lv = *mesh.loop_verts;
    const std::vector<int32_t>& ps = *mesh.poly_sizes;
    if (L == 0) {
        out.clear();
        return;
    }
    // Without usable geometry every loop still gets a well-formed frame, (1, 0, 0) with sign 1.
    if (P == 0 || pos.empty() || lv.size() < L || ps.size() < P ||
        pos.size() < 3ull * V) {
        out.resize(4ull * L);
        for (uint32_t i = 0; i < L; ++i) {
            out[4ull * i] = 1.0f;
            out[4ull * i + 1] = 0.0f;
            out[4ull * i + 2] = 0.0f;
            out[4ull * i + 3] = 1.0f;
        }
        return;
    }
    out.resize(4ull * L);
    // First loop of each polygon as a running sum: sizes 4 and 3 give 0, 4, 7. Negative sizes
    // count as 0, so offsets never go backwards.
    std::vector<uint64_t> off(static_cast<size_t>(P) + 1, 0);
    for (uint32_t i = 0; i < P; ++i) off[i + 1] = off[i] + static_cast<uint64_t>(std::max(ps[i], 0));
    const bool use_uvs = mesh.uvs.size() >= 2ull * L;
    const bool use_normals = mesh.loop_normals->size() >= 3ull * L;
    const float* uv = mesh.uvs.data();
    const float* ln = mesh.loop_normals->data();

    auto valid = [&](int32_t v) { return v >= 0 && static_cast<uint32_t>(v) < V; };
    auto P3 = [&](uint32_t loop) {
        const size_t v = static_cast<size_t>(lv[loop]);
        return V3{pos[3 * v], pos[3 * v + 1], pos[3 * v + 2]};
    };

    // Loops c0 .. last of polygon i, when it has at least three.
    auto CornerRange = [&](int64_t i, uint32_t& c0, uint32_t& last) {
        const uint64_t s = off[i];
        // Sizes may add up to more than L; the clip keeps loop indices inside the arrays.
        const uint64_t e = std::min<uint64_t>(off[i + 1], L);
        if (s >= e || e - s < 3) return false;
        c0 = static_cast<uint32_t>(s);
        last = static_cast<uint32_t>(e - 1);
        return true;
    };

    // Loops that no usable polygon covers keep these defaults and still get a tangent later.
    std::vector<V3> cn(L, V3{0.0f, 0.0f, 1.0f});
    std::vector<int8_t> cw(L, 1);
    const int64_t np = P;
#pragma omp parallel for schedule(static) if (P >= 4096)
    for (int64_t i = 0; i < np; ++i) {
        uint32_t c0 = 0, last = 0;
        if (!CornerRange(i, c0, last)) continue;
        V3 fn{0.0f, 0.0f, 1.0f};
        if (valid(lv[c0]) && valid(lv[c0 + 1]) && valid(lv[c0 + 2])) {
            V3 n = Cross(Sub(P3(c0 + 1), P3(c0)), Sub(P3(c0 + 2), P3(c0)));
            if (Normalize(n)) fn = n;
        }
        int8_t w = 1;
        if (use_uvs) {
            double A = 0.0;
            const double u0 = uv[2ull * c0], v0 = uv[2ull * c0 + 1];
            // Twice the signed UV area, summed as a fan: (0,0), (1,0), (1,1) gives 1, and the
            // reverse order -1. A zero or NaN area counts as winding 1.
            for (uint32_t k = c0 + 2; k <= last; ++k) {
                const double ax = uv[2ull * (k - 1)] - u0, ay = uv[2ull * (k - 1) + 1] - v0;
                const double bx = uv[2ull * k] - u0, by = uv[2ull * k + 1] - v0;
                A += ax * by - bx * ay;
            }
            if (A < -1e-12) w = -1;
        }
        for (uint32_t k = c0; k <= last; ++k) {
            V3 n = fn;
            if (use_normals) {
                V3 m{ln[3ull * k], ln[3ull * k + 1], ln[3ull * k + 2]};
                // A loop normal that cannot be normalised leaves the face normal in place.
                if (Normalize(m)) n = m;
            }
            cn[k] = n;
            cw[k] = w;
        }
    }

    // With no UVs there is no direction to follow, so any perpendicular to the normal serves.
    if (!use_uvs) {
        const int64_t nl = L;
#pragma omp parallel for schedule(static) if (L >= 16384)
        for (int64_t k = 0; k < nl; ++k) {
            const V3 f = Fallback(cn[k]);
            out[4 * k] = f.x;
            out[4 * k + 1] = f.y;
            out[4 * k + 2] = f.z;
            out[4 * k + 3] = 1.0f;
        }
        return;
    }

    // One sum per loop. Polygons own disjoint loop ranges, so the threads below never add to the
    // same entry.
    std::vector<V3> tacc(L, V3{0, 0, 0}), bacc(L, V3{0, 0, 0});
    auto uvFinite = [&](uint32_t k) { return std::isfinite(uv[2ull * k]) && std::isfinite(uv[2ull * k + 1]); };
#pragma omp parallel for schedule(static) if (P >= 4096)
    for (int64_t i = 0; i < np; ++i) {
        uint32_t c0 = 0, last = 0;
        if (!CornerRange(i, c0, last)) continue;
        // All triangles of the fan share this corner, so a bad one drops the whole polygon; a bad
        // later corner drops just the triangles that touch it.
        if (!valid(lv[c0]) || !uvFinite(c0)) continue;
        const V3 p0 = P3(c0);
        const float u0 = uv[2ull * c0], v0 = uv[2ull * c0 + 1];
        for (uint32_t j = c0 + 1; j < last; ++j) {
            if (!valid(lv[j]) || !valid(lv[j + 1]) || !uvFinite(j) || !uvFinite(j + 1)) continue;
            const V3 e1 = Sub(P3(j), p0), e2 = Sub(P3(j + 1), p0);
            const V3 cr = Cross(e1, e2);
            const float c = std::sqrt(Dot(cr, cr));
            // Written as a negation so that NaN is rejected too.
            if (!(c > 1e-18f)) continue;
            const float du1 = uv[2ull * j] - u0, dv1 = uv[2ull * j + 1] - v0;
            const float du2 = uv[2ull * (j + 1)] - u0, dv2 = uv[2ull * (j + 1) + 1] - v0;
            const float det = du1 * dv2 - dv1 * du2;
            if (!(std::fabs(det) > 1e-18f)) continue;
            const float r = 1.0f / det;
            // Solves e1 = du1 T + dv1 B and e2 = du2 T + dv2 B. For e1 = (2,0,0), e2 = (0,2,0) and
            // UV steps (1,0) and (0,1), det is 1 and T is (2,0,0). Normalising then removes the UV
            // scale, leaving the triangle area, here 2, as the only weight.
            V3 T = Mul(Sub(Mul(e1, dv2), Mul(e2, dv1)), r);
            V3 B = Mul(Sub(Mul(e2, du1), Mul(e1, du2)), r);
            if (!Normalize(T)) T = {0, 0, 0};
            if (!Normalize(B)) B = {0, 0, 0};
            const float a = c * 0.5f;
            const V3 aT = Mul(T, a), aB = Mul(B, a);
            for (uint32_t k : {c0, j, j + 1}) {
                tacc[k] = Add(tacc[k], aT);
                bacc[k] = Add(bacc[k], aB);
            }
        }
    }

    auto make_key = [&](uint32_t k) {
        LoopKeyPair key;
        // An invalid vertex maps to 0 to keep the bucket index in range. Its triangles were
        // skipped, so its sums are zero and add nothing to vertex 0's group.
        key.vertex = valid(lv[k]) ? static_cast<uint32_t>(lv[k]) : 0u;
        key.u = QuantUv(uv[2ull * k]);
        key.v = QuantUv(uv[2ull * k + 1]);
        key.nx = QuantN(cn[k].x);
        key.ny = QuantN(cn[k].y);
        key.nz = QuantN(cn[k].z);
        key.winding = cw[k];
        key.loop = k;
        return key;
    };
    // Takes a sorted range and handles each run of equal keys as one group. Each loop appears in
    // one key, so calls on separate ranges write separate parts of out.
    auto resolve = [&](const LoopKeyPair* b, const LoopKeyPair* e) {
        const LoopKeyPair* p = b;
        while (p < e) {
            const LoopKeyPair* q = p + 1;
            while (q < e && KeyEq(*q, *p)) ++q;
            V3 ts{0, 0, 0}, bs{0, 0, 0};
            for (const LoopKeyPair* r = p; r < q; ++r) {
                ts = Add(ts, tacc[r->loop]);
                bs = Add(bs, bacc[r->loop]);
            }
            for (const LoopKeyPair* r = p; r < q; ++r) {
                const V3 n = cn[r->loop];
                // The sum is shared, but each corner removes the part along its own normal, as
                // normals in a group may differ slightly. With n = (0,0,1), a sum of (3,0,4)
                // leaves (3,0,0), hence t = (1,0,0).
                const V3 tp = Sub(ts, Mul(n, Dot(n, ts)));
                const float g = Dot(tp, tp);
                V3 t;
                if (g > 1e-12f && std::isfinite(g)) {
                    const float sg = std::sqrt(g);
                    t = {tp.x / sg, tp.y / sg, tp.z / sg};
                } else {
                    t = Fallback(n);
                }
                // The sign puts Cross(n, t) * w on the side of the summed bitangent; a zero sum
                // gives 1.
                const float w = Dot(Cross(n, t), bs) < 0.0f ? -1.0f : 1.0f;
                float* o = &out[4ull * r->loop];
                o[0] = t.x;
                o[1] = t.y;
                o[2] = t.z;
                o[3] = w;
            }
            p = q;
        }
    };

    // One sort is enough for small input. This path also takes V = 0, by which bucket_of would
    // divide.
    if (L < 16384 || V < 64) {
        std::vector<LoopKeyPair> keys(L);
        for (uint32_t k = 0; k < L; ++k) keys[k] = make_key(k);
        std::sort(keys.begin(), keys.end(), KeyLess);
        resolve(keys.data(), keys.data() + L);
        return;
    }

    std::vector<LoopKeyPair> keys(L);
    std::vector<std::array<uint32_t, 64>> counts(64);
    // Depends on the vertex alone, so a group never straddles two buckets. With V = 1000, vertices
    // 0 to 15 fall in bucket 0 and 16 in bucket 1.
    auto bucket_of = [&](uint32_t v) { return static_cast<int>((static_cast<uint64_t>(v) * 64ull) / V); };
#pragma omp parallel for schedule(static)
    for (int c = 0; c < 64; ++c) {
        counts[c].fill(0);
        for (size_t k = ChunkBegin(L, c); k < ChunkBegin(L, c + 1); ++k) {
            keys[k] = make_key(static_cast<uint32_t>(k));
            ++counts[c][bucket_of(keys[k].vertex)];
        }
    }
    std::vector<std::array<uint32_t, 64>> slot(64);
    std::array<uint32_t, 65> bstart{};
    uint32_t total = 0;
    // Gives every chunk its own stretch of every bucket, so the scatter needs no locks. If chunks
    // 0 and 1 hold 3 and 2 keys of bucket 0, they start at 0 and 3.
    for (int b = 0; b < 64; ++b) {
        bstart[b] = total;
        for (int c = 0; c < 64; ++c) {
            slot[c][b] = total;
            total += counts[c][b];
        }
    }
    bstart[64] = total;
    std::vector<LoopKeyPair> bucketed(L);
#pragma omp parallel for schedule(static)
    for (int c = 0; c < 64; ++c) {
        std::array<uint32_t, 64> cur = slot[c];
        // The bounds must match those of the counting pass, or a chunk would write into its
        // neighbour's slots.
        for (size_t k = ChunkBegin(L, c); k < ChunkBegin(L, c + 1); ++k)
            bucketed[cur[bucket_of(keys[k].vertex)]++] = keys[k];
    }
    // Frees the unsorted copy before the sorts, to lower peak memory.
    std::vector<LoopKeyPair>().swap(keys);
#pragma omp parallel for schedule(dynamic, 1)
    for (int b = 0; b < 64; ++b) {
        LoopKeyPair* first = bucketed.data() + bstart[b];
        LoopKeyPair* last = bucketed.data() + bstart[b + 1];
        if (first == last) continue;
        std::sort(first, last, KeyLess);
        resolve(first, last);
    }
}

}  // namespace vesk_uv::io
