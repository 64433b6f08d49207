// Building the import preview's triangles: cut, optionally clustered, on the team.
#include "render/gl3d/preview_triangles_3d.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <span>

#include "core/mesh/poly_first_loops.h"
#include "core/mesh/shared_mesh.h"
#include "platform/platform_large_buffer.h"
#include "render/polygon_triangulation.h"

namespace vesk_uv::render {

namespace {

namespace pf = plyra::platform;

constexpr uint64_t kEmptyKey = ~uint64_t(0);
constexpr uint32_t kCellBits = 21;
constexpr uint32_t kCellMax = (1u << kCellBits) - 1;
// Below this many vertices or polygons a pass stays on this thread.
constexpr uint64_t kSerialBelow = 32768;

uint64_t HashKey(uint64_t k, uint32_t bits) { return (k * 0x9E3779B97F4A7C15ull) >> (64 - bits); }

// The grid's anchor: the least finite coordinate on each axis.
void LeastCorner(const float* pos, uint64_t V, float out[3]) {
    out[0] = out[1] = out[2] = INFINITY;
    const int64_t n = int64_t(V);
#pragma omp parallel if (V >= kSerialBelow)
    {
        float lo[3] = {INFINITY, INFINITY, INFINITY};
#pragma omp for schedule(static) nowait
        for (int64_t v = 0; v < n; ++v) {
            const float* p = pos + 3 * v;
            if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
            for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], p[a]);
        }
#pragma omp critical
        for (int a = 0; a < 3; ++a) out[a] = std::min(out[a], lo[a]);
    }
}

// reps[v]: the vertex of v's cell nearest its centre (v itself for a
// non-finite position).
void ClusterVertices(const float* pos, uint64_t V, float cell, PreviewClusterScratch& s) {
    float lo[3];
    LeastCorner(pos, V, lo);
    const bool team = V >= kSerialBelow;
    pf::ReserveFreshLargeFitted(s.reps, V, pf::TouchByTeamIf(team));
    s.reps.resize(V);
    uint32_t* reps = s.reps.data();
    const int64_t n = int64_t(V);
    const float inv = 1.0f / cell;
    // The table is sized for the cells: at most half full. A mesh seen at a
    // pixel or less per cell has far fewer cells than vertices, so it starts
    // small enough to stay in the caches, and grows four times over (from
    // the start) whenever it would fill past half.
    uint32_t most = 10, bits = 10;
    while ((uint64_t(1) << most) < 2 * V) ++most;
    while ((uint64_t(1) << bits) < 2 * std::min<uint64_t>(V, uint64_t(1) << 17)) ++bits;
    for (;; bits = std::min(most, bits + 2)) {
        const uint64_t slots = uint64_t(1) << bits;
        const uint64_t limit = bits == most ? slots : slots / 2;
        pf::ReserveFreshLargeFitted(s.keys, slots, pf::TouchByTeamIf(team));
        pf::ReserveFreshLargeFitted(s.firsts, slots, pf::TouchByTeamIf(team));
        s.keys.resize(slots);
        s.firsts.resize(slots);
        uint64_t* keys = s.keys.data();
        uint64_t* firsts = s.firsts.data();
#pragma omp parallel for schedule(static) if (team)
        for (int64_t i = 0; i < int64_t(slots); ++i) {
            keys[i] = kEmptyKey;
            firsts[i] = ~uint64_t(0);
        }
        std::atomic<uint64_t> filled{0};
        std::atomic<bool> full{false};
        // Each vertex lowers its cell's rank to its own; the least rank wins
        // whatever the order, and reps[v] holds the cell's slot meanwhile.
        // Neighbouring vertices of a mesh mostly share a cell: a thread keeps
        // the slot and least rank of its current cell and writes the rank
        // once its run of vertices in that cell ends.
#pragma omp parallel if (team)
        {
            uint64_t runKey = kEmptyKey, runSlot = 0, runRank = ~uint64_t(0);
            auto flush = [&] {
                if (runKey == kEmptyKey) return;
                std::atomic_ref<uint64_t> f(firsts[runSlot]);
                uint64_t cur = f.load(std::memory_order_relaxed);
                while (runRank < cur && !f.compare_exchange_weak(cur, runRank, std::memory_order_relaxed)) {
                }
            };
#pragma omp for schedule(static)
            for (int64_t v = 0; v < n; ++v) {
                if (full.load(std::memory_order_relaxed)) continue;
                const float* p = pos + 3 * v;
                if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
                    reps[v] = UINT32_MAX;
                    continue;
                }
                uint64_t key = 0;
                float d2 = 0.0f;
                for (int a = 0; a < 3; ++a) {
                    const float x = (p[a] - lo[a]) * inv;
                    const float c = std::floor(x);
                    const uint32_t q = c <= 0.0f ? 0u : c >= float(kCellMax) ? kCellMax : uint32_t(c);
                    key = (key << kCellBits) | q;
                    const float off = x - c - 0.5f;
                    d2 += off * off;
                }
                // The vertex nearest the cell's centre stands for the cell
                // (the least index of equals): neighbouring cells' vertices
                // then keep their order, where any one of them could cross
                // over and fold the surface.
                const uint64_t rank = (uint64_t(std::min(d2, 1.0f) * 1073741824.0f) << 32) | uint64_t(v);
                if (key != runKey) {
                    flush();
                    uint64_t slot = HashKey(key, bits);
                    for (;;) {
                        std::atomic_ref<uint64_t> k(keys[slot]);
                        uint64_t seen = k.load(std::memory_order_relaxed);
                        if (seen == kEmptyKey && k.compare_exchange_strong(seen, key, std::memory_order_relaxed)) {
                            if (filled.fetch_add(1, std::memory_order_relaxed) + 1 >= limit)
                                full.store(true, std::memory_order_relaxed);
                            break;
                        }
                        if (seen == key) break;
                        slot = (slot + 1) & (slots - 1);
                    }
                    runKey = key;
                    runSlot = slot;
                    runRank = rank;
                } else {
                    runRank = std::min(runRank, rank);
                }
                reps[v] = uint32_t(runSlot);
            }
            flush();
        }
        if (!full.load() || bits == most) break;
    }
    const uint64_t* firsts = s.firsts.data();
