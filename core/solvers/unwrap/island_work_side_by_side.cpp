#include "core/solvers/unwrap/island_work_side_by_side.h"

#include <algorithm>
#include <optional>

#include "core/compute/compute_cancel.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "platform/platform_out_of_memory.h"

namespace vesk_uv {

uint32_t OneThreadRelaxWedges() { return SlimHyperparameters{}.multigridVertexThreshold; }

void WorkOnIslandsSideBySide(const HalfEdgeMesh& hem, const std::vector<uint32_t>& islands,
                             const std::atomic<bool>* cancel, const std::function<void(size_t)>& work) {
    const size_t N = islands.size();
    const uint32_t most = OneThreadRelaxWedges();
    std::vector<size_t> side, alone;
    for (size_t k = 0; k < N; ++k) (hem.GetIslandWedges(islands[k]).size() <= most ? side : alone).push_back(k);
    std::stable_sort(side.begin(), side.end(), [&](size_t a, size_t b) {
        return hem.GetIslandFaces(islands[a]).size() > hem.GetIslandFaces(islands[b]).size();
    });
    const std::atomic<bool>* jobCancel = cancel ? cancel : compute::CurrentComputeCancelFlag();
    if (side.size() > 1) {
#pragma omp parallel
        {
            std::optional<compute::ScopedComputeCancel> scope;
            if (compute::CurrentComputeCancelFlag() != jobCancel) scope.emplace(jobCancel);
#pragma omp for schedule(dynamic, 1)
            for (int64_t s = 0; s < int64_t(side.size()); ++s)
                (void)plyra::platform::RunUnlessOutOfMemory([&] { work(side[size_t(s)]); });
        }
    } else {
        for (size_t k : side) alone.push_back(k);
        std::sort(alone.begin(), alone.end());
    }
    std::optional<compute::ScopedComputeCancel> scope;
    if (compute::CurrentComputeCancelFlag() != jobCancel) scope.emplace(jobCancel);
    for (size_t k : alone) work(k);
}

}  // namespace vesk_uv
