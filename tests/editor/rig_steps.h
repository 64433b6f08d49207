#pragma once
// Small steps the editor tests share: selecting every polygon, skewing the
// UVs, taking in a mesh, other meshes for an intake, the jittered one-island
// grid, the status prefix test and the undo depth.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "editor_fixtures.h"

namespace plyra::test {

inline void SelectAll(EditorRig& rig) {
    for (uint32_t p = 0; p < rig.Mesh().P; ++p) rig.selection.SelectPoly(p, true);
}

// Skews every UV so that a relax or unwrap has something to change.
inline void Distort(SharedMesh& m) {
    for (size_t i = 0; i + 1 < m.uvs.size(); i += 2) m.uvs[i] += 0.3f * m.uvs[i + 1] * m.uvs[i + 1];
}

// The mesh as the editor's intake takes it, with the rig's selection rebuilt.
inline void TakeMesh(EditorRig& rig, SharedMesh&& m) {
    rig.canvas->UpdateMesh(std::move(m), true);
    rig.selection.BuildTopology(rig.Mesh(), false);
    rig.selection.RebuildUVIslands(rig.Mesh(), false);
}

// Another mesh for an intake: three islands under their own id.
inline SharedMesh AnotherMesh(uint32_t id = 99) {
    IslandGridOptions o;
    o.islands_x = 3;
    SharedMesh m = MakeIslandGrid(o);
    m.mesh_id = id;
    return m;
}

// The mesh after an edit of its geometry: the same arrays in a new record.
inline SharedMesh WithEditedGeometry(const SharedMesh& mesh) {
    SharedMesh m = mesh;
    m.EditTopology();
    m.SealTopology();
    return m;
}

inline bool StartsWith(const char* text, const char* prefix) { return std::string(text).rfind(prefix, 0) == 0; }

inline size_t Steps(EditorRig& rig) { return rig.canvas->UndoHistory().undo_states.size(); }

// One 6 x 6 island of side 0.6.
inline IslandGridOptions SixBySixIsland() {
    IslandGridOptions o;
    o.islands_x = 1;
    o.cells = 6;
    o.size = 0.6f;
    return o;
}

// Pushes the inner vertices of a SixBySixIsland about (the same offset for
// every corner of a vertex; all quads stay counter-clockwise), optionally
// mirrored in u.
inline void JitterSixBySix(EditorRig& rig, uint32_t seed, bool mirrored = false) {
    SharedMesh& m = rig.Mesh();
    uint32_t s = seed * 2654435761u + 1u;
    auto rnd = [&s] {
        s = s * 1664525u + 1013904223u;
        return float(s >> 8) / float(1u << 24) - 0.5f;
    };
    std::vector<float> du(m.V), dv(m.V);
    for (uint32_t v = 0; v < m.V; ++v) {
        const uint32_t x = v % 7, y = v / 7;
        if (x == 0 || y == 0 || x == 6 || y == 6) continue;
        du[v] = 0.035f * rnd();
        dv[v] = 0.035f * rnd();
    }
    const auto& lv = *m.loop_verts;
    for (uint32_t l = 0; l < m.L; ++l) {
        m.uvs[2 * l] += du[uint32_t(lv[l])];
        m.uvs[2 * l + 1] += dv[uint32_t(lv[l])];
        if (mirrored) m.uvs[2 * l] = 1.0f - m.uvs[2 * l];
    }
    rig.canvas->MarkUVsOnlyDirty(false, false);
}

}  // namespace plyra::test
