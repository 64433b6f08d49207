// Loop flag values and the two flag passes.
#include "render/uv2d/loop_flags_2d.h"

#include <algorithm>
#include <cmath>

#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_state.h"

namespace vesk_uv::render {

namespace {

constexpr int64_t kParallelPolys = 4096;

// A mesh without sizes, a polygon past their end and a negative count give 0, which the callers'
// test for fewer than three corners then skips.
uint32_t CornerCount(const SharedMesh& mesh, uint32_t p) {
    if (mesh.poly_sizes == nullptr || p >= mesh.poly_sizes->size()) return 0;
    const int32_t n = (*mesh.poly_sizes)[p];
    return n > 0 ? uint32_t(n) : 0u;
}

}  // namespace

// An empty index stands for object 0 throughout: the readers below leave the object number at 0
// when a polygon lies past its end.
bool BuildPolyObjectIndex(const SharedMesh& mesh, std::vector<int32_t>& out) {
    out.clear();
    if (mesh.objects.size() <= 1) return false;
    const uint64_t P = mesh.P;
    // Polygons that no object's range covers stay with object 0.
    out.assign(P, 0);
    for (size_t k = 0; k < mesh.objects.size(); ++k) {
        const auto& o = mesh.objects[k];
        const uint64_t first = std::min<uint64_t>(o.poly_first, P);
        // The sum is formed in 64 bits and cut at P, so a range that runs over the end writes only
        // polygons that exist: first 8 and count 5 with P = 10 fill 8 and 9.
        const uint64_t end = std::min<uint64_t>(uint64_t(o.poly_first) + o.poly_count, P);
        for (uint64_t p = first; p < end; ++p) out[p] = int32_t(k);
    }
    return true;
}

void FillObjectColors2D(const SharedMesh& mesh, std::vector<float>& rgba) {
    rgba.clear();
    if (mesh.objects.empty()) {
        rgba = {0.28f, 0.72f, 0.88f, 1.0f};
        return;
    }
    rgba.reserve(mesh.objects.size() * 4);
    for (const auto& o : mesh.objects) rgba.insert(rgba.end(), o.color.begin(), o.color.end());
}

// Each missing input counts as its bit being off, except that without a selection the polygon is
// looked up as island 0. The object number is clamped, so numbers above kMaxLoopFlagObject share
// the last one and a negative one becomes 0.
uint32_t PolyFlagBits(const LoopFlagPassInput& in, uint32_t p) {
    const bool selected = in.selection != nullptr && in.selection->IsPolySelected(p);
    const bool hidden = in.hiddenMask != nullptr && p < in.hiddenMask->size() && (*in.hiddenMask)[p] != 0;
    const uint32_t island = in.selection != nullptr ? in.selection->GetPolyIsland(p) : 0u;
    const bool locked = in.lockedIslands != nullptr && in.lockedIslands->count(island) != 0;
    uint32_t object = 0;
    if (in.polyObject != nullptr && p < in.polyObject->size())
        object = uint32_t(std::clamp<int32_t>((*in.polyObject)[p], 0, int32_t(kMaxLoopFlagObject)));
    return (object << kLoopFlagObjectShift) | (locked ? kLoopFlagLocked : 0u) | (hidden ? kLoopFlagHidden : 0u) |
           (selected ? kLoopFlagSelected : 0u);
}

namespace {

// PolyFlagBits over plain spans, for the passes over every polygon: no call
// a polygon, and no hash of its island while no island is locked (a
// million polygons a selection change).
class PolyBitsReader {
public:
    // The spans look into the input's own vectors, so those must neither be resized nor freed
    // while the reader is in use.
    explicit PolyBitsReader(const LoopFlagPassInput& in) : in_(in) {
        if (in.selection != nullptr) {
            selected_ = in.selection->poly_selected;
            // An island span is taken only when some island is locked. Bits() relies on this: a
            // non-empty span also tells it that lockedIslands is not null.
            if (in.lockedIslands != nullptr && !in.lockedIslands->empty()) island_ = in.selection->poly_island;
        }
        if (in.hiddenMask != nullptr) hidden_ = *in.hiddenMask;
        if (in.polyObject != nullptr) object_ = *in.polyObject;
    }

