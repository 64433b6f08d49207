#include "core/solvers/unwrap/folded_past_reach.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/unwrap/curved_island_parts.h"
#include "core/solvers/unwrap/island_cut_paths.h"
#include "core/solvers/unwrap/island_guarantee.h"
#include "core/solvers/unwrap/stored_layout_check.h"
#include "platform/platform_out_of_memory.h"

namespace vesk_uv {

namespace {

// Faces a run of the count below holds.
constexpr size_t kCountRunFaces = 16384;

// The triangles of `faces` laid out turned over, counted in runs side by
// side: on one thread the count of an animal's 367k-face island, which has
// none, was 65 ms of its run at 8 threads (11 ms in runs).
uint32_t CountTurnedInRuns(const SharedMesh& mesh, const HalfEdgeMesh& hem, const std::vector<uint32_t>& faces) {
    const int64_t runs = int64_t((faces.size() + kCountRunFaces - 1) / kCountRunFaces);
    uint64_t turned = 0;
    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(dynamic, 1) reduction(+ : turned) if (runs > 1)
    for (int64_t r = 0; r < runs; ++r) outOfMemory.Run([&] {
        const size_t from = size_t(r) * kCountRunFaces, to = std::min(faces.size(), from + kCountRunFaces);
        const std::vector<uint32_t> run(faces.begin() + std::ptrdiff_t(from), faces.begin() + std::ptrdiff_t(to));
        turned += CountTurnedStoredTriangles(mesh, hem, run);
    });
    outOfMemory.ThrowIfRanOut();
    return uint32_t(turned);
}

}  // namespace

FoldedPastReachParts PartFoldedFlatteningsPastTheReach(SharedMesh& mesh, const HalfEdgeMesh& hem,
                                                       const std::vector<uint8_t>* noSoundStart) {
    FoldedPastReachParts result;
    auto flagged = [&](uint32_t i) { return noSoundStart != nullptr && i < noSoundStart->size() && (*noSoundStart)[i]; };
    if (!mesh.positions || !mesh.loop_verts || mesh.seams.size() < mesh.E) {
        for (uint32_t i = 0; i < hem.islandCount; ++i)
            if (flagged(i)) result.leftWhole.push_back(i);
        return result;
    }
    std::vector<uint32_t> folded;
    for (uint32_t i = 0; i < hem.islandCount; ++i) {
        const std::vector<uint32_t>& faces = hem.GetIslandFaces(i);
        const bool large = hem.GetIslandWedges(i).size() > kPastReachWedges && faces.size() >= 2 * size_t(kLeastPieceFaces);
        if (flagged(i)) {
            (large ? folded : result.leftWhole).push_back(i);
            continue;
        }
        if (!large) continue;
        const uint32_t turned = CountTurnedInRuns(mesh, hem, faces);
        if (double(turned) >= kPastReachLeastFolded * double(faces.size()) &&
            double(turned) < kPastReachMostFolded * double(faces.size()))
            folded.push_back(i);
    }
    if (folded.empty()) return result;
    const std::vector<double> turn = IslandTurnBounds(mesh, hem, folded);
    // The seams set below leave `hem` as it was: every island's faces are
    // read from it as the flattening laid them out.
    for (size_t k = 0; k < folded.size(); ++k) {
        const uint32_t i = folded[k];
        const double counted = std::min(turn[k], kPatchedTurnShare * IslandPatchedTurn(mesh, hem, i));
        const uint32_t parts =
            PiecesByTurn(counted, kPastReachPieceTurn, double(hem.GetIslandFaces(i).size()), kLeastPieceFaces);
        const uint32_t set = PartIslandAtOnce(mesh, hem, i, parts);
        if (set == 0) {
            if (flagged(i)) result.leftWhole.push_back(i);
            continue;
        }
        ++result.islands;
        result.edges += set;
        result.partedFace.resize(hem.faces.size(), 0);
        for (uint32_t f : hem.GetIslandFaces(i))
            if (f < result.partedFace.size()) result.partedFace[f] = 1;
    }
    return result;
}

}  // namespace vesk_uv
