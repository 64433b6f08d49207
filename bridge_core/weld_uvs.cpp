// Per-corner UVs into an indexed UV list: corners of one vertex share a UV id
// when their UVs lie within the tolerance. Corners are bucketed by vertex
// range so that whole vertices weld independently; a vertex scans its first
// 63 distinct UVs linearly and switches to a hash grid of cells after that.
// The first match in a fixed search order wins, so results depend only on
// the input.

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "bridge_core/bridge_core_ops.h"
#include "bridge_core/heap_array.h"
#include "bridge_core/plyra_bridge_core.h"

namespace plyra::bridge_core {

namespace {

constexpr uint32_t kWeldBuckets = 64;
constexpr uint16_t kCellModeAt = 64;
constexpr int32_t kNone = -1;
constexpr int32_t kCellMode = -2;
constexpr int64_t kFarCell = std::numeric_limits<int64_t>::min();

struct CellEntry {
    uint32_t local;
    uint32_t occupied;
    int64_t cx;
    int64_t cy;
    int32_t head;
};

// Open-addressing table of (vertex, cell) -> head of that vertex's
// candidates in the cell.
class CellTable {
public:
    // The entry for the key, or null when absent.
    CellEntry* Find(uint32_t local, int64_t cx, int64_t cy) {
        if (slots_.size() == 0) return nullptr;
        for (uint32_t s = Slot(local, cx, cy);; s = (s + 1) & mask_) {
            CellEntry& e = slots_[s];
            if (!e.occupied) return nullptr;
            if (e.local == local && e.cx == cx && e.cy == cy) return &e;
        }
    }
    // The entry for the key, inserted (head -1) when new; null when the
    // table cannot grow.
    CellEntry* FindOrInsert(uint32_t local, int64_t cx, int64_t cy) {
        if (slots_.size() == 0 && !Rebuild(1024)) return nullptr;
        if (CellEntry* e = Find(local, cx, cy)) return e;
        if (10ull * (entries_ + 1) >= 7ull * slots_.size()) {
            if (slots_.size() > 0x3FFFFFFFu || !Rebuild(slots_.size() * 2)) return nullptr;
        }
        uint32_t s = Slot(local, cx, cy);
        while (slots_[s].occupied) s = (s + 1) & mask_;
        CellEntry& e = slots_[s];
        e.local = local;
        e.occupied = 1;
        e.cx = cx;
        e.cy = cy;
        e.head = kNone;
        ++entries_;
        return &e;
    }
    void Clear() { slots_.Release(); entries_ = 0; mask_ = 0; }

private:
    static uint64_t Hash(uint32_t local, int64_t cx, int64_t cy) {
        uint64_t h = static_cast<uint64_t>(local) * 0x9E3779B97F4A7C15ull ^
                     static_cast<uint64_t>(cx) * 0xBF58476D1CE4E5B9ull ^
                     static_cast<uint64_t>(cy) * 0x94D049BB133111EBull;
        h ^= h >> 30;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 27;
        return h;
    }
    uint32_t Slot(uint32_t local, int64_t cx, int64_t cy) const {
        return static_cast<uint32_t>(Hash(local, cx, cy)) & mask_;
    }
    bool Rebuild(size_t capacity) {
        HeapArray<CellEntry> fresh;
        if (!fresh.Allocate(capacity, true)) return false;
        const uint32_t mask = static_cast<uint32_t>(capacity - 1);
        for (size_t i = 0; i < slots_.size(); ++i) {
            const CellEntry& e = slots_[i];
            if (!e.occupied) continue;
            uint32_t s = static_cast<uint32_t>(Hash(e.local, e.cx, e.cy)) & mask;
            while (fresh[s].occupied) s = (s + 1) & mask;
            fresh[s] = e;
        }
        slots_ = std::move(fresh);
        mask_ = mask;
        return true;
    }

