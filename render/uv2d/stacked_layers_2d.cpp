// What the fill, the borders and the wire leave out of exact stacks.
#include "render/uv2d/stacked_layers_2d.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace vesk_uv::render {

namespace {

// Finds the triangles, border segments and wire lines that lie exactly on one another and lists
// what is left to draw. LayoutMayStack2D is a test by area alone; the three builders each make a
// key per element from the raw bits of its UVs, let DropUnderTopLayers mark the lower layers, and
// then write out the unmarked elements in their old order. Each builder leaves its output empty
// when fewer than a quarter of the elements would go. Nothing is kept between calls.
constexpr int64_t kAreaBlock = 16384;  // fixed blocks keep the sum independent of the thread count

// The index is widened to 64 bits before doubling, since 2 * l + 1 would wrap in 32 bits for large
// loop numbers. Out of range leaves u and v untouched; a value that is not finite is still
// written.
bool CornerUV(const std::vector<float>& uvs, uint32_t l, float& u, float& v) {
    if (2 * uint64_t(l) + 1 >= uvs.size()) return false;
    u = uvs[2 * size_t(l)];
    v = uvs[2 * size_t(l) + 1];
    return std::isfinite(u) && std::isfinite(v);
}

// Flags are stored as floats, so they go back to an integer before the bit test: 144 is 128 + 16,
// object 1 with the hidden bit set. A loop past the end of the flags counts as shown, so an empty
// span hides nothing.
bool Hidden(std::span<const float> flags, uint32_t l) {
    return l < flags.size() && (int32_t(std::floor(flags[l])) & kLoopFlagHidden) != 0;
}

// Marks all but the last `layers` of each group of equal keys (keys in any
// order; each names its element); returns how many were marked.
template <size_t K>
size_t DropUnderTopLayers(std::vector<std::pair<std::array<uint32_t, K>, uint32_t>>& keys, size_t layers,
                          std::vector<uint8_t>& dropped) {
    // The pairs sort by key and then by element number, so inside a group the elements stand in
    // drawing order and the last ones are the top layers.
    std::sort(keys.begin(), keys.end());
    size_t drops = 0;
    for (size_t i = 0; i < keys.size();) {
        size_t j = i + 1;
        while (j < keys.size() && keys[j].first == keys[i].first) ++j;
        // Written as a sum because j - layers would wrap below zero for a group smaller than
        // `layers`. With i = 0, j = 5 and two layers, entries 0, 1 and 2 are marked and 3 and 4
        // stay.
        for (size_t k = i; k + layers < j; ++k) {
            dropped[keys[k].second] = 1;
            ++drops;
        }
        i = j;
    }
    return drops;
}

// Fills two words of the key in every case. The fill uses the result to leave a triangle out of
// the keys; the borders and lines ignore it, so their missing ends compare equal to each other.
bool KeyUV(const std::vector<float>& uvs, uint32_t l, uint32_t* bits) {
    float u = 0, v = 0;
    // A missing loop or UV keys as a bit pattern no stored float has here.
    bits[0] = bits[1] = 0xFFFFFFFFu;
    if (l == kNoLoop2D || !CornerUV(uvs, l, u, v)) return false;
    // Bits are compared instead of values, which gives the sort a strict order and keeps 0 and -0
    // apart.
    std::memcpy(&bits[0], &u, 4);
    std::memcpy(&bits[1], &v, 4);
    return true;
}

}  // namespace

