#include "io/mesh_finalize.h"

#include "core/mesh/indexed_csr.h"
#include "io/parallel_guard.h"
#include "platform/platform_large_buffer.h"
#include "platform/platform_out_of_memory.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>

namespace vesk_uv::io {

using plyra::platform::ReserveLarge;

namespace {

constexpr int kChunks = static_cast<int>(kCSRChunks);
constexpr int kBuckets = static_cast<int>(kCSRBuckets);
constexpr uint64_t kEmptyKey = ~0ull;

// Plain record so that large arrays of it can be allocated without a
// serial fill and written in parallel.
struct HalfEdgeRec {
    uint64_t key;
    uint32_t loop_lo;
    uint32_t loop_hi;
};

inline bool RecLess(const HalfEdgeRec& a, const HalfEdgeRec& b) {
    if (a.key != b.key) return a.key < b.key;
    if (a.loop_lo != b.loop_lo) return a.loop_lo < b.loop_lo;
    return a.loop_hi < b.loop_hi;  // full order, so any sort gives one result
}

inline bool UvDiffers(const std::vector<float>& uvs, uint32_t loop_first, uint32_t a, uint32_t b) {
    const size_t ia = 2ull * (a - loop_first);
    const size_t ib = 2ull * (b - loop_first);
    const float du = std::fabs(uvs[ia] - uvs[ib]);
    const float dv = std::fabs(uvs[ia + 1] - uvs[ib + 1]);
    return du > 1e-4f || dv > 1e-4f;  // a NaN difference counts as equal
}

// Calls emit(key, seam) once per run of equal keys in the sorted records
// [begin, end), stopping at the first unused record. The run's edge is a
// seam when any of its sides has other UVs at either end than its first.
template <class Emit>
void ForEachRun(const HalfEdgeRec* begin, const HalfEdgeRec* end, bool use_uvs, const std::vector<float>& uvs,
                uint32_t loop_first, Emit&& emit) {
    const HalfEdgeRec* p = begin;
    while (p < end && p->key != kEmptyKey) {
        const HalfEdgeRec* q = p + 1;
        while (q < end && q->key == p->key) ++q;
        uint8_t seam = 0;
        if (use_uvs && q - p > 1) {
            for (const HalfEdgeRec* r = p + 1; r < q; ++r) {
                if (UvDiffers(uvs, loop_first, r->loop_lo, p->loop_lo) ||
                    UvDiffers(uvs, loop_first, r->loop_hi, p->loop_hi)) {
                    seam = 1;
                    break;
                }
            }
        }
        emit(p->key, seam);
        p = q;
    }
}

// Sorts one bucket in record order. Records are grouped by lower vertex with
// a counting pass (the bucket spans a narrow vertex range) and each vertex's
// few records are then sorted on their own; the order is the same as a full
// comparison sort. Wide or odd ranges fall back to the comparison sort.
void SortBucket(HalfEdgeRec* first, HalfEdgeRec* last) {
    const size_t n = static_cast<size_t>(last - first);
    uint64_t lo = ~0ull, hi = 0;
    for (HalfEdgeRec* r = first; r < last; ++r) {
        const uint64_t u = r->key >> 32;
        lo = std::min(lo, u);
        hi = std::max(hi, u);
    }
    const uint64_t span = hi - lo + 1;
    if (n < 256 || span > 4 * static_cast<uint64_t>(n) + 1024) {
        std::sort(first, last, RecLess);
        return;
    }
    std::vector<uint32_t> start(span + 1, 0);
    for (HalfEdgeRec* r = first; r < last; ++r) ++start[(r->key >> 32) - lo + 1];
    for (uint64_t v = 0; v < span; ++v) start[v + 1] += start[v];
    std::vector<HalfEdgeRec> tmp(first, last);
    std::vector<uint32_t> cur(start.begin(), start.end() - 1);
    for (const HalfEdgeRec& r : tmp) first[cur[(r.key >> 32) - lo]++] = r;
    for (uint64_t v = 0; v < span; ++v) {
        HalfEdgeRec* a = first + start[v];
        HalfEdgeRec* b = first + start[v + 1];
        if (b - a > 1) std::sort(a, b, RecLess);
    }
}

inline size_t ChunkBegin(size_t n, int c) { return static_cast<size_t>((static_cast<unsigned __int128>(n) * c) / kChunks); }

}  // namespace

void ExtractEdgesAndSeamsParallel(const SharedMesh& mesh, uint32_t vert_first, uint32_t vert_count,
                                  uint32_t poly_first, uint32_t poly_count, uint32_t loop_first,
                                  uint32_t loop_count, const std::vector<float>& uvs,
                                  std::vector<int32_t>& edges, std::vector<uint8_t>& seams,
                                  uint32_t& edges_added) {
    edges_added = 0;
    if (loop_count == 0 || vert_count == 0) return;
    const std::vector<int32_t>& sizes = *mesh.poly_sizes;
    const std::vector<int32_t>& lv = *mesh.loop_verts;

    // Polygon offsets (64-bit: malformed sizes must not wrap).
    const uint64_t avail_polys =
        poly_first < sizes.size() ? std::min<uint64_t>(poly_count, sizes.size() - poly_first) : 0;
    std::vector<uint64_t> off(avail_polys + 1, 0);
    for (uint64_t i = 0; i < avail_polys; ++i) {
        const int32_t s = sizes[poly_first + i];
        off[i + 1] = off[i] + (s > 0 ? static_cast<uint64_t>(s) : 0);
    }
    uint64_t m64 = std::min<uint64_t>(off[avail_polys], loop_count);
    if (lv.size() <= loop_first) m64 = 0;
    else m64 = std::min<uint64_t>(m64, lv.size() - loop_first);
    const size_t m = static_cast<size_t>(m64);
    if (m == 0) return;

    const int64_t np = static_cast<int64_t>(avail_polys);
    // Calls fn(slot, record) for every non-degenerate side of polygon i; the
    // slot is the side's loop offset within the range.
    auto for_each_side = [&](int64_t i, auto&& fn) {
        const uint64_t s = off[i];
        const uint64_t e = std::min<uint64_t>(off[i + 1], m);
        if (s >= e || e - s < 2) return;
        const uint64_t n = e - s;
        for (uint64_t j = 0; j < n; ++j) {
            const uint32_t a = loop_first + static_cast<uint32_t>(s + j);
            const uint32_t b = loop_first + static_cast<uint32_t>(s + (j + 1) % n);
            const int32_t va = lv[a];
            const int32_t vb = lv[b];
            if (va == vb || va < 0 || vb < 0) continue;  // degenerate or invalid side
            const uint32_t lo = static_cast<uint32_t>(std::min(va, vb));
            const uint32_t hi = static_cast<uint32_t>(std::max(va, vb));
            fn(s + j, HalfEdgeRec{(static_cast<uint64_t>(lo) << 32) | hi, va < vb ? a : b, va < vb ? b : a});
        }
    };

    const bool use_uvs = uvs.size() >= 2ull * loop_count;
    const size_t seams_at_entry = seams.size();

    if (m <= 32767 || vert_count <= 63) {
        std::vector<HalfEdgeRec> recs(m, HalfEdgeRec{kEmptyKey, 0, 0});
#pragma omp parallel for schedule(static) if (np > 4095)
        for (int64_t i = 0; i < np; ++i) for_each_side(i, [&](uint64_t slot, const HalfEdgeRec& r) { recs[slot] = r; });
        std::sort(recs.begin(), recs.end(), RecLess);
        ForEachRun(recs.data(), recs.data() + m, use_uvs, uvs, loop_first, [&](uint64_t key, uint8_t seam) {
            edges.push_back(static_cast<int32_t>(key >> 32));
            edges.push_back(static_cast<int32_t>(key & 0xFFFFFFFFull));
            seams.push_back(seam);
        });
        edges_added = static_cast<uint32_t>(seams.size() - seams_at_entry);
        return;
    }

    // Bucketed path: buckets by lower vertex, each sorted on its own. The
    // bucket index never decreases with the lower vertex, so concatenating
    // the buckets gives the order of the single sort. The sides are counted
    // per (chunk of polygons, bucket) and then written straight into their
    // bucket, chunk by chunk, so each bucket holds its sides in loop order
    // (the bucket scatter of the CSR builder).
    auto bucket_of = [&](uint64_t key) -> uint32_t {
        const uint64_t u = key >> 32;
        if (u < vert_first) return 0;
        const uint64_t b = ((u - vert_first) * 64ull) / vert_count;
        return static_cast<uint32_t>(std::min<uint64_t>(63, b));
    };
    const size_t npz = static_cast<size_t>(np);
    std::array<uint32_t, kBuckets + 1> bstart{};
    std::unique_ptr<HalfEdgeRec[]> sorted_buf;
    HalfEdgeRec* sorted = ScatterIntoBuckets<HalfEdgeRec>(
        [&](uint32_t c, auto&& sink) {
            for (size_t i = ChunkBegin(npz, static_cast<int>(c)); i < ChunkBegin(npz, static_cast<int>(c) + 1); ++i)
                for_each_side(static_cast<int64_t>(i), [&](uint64_t, const HalfEdgeRec& r) { sink(bucket_of(r.key), r); });
        },
        [&](uint32_t total) {
            sorted_buf = std::make_unique_for_overwrite<HalfEdgeRec[]>(total);
            // The team scatters into it: its new pages are cleared by the
            // team first, in small pages (faulted from many threads at once,
            // large ones clear several times slower).
            if (size_t(total) * sizeof(HalfEdgeRec) >= plyra::platform::kTeamTouchMinBytes)
                plyra::platform::TouchPagesWithTeam(sorted_buf.get(), size_t(total) * sizeof(HalfEdgeRec));
            return sorted_buf.get();
        },
        bstart);

    // Sort each bucket and count its edges; then every bucket writes its
    // edges and flags straight into place.
    std::array<uint64_t, kBuckets> runs{};
    ParallelErrorGuard guard;
    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(dynamic, 1)
    for (int b = 0; b < kBuckets; ++b) outOfMemory.Run([&] {
        HalfEdgeRec* first = sorted + bstart[b];
        HalfEdgeRec* last = sorted + bstart[b + 1];
        if (first == last) return;
        try {
            SortBucket(first, last);
        } catch (...) {
            guard.Capture();
            return;
        }
        uint64_t r = 0;
        for (HalfEdgeRec* p = first; p < last;) {
            HalfEdgeRec* q = p + 1;
            while (q < last && q->key == p->key) ++q;
            ++r;
            p = q;
        }
        runs[b] = r;
    });
    outOfMemory.ThrowIfRanOut();
    guard.RethrowIfAny();
    std::array<size_t, kBuckets + 1> eoff{};
    for (int b = 0; b < kBuckets; ++b) eoff[b + 1] = eoff[b] + runs[b];
    const size_t edges_at_entry = edges.size();
    // Grown arrays have their fresh tails first written by the team, which
    // fills them below.
    const size_t edgeCapacity = edges.capacity(), seamCapacity = seams.capacity();
    ReserveLarge(edges, edges_at_entry + 2 * eoff[kBuckets]);
    ReserveLarge(seams, seams_at_entry + eoff[kBuckets]);
    if (edges.capacity() != edgeCapacity)
        plyra::platform::TouchPagesWithTeam(edges.data() + edges_at_entry, 2 * eoff[kBuckets] * sizeof(int32_t));
    if (seams.capacity() != seamCapacity)
        plyra::platform::TouchPagesWithTeam(seams.data() + seams_at_entry, eoff[kBuckets]);
    edges.resize(edges_at_entry + 2 * eoff[kBuckets]);
    seams.resize(seams_at_entry + eoff[kBuckets]);
    plyra::platform::TeamAllocationFailure outOfMemory2;
#pragma omp parallel for schedule(dynamic, 1)
    for (int b = 0; b < kBuckets; ++b) outOfMemory2.Run([&] {
        int32_t* e = edges.data() + edges_at_entry + 2 * eoff[b];
        uint8_t* f = seams.data() + seams_at_entry + eoff[b];
        ForEachRun(sorted + bstart[b], sorted + bstart[b + 1], use_uvs, uvs, loop_first, [&](uint64_t key, uint8_t seam) {
            *e++ = static_cast<int32_t>(key >> 32);
            *e++ = static_cast<int32_t>(key & 0xFFFFFFFFull);
            *f++ = seam;
        });
    });
    outOfMemory2.ThrowIfRanOut();
    edges_added = static_cast<uint32_t>(eoff[kBuckets]);
}

void BuildWeldedToWedgeCSR(const SharedMesh& mesh, std::vector<uint32_t>& offsets,
                           std::vector<uint32_t>& loops) {
    const uint32_t V = mesh.V;
    const uint32_t L = static_cast<uint32_t>(std::min<uint64_t>(mesh.L, mesh.loop_verts->size()));
    // Fresh large-page storage for both arrays before the builder fills them.
    std::vector<uint32_t>().swap(offsets);
    ReserveLarge(offsets, static_cast<size_t>(V) + 1);
    loops.clear();
    if (V == 0 || L == 0) {
        offsets.assign(static_cast<size_t>(V) + 1, 0u);
        return;
    }
    ReserveLarge(loops, L);
    const int32_t* lv = mesh.loop_verts->data();
    // Loops with an invalid vertex get key V, which leaves them out.
    auto key = [lv, V](uint64_t l) {
        const int32_t v = lv[l];
        return v >= 0 && static_cast<uint32_t>(v) < V ? static_cast<uint32_t>(v) : V;
    };
    auto payload = [](uint64_t l) { return static_cast<uint32_t>(l); };
    if (!(L > 65535 && V > 255)) BuildIndexedCSRSerial<uint32_t>(L, V, key, payload, offsets, loops);
    else BuildIndexedCSRBuckets<uint32_t>(L, V, key, payload, offsets, loops);
}

SubMeshNodeInfo NodeRecordOf(const MeshObjectSlice& o) {
    SubMeshNodeInfo info;
    info.node_name = o.name;
    info.mesh_name = o.name;
    info.material_index = o.material_index;
    info.vert_first = o.vert_first;
    info.vert_count = o.vert_count;
    info.loop_first = o.loop_first;
    info.loop_count = o.loop_count;
    info.poly_first = o.poly_first;
    info.poly_count = o.poly_count;
    info.edge_first = o.edge_first;
    info.edge_count = o.edge_count;
    return info;
}

void SetMeshCountsFromArrays(SharedMesh& mesh) {
    mesh.V = static_cast<uint32_t>(mesh.positions->size() / 3);
    mesh.L = static_cast<uint32_t>(mesh.loop_verts->size());
    mesh.P = static_cast<uint32_t>(mesh.poly_sizes->size());
    mesh.E = static_cast<uint32_t>(mesh.edges->size() / 2);
}

void FinalizeLoadedMeshAsset(const ImportOptions& options, MeshAsset& asset) {
    SharedMesh& mesh = asset.mesh;
    SetMeshCountsFromArrays(mesh);

    BuildWeldedToWedgeCSR(mesh, asset.welded_vertex_offsets, asset.welded_vertex_loops);
    mesh.EnsureDefaultObjectInitialized();

    if (mesh.uvs.size() != 2ull * mesh.L) mesh.uvs.resize(2ull * mesh.L, 0.0f);
    for (const MeshObjectSlice& o : mesh.objects) {
        if (o.active_uv_set >= o.uv_sets.size() || o.loop_count == 0) continue;
        const std::vector<float>& set = o.uv_sets[o.active_uv_set].uvs;
        if (set.size() < 2ull * o.loop_count) continue;
        if (mesh.uvs.size() < 2ull * (static_cast<uint64_t>(o.loop_first) + o.loop_count)) continue;
        std::copy(set.begin(), set.begin() + 2ull * o.loop_count, mesh.uvs.begin() + 2ull * o.loop_first);
    }
    mesh.RebuildLegacyUVChannelsCache();

    bool need_tangents = options.always_compute_tangents != 0;
    if (!need_tangents) {
        for (const MaterialAsset& m : asset.materials) {
            const DecodedTexture& n = m.normal_map;
            if (m.has_normal_map ||
                (n.width != 0 && n.height != 0 &&
                 n.rgba8.size() >= static_cast<uint64_t>(n.width) * n.height * 4ull)) {
                need_tangents = true;
                break;
            }
        }
    }
    if (!need_tangents) {
        std::vector<float>().swap(mesh.tangents);
    } else if (mesh.tangents.size() != 4ull * mesh.L) {
        ComputeMeshTangents(mesh, mesh.tangents);
        asset.messages.push_back("Computed seam-aware TBN tangents across polygon loops.");
    }
    asset.messages.push_back("Import complete: " + std::to_string(mesh.V) + " welded verts, " +
                             std::to_string(mesh.L) + " wedges/loops, " + std::to_string(mesh.P) +
                             " polys, " + std::to_string(mesh.uv_channels.size()) + " UV channel(s)");
}

}  // namespace vesk_uv::io