#pragma omp parallel for schedule(static) if (team)
    for (int64_t v = 0; v < n; ++v) reps[v] = reps[v] == UINT32_MAX ? uint32_t(v) : uint32_t(firsts[reps[v]]);
}

// The compact cells: numbered in the order of their own vertices (a
// count per block of vertices, then the blocks' sums in order), each
// vertex's cell, and per cell the position and its first corner's normal and UV.
void CompactCells(const SharedMesh& mesh, uint64_t cornerCount, PreviewClusterScratch& s, PreviewTriangles3D& out) {
    const uint64_t V = mesh.V;
    const bool team = V >= kSerialBelow;
    const uint32_t* reps = s.reps.data();
    pf::ReserveFreshLargeFitted(s.cellOf, V, pf::TouchByTeamIf(team));
    s.cellOf.resize(V);
    uint32_t* cellOf = s.cellOf.data();
    constexpr uint64_t kBlock = 16384;
    const uint64_t blocks = (V + kBlock - 1) / kBlock;
    std::vector<uint64_t> blockFirst(blocks + 1, 0);
#pragma omp parallel for schedule(static) if (team)
    for (int64_t b = 0; b < int64_t(blocks); ++b) {
        uint64_t c = 0;
        for (uint64_t v = uint64_t(b) * kBlock, e = std::min(V, v + kBlock); v < e; ++v) c += reps[v] == v;
        blockFirst[uint64_t(b) + 1] = c;
    }
    for (uint64_t b = 0; b < blocks; ++b) blockFirst[b + 1] += blockFirst[b];
    const uint64_t K = blockFirst[blocks];
#pragma omp parallel for schedule(static) if (team)
    for (int64_t b = 0; b < int64_t(blocks); ++b) {
        uint64_t c = blockFirst[uint64_t(b)];
        for (uint64_t v = uint64_t(b) * kBlock, e = std::min(V, v + kBlock); v < e; ++v)
            if (reps[v] == v) cellOf[v] = uint32_t(c++);
    }
#pragma omp parallel for schedule(static) if (team)
    for (int64_t v = 0; v < int64_t(V); ++v)
        if (reps[v] != uint64_t(v)) cellOf[v] = cellOf[reps[v]];

    // The normal of each cell's vertex: that of its first corner.
    const float* normals = mesh.loop_normals != nullptr && mesh.loop_normals->size() >= 3 * cornerCount
                               ? mesh.loop_normals->data()
                               : nullptr;
    const float* uvs = mesh.uvs.size() >= 2 * cornerCount ? mesh.uvs.data() : nullptr;
    const int32_t* corners = mesh.loop_verts->data();
    if (normals != nullptr || uvs != nullptr) {
        pf::ReserveFreshLargeFitted(s.firstCorner, V, pf::TouchByTeamIf(team));
        s.firstCorner.resize(V);
        uint32_t* fc = s.firstCorner.data();
#pragma omp parallel for schedule(static) if (team)
        for (int64_t v = 0; v < int64_t(V); ++v) fc[v] = UINT32_MAX;
        // Only the cells' vertices are asked for: the least corner of each.
#pragma omp parallel for schedule(static) if (cornerCount >= kSerialBelow)
        for (int64_t c = 0; c < int64_t(cornerCount); ++c) {
            const int32_t v = corners[c];
            if (v < 0 || uint64_t(v) >= V || reps[v] != uint32_t(v)) continue;
            std::atomic_ref<uint32_t> f(fc[v]);
            uint32_t cur = f.load(std::memory_order_relaxed);
            while (uint32_t(c) < cur && !f.compare_exchange_weak(cur, uint32_t(c), std::memory_order_relaxed)) {
            }
        }
    }
    constexpr size_t kF = kPreviewCellFloats;
    pf::ReserveFreshLargeFitted(out.cellVertices, kF * K, pf::TouchByTeamIf(kF * K * 4 >= pf::kTeamTouchMinBytes));
    out.cellVertices.resize(kF * K);
    float* cv = out.cellVertices.data();
    const float* pos = mesh.positions->data();
    const uint32_t* fc = normals != nullptr || uvs != nullptr ? s.firstCorner.data() : nullptr;
#pragma omp parallel for schedule(static) if (team)
    for (int64_t v = 0; v < int64_t(V); ++v) {
        if (reps[v] != uint64_t(v)) continue;
        float* o = cv + kF * size_t(cellOf[v]);
        o[0] = pos[3 * v], o[1] = pos[3 * v + 1], o[2] = pos[3 * v + 2];
        const uint32_t c = fc != nullptr ? fc[v] : UINT32_MAX;
        o[3] = o[4] = o[5] = o[6] = o[7] = 0.0f;
        if (c != UINT32_MAX && normals != nullptr)
            o[3] = normals[3 * size_t(c)], o[4] = normals[3 * size_t(c) + 1], o[5] = normals[3 * size_t(c) + 2];
        if (c != UINT32_MAX && uvs != nullptr) o[6] = uvs[2 * size_t(c)], o[7] = uvs[2 * size_t(c) + 1];
    }
    out.cells = K;
}

}  // namespace

