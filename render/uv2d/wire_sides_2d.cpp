// Loop side words for the wire the island fill draws.
#include "render/uv2d/wire_sides_2d.h"

#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_state.h"
#include "platform/platform_large_buffer.h"

namespace vesk_uv::render {

// Computes, for each loop, one word that packs the twin loop's index with the first and last
// corner bits. A first pass marks every loop as having no twin; a second walks the polygons and
// looks up each side's edge in the selection's topology. Both passes may run on a team of threads,
// which relies on the polygons' loop ranges not overlapping.
bool BuildWireSides2D(const SharedMesh& mesh, const SelectionState* sel, std::span<const uint32_t> firstLoops,
                      FreshArray<uint32_t>& out) {
    out.clear();
    const uint64_t L = mesh.L, P = mesh.P;
    // The loop count must stay below the mask, since indices share the word with the flags and the
    // mask itself means no twin.
    if (sel == nullptr || L == 0 || P == 0 || L >= kWireSideTwinMask || firstLoops.size() < P ||
        mesh.poly_sizes == nullptr || mesh.poly_sizes->size() < P || mesh.uvs.size() < 2 * L ||
        sel->loop_edge.size() != L || sel->loop_next.size() != L || sel->loop_poly.size() != L ||
        sel->edge_loop_offsets.empty())
        return false;
    const uint64_t E = sel->edge_loop_offsets.size() - 1;
    // Fresh pages are touched by the team, which then fills them: no word
    // is written on this thread alone first.
    const bool team = P > 16383;
    plyra::platform::ReserveFreshLargeFitted(out, size_t(L), plyra::platform::TouchByTeamIf(team));
    out.resize(size_t(L));
    const int64_t loops = int64_t(L);
#pragma omp parallel for schedule(static) if (team)
    for (int64_t l = 0; l < loops; ++l) out[size_t(l)] = kWireSideTwinMask;
    const float* uv = mesh.uvs.data();
    auto same = [&](uint32_t a, uint32_t b) { return uv[2 * a] == uv[2 * b] && uv[2 * a + 1] == uv[2 * b + 1]; };
    const int64_t polys = int64_t(P);
#pragma omp parallel for schedule(static) if (team)
    for (int64_t p = 0; p < polys; ++p) {
        const int32_t n = (*mesh.poly_sizes)[size_t(p)];
        const uint64_t f = firstLoops[size_t(p)];
        // Skipped polygons keep the no-twin words of the first pass.
        if (n < 3 || f + uint64_t(n) > L) continue;
        for (int32_t k = 0; k < n; ++k) {
            const uint32_t s = uint32_t(f + uint64_t(k));
            const uint32_t t = uint32_t(f + uint64_t((k + 1) % n));
            // Without a twin, a quad's first word is 0x3FFFFFFF and its last 0x5FFFFFFF.
            uint32_t word = kWireSideTwinMask | (k == 0 ? kWireSideFirst : 0u) | (k == n - 1 ? kWireSideLast : 0u);
            const uint32_t e = sel->loop_edge[s];
            if (e < E) {
                const uint32_t lo = sel->edge_loop_offsets[e], hi = sel->edge_loop_offsets[e + 1];
                // Border edges, with one loop, and edges shared by three or more get no twin.
                if (hi - lo == 2 && hi <= sel->edge_loops.size()) {
                    const uint32_t m = sel->edge_loops[lo] == s ? sel->edge_loops[lo + 1] : sel->edge_loops[lo];
                    // The side across runs the other way: it starts on this
                    // side's end and ends on its start.
                    if (m < L && sel->loop_poly[m] != uint32_t(p) && sel->loop_next[m] < L && same(t, m) &&
                        same(s, sel->loop_next[m]))
                        word = (word & ~kWireSideTwinMask) | m;
                }
            }
            out[s] = word;
        }
    }
    return true;
}

}  // namespace vesk_uv::render