    HeapArray<CellEntry> slots_;
    size_t entries_ = 0;
    uint32_t mask_ = 0;
};

// Maps a bucket's vertices to dense slots. Dense buckets index by vertex
// minus the bucket's first vertex; a bucket whose vertex range is far larger
// than its corner count (a huge vertexCount with few corners) gets compact
// slots through a small hash, so its per-vertex arrays stay as small as its
// corner list.
class VertexSlots {
public:
    bool Init(uint64_t range, uint32_t corners) {
        direct_ = range <= 2ull * corners + 1024;
        if (direct_) {
            used_ = static_cast<uint32_t>(range);
            return true;
        }
        uint64_t cap = 16;
        while (cap < 2ull * corners) cap *= 2;
        if (!keys_.AllocateFilled(cap, UINT32_MAX) || !ids_.Allocate(cap)) return false;
        mask_ = static_cast<uint32_t>(cap - 1);
        used_ = 0;
        return true;
    }
    // Room the per-vertex arrays need.
    uint32_t Capacity(uint64_t range, uint32_t corners) const {
        return direct_ ? static_cast<uint32_t>(range) : corners;
    }
    uint32_t SlotOf(uint32_t local) {
        if (direct_) return local;
        uint32_t s = static_cast<uint32_t>((local * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
        while (keys_[s] != local) {
            if (keys_[s] == UINT32_MAX) {
                keys_[s] = local;
                ids_[s] = used_++;
                return ids_[s];
            }
            s = (s + 1) & mask_;
        }
        return ids_[s];
    }

private:
    bool direct_ = true;
    HeapArray<uint32_t> keys_, ids_;
    uint32_t mask_ = 0;
    uint32_t used_ = 0;
};

inline uint64_t BucketFirstVertex(uint32_t b, uint32_t B, uint64_t V) {
    return (static_cast<uint64_t>(b) * V + B - 1) / B;
}

// Vertex x lies in bucket min(B * x / V, B - 1), whose first vertex is
// ceil(b * V / B). The division costs more than the rest of the count and
// the scatter, so the bucket comes from a fixed-point reciprocal instead:
// floor(x * floor(B * 2^32 / V) / 2^32) is the bucket or the one before it,
// and the first vertex of the next bucket tells which.
struct VertexBuckets {
    uint32_t B = 1;
    uint64_t scale = 0;
    uint64_t first[kWeldBuckets + 1] = {};

    void Set(uint32_t buckets, uint64_t V) {
        B = buckets;
        scale = B == 1 ? 0 : (static_cast<uint64_t>(B) << 32) / V;
        for (uint32_t b = 0; b <= B; ++b) first[b] = BucketFirstVertex(b, B, V);
    }
    uint32_t Of(uint32_t x) const {
        if (B == 1) return 0;
        const uint64_t guess = (static_cast<uint64_t>(x) * scale) >> 32;
        if (guess >= B - 1) return B - 1;
        const uint32_t b = static_cast<uint32_t>(guess);
        return x >= first[b + 1] ? b + 1 : b;
    }
};

struct WeldArgs {
    const int32_t* verts;
    const float* uvs;
    uint32_t cornerCount;
    uint64_t V;
    uint32_t B;
    int T;
    double tolSq;
    double invCell;
    uint32_t oneBased;
    VertexBuckets buckets;  // of B and V, for the count and the scatter
    // index check
    bool negative[kMaxParticipants];
    int32_t maxIndex[kMaxParticipants];
    int checkT;
    // buckets
    uint32_t* hist;
    uint32_t* offsets;
    uint32_t* bucketStart;   // B + 1
    uint32_t* distinct;      // B
    uint32_t* outOffset;     // B + 1
    // The per-corner temporaries, one block: the corners in bucket order,
    // the candidates' (u, v) side by side, their next links and the local
    // UV ids.
    uint32_t* block;
    size_t blockBytes;
    uint32_t* pairs;
    float* cand;
    int32_t* next;
    uint32_t* localId;
    std::atomic<uint32_t> nextBucket{0};
    bool failed[kMaxParticipants];
    float* outU;
    float* outV;
    uint32_t* outIds;
};

void CheckPhase(int p, void* raw) {
    auto& a = *static_cast<WeldArgs*>(raw);
    const ChunkRange r = ChunkOf(p, a.checkT, a.cornerCount);
    bool neg = false;
    int32_t mx = -1;
    for (uint64_t i = r.begin; i < r.end; ++i) {
        const int32_t v = a.verts[i];
        if (v < 0) neg = true;
        else if (v > mx) mx = v;
    }
    a.negative[p] = neg;
    a.maxIndex[p] = mx;
}

void CountPhase(int p, void* raw) {
    auto& a = *static_cast<WeldArgs*>(raw);
    // The per-corner temporaries are first written by the later phases, in
    // an order set by the data: their pages are cleared here, share by share.
    TouchShare(a.block, a.blockBytes, p, a.T);
    const ChunkRange r = ChunkOf(p, a.T, a.cornerCount);
    uint32_t* row = a.hist + static_cast<size_t>(p) * a.B;
    const VertexBuckets& buckets = a.buckets;
    for (uint64_t i = r.begin; i < r.end; ++i) ++row[buckets.Of(static_cast<uint32_t>(a.verts[i]))];
}

void ScatterPhase(int p, void* raw) {
    auto& a = *static_cast<WeldArgs*>(raw);
    const ChunkRange r = ChunkOf(p, a.T, a.cornerCount);
    uint32_t* off = a.offsets + static_cast<size_t>(p) * a.B;
    uint32_t* pairs = a.pairs;
    const VertexBuckets& buckets = a.buckets;
    for (uint64_t i = r.begin; i < r.end; ++i) {
        pairs[off[buckets.Of(static_cast<uint32_t>(a.verts[i]))]++] = static_cast<uint32_t>(i);
    }
}

void CheckAndCountPhase(int p, void* raw) {
    CheckPhase(p, raw);
    CountPhase(p, raw);
}

// The temporaries of one call beside the per-bucket ones.
struct WeldTemporaries {
    HeapArray<uint32_t> hist, offsets, bucketStart, distinct, outOffset, block;

    // Sized for a.T and a.B; points a at them.
    bool Allocate(WeldArgs& a, size_t C) {
        const size_t rows = static_cast<size_t>(a.T) * a.B;
        if (!hist.Allocate(rows, true) || !offsets.Allocate(rows) || !bucketStart.Allocate(a.B + 1) ||
            !distinct.Allocate(a.B, true) || !outOffset.Allocate(a.B + 1) || !block.Allocate(5 * C)) {
            return false;
        }
        a.hist = hist.data();
        a.offsets = offsets.data();
        a.bucketStart = bucketStart.data();
        a.distinct = distinct.data();
        a.outOffset = outOffset.data();
        a.block = block.data();
        a.blockBytes = 5 * C * sizeof(uint32_t);
        a.pairs = block.data();
        a.cand = reinterpret_cast<float*>(block.data() + C);
        a.next = reinterpret_cast<int32_t*>(block.data() + 3 * C);
        a.localId = block.data() + 4 * C;
        return true;
    }
    void Release() {
        hist.Release(); offsets.Release(); bucketStart.Release();
        distinct.Release(); outOffset.Release(); block.Release();
    }
};

inline bool Matches(const WeldArgs& a, int32_t c, double u, double v) {
    const double du = static_cast<double>(a.cand[2 * static_cast<size_t>(c)]) - u;
    const double dv = static_cast<double>(a.cand[2 * static_cast<size_t>(c) + 1]) - v;
    return a.tolSq >= std::fma(du, du, dv * dv);
}

// The cell of a coordinate pair: rounded halves away from zero, or the one
// far cell for coordinates too large to round safely.
inline void CellOf(const WeldArgs& a, float u, float v, int64_t* cx, int64_t* cy) {
    const double x = static_cast<double>(u) * a.invCell;
    const double y = static_cast<double>(v) * a.invCell;
    if (std::fabs(x) >= 1e15 || std::fabs(y) >= 1e15) {
        *cx = kFarCell;
        *cy = kFarCell;
        return;
    }
    *cx = static_cast<int64_t>(std::round(x));
    *cy = static_cast<int64_t>(std::round(y));
}

// Puts candidate c at the front of its cell's list for vertex `local`.
inline bool PushToCell(const WeldArgs& a, CellTable& cells, uint32_t local, int32_t c) {
    int64_t cx, cy;
    CellOf(a, a.cand[2 * static_cast<size_t>(c)], a.cand[2 * static_cast<size_t>(c) + 1], &cx, &cy);
    CellEntry* e = cells.FindOrInsert(local, cx, cy);
    if (!e) return false;
    a.next[c] = e->head;
    e->head = c;
    return true;
}

// Welds one bucket; false when a temporary could not be allocated.
bool WeldBucket(WeldArgs& a, uint32_t b) {
    const uint32_t s = a.bucketStart[b];
    const uint32_t size = a.bucketStart[b + 1] - s;
    a.distinct[b] = 0;
    if (size == 0) return true;
    const uint64_t lo = BucketFirstVertex(b, a.B, a.V);
    const uint64_t range = BucketFirstVertex(b + 1, a.B, a.V) - lo;

    VertexSlots slots;
    if (!slots.Init(range, size)) return false;
    const uint32_t cap = slots.Capacity(range, size);
    HeapArray<int32_t> head, tail;
    HeapArray<uint16_t> count;
    if (!head.AllocateFilled(cap, kNone) || !tail.AllocateFilled(cap, kNone) || !count.Allocate(cap, true)) {
        return false;
    }
    CellTable cells;
    uint32_t m = 0;
    for (uint32_t i = s; i < s + size; ++i) {
        const uint32_t corner = a.pairs[i];
        float u = a.uvs[2 * static_cast<size_t>(corner)];
        float v = a.uvs[2 * static_cast<size_t>(corner) + 1];
        if (!std::isfinite(u)) u = 0.0f;
        if (!std::isfinite(v)) v = 0.0f;
        const uint32_t local = static_cast<uint32_t>(static_cast<uint32_t>(a.verts[corner]) - lo);
        const uint32_t slot = slots.SlotOf(local);
        const double du = u, dv = v;

        int32_t match = kNone;
        if (head[slot] >= 0) {
            for (int32_t c = head[slot]; c != kNone; c = a.next[c]) {
                if (Matches(a, c, du, dv)) { match = c; break; }
            }
        } else if (head[slot] == kCellMode) {
            int64_t cx, cy;
            CellOf(a, u, v, &cx, &cy);
            const int reach = cx == kFarCell ? 0 : 1;
            for (int ox = -reach; ox <= reach && match == kNone; ++ox) {
                for (int oy = -reach; oy <= reach && match == kNone; ++oy) {
                    const CellEntry* e = cells.Find(local, cx + ox, cy + oy);
                    if (!e) continue;
                    for (int32_t c = e->head; c != kNone; c = a.next[c]) {
                        if (Matches(a, c, du, dv)) { match = c; break; }
                    }
                }
            }
        }
        if (match != kNone) {
            a.localId[i] = static_cast<uint32_t>(match) - s;
            continue;
        }

        const int32_t c = static_cast<int32_t>(s + m);
        a.cand[2 * static_cast<size_t>(c)] = u;
        a.cand[2 * static_cast<size_t>(c) + 1] = v;
        a.next[c] = kNone;
        a.localId[i] = m;
        ++m;
        if (head[slot] == kCellMode) {
            if (!PushToCell(a, cells, local, c)) return false;
            continue;
        }
        if (head[slot] == kNone) {
            head[slot] = c;
        } else {
            a.next[tail[slot]] = c;
        }
        tail[slot] = c;
        if (++count[slot] == kCellModeAt) {
            // Too many distinct UVs for a linear scan: move the chain, in
            // its order, to the fronts of the candidates' cells.
            int32_t walk = head[slot];
            head[slot] = kCellMode;
            tail[slot] = kNone;
            while (walk != kNone) {
                const int32_t after = a.next[walk];
                if (!PushToCell(a, cells, local, walk)) return false;
                walk = after;
            }
        }
    }
    a.distinct[b] = m;
    return true;
}

void WeldPhase(int p, void* raw) {
    auto& a = *static_cast<WeldArgs*>(raw);
    for (;;) {
        const uint32_t b = a.nextBucket.fetch_add(1, std::memory_order_relaxed);
        if (b >= a.B) return;
        if (!WeldBucket(a, b)) {
            a.failed[p] = true;
            return;
        }
    }
}

void OutputPhase(int p, void* raw) {
    auto& a = *static_cast<WeldArgs*>(raw);
    const ChunkRange r = ChunkOf(p, a.T, a.B);
    const uint32_t plus = a.oneBased ? 1u : 0u;
    for (uint64_t b = r.begin; b < r.end; ++b) {
        const uint32_t s = a.bucketStart[b];
        const uint32_t e = a.bucketStart[b + 1];
        const uint32_t o = a.outOffset[b];
        for (uint32_t k = 0; k < a.distinct[b]; ++k) {
            a.outU[o + k] = a.cand[2 * static_cast<size_t>(s + k)];
            a.outV[o + k] = a.cand[2 * static_cast<size_t>(s + k) + 1];
        }
        for (uint32_t i = s; i < e; ++i) a.outIds[a.pairs[i]] = o + a.localId[i] + plus;
    }
}

}  // namespace

int32_t WeldUVs(const Frame& frame, const int32_t* cornerVerts, const float* cornerUVs, uint32_t cornerCount,
                uint32_t vertexCount, float tolerance, uint32_t oneBasedIds, float* outU, float* outV,
                uint32_t* outUVCount, uint32_t* outCornerUVIds) {
    if (!outUVCount) return PLYRA_BC_BAD_ARGUMENT;
    if (cornerCount == 0) {
        *outUVCount = 0;
        return PLYRA_BC_OK;
    }
    if (!cornerVerts || !cornerUVs || !outU || !outV || !outCornerUVIds) return PLYRA_BC_BAD_ARGUMENT;

    auto args = new (std::nothrow) WeldArgs{};
    if (!args) return PLYRA_BC_OUT_OF_MEMORY;
    std::unique_ptr<WeldArgs> owner(args);
    WeldArgs& a = *args;
    a.verts = cornerVerts;
    a.uvs = cornerUVs;
    a.cornerCount = cornerCount;
    a.oneBased = oneBasedIds;
    a.outU = outU;
    a.outV = outV;
    a.outIds = outCornerUVIds;

    if (std::fabs(tolerance) <= std::numeric_limits<float>::max() && !(tolerance < 0.0f)) {
        const double t = tolerance;
        a.tolSq = t * t;
        a.invCell = 1.0 / (t > 1e-9 ? t : 1e-9);
    } else {
        a.tolSq = 1e-12;
        a.invCell = 1.0 / 1e-6;
    }

    a.checkT = cornerCount > kWeldCheckParallelAbove ? ShareCount(frame) : 1;
    const size_t C = cornerCount;
    WeldTemporaries tmp;
    // On large inputs with enough vertices the bucket and share counts do
    // not depend on the largest index, so the temporaries come first and
    // the count runs over each chunk right after its index check, while the
    // chunk is in cache. An index that raises the vertex count moves bucket
    // borders, and then the count is run again.
    bool counted = false;
    if (cornerCount > kWeldCheckParallelAbove && vertexCount >= kWeldMinVertices) {
        a.V = vertexCount;
        a.B = kWeldBuckets;
        a.T = a.checkT;
        a.buckets.Set(a.B, a.V);
        if (tmp.Allocate(a, C)) {
            ParallelRun(frame, a.T, CheckAndCountPhase, &a);
            counted = true;
        } else {
            tmp.Release();
        }
    }
    if (!counted) ParallelRun(frame, a.checkT, CheckPhase, &a);
    int32_t maxIndex = -1;
    for (int p = 0; p < a.checkT; ++p) {
        if (a.negative[p]) return PLYRA_BC_BAD_INDEX;
        if (a.maxIndex[p] > maxIndex) maxIndex = a.maxIndex[p];
    }
    a.V = vertexCount;
    if (static_cast<uint64_t>(maxIndex) + 1 > a.V) a.V = static_cast<uint64_t>(maxIndex) + 1;

    if (counted) {
        if (a.V != vertexCount) {
            std::memset(a.hist, 0, static_cast<size_t>(a.T) * a.B * sizeof(uint32_t));
            a.buckets.Set(a.B, a.V);
            ParallelRun(frame, a.T, CountPhase, &a);
        }
    } else {
        const bool parallel = cornerCount > kWeldParallelAbove && a.V >= kWeldMinVertices;
        a.B = parallel ? kWeldBuckets : 1;
        a.T = parallel ? ShareCount(frame) : 1;
        if (!tmp.Allocate(a, C)) return PLYRA_BC_OUT_OF_MEMORY;
        a.buckets.Set(a.B, a.V);
        ParallelRun(frame, a.T, CountPhase, &a);
    }
    HeapArray<uint32_t>& bucketStart = tmp.bucketStart;
    HeapArray<uint32_t>& offsets = tmp.offsets;
    HeapArray<uint32_t>& hist = tmp.hist;
    HeapArray<uint32_t>& distinct = tmp.distinct;
    HeapArray<uint32_t>& outOffset = tmp.outOffset;
    uint32_t total = 0;
    for (uint32_t b = 0; b < a.B; ++b) {
        bucketStart[b] = total;
        for (int p = 0; p < a.T; ++p) {
            offsets[static_cast<size_t>(p) * a.B + b] = total;
            total += hist[static_cast<size_t>(p) * a.B + b];
        }
    }
    bucketStart[a.B] = total;
    ParallelRun(frame, a.T, ScatterPhase, &a);
    ParallelRun(frame, a.T, WeldPhase, &a);
    for (int p = 0; p < a.T; ++p) {
        if (a.failed[p]) return PLYRA_BC_OUT_OF_MEMORY;
    }
    outOffset[0] = 0;
    for (uint32_t b = 0; b < a.B; ++b) outOffset[b + 1] = outOffset[b] + distinct[b];
    ParallelRun(frame, a.T, OutputPhase, &a);
    *outUVCount = outOffset[a.B];
    return PLYRA_BC_OK;
}

}  // namespace plyra::bridge_core
