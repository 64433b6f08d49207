#include "core/solvers/foldover/prepared_mesh_measure.h"

#include <cmath>
#include <span>

#include "core/mesh/shared_mesh.h"
#include "core/mesh/uv_wedging.h"
#include "core/mesh/uv_wedging_recheck.h"
#include "core/solvers/foldover/foldover_repair_internal.h"

namespace vesk_uv {

namespace {

// Below this many wedges their UVs are read on one thread.
constexpr uint32_t kParallelWedges = 16384;

}  // namespace

struct PreparedMeshMeasure::State {
    foldover::MeshUVGraph graph;
    UVWedgingApartPairs apart;
    // What the graph was built on besides the UVs: the geometry (shared and
    // never written while shared; its revision changes with every edit), the
    // counts and the seams (the mesh's own).
    const MeshTopology3D* topology = nullptr;
    uint64_t topology_revision = 0;
    uint32_t mesh_id = 0, V = 0, L = 0, P = 0, E = 0;
    std::vector<uint8_t> seams;
};

PreparedMeshMeasure::PreparedMeshMeasure() = default;
PreparedMeshMeasure::~PreparedMeshMeasure() = default;
PreparedMeshMeasure::PreparedMeshMeasure(PreparedMeshMeasure&&) noexcept = default;
PreparedMeshMeasure& PreparedMeshMeasure::operator=(PreparedMeshMeasure&&) noexcept = default;

bool PreparedMeshMeasure::Prepare(const SharedMesh& mesh) {
    state_.reset();
    auto s = std::make_unique<State>();
    if (!foldover::BuildMeshUVGraph(mesh, nullptr, nullptr, s->graph, false, false, &s->apart)) return false;
    s->topology = mesh.topology.get();
    s->topology_revision = mesh.topology_revision;
    s->mesh_id = mesh.mesh_id;
    s->V = mesh.V;
    s->L = mesh.L;
    s->P = mesh.P;
    s->E = mesh.E;
    s->seams = mesh.seams;
    state_ = std::move(s);
    return true;
}

bool PreparedMeshMeasure::Prepared() const { return state_ != nullptr; }

void PreparedMeshMeasure::Clear() { state_.reset(); }

FoldoverRepairResult PreparedMeshMeasure::Measure(const SharedMesh& mesh, bool* reused) {
    if (reused != nullptr) *reused = false;
    State* s = state_.get();
    const bool sameMesh = s != nullptr && s->topology == mesh.topology.get() && s->topology != nullptr &&
                          s->topology_revision == mesh.topology_revision && s->mesh_id == mesh.mesh_id &&
                          s->V == mesh.V && s->L == mesh.L && s->P == mesh.P && s->E == mesh.E &&
                          s->seams == mesh.seams && mesh.uvs.size() >= 2ull * mesh.L;
    if (!sameMesh ||
        !CanonicalUVWedgingStillHolds(mesh.uvs, mesh.L, s->apart, s->graph.wedge_loop_offsets, s->graph.wedge_loops))
        return EvaluateMeshDistortionAndFlips(mesh, nullptr);
    // The wedging holds: only the wedges' UVs are new, read as the build
    // reads them.
    foldover::MeshUVGraph& g = s->graph;
    const uint32_t W = g.wedge_count;
#pragma omp parallel for schedule(static) if (W >= kParallelWedges)
    for (int64_t wi = 0; wi < int64_t(W); ++wi) {
        const uint32_t w = uint32_t(wi);
        const uint32_t b = g.wedge_loop_offsets[w], e = g.wedge_loop_offsets[w + 1];
        if (b == e) continue;
        g.wedge_uv[w] = foldover::WedgeUV(mesh.uvs, g.wedge_loops[b]);
    }
    if (reused != nullptr) *reused = true;
    return foldover::MeasureMeshUVGraph(g, false, 0.0);
}

}  // namespace vesk_uv
