#pragma once
// Shared pieces of the picking tests: small meshes from UV polygons, hidden
// states, and references that apply the selection rules to every element.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "core/mesh/poly_first_loops.h"
#include "core/mesh/shared_mesh.h"
#include "core/selection/pick_caches.h"
#include "core/selection/selection_shapes.h"
#include "core/selection/selection_state.h"

namespace plyra::test {

// A mesh whose polygons are given by their UV corners (positions = UVs at z 0),
// every corner its own vertex.
inline SharedMesh MakeUVMesh(const std::vector<std::vector<std::pair<float, float>>>& polys, uint32_t id = 77) {
    auto t = std::make_shared<MeshTopology3D>();
    std::vector<float> uvs;
    for (const auto& poly : polys) {
        t->poly_sizes.push_back(int32_t(poly.size()));
        for (const auto& [u, v] : poly) {
            t->loop_verts.push_back(int32_t(t->positions.size() / 3));
            t->positions.insert(t->positions.end(), {u, v, 0.0f});
            uvs.insert(uvs.end(), {u, v});
        }
    }
    SharedMesh m;
    m.V = uint32_t(t->positions.size() / 3);
    m.L = uint32_t(t->loop_verts.size());
    m.P = uint32_t(t->poly_sizes.size());
    m.mesh_id = id;
    m.SetTopology(std::move(t));
    m.uvs = std::move(uvs);
    return m;
}

inline std::vector<std::pair<float, float>> Square(float u0, float v0, float size) {
    return {{u0, v0}, {u0 + size, v0}, {u0 + size, v0 + size}, {u0, v0 + size}};
}

// A state hiding the given polygons.
inline SelectionState HidingState(uint32_t P, const std::vector<uint32_t>& hidden) {
    SelectionState s;
    s.poly_hidden.assign(P, 0);
    for (uint32_t p : hidden) s.poly_hidden[p] = 1;
    s.hidden_poly_count = hidden.size();
    return s;
}

// About `fraction` of the polygons hidden at random.
inline SelectionState RandomHidingState(uint32_t P, uint32_t seed, double fraction) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> hidden;
    for (uint32_t p = 0; p < P; ++p)
        if (double(rng() % 10000) < fraction * 10000.0) hidden.push_back(p);
    return HidingState(P, hidden);
}

// Three objects over the polygon range; the middle one hidden.
inline void SplitIntoObjects(SharedMesh& m) {
    m.objects.clear();
    const uint32_t third = m.P / 3;
    const uint32_t first[3] = {0, third, 2 * third};
    const uint32_t count[3] = {third, third, m.P - 2 * third};
    for (int i = 0; i < 3; ++i) {
        MeshObjectSlice o;
        o.id = uint32_t(i);
        o.poly_first = first[i];
        o.poly_count = count[i];
        o.visible = i == 1 ? 0 : 1;
        m.objects.push_back(o);
    }
    m.RefreshObjectCache();
}

inline std::set<uint32_t> AsSet(const std::vector<uint32_t>& v) { return {v.begin(), v.end()}; }

inline bool HasDuplicates(std::vector<uint32_t> v) {
    std::sort(v.begin(), v.end());
    return std::adjacent_find(v.begin(), v.end()) != v.end();
}

// Brute-force view of a mesh for the references: first loops, hidden mask,
// and the per-polygon usability of the 2D rules.
struct BruteUV {
    const SharedMesh& m;
    std::vector<uint32_t> first;
    std::vector<uint8_t> hidden;
    bool useMask = false;

    BruteUV(const SharedMesh& mesh, const SelectionState* s) : m(mesh) {
        std::vector<uint32_t> scratch;
        auto f = vesk_uv::PolyFirstLoops(mesh, scratch);
        first.assign(f.begin(), f.end());
        useMask = BuildHiddenPolyMask(mesh, s, hidden);
    }
    int32_t Size(uint32_t p) const { return (*m.poly_sizes)[p]; }
    bool Hidden(uint32_t p) const { return useMask && p < hidden.size() && hidden[p]; }
    // Visible, min corners, corners inside the loop and UV arrays.
    bool Usable(uint32_t p, int32_t minCorners) const {
        if (Hidden(p) || Size(p) < minCorners || Size(p) <= 0) return false;
        const uint64_t end = uint64_t(first[p]) + uint64_t(Size(p));
        return end <= m.L && m.uvs.size() >= 2 * end;
    }
    float U(uint32_t l) const { return m.uvs[size_t(l) * 2]; }
    float V(uint32_t l) const { return m.uvs[size_t(l) * 2 + 1]; }
};

}  // namespace plyra::test
