#include "render/uv2d/selected_side_bits_2d.h"

#include <algorithm>

#include "core/base/chunk_gather.h"
#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_shapes.h"
#include "core/selection/selection_state.h"
#include "platform/platform_large_buffer.h"
#include "render/mask_bits.h"
#include "render/uv2d/wire_sides_2d.h"

namespace vesk_uv::render {

namespace {

// Loops a chunk of the team's passes takes: a multiple of 32, so that each
// chunk owns whole words of the bits. The chunks cost alike, so each thread
// takes its even share of them (static): the UI thread, which runs these in
// the frame of a selection change, does no more than its part when the
// other threads start late.
constexpr uint64_t kChunkLoops = 32768;

void ReserveRecords(OverlayEdgeList& out, uint64_t n) {
    out.clear();
    if (n == 0) return;
    plyra::platform::ReserveFreshLargeFitted(out, size_t(n), plyra::platform::TouchByTeamIf(n > 65536));
    out.resize(size_t(n));
}

}  // namespace

uint32_t NextLoopBySides2D(std::span<const uint32_t> wireSides, uint32_t l) {
    if ((wireSides[l] & kWireSideLast) == 0) return l + 1;
    uint32_t f = l;
    while (f > 0 && (wireSides[f] & kWireSideFirst) == 0) --f;
    return f;
}

bool BuildSelectedSideBits2D(const SharedMesh& mesh, const SelectionState& sel, std::span<const uint32_t> wireSides,
                             uint32_t color, std::vector<uint32_t>& bits, OverlayEdgeList& alone,
                             uint64_t& segments, std::span<const uint32_t> twinOnEnd) {
    bits.clear();
    alone.clear();
    segments = 0;
    const uint64_t L = mesh.L;
    if (L == 0 || wireSides.size() != L || mesh.uvs.size() < 2 * L || sel.loop_edge.size() != L ||
        sel.loop_next.size() != L || sel.loop_poly.size() != L || sel.loop_edge_selected.size() < L)
        return false;
    std::vector<uint8_t> hidden;
    const bool useHidden = BuildHiddenPolyMask(mesh, &sel, hidden);
    const float* uv = mesh.uvs.data();
    // The edge flags as bits: the loops' edges are looked up at random.
    std::vector<uint64_t> edgeBits;
    PackMaskBits(sel.edge_selected, edgeBits);
    const std::span<const uint64_t> edgeSel(edgeBits);
    const uint64_t E = sel.edge_selected.size();
    // As the overlay list takes a selected edge's segments.
    auto segment = [&](uint64_t c) {
        if (sel.loop_edge_selected[c] == 0) return false;
        const uint32_t e = sel.loop_edge[c];
        if (e >= E || !MaskBit(edgeSel, e)) return false;
        if (useHidden) {
            const uint32_t p = sel.loop_poly[c];
            if (p < hidden.size() && hidden[p] != 0) return false;
        }
        return sel.loop_next[c] < L;
    };
    bits.assign(size_t((L + 31) / 32), 0u);
    const bool known = twinOnEnd.size() == bits.size();
    // Per selected side, whether its twin starts on its end in UV (the twin's
    // own bit is known only once every chunk is done): the UVs are read once,
    // the two passes after this one read only these bits and the side words.
    std::vector<uint32_t> onTwin(bits.size(), 0u);
    auto selected = [&](uint64_t l) { return ((bits[l >> 5] >> (l & 31u)) & 1u) != 0u; };
    const int64_t chunks = int64_t(vesk_uv::FixedChunks(L, kChunkLoops));
    std::vector<uint64_t> counts(size_t(chunks), 0);
    bool sameEnds = true;
    const bool team = L > 65536;
    // The bits, a chunk's whole words at a time; a side's end from the words
    // is its polygon's next corner, or the lists below would not be the
    // overlay's.
#pragma omp parallel for schedule(static) reduction(&& : sameEnds) if (team)
    for (int64_t k = 0; k < chunks; ++k) {
        const uint64_t lo = uint64_t(k) * kChunkLoops, hi = std::min(L, lo + kChunkLoops);
        uint64_t n = 0;
        for (uint64_t w = lo; w < hi; w += 32) {
            uint32_t word = 0, twinWord = 0;
            const uint64_t end = std::min(hi, w + 32);
            for (uint64_t c = w; c < end; ++c)
                if (segment(c)) {
                    word |= 1u << (c - w);
                    ++n;
                    const uint32_t b = sel.loop_next[c];
                    if (NextLoopBySides2D(wireSides, uint32_t(c)) != b) sameEnds = false;
                    const uint32_t m = wireSides[c] & kWireSideTwinMask;
                    if (!known && m < L) {
                        const float* um = uv + 2 * size_t(m);
                        const float* ub = uv + 2 * size_t(b);
                        if (um[0] == ub[0] && um[1] == ub[1]) twinWord |= 1u << (c - w);
                    }
                }
            bits[size_t(w >> 5)] = word;
            onTwin[size_t(w >> 5)] = known ? twinOnEnd[size_t(w >> 5)] & word : twinWord;
        }
        counts[size_t(k)] = n;
    }
    if (!sameEnds) {
        bits.clear();
        return false;
    }
    for (uint64_t n : counts) segments += n;
    // A side without a selected twin on it: the fill draws the others in its
    // own triangles, where the twin's loop starts on this side's end.
    // Each chunk's lone sides as words in place of its twin words (only the
    // bits are read across chunks), counted; then written from those words
    // in loop order: the twins' bits are looked up once a side.
#pragma omp parallel for schedule(static) if (team)
    for (int64_t k = 0; k < chunks; ++k) {
        const uint64_t lo = uint64_t(k) * kChunkLoops, hi = std::min(L, lo + kChunkLoops);
        uint64_t n = 0;
        for (uint64_t w = lo; w < hi; w += 32) {
            const uint32_t word = bits[size_t(w >> 5)], twinWord = onTwin[size_t(w >> 5)];
            uint32_t lone = word & ~twinWord;
            for (uint32_t t = word & twinWord; t != 0; t &= t - 1) {
                const uint32_t j = uint32_t(__builtin_ctz(t));
                if (!selected(wireSides[w + j] & kWireSideTwinMask)) lone |= 1u << j;
            }
            onTwin[size_t(w >> 5)] = lone;
            n += uint64_t(__builtin_popcount(lone));
        }
        counts[size_t(k)] = n;
    }
    ReserveRecords(alone, vesk_uv::ChunkStarts(counts));
#pragma omp parallel for schedule(static) if (team)
    for (int64_t k = 0; k < chunks; ++k) {
        const uint64_t lo = uint64_t(k) * kChunkLoops, hi = std::min(L, lo + kChunkLoops);
        OverlayEdgeRecord* out = alone.data() + counts[size_t(k)];
        for (uint64_t w = lo; w < hi; w += 32)
            for (uint32_t lone = onTwin[size_t(w >> 5)]; lone != 0; lone &= lone - 1) {
                const uint64_t c = w + uint32_t(__builtin_ctz(lone));
                *out++ = {uint32_t(c), sel.loop_next[c], 1.0f, color};
            }
    }
    return true;
}

void SelectedSideRecords2D(std::span<const uint32_t> bits, std::span<const uint32_t> wireSides, uint32_t color,
                           OverlayEdgeList& out) {
    const uint64_t L = std::min<uint64_t>(wireSides.size(), uint64_t(bits.size()) * 32);
    const int64_t chunks = int64_t(vesk_uv::FixedChunks(L, kChunkLoops));
    std::vector<uint64_t> at(size_t(chunks), 0);
    const bool team = L > 65536;
#pragma omp parallel for schedule(static) if (team)
    for (int64_t k = 0; k < chunks; ++k) {
        const uint64_t lo = uint64_t(k) * kChunkLoops / 32, hi = std::min<uint64_t>(bits.size(), lo + kChunkLoops / 32);
        uint64_t n = 0;
        for (uint64_t w = lo; w < hi; ++w) n += uint64_t(__builtin_popcount(bits[size_t(w)]));
        at[size_t(k)] = n;
    }
    ReserveRecords(out, vesk_uv::ChunkStarts(at));
#pragma omp parallel for schedule(static) if (team)
    for (int64_t k = 0; k < chunks; ++k) {
        OverlayEdgeRecord* o = out.data() + at[size_t(k)];
        const uint64_t lo = uint64_t(k) * kChunkLoops / 32, hi = std::min<uint64_t>(bits.size(), lo + kChunkLoops / 32);
        for (uint64_t w = lo; w < hi; ++w)
            for (uint32_t word = bits[size_t(w)]; word != 0; word &= word - 1) {
                const uint32_t c = uint32_t(32 * w) + uint32_t(__builtin_ctz(word));
                if (c < L) *o++ = {c, NextLoopBySides2D(wireSides, c), 1.0f, color};
            }
    }
}

}  // namespace vesk_uv::render
