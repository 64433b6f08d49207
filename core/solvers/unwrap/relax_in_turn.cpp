#include "core/solvers/unwrap/relax_in_turn.h"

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

uint64_t Triangles(const SharedMesh& mesh, const std::vector<uint32_t>& faces) {
    uint64_t t = 0;
    for (uint32_t f : faces)
        if (f < mesh.P) t += uint64_t(std::max((*mesh.poly_sizes)[f] - 2, 0));
    return t;
}

}  // namespace

bool RelaxPolygons(SharedMesh& mesh, const std::vector<uint32_t>& polys, SlimOptimizer& opt, int iterations) {
    {
        const compute::ScopedWorkSpan preparing(0.0, 0.2);
        opt.Initialize(mesh, polys);
    }
    bool going = !compute::ComputeCancelRequested();
    if (going && opt.initialized) {
        const compute::ScopedWorkSpan relaxing(0.2, 1.0);
        const SlimOptimizer::ProgressFn report = [&](int k, int K, float) {
            going = (K <= 0 || compute::ReportWorkDone(double(k) / double(K))) && !compute::ComputeCancelRequested();
            return going;
        };
        opt.Iterate(mesh, iterations, report, SlimAxisMode::Both, false);
        opt.SyncCudaUVsToMesh(mesh);
    }
    opt.ReleasePreparation();
    return going && !compute::ComputeCancelRequested();
}

uint64_t WholeRelaxRoomTriangles() {
    const plyra::platform::MemoryRoom room = plyra::platform::QueryAllocationRoom();
    if (room.physical_bytes == 0) return UINT64_MAX;
    return plyra::platform::RoomBeyondMargin(room) / kWholeRelaxBytesPerTriangle;
}

uint64_t RelaxesInTurnSoFar() { return g_relaxes_in_turn.load(std::memory_order_relaxed); }

bool RelaxIslandsInTurn(SharedMesh& mesh, const HalfEdgeMesh& hem, SlimOptimizer& opt, int iterations,
                        uint64_t roomTriangles) {
    g_relaxes_in_turn.fetch_add(1, std::memory_order_relaxed);
    // Islands in order, gathered into batches that fit the room; an island
    // larger than the room goes alone. A batch's islands run side by side
    // as in the whole mesh's relax.
    std::vector<std::vector<uint32_t>> batches;
    std::vector<double> weights;
    uint64_t inBatch = 0;
    for (uint32_t i = 0; i < hem.islandCount; ++i) {
        const std::vector<uint32_t>& faces = hem.GetIslandFaces(i);
        const uint64_t t = Triangles(mesh, faces);
        if (batches.empty() || inBatch + t > roomTriangles) {
            batches.emplace_back();
            weights.push_back(0.0);
            inBatch = 0;
        }
        // Face ids are the mesh's polygons.
        batches.back().insert(batches.back().end(), faces.begin(), faces.end());
        weights.back() += double(t);
        inBatch += t;
    }
    double all = 0.0;
    for (double w : weights) all += w;
    all = std::max(all, 1.0);
    double before = 0.0;
    for (size_t b = 0; b < batches.size(); ++b) {
        const compute::ScopedWorkSpan span(before / all, (before + weights[b]) / all);
        before += weights[b];
        if (!RelaxPolygons(mesh, batches[b], opt, iterations)) return false;
    }
    return true;
}

}  // namespace vesk_uv
