/*
 * Turns polygon sizes into running loop offsets and hands readers either the offsets stored on the
 * mesh or freshly summed ones in the caller's buffer, which must then outlive the span.
 */
#include "core/mesh/poly_first_loops.h"

#include <algorithm>

namespace vesk_uv {

void ComputePolyFirstLoops(const std::vector<int32_t>& sizes, uint64_t loop_count, std::vector<uint32_t>& out) {
    const uint64_t cap = std::min<uint64_t>(loop_count, UINT32_MAX);
    out.resize(sizes.size() + 1);
    uint64_t first = 0;
    for (size_t p = 0; p < sizes.size(); ++p) {
        out[p] = static_cast<uint32_t>(first);
        // Sizes 3, -1, 4 with five loops give 0, 3, 3, 5: the last sum, 7, is cut to the cap.
        if (sizes[p] > 0) first = std::min<uint64_t>(first + static_cast<uint64_t>(sizes[p]), cap);
    }
    out[sizes.size()] = static_cast<uint32_t>(first);
}

std::span<const uint32_t> PolyFirstLoops(const SharedMesh& mesh, std::vector<uint32_t>& scratch) {
    const size_t n = size_t(mesh.P) + 1;
    // Stored offsets whose length disagrees with the size list are passed over and summed again.
    if (mesh.poly_first_loop && mesh.poly_first_loop->size() >= n &&
        (!mesh.poly_sizes || mesh.poly_sizes->size() + 1 == mesh.poly_first_loop->size()))
        return std::span<const uint32_t>(mesh.poly_first_loop->data(), n);
    static const std::vector<int32_t> kNoSizes;
    const std::vector<int32_t>& sizes = mesh.poly_sizes ? *mesh.poly_sizes : kNoSizes;
    const uint64_t loops = mesh.loop_verts ? std::min<uint64_t>(mesh.L, mesh.loop_verts->size()) : 0;
    ComputePolyFirstLoops(sizes, loops, scratch);
    // Polygons beyond the size list start at the total, so they read as empty.
    scratch.resize(n, scratch.empty() ? 0u : scratch.back());
    return std::span<const uint32_t>(scratch.data(), n);
}

}  // namespace vesk_uv