    uint32_t Bits(uint32_t p) const {
        uint32_t bits = p < selected_.size() && selected_[p] != 0 ? kLoopFlagSelected : 0u;
        if (p < hidden_.size() && hidden_[p] != 0) bits |= kLoopFlagHidden;
        // A polygon past the end of the island list is looked up as island 0.
        if (!island_.empty() && in_.lockedIslands->count(p < island_.size() ? island_[p] : 0u) != 0)
            bits |= kLoopFlagLocked;
        if (p < object_.size())
            bits |= uint32_t(std::clamp<int32_t>(object_[p], 0, int32_t(kMaxLoopFlagObject))) << kLoopFlagObjectShift;
        return bits;
    }

private:
    const LoopFlagPassInput& in_;
    std::span<const uint8_t> selected_, hidden_;
    std::span<const uint32_t> island_;
    std::span<const int32_t> object_;
};

float PolyLight(const LoopFlagPassInput& in, uint32_t p) {
    if (in.polyLight == nullptr || p >= in.polyLight->size()) return 0.85f;
    return (*in.polyLight)[p];
}

}  // namespace

void WriteLoopFlags(const LoopFlagPassInput& in, std::vector<float>& loopFlags) {
    const SharedMesh& mesh = *in.mesh;
    // firstLoops may hold one entry more than there are polygons; the smaller count keeps that
    // entry from being taken for a polygon.
    const int64_t P = std::min<int64_t>(mesh.P, int64_t(in.firstLoops.size()));
    const uint64_t L = loopFlags.size();
    const PolyBitsReader reader(in);
#pragma omp parallel for schedule(static) if (P >= kParallelPolys)
    for (int64_t pi = 0; pi < P; ++pi) {
        const uint32_t p = uint32_t(pi);
        const uint32_t n = CornerCount(mesh, p);
        if (n < 3) continue;
        const uint64_t f = in.firstLoops[p];
        if (f >= L) continue;
        // Read before the loop below overwrites the first loop, which is where the polygon's
        // flipped bit is kept between passes.
        const uint32_t flipped = LoopFlagBitsOf(loopFlags[f]) & kLoopFlagFlipped;
        const float value = PackLoopFlagValue(reader.Bits(p) | flipped, PolyLight(in, p));
        // Cut at the stream's end: a quad starting at loop 8 of a 10-loop stream writes loops 8
        // and 9 only.
        const uint64_t end = std::min<uint64_t>(f + n, L);
        for (uint64_t l = f; l < end; ++l) loopFlags[l] = value;
    }
}

bool RewriteSelectionFlags(const LoopFlagPassInput& in, std::vector<float>& loopFlags) {
    const SharedMesh& mesh = *in.mesh;
    const int64_t P = std::min<int64_t>(mesh.P, int64_t(in.firstLoops.size()));
    const uint64_t L = loopFlags.size();
    const PolyBitsReader reader(in);
    const bool noMask = in.noMaskBits;
    // Each thread sets its own copy and the copies are joined by OR at the end, so the threads
    // share no write.
    int changed = 0;
#pragma omp parallel for schedule(static) reduction(| : changed) if (P >= kParallelPolys)
    for (int64_t pi = 0; pi < P; ++pi) {
        const uint32_t p = uint32_t(pi);
        const uint32_t n = CornerCount(mesh, p);
        if (n < 3) continue;
        const uint64_t f = in.firstLoops[p];
        if (f >= L) continue;
        // The flipped bit is taken here, before any loop of the polygon is rewritten.
        const uint32_t base = reader.Bits(p) | (LoopFlagBitsOf(loopFlags[f]) & kLoopFlagFlipped);
        const float light = PolyLight(in, p);
        // A loop's value is one of two: with or without its mask bit.
        const float plain = PackLoopFlagValue(base & ~uint32_t(kLoopFlagTransformMask), light);
        const uint64_t end = std::min<uint64_t>(f + n, L);
        // The caller's word is taken for this: a loop that did carry the mask bit would lose it
        // here, as every value other than the plain one is replaced.
        if (noMask) {
            for (uint64_t l = f; l < end; ++l)
                if (!(loopFlags[l] == plain)) {
                    loopFlags[l] = plain;
                    changed = 1;
                }
            continue;
        }
        const float masked = PackLoopFlagValue(base | kLoopFlagTransformMask, light);
        for (uint64_t l = f; l < end; ++l) {
            // Each loop's own stored value decides, so a quad with the mask bit on its second loop
            // alone gets the masked value there and the plain one on the other three.
            const float value = (LoopFlagBitsOf(loopFlags[l]) & kLoopFlagTransformMask) != 0 ? masked : plain;
            // Written as a negated equality so that a stored NaN also counts as different and is
            // replaced. The light is part of the value, so a change of light alone makes the pass
            // return true.
            if (!(loopFlags[l] == value)) {
                loopFlags[l] = value;
                changed = 1;
            }
        }
    }
    return changed != 0;
}

}  // namespace vesk_uv::render
