#pragma once
// The whole-mesh distortion and flip measure of one mesh whose UVs are about
// to move (a relax): its UV graph is built ahead, on the UVs of the start,
// and the measure of the UVs at the end only reads them. The graph depends
// on the UVs through the wedging alone, which is checked to still hold on the
// new UVs (core/mesh/uv_wedging_recheck.h); when it does not, or the mesh is
// another, the graph is built afresh. Either way the figures are
// EvaluateMeshDistortionAndFlips(mesh, nullptr)'s, bit for bit: at a million
// triangles the build is a few hundred milliseconds, the rest tens.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/solvers/foldover/foldover_repair.h"

class SharedMesh;
struct MeshTopology3D;

namespace vesk_uv {

class PreparedMeshMeasure {
public:
    PreparedMeshMeasure();
    ~PreparedMeshMeasure();
    PreparedMeshMeasure(PreparedMeshMeasure&&) noexcept;
    PreparedMeshMeasure& operator=(PreparedMeshMeasure&&) noexcept;
    PreparedMeshMeasure(const PreparedMeshMeasure&) = delete;
    PreparedMeshMeasure& operator=(const PreparedMeshMeasure&) = delete;

    // Builds the graph of `mesh` on its UVs now. False (nothing kept) when
    // the mesh has nothing to measure.
    bool Prepare(const SharedMesh& mesh);
    bool Prepared() const;
    // The figures of `mesh`'s UVs now. `reused`, when set, tells whether the
    // prepared graph served (else the graph was built afresh).
    FoldoverRepairResult Measure(const SharedMesh& mesh, bool* reused = nullptr);
    // Gives the graph's memory back.
    void Clear();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vesk_uv