bool BuildPreviewTriangles3D(const SharedMesh& mesh, float cell, PreviewTriangles3D& out,
                             PreviewClusterScratch& scratch) {
    out.chunks.clear();
    out.indices.clear();
    out.triangles = out.sourceTriangles = out.cornerCount = 0;
    out.clustered = false;
    out.cells = 0;
    const uint64_t P = mesh.P, V = mesh.V;
    if (P == 0 || V == 0 || mesh.poly_sizes == nullptr || mesh.loop_verts == nullptr || mesh.positions == nullptr ||
        mesh.poly_sizes->size() < P || mesh.positions->size() < 3 * V || V > UINT32_MAX)
        return false;
    std::vector<uint32_t> firstScratch;
    const std::span<const uint32_t> first = PolyFirstLoops(mesh, firstScratch);
    if (first.size() < P + 1) return false;
    const int32_t* sizes = mesh.poly_sizes->data();
    const int32_t* corners = mesh.loop_verts->data();
    const uint64_t cornerCount = std::min<uint64_t>(first[P], mesh.loop_verts->size());
    const float* pos = mesh.positions->data();
    const size_t floatCount = mesh.positions->size();

    // Chunks of polygons and where their triangles start.
    const uint64_t chunkCount = (P + kPreviewChunkPolys - 1) / kPreviewChunkPolys;
    std::vector<uint64_t> chunkFirst(chunkCount + 1, 0);
    const bool team = P >= kSerialBelow;
#pragma omp parallel for schedule(static) if (team)
    for (int64_t c = 0; c < int64_t(chunkCount); ++c) {
        const uint64_t p0 = uint64_t(c) * kPreviewChunkPolys, p1 = std::min(P, p0 + kPreviewChunkPolys);
        uint64_t t = 0;
        for (uint64_t p = p0; p < p1; ++p)
            if (sizes[p] >= 3 && uint64_t(first[p]) + uint64_t(sizes[p]) <= cornerCount) t += uint64_t(sizes[p] - 2);
        chunkFirst[uint64_t(c) + 1] = t;
    }
    for (uint64_t c = 0; c < chunkCount; ++c) chunkFirst[c + 1] += chunkFirst[c];
    const uint64_t T = chunkFirst[chunkCount];
    if (T == 0 || 3 * T > UINT32_MAX) return false;
    out.sourceTriangles = T;
    out.cornerCount = cornerCount;

    const uint32_t* reps = nullptr;
    const uint32_t* cellOf = nullptr;
    if (cell > 0.0f && std::isfinite(cell)) {
        ClusterVertices(pos, V, cell, scratch);
        CompactCells(mesh, cornerCount, scratch, out);
        reps = scratch.reps.data();
        cellOf = scratch.cellOf.data();
        out.clustered = true;
    }

    pf::ReserveFreshLargeFitted(out.indices, 3 * T, pf::TouchByTeamIf(team));
    out.indices.resize(3 * T);
    out.chunks.assign(chunkCount, MeshletCullBounds{});
    uint32_t* idx = out.indices.data();
#pragma omp parallel for schedule(dynamic, 4) if (team)
    for (int64_t c = 0; c < int64_t(chunkCount); ++c) {
        const uint64_t p0 = uint64_t(c) * kPreviewChunkPolys, p1 = std::min(P, p0 + kPreviewChunkPolys);
        uint32_t* w = idx + 3 * chunkFirst[uint64_t(c)];
        uint32_t* const start = w;
        unsigned tri[3 * 64];
        std::vector<unsigned> big;
        for (uint64_t p = p0; p < p1; ++p) {
            const int32_t n = sizes[p];
            const uint32_t b = first[p];
            if (n < 3 || uint64_t(b) + uint64_t(n) > cornerCount) continue;
            unsigned* t = tri;
            if (n == 3) {
                tri[0] = b, tri[1] = b + 1, tri[2] = b + 2;
            } else if (n == 4) {
                // Along its stored diagonal, as the full upload cuts it.
                WriteQuadTriangles3D(b, mesh.ChooseCanonicalQuadSplit(uint32_t(p), b), tri);
            } else {
                if (n > 66) {
                    big.resize(3 * size_t(n - 2));
                    t = big.data();
                }
                TriangulatePolygon3D(pos, floatCount, corners, b, n, 0.0f, 0.0f, 0.0f, t, -1);
            }
            for (int32_t k = 0; k + 2 < n; ++k) {
                const unsigned* c = t + 3 * k;
                uint32_t v[3];
                bool ok = true;
                for (int j = 0; j < 3; ++j) {
                    const int32_t x = corners[c[j]];
                    ok = ok && x >= 0 && uint64_t(x) < V;
                    v[j] = ok ? (reps ? reps[x] : uint32_t(x)) : 0;
                }
                if (!ok) continue;
                if (reps) {
                    if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]) continue;
                    w[0] = cellOf[v[0]], w[1] = cellOf[v[1]], w[2] = cellOf[v[2]];
                } else {
                    w[0] = c[0], w[1] = c[1], w[2] = c[2];
                }
                w += 3;
            }
        }
        MeshletCullBounds& m = out.chunks[uint64_t(c)];
        m.start_index_loc = uint32_t(3 * chunkFirst[uint64_t(c)]);
        m.index_count = uint32_t(w - start);
    }
    // Empty chunks are dropped; the kept triangles are summed in chunk order.
    std::erase_if(out.chunks, [](const MeshletCullBounds& m) { return m.index_count == 0; });
    for (const MeshletCullBounds& m : out.chunks) out.triangles += m.index_count / 3;
    if (out.triangles == 0) {
        out.chunks.clear();
        return false;
    }
    return true;
}

}  // namespace vesk_uv::render
