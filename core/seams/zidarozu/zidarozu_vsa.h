#pragma once
// Variational shape approximation over face normals: the bucketed
// best-first assignment of a component's faces to region proxies, the refit
// of proxies and seeds, the refit of one region, the 90th-percentile normal
// spread of a face list, and the renumbering of labels into edge-connected
// pieces. `faceNormals` and `edgeWeight` are the normal set and edge weight
// the caller chose for the operation.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/seams/zidarozu/zidarozu_state.h"

namespace vadura_didaru {

// bucket(f, r, e) of the assignment flood and the split growth (inline:
// the floods call it for every neighbour they meet).
inline int ZidarFloodBucket(const Vec3f& faceNormal, const Vec3f& regionNormal, float edgeWeight) {
    return FloodBucketOf(1.0f - Dot(faceNormal, regionNormal) + edgeWeight);
}

// Pops `buckets` from bucket `b` on, the lowest first and in a bucket the
// last pushed first. A popped face that `waiting(face)` still finds open
// takes the popped region (`take(face, region)`) and pushes its neighbours
// (`push(face, region, lowest)`, lowering `lowest` to the lowest bucket it
// fills). The assignment flood and the split growth both run this way
// (zidarozu_level_flood.h takes the same drain a bucket at a time).
template <class Waiting, class Take, class Push>
void DrainFloodBuckets(FloodBuckets& buckets, int b, Waiting&& waiting, Take&& take, Push&& push) {
    while (b < kFloodBuckets) {
        std::vector<FaceLabelPair>& bucket = buckets[size_t(b)];
        if (bucket.empty()) {
            ++b;
            continue;
        }
        const FaceLabelPair p = bucket.back();
        bucket.pop_back();
        if (!waiting(p.face)) continue;
        take(p.face, p.region);
        int low = b;
        push(p.face, p.region, low);
        b = std::min(b, low);
    }
}

// Fills the state's flood rows from its adjacency, components and growth
// cost (after the smooth phase and the components); on a triangle mesh the
// rows with the smoothed normals instead.
void BuildZidarFloodSlots(ZidarState& s);

// Starts fetching the rows two steps from face f, which a flood that takes
// f meets next: a flood takes the face it pushed last, so it waits for each
// taken face's row in turn, and fetching them a step earlier lets that wait
// overlap the step before. A hint only: the flood's order never depends on
// it.
inline void PrefetchFloodAhead(const std::vector<FloodAheadRow>& ahead, const std::vector<FloodNormalRow>& rows,
                               uint32_t f) {
    if (ahead.empty() || ahead.size() != rows.size()) return;
    for (const int16_t d : ahead[f].delta) {
        if (d == kFarAhead) continue;
        const uint32_t h = uint32_t(int64_t(f) + d);
        __builtin_prefetch(&rows[h]);
        __builtin_prefetch(&ahead[h]);
    }
}

struct ZidarSlice;

// The operations below work on the current slice of a component's
// partition (zidarozu_slice.h).

// Relabels every face of the current slice; faces no seed reaches start
// regions of their own (appended to `seeds` and `regionNormals`). Its flood
// reports the share of the slice taken on the calling thread's whole span
// (compute_progress.h), so a caller gives it a part of its own.
void AssignFacesToProxies(ZidarSlice& s, const std::vector<Vec3f>& faceNormals, const std::vector<float>& edgeWeight);
// New proxy normals and seeds of the regions met in the slice.
void FitProxiesAndSeeds(ZidarSlice& s, const std::vector<Vec3f>& faceNormals);
// The same for one region over `regionFaces[region]`.
void RefitProxy(ZidarSlice& s, const std::vector<Vec3f>& faceNormals, int region);
// The whole degrees of the angle between two normals, 0 .. 179 (179 when
// it is not finite).
int NormalAngleBin(const Vec3f& faceNormal, const Vec3f& n);
// Area of faces binned by their whole-degree angle to a normal; the spread
// measures below read their 90 % quantile from it.
struct NormalAngleHistogram {
    double bins[180] = {};
    double total = 0.0;
    void Add(const Vec3f& faceNormal, const Vec3f& n, float area);
    // Angle in radians under which 90 % of the area lies; 0 with no area.
    float Spread90() const;
};

// Angle in radians under which 90 % of the faces' area lies; 0 for 5 faces or fewer.
float ComputeNormalSpread90(const std::vector<uint32_t>& faces, const Vec3f& n, const std::vector<Vec3f>& faceNormals,
                            const std::vector<float>& faceArea);

// The same over the faces of `a` and `b` together, around the normal of
// their area-weighted sum; `merged` receives that normal.
float ComputeUnionSpread90(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                           const std::vector<Vec3f>& faceNormals, const std::vector<float>& faceArea, Vec3f* merged);

// The active faces under each label 0 .. count-1, each list in face order
// (every active face's label below `count` or negative), gathered side by
// side: the lists are the ones a single pass over the faces makes.
void MembersByLabel(const ZidarState& s, uint32_t count, std::vector<std::vector<uint32_t>>& members);
// The same over the current slice's faces, in slice order (labels from
// `count` on count as none).
void MembersByLabelInSlice(const ZidarSlice& s, uint32_t count, std::vector<std::vector<uint32_t>>& members);

// Renumbers the slice's labels into edge-connected pieces 0 .. count-1 with
// fresh area-weighted normals; never joins faces of different components.
// With `members`, also the faces of each piece (MembersByLabelInSlice's lists).
uint32_t RelabelPiecesInComponent(ZidarSlice& s, const std::vector<Vec3f>& faceNormals,
                                  std::vector<std::vector<uint32_t>>* members = nullptr);
// The same where each label of the slice below regionNormals.size() is
// one piece already (as the assignment flood and the pair merges leave
// them): the pieces keep their faces and are only numbered again, as a
// scan of the slice meets them. A slice with a face outside those labels
// is numbered by RelabelPiecesInComponent.
uint32_t RenumberPiecesInComponent(ZidarSlice& s, const std::vector<Vec3f>& faceNormals,
                                   std::vector<std::vector<uint32_t>>* members = nullptr);
// The same over all active faces; unassigned faces form pieces of their own.
// With `members`, also the faces of each piece (MembersByLabel's lists).
uint32_t RelabelPieces(ZidarState& s, const std::vector<Vec3f>& faceNormals,
                       std::vector<std::vector<uint32_t>>* members = nullptr);
// Its second half alone, for labels that already number the pieces 0 ..
// count-1 in the order of their lowest faces: the pieces' normals (and
// with `members` their faces), as RelabelPieces gives them.
void SumPieceNormals(ZidarState& s, const std::vector<Vec3f>& faceNormals, uint32_t count,
                     std::vector<std::vector<uint32_t>>* members = nullptr);

}  // namespace vadura_didaru
