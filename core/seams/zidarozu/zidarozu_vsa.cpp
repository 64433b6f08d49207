#include "core/seams/zidarozu/zidarozu_vsa.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <new>

#include <omp.h>

#include "core/base/chunk_gather.h"
#include "core/compute/compute_progress.h"
#include "core/seams/analysis/seam_blocks.h"
#include "core/mesh/union_find.h"
#include "core/seams/seam_fresh_arrays.h"
#include "core/seams/seam_stage_times.h"
#include "core/seams/zidarozu/zidarozu_area_sums.h"
#include "core/seams/zidarozu/zidarozu_level_flood.h"
#include "core/seams/zidarozu/zidarozu_slice.h"
#include "platform/platform_out_of_memory.h"

namespace vadura_didaru {

namespace {

template <class State>
AreaSumFaces SumInputs(const State& s, const std::vector<Vec3f>& fn) {
    return {s.faceArea.data(), fn.data(), s.pre->poly_centroid.data(), s.pre->poly_centroid.size()};
}

// What a face's seed cost reads, bound once for a pass over many faces (a
// face past the centroids counts the origin).
struct SeedCostFaces {
    const Vec3f* centroid;
    size_t centroidCount;
    const Vec3f* normal;
    const float* minAffinity;
    float invScale;

    float operator()(uint32_t f, const Vec3f& n, const Vec3f& c) const {
        const Vec3f d = (f < centroidCount ? centroid[f] : Vec3f()) - c;
        return (1.0f - Dot(normal[f], n)) + invScale * 0.15f * std::sqrt(Dot(d, d)) + 0.25f * (1.0f - minAffinity[f]);
    }
};

SeedCostFaces SeedCostOf(const ZidarSlice& s, const std::vector<Vec3f>& fn) {
    return {s.pre->poly_centroid.data(), s.pre->poly_centroid.size(), fn.data(), s.faceMinAffinity.data(), s.invScale};
}

// Pushes the unlabelled neighbours of f in the current component for region r
// (f lies in it).
void PushNeighbours(ZidarSlice& s, const std::vector<Vec3f>& fn, const std::vector<float>& w, uint32_t f, int32_t r,
                    int& lowest) {
    if (s.HasFloodNormalRows(fn, w)) {
        const Vec3f rn = s.regionNormals[size_t(r)];
        PrefetchFloodAhead(s.floodAhead, s.floodNormalRows, f);
        for (const FloodNormalSlot& slot : s.floodNormalRows[f].slot) {
            const uint32_t g = slot.face;
            if (g == kNoId || s.labels[g] >= 0) continue;
            const int b = ZidarFloodBucket(slot.normal, rn, slot.cost);
            __builtin_prefetch(&s.floodNormalRows[g]);
            s.buckets[size_t(b)].push_back({g, r});
            lowest = std::min(lowest, b);
        }
        return;
    }
    if (s.HasFloodSlots(w)) {
        const Vec3f rn = s.regionNormals[size_t(r)];
        const FloodRow& row = s.floodRows[f];
        for (const FloodSlot& slot : row.slot) {
            const uint32_t g = slot.face;
            if (g == kNoId || s.labels[g] >= 0) continue;
            const int b = ZidarFloodBucket(fn[g], rn, slot.cost);
            // Popped soon (a bucket is a stack): its row is fetched now.
            __builtin_prefetch(&s.floodRows[g]);
            s.buckets[size_t(b)].push_back({g, r});
            lowest = std::min(lowest, b);
        }
        return;
    }
    for (uint32_t k = s.adjOffsets[f]; k < s.adjOffsets[f + 1]; ++k) {
        const uint32_t g = s.adjFaces[k];
        // Another component's faces may be partitioned meanwhile (on
        // another thread): their labels are not read.
        if (s.ComponentOf(g) != s.currentComponent || s.labels[g] >= 0) continue;
        const int b = ZidarFloodBucket(fn[g], s.regionNormals[size_t(r)], w[s.adjEdges[k]]);
        s.buckets[size_t(b)].push_back({g, r});
        lowest = std::min(lowest, b);
    }
}

// The most seeds whose labels the assignment flood keeps in a byte a face.
// Its own copy of the labels then costs a byte a face where a label and a
// normal side by side cost sixteen; the normal is read only where a face is
// pushed, and the flood takes as long either way (its time is the wait for
// each popped face's row).
constexpr size_t kMostByteLabels = 127;
// From this many faces a slice's flood builds its quick rows (a pass over
// the slice's normal rows, side by side).
constexpr uint32_t kQuickRowsFaces = 65536;

// The neighbours of f the flood over byte labels pushes for a region of
// normal rn: visit(g, bucket) for each g that open(g) finds unlabelled, in
// row order (the flood rows reach only faces of the current component).
template <class Open, class Visit>
inline void ForByteNeighbours(const ZidarSlice& s, const std::vector<Vec3f>& fn, uint32_t f, const Vec3f& rn,
                              Open&& open, Visit&& visit) {
    if (!s.floodNormalRows.empty()) {
        PrefetchFloodAhead(s.floodAhead, s.floodNormalRows, f);
        for (const FloodNormalSlot& slot : s.floodNormalRows[f].slot) {
            const uint32_t g = slot.face;
            if (g == kNoId || !open(g)) continue;
            const int b = ZidarFloodBucket(slot.normal, rn, slot.cost);
            __builtin_prefetch(&s.floodNormalRows[g]);
            visit(g, b);
        }
        return;
    }
    for (const FloodSlot& slot : s.floodRows[f].slot) {
        const uint32_t g = slot.face;
        if (g == kNoId || !open(g)) continue;
        const int b = ZidarFloodBucket(fn[g], rn, slot.cost);
        __builtin_prefetch(&s.floodRows[g]);
        visit(g, b);
    }
}

// PushNeighbours over the flood's byte labels.
void PushByteNeighbours(ZidarSlice& s, const std::vector<Vec3f>& fn, const int8_t* label, uint32_t f, int32_t r,
                        int& lowest) {
    ForByteNeighbours(
        s, fn, f, s.regionNormals[size_t(r)], [&](uint32_t g) { return label[g] < 0; },
        [&](uint32_t g, int b) {
            s.buckets[size_t(b)].push_back({g, r});
            lowest = std::min(lowest, b);
        });
}

// Whether most faces of the slice hold one of its regions, as a flood
// before this one leaves them (a sample of its faces, in slice order,
// tells). Quick rows pay only then: a flood gives most faces the region
// they held, and each face whose row is for another region reads its
// normal row as well. Before the slice's first flood no face holds one,
// and a row for the region of the nearest normal was right for about half
// of them on a million faces (that flood took longest with such rows).
bool HoldsRegionsOfAFloodBefore(const ZidarSlice& s) {
    constexpr uint64_t kSamples = 64;
    const uint64_t count = s.rangeEnd - s.rangeBegin;
    uint64_t holding = 0;
    for (uint64_t k = 0; k < kSamples && count > 0; ++k) {
        const int32_t L = s.labels[s.rangeFaces[s.rangeBegin + count * k / kSamples]];
        holding += L >= 0 && size_t(L) < s.regionNormals.size() ? 1 : 0;
    }
    return 2 * holding > kSamples;
}

// Each face's quick row of the slice for the region it holds now (the
// last flood's; none for a face that holds none), from its normal row;
// built side by side.
void BuildQuickRows(ZidarSlice& s) {
    if (s.floodQuick.size() < size_t(s.F)) ResizeFresh(s.floodQuick, s.F);
    const uint32_t* faces = s.rangeFaces + s.rangeBegin;
    const uint32_t count = s.rangeEnd - s.rangeBegin;
    const int64_t regions = int64_t(std::min(s.regionNormals.size(), kMostByteLabels));
    // Face ids from kQuickNoFace on do not fit a row: such a mesh has none.
    const bool fits = s.F < kQuickNoFace;
    ForEachSeamItem(count, [&](int64_t i) {
        const uint32_t f = faces[i];
        FloodQuickRow q = FloodQuickRow::None();
        const int32_t held = s.labels[f];
        if (fits && held >= 0 && held < regions) {
            const Vec3f rn = s.regionNormals[size_t(held)];
            for (int j = 0; j < kFloodNormalRowSlots; ++j) {
                const FloodNormalSlot& slot = s.floodNormalRows[f].slot[j];
                if (slot.face == kNoId) continue;
                q.Set(j, slot.face, ZidarFloodBucket(slot.normal, rn, slot.cost));
            }
            q.SetRegion(int8_t(held));
        }
        s.floodQuick[f] = q;
    });
}

// The pushes of face f for region r from its quick row, in the order and to
// the buckets its normal row gives (visit(g, bucket) for each g open(g)
// finds unlabelled): false (nothing visited) when the row is for another
// region.
template <class Open, class Visit>
inline bool ForQuickNeighbours(const FloodQuickRow* quick, uint32_t f, int32_t r, Open&& open, Visit&& visit) {
    const FloodQuickRow& q = quick[f];
    if (q.Region() != r) return false;
    for (int j = 0; j < kFloodNormalRowSlots; ++j) {
        const uint32_t g = q.Face(j);
        if (g == kQuickNoFace || !open(g)) continue;
        __builtin_prefetch(&quick[g]);
        visit(g, q.Bucket(j));
    }
    return true;
}

// From this many faces taken by one pop's reach, the rest of the reach is
// taken side by side. A team costs tens of microseconds to wake, and after
// it the flood finds the reach's labels and rows in the other processors'
// caches: from 8,192 faces on, the million-face floods took about 10 ms
// longer at 8 threads than with no team at all. A reach this large costs
// the flood about a millisecond and a half.
constexpr uint64_t kSideBySideReachFaces = 65536;

// The faces a flood takes on its own thread, reported as the share of the
// slice done every so many: one flood over a few million faces is a good
// part of a second, longer on a busy machine. Reports change no label.
class FloodReports {
public:
    explicit FloodReports(uint64_t faces) : faces_(faces) {}
    void Took() { Took(1); }
    void Took(uint64_t faces) {
        const uint64_t before = taken_;
        taken_ += faces;
        if ((before >> kEveryBits) != (taken_ >> kEveryBits) && faces_ > 0)
            vesk_uv::compute::ReportWorkDone(double(taken_) / double(faces_));
    }

private:
    static constexpr int kEveryBits = 16;
    uint64_t faces_;
    uint64_t taken_ = 0;
};

// The rest of a reach at bucket `level` from the faces it has taken but
// not yet pushed from (all of region r), on the team: each face is claimed
// once, by whichever thread gets it first; the pushes above `level` are
// appended to their buckets after (what DrainFloodLevels asks of it). The
// threads' lists grow inside the team, where a failed allocation may not
// throw: each face's walk catches its own, the rest are skipped, and the
// failure is thrown here once the team has ended where this thread's job
// catches it (else the job, stopped by the failure, ends at its next look
// and the labels are not used).
void TakeReachSideBySide(ZidarSlice& s, const std::vector<Vec3f>& fn, int8_t* label, const FloodQuickRow* quick,
                         const std::vector<uint32_t>& taken, int32_t r, int level) {
    if (taken.empty()) return;
    const Vec3f rn = s.regionNormals[size_t(r)];
    struct Push {
        uint32_t face;
        int32_t bucket;
    };
    const int team = std::max(1, omp_get_max_threads());
    std::vector<std::vector<Push>> pushes(static_cast<size_t>(team));
    auto open = [&](uint32_t g) { return std::atomic_ref<int8_t>(label[g]).load(std::memory_order_relaxed) < 0; };
    auto claim = [&](uint32_t g) {
        int8_t was = std::atomic_ref<int8_t>(label[g]).load(std::memory_order_relaxed);
        while (was < 0)
            if (std::atomic_ref<int8_t>(label[g]).compare_exchange_weak(was, int8_t(r), std::memory_order_relaxed))
                return true;
        return false;
    };
    const int64_t n = int64_t(taken.size());
    std::atomic<bool> ranOut{false};
#pragma omp parallel num_threads(team)
    {
        std::vector<Push>& mine = pushes[size_t(omp_get_thread_num())];
        std::vector<uint32_t> stack;
        auto visit = [&](uint32_t g, int b) {
            if (b > level) mine.push_back({g, b});
            else if (claim(g)) stack.push_back(g);
        };
#pragma omp for schedule(dynamic, 1)
        for (int64_t i = 0; i < n; ++i) {
            if (ranOut.load(std::memory_order_relaxed)) continue;
            const uint32_t start = taken[size_t(i)];
            if (!plyra::platform::RunUnlessOutOfMemory([&] {
                    stack.assign(1, start);
                    while (!stack.empty()) {
                        const uint32_t f = stack.back();
                        stack.pop_back();
                        if (!quick || !ForQuickNeighbours(quick, f, r, open, visit))
                            ForByteNeighbours(s, fn, f, rn, open, visit);
                    }
                }))
                ranOut.store(true, std::memory_order_relaxed);
        }
    }
    if (ranOut.load() && plyra::platform::AllocationFailureThrowsOnThisThread()) throw std::bad_alloc();
    for (const std::vector<Push>& mine : pushes)
        for (const Push& p : mine) s.buckets[size_t(p.bucket)].push_back({p.face, r});
}

// The bucketed flood from the seeds over the flood rows and the byte labels
// of the slice: the same pops and labels as over the state's own arrays.
// Over normal rows `fn` is the smoothed normals they carry, and a taken
// face pushes from its quick row when that is for the taking region. True
// when a face of the slice was left unreached.
bool FloodOverByteLabels(ZidarSlice& s, const std::vector<Vec3f>& fn) {
    if (s.floodLabels.size() < size_t(s.F)) ResizeFresh(s.floodLabels, s.F);
    int8_t* label = s.floodLabels.data();
    const uint32_t* faces = s.rangeFaces + s.rangeBegin;
    const uint32_t count = s.rangeEnd - s.rangeBegin;
    const bool quick = !s.floodNormalRows.empty() && count >= kQuickRowsFaces && HoldsRegionsOfAFloodBefore(s);
    if (quick) BuildQuickRows(s);
    ForEachSeamItem(count, [&](int64_t i) { label[faces[i]] = -1; });
    int lowest = kFloodBuckets - 1;
    for (size_t j = 0; j < s.seeds.size(); ++j) {
        const uint32_t seed = s.seeds[j];
        if (label[seed] >= 0) continue;
        label[seed] = int8_t(j);
        PushByteNeighbours(s, fn, label, seed, int32_t(j), lowest);
    }
    // A large reach's rest goes to the team, where there is one to take it.
    const uint64_t handOffAfter =
        omp_get_max_threads() > 1 && !omp_in_parallel() ? kSideBySideReachFaces : UINT64_MAX;
    // The rows' storage read in place: each pop's row is one load away.
    const FloodQuickRow* rows = quick ? s.floodQuick.data() : nullptr;
    auto open = [&](uint32_t g) { return label[g] < 0; };
    FloodReports reports(count);
    DrainFloodLevels(
        s.buckets, lowest, open, [&](uint32_t f, int32_t r) { label[f] = int8_t(r); },
        [&](uint32_t f, int32_t r, auto&& visit) {
            if (!rows || !ForQuickNeighbours(rows, f, r, open, visit))
                ForByteNeighbours(s, fn, f, s.regionNormals[size_t(r)], open, visit);
        },
        [&](uint32_t f) {
            __builtin_prefetch(&label[f]);
            if (rows) __builtin_prefetch(&rows[f]);
            else if (!s.floodNormalRows.empty()) __builtin_prefetch(&s.floodNormalRows[f]);
            else if (!s.floodRows.empty()) __builtin_prefetch(&s.floodRows[f]);
        },
        [&](uint64_t taken) { reports.Took(taken); }, handOffAfter,
        [&](const std::vector<uint32_t>& taken, int32_t r, int level) {
            TakeReachSideBySide(s, fn, label, rows, taken, r, level);
        });
    std::atomic<bool> unreached{false};
    ForEachSeamItem(count, [&](int64_t i) {
        const int8_t L = label[faces[i]];
        s.labels[faces[i]] = L;
        if (L < 0) unreached.store(true, std::memory_order_relaxed);
    });
    return unreached.load();
}

}  // namespace

void BuildZidarFloodSlots(ZidarState& s) {
    s.floodRows.clear();
    s.floodNormalRows.clear();
    s.floodAhead.clear();
    if (s.adjOffsets.size() < size_t(s.F) + 1) return;
    // A face with more ordinary edges than a row holds leaves the floods
    // to the adjacency itself.
    std::atomic<bool> wide{false}, overThree{false};
    ForEachSeamItem(s.F, [&](int64_t f) {
        const uint32_t n = s.adjOffsets[size_t(f) + 1] - s.adjOffsets[size_t(f)];
        if (n > uint32_t(kFloodRowSlots)) wide.store(true, std::memory_order_relaxed);
        if (n > uint32_t(kFloodNormalRowSlots)) overThree.store(true, std::memory_order_relaxed);
    });
    if (wide.load()) return;
    if (!overThree.load() && s.smoothNormals.size() == size_t(s.F)) {
        ResizeFresh(s.floodNormalRows, s.F);
        ForEachSeamItem(s.F, [&](int64_t fi) {
            const uint32_t f = uint32_t(fi);
            const int32_t c = s.ComponentOf(f);
            FloodNormalRow& row = s.floodNormalRows[f];
            int j = 0;
            for (uint32_t k = s.adjOffsets[f]; k < s.adjOffsets[f + 1]; ++k, ++j) {
                const uint32_t g = s.adjFaces[k];
                row.slot[j] = c >= 0 && s.ComponentOf(g) == c
                                  ? FloodNormalSlot{g, s.growthCost[s.adjEdges[k]], s.smoothNormals[g]}
                                  : FloodNormalSlot{kNoId, s.growthCost[s.adjEdges[k]], Vec3f()};
            }
            for (; j < kFloodNormalRowSlots; ++j) row.slot[j] = {kNoId, 0.0f, Vec3f()};
        });
        ResizeFresh(s.floodAhead, s.F);
        ForEachSeamItem(s.F, [&](int64_t fi) {
            const uint32_t f = uint32_t(fi);
            FloodAheadRow& ahead = s.floodAhead[f];
            for (int16_t& d : ahead.delta) d = kFarAhead;
            for (int j = 0; j < kFloodNormalRowSlots; ++j) {
                const uint32_t g = s.floodNormalRows[f].slot[j].face;
                if (g == kNoId) continue;
                int k = 0;
                for (const FloodNormalSlot& next : s.floodNormalRows[g].slot) {
                    if (next.face == kNoId || next.face == f || k >= kFloodAheadPerSlot) continue;
                    const int64_t d = int64_t(next.face) - int64_t(f);
                    ahead.delta[j * kFloodAheadPerSlot + k++] = d > kFarAhead && d <= INT16_MAX ? int16_t(d) : kFarAhead;
                }
            }
        });
        return;
    }
    ResizeFresh(s.floodRows, s.F);
    ForEachSeamItem(s.F, [&](int64_t fi) {
        const uint32_t f = uint32_t(fi);
        const int32_t c = s.ComponentOf(f);
        FloodRow& row = s.floodRows[f];
        int j = 0;
        for (uint32_t k = s.adjOffsets[f]; k < s.adjOffsets[f + 1]; ++k, ++j) {
            const uint32_t g = s.adjFaces[k];
            row.slot[j] = {c >= 0 && s.ComponentOf(g) == c ? g : kNoId, s.growthCost[s.adjEdges[k]]};
        }
        for (; j < kFloodRowSlots; ++j) row.slot[j] = {kNoId, 0.0f};
    });
}

void AssignFacesToProxies(ZidarSlice& s, const std::vector<Vec3f>& fn, const std::vector<float>& w) {
    const SeamStageClock clock("split_assign");
    for (auto& b : s.buckets) b.clear();
    // The flood rows reach only faces of the slice's component: with every
    // seed there too (and few seeds), the flood runs over byte labels of the
    // slice alone.
    const bool overBytes = (s.HasFloodSlots(w) || s.HasFloodNormalRows(fn, w)) && s.seeds.size() <= kMostByteLabels &&
                           std::all_of(s.seeds.begin(), s.seeds.end(), [&](uint32_t seed) {
                               return seed < s.F && s.ComponentOf(seed) == s.currentComponent;
                           });
    // Faces no seed reached start regions of their own, in slice order: a
    // flood over the bytes tells whether there are any, so that the slice
    // is not scanned again on one thread for none.
    bool unreached = true;
    if (overBytes) {
        unreached = FloodOverByteLabels(s, fn);
    } else {
        for (uint32_t i = s.rangeBegin; i < s.rangeEnd; ++i) s.labels[s.rangeFaces[i]] = -1;
        int lowest = kFloodBuckets - 1;
        for (size_t j = 0; j < s.seeds.size(); ++j) {
            const uint32_t seed = s.seeds[j];
            if (seed >= s.F || s.labels[seed] >= 0) continue;
            s.labels[seed] = int32_t(j);
            PushNeighbours(s, fn, w, seed, int32_t(j), lowest);
        }
        FloodReports reports(s.rangeEnd - s.rangeBegin);
        DrainFloodBuckets(
            s.buckets, lowest, [&](uint32_t f) { return s.labels[f] < 0; },
            [&](uint32_t f, int32_t r) {
                s.labels[f] = r;
                reports.Took();
            },
            [&](uint32_t f, int32_t r, int& low) { PushNeighbours(s, fn, w, f, r, low); });
    }
    std::vector<uint32_t> queue;
    for (uint32_t i = s.rangeBegin; unreached && i < s.rangeEnd; ++i) {
        const uint32_t f = s.rangeFaces[i];
        if (s.labels[f] >= 0) continue;
        const int32_t id = int32_t(s.seeds.size());
        s.seeds.push_back(f);
        s.regionNormals.push_back(fn[f]);
        s.labels[f] = id;
        queue.assign(1, f);
        for (size_t q = 0; q < queue.size(); ++q) {
            const uint32_t h = queue[q];
            for (uint32_t k = s.adjOffsets[h]; k < s.adjOffsets[h + 1]; ++k) {
                const uint32_t g = s.adjFaces[k];
                if (s.ComponentOf(g) != s.currentComponent || s.labels[g] >= 0) continue;
                s.labels[g] = id;
                queue.push_back(g);
            }
        }
    }
}

namespace {

// From this many faces a fit's passes run side by side; a fit over more
// regions than this stays on one thread (each region's sums scan the slice).
constexpr uint32_t kSideBySideFitFaces = 65536;
constexpr size_t kSideBySideFitRegions = 64;

// Area-weighted normal and centroid sums and the area of the faces labelled
// in [0, C), each region's in slice order: a region's sums are its own
// chain, so the regions run side by side, each over the whole slice.
void SumRegions(const ZidarSlice& s, const std::vector<Vec3f>& fn, size_t C, bool sideBySide, std::vector<Vec3f>& nsum,
                std::vector<Vec3f>& csum, std::vector<double>& area) {
    nsum.assign(C, Vec3f());
    csum.assign(C, Vec3f());
    area.assign(C, 0.0);
    const AreaSumFaces in = SumInputs(s, fn);
    const uint32_t* faces = s.rangeFaces + s.rangeBegin;
    const size_t n = s.rangeEnd - s.rangeBegin;
    if (!sideBySide) {
        SumFacesByLabel(in, faces, n, s.labels.data(), C, nsum.data(), csum.data(), area.data());
        return;
    }
    vesk_uv::EachChunk(C, [&](size_t r) {
        const AreaSums sums = SumFacesLabelled(in, faces, n, s.labels.data(), int32_t(r));
        nsum[r] = sums.normal;
        csum[r] = sums.centroid;
        area[r] = sums.area;
    });
}

struct SeedPick {
    float cost = FLT_MAX;
    uint32_t face = kNoId;
};

// Each region's face of least seed cost, the first in slice order on a tie:
// blocks of the slice pick their own, and the blocks are met in order.
void PickSeeds(ZidarSlice& s, const std::vector<Vec3f>& fn, const std::vector<Vec3f>& centre, bool sideBySide) {
    const size_t C = centre.size();
    const uint32_t count = s.rangeEnd - s.rangeBegin;
    const uint32_t* faces = s.rangeFaces + s.rangeBegin;
    const SeedCostFaces cost = SeedCostOf(s, fn);
    const int32_t* labels = s.labels.data();
    const Vec3f* normals = s.regionNormals.data();
    auto pick = [&](int64_t begin, int64_t end, SeedPick* best) {
        for (int64_t i = begin; i < end; ++i) {
            const uint32_t f = faces[i];
            const int32_t L = labels[f];
            if (L < 0 || size_t(L) >= C) continue;
            const float c = cost(f, normals[size_t(L)], centre[size_t(L)]);
            if (c < best[L].cost) best[L] = {c, f};
        }
    };
    std::vector<SeedPick> best(C);
    if (!sideBySide) {
        pick(0, count, best.data());
    } else {
        std::vector<SeedPick> blockBest(size_t(SeamBlockCount(count)) * C);
        ForEachSeamBlock(count, [&](int64_t b, int64_t begin, int64_t end) {
            pick(begin, end, blockBest.data() + size_t(b) * C);
        });
        for (size_t b = 0; b < blockBest.size(); b += C)
            for (size_t r = 0; r < C; ++r)
                if (blockBest[b + r].cost < best[r].cost) best[r] = blockBest[b + r];
    }
    for (size_t r = 0; r < C; ++r)
        if (best[r].face != kNoId) s.seeds[r] = best[r].face;
}

}  // namespace

void FitProxiesAndSeeds(ZidarSlice& s, const std::vector<Vec3f>& fn) {
    const SeamStageClock clock("split_fit");
    const size_t C = s.regionNormals.size();
    const bool sideBySide = s.rangeEnd - s.rangeBegin >= kSideBySideFitFaces && C <= kSideBySideFitRegions;
    std::vector<Vec3f> nsum, csum;
    std::vector<double> area;
    SumRegions(s, fn, C, sideBySide, nsum, csum, area);
    std::vector<Vec3f> centre(C);
    for (size_t r = 0; r < C; ++r) {
        if (!(area[r] > 1e-20)) continue;
        const float len = std::sqrt(Dot(nsum[r], nsum[r]));
        if (len > 1e-12f) s.regionNormals[r] = nsum[r] / len;
        centre[r] = csum[r] * float(1.0 / area[r]);
    }
    if (s.seeds.size() < C) s.seeds.resize(C, kNoId);
    PickSeeds(s, fn, centre, sideBySide);
}

void RefitProxy(ZidarSlice& s, const std::vector<Vec3f>& fn, int region) {
    if (region < 0 || size_t(region) >= s.regionFaces.size()) return;
    const std::vector<uint32_t>& faces = s.regionFaces[size_t(region)];
    if (faces.empty()) return;
    const AreaSums sums = SumFaces(SumInputs(s, fn), faces.data(), faces.size());
    const Vec3f nsum = sums.normal, csum = sums.centroid;
    const double area = sums.area;
    if (!(area > 1e-20)) return;
    const float len = std::sqrt(Dot(nsum, nsum));
    if (len > 1e-12f) s.regionNormals[size_t(region)] = nsum / len;
    const Vec3f centre = csum * float(1.0 / area);
    const Vec3f n = s.regionNormals[size_t(region)];
    const SeedCostFaces cost = SeedCostOf(s, fn);
    auto pick = [&](size_t begin, size_t end, SeedPick& best) {
        for (size_t i = begin; i < end; ++i) {
            const float c = cost(faces[i], n, centre);
            if (c < best.cost) best = {c, faces[i]};
        }
    };
    SeedPick best;
    if (faces.size() < kSideBySideFitFaces) {
        pick(0, faces.size(), best);
    } else {
        std::vector<SeedPick> blockBest(size_t(SeamBlockCount(faces.size())));
        ForEachSeamBlock(faces.size(), [&](int64_t b, int64_t begin, int64_t end) {
            pick(size_t(begin), size_t(end), blockBest[size_t(b)]);
        });
        for (const SeedPick& p : blockBest)
            if (p.cost < best.cost) best = p;
    }
    if (best.face != kNoId) s.seeds[size_t(region)] = best.face;
}

int NormalAngleBin(const Vec3f& faceNormal, const Vec3f& n) {
    const float deg = std::acos(std::clamp(Dot(faceNormal, n), -1.0f, 1.0f)) * 57.2957763671875f;
    return std::isfinite(deg) ? std::min(int(deg), 179) : 179;
}

void NormalAngleHistogram::Add(const Vec3f& faceNormal, const Vec3f& n, float area) {
    bins[NormalAngleBin(faceNormal, n)] += area;
    total += area;
}

float NormalAngleHistogram::Spread90() const {
    if (!(total > 1e-20)) return 0.0f;
    double acc = 0.0;
    for (int k = 0; k < 180; ++k) {
        acc += bins[k];
        if (acc >= 0.9 * total) return float((k + 0.5) * 0.01745329238474369);
    }
    return 3.14159265f;
}

float ComputeNormalSpread90(const std::vector<uint32_t>& faces, const Vec3f& n, const std::vector<Vec3f>& fn,
                            const std::vector<float>& faceArea) {
    if (faces.size() <= 5) return 0.0f;
    NormalAngleHistogram h;
    if (faces.size() < kSideBySideFitFaces) {
        for (uint32_t f : faces) h.Add(fn[f], n, faceArea[f]);
        return h.Spread90();
    }
    // The angles side by side; the areas go into the bins in list order, as
    // the plain pass adds them.
    std::vector<uint8_t> bin;
    ResizeFresh(bin, faces.size());
    ForEachSeamItem(faces.size(), [&](int64_t i) { bin[size_t(i)] = uint8_t(NormalAngleBin(fn[faces[size_t(i)]], n)); });
    for (size_t i = 0; i < faces.size(); ++i) {
        const float a = faceArea[faces[i]];
        h.bins[bin[i]] += a;
        h.total += a;
    }
    return h.Spread90();
}

float ComputeUnionSpread90(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, const std::vector<Vec3f>& fn,
                           const std::vector<float>& faceArea, Vec3f* merged) {
    Vec3f sum(0.0f, 0.0f, 0.0f);
    for (const std::vector<uint32_t>* list : {&a, &b})
        for (uint32_t f : *list) sum += fn[f] * faceArea[f];
    const float len = std::sqrt(Dot(sum, sum));
    const Vec3f n = len > 1e-12f ? sum / len : Vec3f(0.0f, 0.0f, 1.0f);
    if (merged) *merged = n;
    NormalAngleHistogram h;
    if (a.size() + b.size() < kSideBySideFitFaces) {
        for (const std::vector<uint32_t>* list : {&a, &b})
            for (uint32_t f : *list) h.Add(fn[f], n, faceArea[f]);
        return h.Spread90();
    }
    // The angles side by side; the areas go into the bins in list order, as
    // the plain pass adds them.
    std::vector<uint8_t> bin;
    ResizeFresh(bin, a.size() + b.size());
    ForEachSeamItem(bin.size(), [&](int64_t i) {
        const uint32_t f = size_t(i) < a.size() ? a[size_t(i)] : b[size_t(i) - a.size()];
        bin[size_t(i)] = uint8_t(NormalAngleBin(fn[f], n));
    });
    size_t i = 0;
    for (const std::vector<uint32_t>* list : {&a, &b})
        for (uint32_t f : *list) {
            const float area = faceArea[f];
            h.bins[bin[i++]] += area;
            h.total += area;
        }
    return h.Spread90();
}

namespace {

void NormalizeRegionNormals(std::vector<Vec3f>& normals) {
    for (Vec3f& n : normals) {
        const float len = std::sqrt(Dot(n, n));
        n = len > 1e-12f ? n / len : Vec3f(0.0f, 0.0f, 1.0f);
    }
}

}  // namespace

namespace {

// The slice's pieces numbered by a flood from each face no piece holds
// yet, in slice order.
uint32_t FloodSlicePieces(ZidarSlice& s) {
    // Unassigned faces of the slice (-1) are encoded like label -1 would be:
    // they stay -1 and group together as one old value.
    for (uint32_t i = s.rangeBegin; i < s.rangeEnd; ++i) {
        const uint32_t f = s.rangeFaces[i];
        s.labels[f] = -s.labels[f] - 2;
    }
    std::vector<uint32_t> queue;
    queue.reserve(256);
    int32_t next = 0;
    for (uint32_t i = s.rangeBegin; i < s.rangeEnd; ++i) {
        const uint32_t f = s.rangeFaces[i];
        const int32_t o = s.labels[f];
        if (o >= 0) continue;
        s.labels[f] = next;
        queue.assign(1, f);
        for (size_t q = 0; q < queue.size(); ++q) {
            const uint32_t h = queue[q];
            for (uint32_t k = s.adjOffsets[h]; k < s.adjOffsets[h + 1]; ++k) {
                const uint32_t g = s.adjFaces[k];
                if (s.ComponentOf(g) != s.currentComponent || s.labels[g] != o) continue;
                s.labels[g] = next;
                queue.push_back(g);
            }
        }
        ++next;
    }
    return uint32_t(next);
}

// The same numbers side by side: the pieces are joined in concurrent sets
// (each root is its piece's lowest face, the first the slice order meets,
// as the slice ascends) and numbered by block counts of the roots.
uint32_t JoinSlicePieces(ZidarSlice& s) {
    const uint32_t* faces = s.rangeFaces + s.rangeBegin;
    const uint32_t count = s.rangeEnd - s.rangeBegin;
    std::vector<uint32_t> parent;
    ResizeFresh(parent, s.F);
    ForEachSeamItem(count, [&](int64_t i) { parent[faces[i]] = faces[i]; });
    ForEachSeamItem(count, [&](int64_t i) {
        const uint32_t f = faces[i];
        for (uint32_t k = s.adjOffsets[f]; k < s.adjOffsets[f + 1]; ++k) {
            const uint32_t g = s.adjFaces[k];
            if (g > f && s.ComponentOf(g) == s.currentComponent && s.labels[g] == s.labels[f])
                vesk_uv::JoinSetsConcurrent(parent.data(), f, g);
        }
    });
    std::vector<uint32_t> blockStart(size_t(SeamBlockCount(count)) + 1, 0u);
    ForEachSeamBlock(count, [&](int64_t b, int64_t begin, int64_t end) {
        uint32_t c = 0;
        for (int64_t i = begin; i < end; ++i) c += parent[faces[i]] == faces[i] ? 1u : 0u;
        blockStart[size_t(b) + 1] = c;
    });
    for (size_t b = 0; b + 1 < blockStart.size(); ++b) blockStart[b + 1] += blockStart[b];
    // A root's number is kept in its parent slot (its own index), once every
    // face has found its root.
    std::vector<uint32_t> root;
    ResizeFresh(root, count);
    ForEachSeamItem(count, [&](int64_t i) { root[size_t(i)] = vesk_uv::FindSetRootConcurrent(parent.data(), faces[i]); });
    ForEachSeamBlock(count, [&](int64_t b, int64_t begin, int64_t end) {
        uint32_t c = blockStart[size_t(b)];
        for (int64_t i = begin; i < end; ++i)
            if (root[size_t(i)] == faces[i]) parent[faces[i]] = c++;
    });
    ForEachSeamItem(count, [&](int64_t i) { s.labels[faces[i]] = int32_t(parent[root[size_t(i)]]); });
    return blockStart.back();
}

// From this many faces the pieces' normals are summed side by side.
constexpr uint32_t kSideBySidePieceSums = 65536;

// Below this many faces a slice's pieces are flooded on one thread.
constexpr uint32_t kJoinedPiecesFaces = 65536;

}  // namespace

namespace {

// Each label below `count` numbered in the order a scan of the slice first
// meets it: the blocks list the labels they meet first side by side, and
// are met in order. False, with nothing changed, where a face of the slice
// holds a label outside [0, count).
bool NumberSliceLabelsAsMet(ZidarSlice& s, uint32_t count, uint32_t& next) {
    const uint32_t* faces = s.rangeFaces + s.rangeBegin;
    const uint32_t n = s.rangeEnd - s.rangeBegin;
    std::vector<std::vector<int32_t>> firstMet(size_t(SeamBlockCount(n)));
    std::atomic<bool> outside{false};
    ForEachSeamBlock(n, [&](int64_t b, int64_t begin, int64_t end) {
        std::vector<int32_t>& met = firstMet[size_t(b)];
        std::vector<uint8_t> seen(count, 0);
        for (int64_t i = begin; i < end; ++i) {
            const int32_t L = s.labels[faces[i]];
            if (L < 0 || uint32_t(L) >= count) {
                outside.store(true, std::memory_order_relaxed);
                return;
            }
            if (seen[size_t(L)]) continue;
            seen[size_t(L)] = 1;
            met.push_back(L);
        }
    });
    if (outside.load()) return false;
    std::vector<int32_t> number(count, -1);
    next = 0;
    for (const std::vector<int32_t>& met : firstMet)
        for (const int32_t L : met)
            if (number[size_t(L)] < 0) number[size_t(L)] = int32_t(next++);
    ForEachSeamItem(n, [&](int64_t i) { s.labels[faces[i]] = number[size_t(s.labels[faces[i]])]; });
    return true;
}

// The normals of the slice's pieces 0 .. next-1 (and with `members` their
// faces) from the labels as they stand.
void SumSlicePieceNormals(ZidarSlice& s, const std::vector<Vec3f>& fn, uint32_t next,
                          std::vector<std::vector<uint32_t>>* members) {
    const uint32_t count = s.rangeEnd - s.rangeBegin;
    s.regionNormals.assign(size_t(next), Vec3f());
    if (count < kSideBySidePieceSums && !members) {
        AddNormalsByLabel(SumInputs(s, fn), s.rangeFaces + s.rangeBegin, count, nullptr, s.labels.data(),
                          s.regionNormals.data());
    } else {
        // Each piece sums over its own faces in slice order, the pieces side
        // by side: every sum is the one a single pass over the slice makes.
        std::vector<std::vector<uint32_t>> own;
        std::vector<std::vector<uint32_t>>& lists = members ? *members : own;
        MembersByLabelInSlice(s, next, lists);
        ForEachLargestFirst(next, [&](size_t r) { return lists[r].size(); }, [&](size_t r) {
            s.regionNormals[r] = SumNormals(SumInputs(s, fn), lists[r].data(), lists[r].size());
        });
    }
    NormalizeRegionNormals(s.regionNormals);
}

}  // namespace

uint32_t RelabelPiecesInComponent(ZidarSlice& s, const std::vector<Vec3f>& fn, std::vector<std::vector<uint32_t>>* members) {
    const uint32_t count = s.rangeEnd - s.rangeBegin;
    const uint32_t next = count >= kJoinedPiecesFaces ? JoinSlicePieces(s) : FloodSlicePieces(s);
    SumSlicePieceNormals(s, fn, next, members);
    return next;
}

uint32_t RenumberPiecesInComponent(ZidarSlice& s, const std::vector<Vec3f>& fn,
                                   std::vector<std::vector<uint32_t>>* members) {
    uint32_t next = 0;
    if (!NumberSliceLabelsAsMet(s, uint32_t(s.regionNormals.size()), next)) return RelabelPiecesInComponent(s, fn, members);
    SumSlicePieceNormals(s, fn, next, members);
    return next;
}

namespace {

// The faces face(0 .. n-1) under each label 0 .. count-1 (label(f) < 0 for
// none), each list in that order. A block's count per label, then its
// first place in each list, from one table of blocks x labels (past a few
// million cells, one pass instead).
template <class FaceAt, class LabelOf>
void GatherMembers(uint64_t n, uint32_t count, FaceAt&& face, LabelOf&& label,
                   std::vector<std::vector<uint32_t>>& members) {
    members.assign(count, {});
    const size_t blocks = size_t(SeamBlockCount(n));
    if (blocks <= 1 || blocks * count > (size_t(1) << 22)) {
        for (uint64_t i = 0; i < n; ++i) {
            const uint32_t f = face(i);
            const int32_t L = label(f);
            if (L >= 0) members[size_t(L)].push_back(f);
        }
        return;
    }
    std::vector<uint32_t> at(blocks * count, 0u);
    ForEachSeamBlock(n, [&](int64_t b, int64_t begin, int64_t end) {
        uint32_t* c = at.data() + size_t(b) * count;
        for (int64_t i = begin; i < end; ++i) {
            const int32_t L = label(face(uint64_t(i)));
            if (L >= 0) ++c[L];
        }
    });
    vesk_uv::EachChunk(count, [&](size_t L) {
        uint32_t sum = 0;
        for (size_t b = 0; b < blocks; ++b) {
            const uint32_t c = at[b * count + L];
            at[b * count + L] = sum;
            sum += c;
        }
        members[L].resize(sum);
    });
    ForEachSeamBlock(n, [&](int64_t b, int64_t begin, int64_t end) {
        uint32_t* c = at.data() + size_t(b) * count;
        for (int64_t i = begin; i < end; ++i) {
            const uint32_t f = face(uint64_t(i));
            const int32_t L = label(f);
            if (L >= 0) members[size_t(L)][c[L]++] = f;
        }
    });
}

}  // namespace

void MembersByLabel(const ZidarState& s, uint32_t count, std::vector<std::vector<uint32_t>>& members) {
    const std::vector<uint8_t>& active = s.pre->active_poly;
    GatherMembers(
        s.F, count, [](uint64_t i) { return uint32_t(i); },
        [&](uint32_t f) { return active[f] ? s.labels[f] : -1; }, members);
}

void MembersByLabelInSlice(const ZidarSlice& s, uint32_t count, std::vector<std::vector<uint32_t>>& members) {
    const uint32_t* faces = s.rangeFaces + s.rangeBegin;
    GatherMembers(
        s.rangeEnd - s.rangeBegin, count, [&](uint64_t i) { return faces[i]; },
        [&](uint32_t f) {
            const int32_t L = s.labels[f];
            return L < int32_t(count) ? L : -1;
        },
        members);
}

uint32_t RelabelPieces(ZidarState& s, const std::vector<Vec3f>& fn, std::vector<std::vector<uint32_t>>* members) {
    const SeamStageClock clock("relabel_pieces");
    // Pieces are the edge-connected sets of active faces under one old label
    // (unassigned faces, -1, group the same way), numbered in the order of
    // their lowest face: that is the order a scan of the faces meets them,
    // so the joins may run side by side.
    const std::vector<uint8_t>& active = s.pre->active_poly;
    std::vector<uint32_t> parent;
    ResizeFresh(parent, s.F);
    ForEachSeamItem(s.F, [&](int64_t f) { parent[size_t(f)] = uint32_t(f); });
    ForEachSeamItem(s.F, [&](int64_t fi) {
        const uint32_t f = uint32_t(fi);
        if (!active[f]) return;
        const int32_t o = s.labels[f];
        for (uint32_t k = s.adjOffsets[f]; k < s.adjOffsets[f + 1]; ++k) {
            const uint32_t g = s.adjFaces[k];
            if (g > f && s.labels[g] == o) vesk_uv::JoinSetsConcurrent(parent.data(), f, g);
        }
    });
    // A piece's number: the count of lowest faces before its own.
    std::vector<uint32_t> blockStart(size_t(SeamBlockCount(s.F)) + 1, 0u);
    ForEachSeamBlock(s.F, [&](int64_t b, int64_t begin, int64_t end) {
        uint32_t c = 0;
        for (int64_t f = begin; f < end; ++f) c += active[size_t(f)] && parent[size_t(f)] == uint32_t(f) ? 1u : 0u;
        blockStart[size_t(b) + 1] = c;
    });
    for (size_t b = 0; b + 1 < blockStart.size(); ++b) blockStart[b + 1] += blockStart[b];
    const uint32_t next = blockStart.back();
    std::vector<uint32_t> number;
    ResizeFresh(number, s.F);
    ForEachSeamBlock(s.F, [&](int64_t b, int64_t begin, int64_t end) {
        uint32_t c = blockStart[size_t(b)];
        for (int64_t f = begin; f < end; ++f)
            if (active[size_t(f)] && parent[size_t(f)] == uint32_t(f)) number[size_t(f)] = c++;
    });
    ForEachSeamItem(s.F, [&](int64_t f) {
        if (active[size_t(f)]) s.labels[size_t(f)] = int32_t(number[vesk_uv::FindSetRootConcurrent(parent.data(), uint32_t(f))]);
    });
    SumPieceNormals(s, fn, next, members);
    return next;
}

void SumPieceNormals(ZidarState& s, const std::vector<Vec3f>& fn, uint32_t count,
                     std::vector<std::vector<uint32_t>>* members) {
    s.regionNormals.assign(size_t(count), Vec3f());
    if (s.F < kSideBySidePieceSums && !members) {
        AddNormalsByLabel(SumInputs(s, fn), nullptr, s.F, s.pre->active_poly.data(), s.labels.data(),
                          s.regionNormals.data());
    } else {
        // Each piece sums over its own faces in face order, the pieces side
        // by side: every sum is the one a single pass over the faces makes.
        std::vector<std::vector<uint32_t>> own;
        std::vector<std::vector<uint32_t>>& lists = members ? *members : own;
        MembersByLabel(s, count, lists);
        ForEachLargestFirst(count, [&](size_t r) { return lists[r].size(); }, [&](size_t r) {
            s.regionNormals[r] = SumNormals(SumInputs(s, fn), lists[r].data(), lists[r].size());
        });
    }
    NormalizeRegionNormals(s.regionNormals);
}

}  // namespace vadura_didaru