bool LayoutMayStack2D(std::span<const TriGpuRestData> tris, const std::vector<float>& uvs) {
    const int64_t T = int64_t(tris.size());
    if (uint64_t(T) < kStackedFillMinTriangles) return false;
    const int64_t blocks = (T + kAreaBlock - 1) / kAreaBlock;
    std::vector<double> area(size_t(blocks), 0.0);
    std::vector<std::array<float, 4>> box(size_t(blocks), {FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX});
#pragma omp parallel for schedule(static) if (blocks > 3)
    // Each block writes only its own slots, and the slots are added in block order afterwards:
    // floating-point sums change with the order of addition.
    for (int64_t b = 0; b < blocks; ++b) {
        double sum = 0.0;
        std::array<float, 4> bb = {FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
        for (int64_t t = b * kAreaBlock; t < std::min(T, (b + 1) * kAreaBlock); ++t) {
            // Written by CornerUV; zeroed so that -O3 sees every path set.
            float u[3] = {}, v[3] = {};
            const uint32_t l[3] = {tris[size_t(t)].l0, tris[size_t(t)].l1, tris[size_t(t)].l2};
            bool ok = true;
            for (int k = 0; k < 3; ++k) ok = CornerUV(uvs, l[k], u[k], v[k]) && ok;
            if (!ok) continue;
            for (int k = 0; k < 3; ++k) {
                bb[0] = std::min(bb[0], u[k]);
                bb[1] = std::min(bb[1], v[k]);
                bb[2] = std::max(bb[2], u[k]);
                bb[3] = std::max(bb[3], v[k]);
            }
            // The absolute value lets mirrored triangles add to the sum instead of cancelling the
            // others.
            sum += 0.5 * std::fabs((double(u[1]) - u[0]) * (double(v[2]) - v[0]) -
                                   (double(u[2]) - u[0]) * (double(v[1]) - v[0]));
        }
        area[size_t(b)] = sum;
        box[size_t(b)] = bb;
    }
    double sum = 0.0;
    std::array<float, 4> bb = {FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (int64_t b = 0; b < blocks; ++b) {
        sum += area[size_t(b)];
        bb[0] = std::min(bb[0], box[size_t(b)][0]);
        bb[1] = std::min(bb[1], box[size_t(b)][1]);
        bb[2] = std::max(bb[2], box[size_t(b)][2]);
        bb[3] = std::max(bb[3], box[size_t(b)][3]);
    }
    // Without one usable triangle the box is still inside out, its minimum above its maximum, and
    // there is nothing to stack.
    if (!(bb[2] >= bb[0]) || !(bb[3] >= bb[1])) return false;
    const double boxArea = (double(bb[2]) - bb[0]) * (double(bb[3]) - bb[1]);
    // The first test matters when the box has no area, where 0 >= 0 would pass. 2,048 triangles of
    // area 0.5 on one unit square sum to 1,024 against a box of 1, so they pass.
    return sum > 0.0 && sum >= 4.0 * boxArea;
}

void BuildStackedFillRuns2D(std::span<const TriGpuRestData> tris, const std::vector<float>& uvs,
                            std::span<const float> loopFlags, std::vector<TriChunk2D>& runs) {
    runs.clear();
    const uint64_t T = tris.size();
    // Triangle numbers are held in 32 bits in the keys and the runs.
    if (T < kStackedFillMinTriangles || T > 0xFFFFFFFFull) return;
    std::vector<std::pair<std::array<uint32_t, 6>, uint32_t>> keys;
    keys.reserve(size_t(T));
    for (uint64_t t = 0; t < T; ++t) {
        const TriGpuRestData& r = tris[size_t(t)];
        std::array<uint32_t, 6> k;
        bool ok = true;
        int at = 0;
        for (uint32_t l : {r.l0, r.l1, r.l2}) {
            ok = KeyUV(uvs, l, &k[size_t(at)]) && !Hidden(loopFlags, l) && ok;
            at += 2;
        }
        if (ok) keys.push_back({k, uint32_t(t)});
    }
    // Within a group of equal corners the last two in drawing order cover
    // all the others.
    std::vector<uint8_t> dropped(size_t(T), 0);
    const uint64_t drops = DropUnderTopLayers(keys, 2, dropped);
    // With 2,000 triangles, 499 drops give 1,996 and end here, while 500 go on.
    if (4 * drops < T) return;
    TriChunk2D run;
    bool open = false;
    // Does nothing when no run is open, so dropped triangles in a row make no empty runs. A run
    // without a usable corner still has its starting extremes and gets a zero box; it stays
    // invalid, which the culling treats as visible.
    auto close = [&]() {
        if (!open) return;
        if (!run.valid) run.minU = run.minV = run.maxU = run.maxV = 0.0f;
        runs.push_back(run);
        open = false;
    };
    for (uint64_t t = 0; t < T; ++t) {
        if (dropped[size_t(t)]) {
            close();
            // Tested while the runs grow, so a badly broken-up list stops early. The last run is
            // closed after the loop, hence the second test there.
            if (runs.size() > kStackedFillMaxRuns) {
                runs.clear();
                return;
            }
            continue;
        }
        if (!open) {
            run = TriChunk2D{};
            run.first = uint32_t(t);
            run.minU = run.minV = FLT_MAX;
            run.maxU = run.maxV = -FLT_MAX;
            open = true;
        }
        // A kept triangle counts even if its corners are unusable; those corners are only left out
        // of the box.
        ++run.count;
        const TriGpuRestData& r = tris[size_t(t)];
        for (uint32_t l : {r.l0, r.l1, r.l2}) {
            float u = 0, v = 0;
            if (!CornerUV(uvs, l, u, v)) continue;
            run.minU = std::min(run.minU, u);
            run.minV = std::min(run.minV, v);
            run.maxU = std::max(run.maxU, u);
            run.maxV = std::max(run.maxV, v);
            run.valid = true;
        }
    }
    close();
    if (runs.size() > kStackedFillMaxRuns) runs.clear();
}

bool KeepTopStackedBorders2D(const std::vector<BorderSegment2D>& segs, const std::vector<float>& uvs,
                             std::vector<uint32_t>& kept) {
    kept.clear();
    const size_t n = segs.size();
    if (n < kStackedFillMinTriangles || n > 0xFFFFFFFFull) return false;
    std::vector<std::pair<std::array<uint32_t, 9>, uint32_t>> keys(n);
    for (size_t i = 0; i < n; ++i) {
        const BorderSegment2D& s = segs[i];
        std::array<uint32_t, 9>& k = keys[i].first;
        KeyUV(uvs, s.startLoop, &k[0]);
        KeyUV(uvs, s.endLoop, &k[2]);
        // A negative index means no neighbour on that side and keys as a missing loop. Segments
        // with the same ends but different neighbours therefore fall into different groups.
        KeyUV(uvs, s.prev >= 0 ? segs[size_t(s.prev)].startLoop : kNoLoop2D, &k[4]);
        KeyUV(uvs, s.next >= 0 ? segs[size_t(s.next)].endLoop : kNoLoop2D, &k[6]);
        std::memcpy(&k[8], &s.lightAndFlags, 4);
        keys[i].second = uint32_t(i);
    }
    std::vector<uint8_t> dropped(n, 0);
    const size_t drops = DropUnderTopLayers(keys, kStackedBorderLayers, dropped);
    // If 1,024 segments all share one key, 768 are dropped and kept holds 768 to 1,023.
    if (4 * drops < n) return false;
    kept.reserve(n - drops);
    for (size_t i = 0; i < n; ++i)
        if (!dropped[i]) kept.push_back(uint32_t(i));
    return true;
}

bool KeepTopStackedLines2D(std::span<const uint32_t> lines, const std::vector<float>& uvs,
                           std::vector<uint32_t>& kept) {
    kept.clear();
    // An odd last index is ignored. The direction of a line is part of its key, so a line and its
    // reverse never share a group.
    const size_t n = lines.size() / 2;
    if (n < kStackedFillMinTriangles || n > 0xFFFFFFFFull) return false;
    std::vector<std::pair<std::array<uint32_t, 4>, uint32_t>> keys(n);
    for (size_t i = 0; i < n; ++i) {
        KeyUV(uvs, lines[2 * i], &keys[i].first[0]);
        KeyUV(uvs, lines[2 * i + 1], &keys[i].first[2]);
        keys[i].second = uint32_t(i);
    }
    std::vector<uint8_t> dropped(n, 0);
    const size_t drops = DropUnderTopLayers(keys, kStackedBorderLayers, dropped);
    if (4 * drops < n) return false;
    kept.reserve(2 * (n - drops));
    for (size_t i = 0; i < n; ++i)
        if (!dropped[i]) kept.insert(kept.end(), {lines[2 * i], lines[2 * i + 1]});
    return true;
}

}  // namespace vesk_uv::render
