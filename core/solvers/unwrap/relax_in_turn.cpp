#include "core/solvers/unwrap/relax_in_turn.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "platform/platform_memory_room.h"

namespace vesk_uv {

namespace {

std::atomic<uint64_t> g_relaxes_in_turn{0};

}  // namespace

uint64_t PolygonTriangles(const SharedMesh& mesh, std::span<const uint32_t> polys) {
    uint64_t t = 0;
    for (uint32_t f : polys)
        if (f < mesh.P) t += uint64_t(std::max((*mesh.poly_sizes)[f] - 2, 0));
    return t;
}

uint64_t MeshTriangles(const SharedMesh& mesh) {
    uint64_t t = 0;
    for (uint32_t p = 0; p < mesh.P; ++p) t += uint64_t(std::max((*mesh.poly_sizes)[p] - 2, 0));
    return t;
}

bool RelaxPolygons(SharedMesh& mesh, const std::vector<uint32_t>& polys, SlimOptimizer& opt, int iterations,
                   const HalfEdgeMesh* welded, std::span<const uint32_t> islands,
                   const std::function<void()>& afterPreparation) {
    {
        const compute::ScopedWorkSpan preparing(0.0, 0.2);
        opt.InitializeForOneRelax(mesh, polys, welded, islands);
    }
    if (afterPreparation) afterPreparation();
    bool going = !compute::ComputeCancelRequested();
    if (going && opt.initialized) {
        const compute::ScopedWorkSpan relaxing(0.2, 1.0);
        const SlimOptimizer::ProgressFn report = [&](int k, int K, float) {
            going = (K <= 0 || compute::ReportWorkDone(double(k) / double(K))) && !compute::ComputeCancelRequested();
            return going;
        };
        // The report takes no distortion figure and nothing looks at the
        // layout before the end: it is written back once, at the end, not
        // after every pass, and never measured (the figure Iterate returns
        // is dropped).
        const bool measured = opt.params.measureEveryPass, written = opt.params.writeEveryPass,
                   atEnd = opt.params.measureAtEnd;
        opt.params.measureEveryPass = false;
        opt.params.writeEveryPass = false;
        opt.params.measureAtEnd = false;
        opt.Iterate(mesh, iterations, report, SlimAxisMode::Both, false);
        opt.params.measureEveryPass = measured;
        opt.params.writeEveryPass = written;
        opt.params.measureAtEnd = atEnd;
        opt.SyncCudaUVsToMesh(mesh);
    }
    opt.ReleasePreparation();
    return going && !compute::ComputeCancelRequested();
}

void TakeThreadedTierOnSpareThreads(const SharedMesh& mesh, const std::vector<uint32_t>& polys, SlimOptimizer& opt) {
    if (omp_get_active_level() > 0 || omp_get_max_threads() < 2) return;
    if (PolygonTriangles(mesh, polys) >= opt.params.parallelMinTriangles) opt.params.tier2MinTriangles = 0;
}

uint64_t WholeRelaxRoomTriangles() {
    const plyra::platform::MemoryRoom room = plyra::platform::QueryAllocationRoom();
    if (room.physical_bytes == 0) return UINT64_MAX;
    return plyra::platform::RoomBeyondMargin(room) / kWholeRelaxBytesPerTriangle;
}

uint64_t RelaxBatchTriangles(uint64_t triangles, uint64_t roomBytes) {
    const uint64_t room = roomBytes / kWholeRelaxBytesPerTriangle;
    if (triangles < kRelaxInHalvesFromTriangles) return room;
    // Two batches of a million triangles relaxed in 8.2 s at 8 threads
    // where three took 11.1 s: each batch holds more large islands to run
    // side by side in lanes, and each waits for its largest.
    return std::min(room, triangles / 2 + triangles / 16);
}

uint64_t RelaxBatchTriangles(uint64_t triangles) {
    const plyra::platform::MemoryRoom room = plyra::platform::QueryAllocationRoom();
    // A machine whose memory is not known bounds nothing but the rule.
    const uint64_t roomBytes = room.physical_bytes == 0 ? UINT64_MAX : plyra::platform::RoomBeyondMargin(room);
    return RelaxBatchTriangles(triangles, roomBytes);
}

int RelaxIterationsForLargestIsland(int iterations, uint64_t largestWedges, uint64_t stepWedges,
                                    uint64_t mostSteps) {
    const uint64_t step = std::max<uint64_t>(stepWedges, 1);
    const uint64_t steps = std::min((largestWedges + step - 1) / step, std::max<uint64_t>(mostSteps, 1));
    return steps > 1 ? std::max(iterations, 10 * int(steps)) : iterations;
}

uint64_t RelaxesInTurnSoFar() { return g_relaxes_in_turn.load(std::memory_order_relaxed); }

bool RelaxIslandsInTurn(SharedMesh& mesh, const HalfEdgeMesh& hem, SlimOptimizer& opt, int iterations,
                        uint64_t roomTriangles, const std::function<void()>& afterFirstPreparation) {
    g_relaxes_in_turn.fetch_add(1, std::memory_order_relaxed);
    // As few batches as the room takes, the islands dealt out largest first
    // to the batch with the fewest triangles so far: each batch then holds
    // large islands to relax side by side, in lanes, beside small ones. An
    // island larger than the room goes alone. The batches follow the sizes
    // and the room alone: an island's passes end with its batch's.
    struct Batch {
        std::vector<uint32_t> islands, faces;
        uint64_t triangles = 0;
    };
    std::vector<std::pair<uint64_t, uint32_t>> sizes;
    sizes.reserve(hem.islandCount);
    uint64_t all = 0;
    for (uint32_t i = 0; i < hem.islandCount; ++i) {
        sizes.emplace_back(PolygonTriangles(mesh, hem.GetIslandFaces(i)), i);
        all += sizes.back().first;
    }
    std::stable_sort(sizes.begin(), sizes.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    const uint64_t room = std::max<uint64_t>(roomTriangles, 1);
    const size_t most = std::max<size_t>(sizes.size(), 1);
    // The islands the relax solves with threads inside (side by side in
    // lanes when a batch holds several) go in runs of like size, the largest
    // together: a batch's lanes then end about together, where two of
    // 111k and 56k vertices left one lane idle half the batch.
    size_t large = 0;
    while (large < sizes.size() &&
           hem.GetIslandWedges(sizes[large].second).size() > opt.params.multigridVertexThreshold)
        ++large;
    std::vector<Batch> batches;
    for (size_t count = size_t(std::min<uint64_t>((all + room - 1) / room, most));; ++count) {
        batches.assign(std::max<size_t>(count, 1), Batch{});
        const size_t run = (large + batches.size() - 1) / batches.size();
        for (size_t k = 0; k < large; ++k) {
            Batch& b = batches[k / run];
            b.islands.push_back(sizes[k].second);
            b.triangles += sizes[k].first;
        }
        for (size_t k = large; k < sizes.size(); ++k) {
            const auto& [t, i] = sizes[k];
            size_t least = 0;
            for (size_t b = 1; b < batches.size(); ++b)
                if (batches[b].triangles < batches[least].triangles) least = b;
            batches[least].islands.push_back(i);
            batches[least].triangles += t;
        }
        // A batch over the room with more than its one island: one more.
        const bool fits = std::none_of(batches.begin(), batches.end(), [&](const Batch& b) {
            return b.triangles > room && b.islands.size() > 1;
        });
        if (fits || count >= most) break;
    }
    for (Batch& b : batches) {
        // In the structure's order, as the whole mesh's relax holds them;
        // face ids are the mesh's polygons.
        std::sort(b.islands.begin(), b.islands.end());
        for (uint32_t i : b.islands) {
            const std::vector<uint32_t>& faces = hem.GetIslandFaces(i);
            b.faces.insert(b.faces.end(), faces.begin(), faces.end());
        }
    }
    // Every batch takes the tier the whole mesh's relax would: the tiers
    // differ in how an island's loops are shared among threads.
    const SlimHyperparameters kept = opt.params;
    if (all > kept.tier2MinTriangles) opt.params.tier2MinTriangles = 0;
    const double total = double(std::max<uint64_t>(all, 1));
    double before = 0.0;
    bool going = true;
    for (Batch& b : batches) {
        const compute::ScopedWorkSpan span(before / total, (before + double(b.triangles)) / total);
        before += double(b.triangles);
        going = RelaxPolygons(mesh, b.faces, opt, iterations, &hem, b.islands,
                              &b == &batches.front() ? afterFirstPreparation : std::function<void()>{});
        // The batch's lists go with it.
        b = Batch{};
        if (!going) break;
    }
    opt.params = kept;
    return going;
}

}  // namespace vesk_uv
