#include "core/mesh/mesh_validation.h"

#include <cmath>
#include <cstdio>
#include <vector>
#include <limits>

#include "core/mesh/shared_mesh.h"

namespace vesk_uv {

namespace {

MeshValidationResult Fail(const char* fmt, auto... args) {
    char buf[256];
    std::snprintf(buf, sizeof(buf), fmt, args...);
    return MeshValidationResult{false, std::string("Invalid mesh: ") + buf};
}

constexpr uint64_t kMaxIndexCount = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());

bool RangeWithin(uint32_t first, uint32_t count, uint64_t total) {
    return static_cast<uint64_t>(first) + static_cast<uint64_t>(count) <= total;
}

// How many of the floats are NaN or infinite.
uint64_t CountNonFinite(const std::vector<float>& v) {
    uint64_t n = 0;
    for (const float x : v) n += std::isfinite(x) ? 0u : 1u;
    return n;
}

}  // namespace

MeshValidationResult ValidateMeshTopology(const SharedMesh& m) {
    if (!m.topology) return Fail("no topology");
    const MeshTopology3D& t = *m.topology;
    const uint64_t V = m.V, L = m.L, P = m.P, E = m.E;
    if (V > kMaxIndexCount || L > kMaxIndexCount || P > kMaxIndexCount || E > kMaxIndexCount) {
        return Fail("counts exceed 2147483647 (V=%llu L=%llu P=%llu E=%llu)", (unsigned long long)V,
                    (unsigned long long)L, (unsigned long long)P, (unsigned long long)E);
    }
    if (t.positions.size() != 3 * V) return Fail("%zu position floats for %llu vertices", t.positions.size(), (unsigned long long)V);
    if (t.loop_verts.size() != L) return Fail("%zu loop vertices for %llu loops", t.loop_verts.size(), (unsigned long long)L);
    if (t.poly_sizes.size() != P) return Fail("%zu polygon sizes for %llu polygons", t.poly_sizes.size(), (unsigned long long)P);
    if (t.edges.size() != 2 * E) return Fail("%zu edge indices for %llu edges", t.edges.size(), (unsigned long long)E);
    if (!t.loop_normals.empty() && t.loop_normals.size() != 3 * L) return Fail("%zu normal floats for %llu loops", t.loop_normals.size(), (unsigned long long)L);
    if (!t.poly_material_ids.empty() && t.poly_material_ids.size() != P) return Fail("%zu material ids for %llu polygons", t.poly_material_ids.size(), (unsigned long long)P);
    if (!t.quad_split.empty() && t.quad_split.size() != P) return Fail("%zu quad-split flags for %llu polygons", t.quad_split.size(), (unsigned long long)P);

    uint64_t loops = 0;
    for (uint64_t i = 0; i < P; ++i) {
        const int32_t n = t.poly_sizes[i];
        if (n < 3) return Fail("polygon %llu has %d corners", (unsigned long long)i, n);
        loops += static_cast<uint64_t>(n);
        if (loops > L) return Fail("polygon sizes add up to more than the %llu loops", (unsigned long long)L);
    }
    if (loops != L) return Fail("polygon sizes add up to %llu, not %llu loops", (unsigned long long)loops, (unsigned long long)L);
    for (uint64_t k = 0; k < L; ++k) {
        const int32_t v = t.loop_verts[k];
        if (v < 0 || static_cast<uint64_t>(v) >= V) {
            return Fail("loop %llu has vertex index %d outside 0..%llu", (unsigned long long)k, v, (unsigned long long)(V ? V - 1 : 0));
        }
    }
    for (uint64_t e = 0; e < E; ++e) {
        const int32_t a = t.edges[2 * e], b = t.edges[2 * e + 1];
        if (a < 0 || b < 0 || static_cast<uint64_t>(a) >= V || static_cast<uint64_t>(b) >= V) {
            return Fail("edge %llu joins vertex indices %d and %d outside 0..%llu", (unsigned long long)e, a, b, (unsigned long long)(V ? V - 1 : 0));
        }
        if (a == b) return Fail("edge %llu joins vertex %d to itself", (unsigned long long)e, a);
    }
    if (!m.uvs.empty() && m.uvs.size() != 2 * L) return Fail("%zu UV floats for %llu loops", m.uvs.size(), (unsigned long long)L);
    if (!m.seams.empty() && m.seams.size() != E) return Fail("%zu seam flags for %llu edges", m.seams.size(), (unsigned long long)E);
    if (!m.pins.empty() && m.pins.size() != L) return Fail("%zu pin flags for %llu loops", m.pins.size(), (unsigned long long)L);
    if (!m.tangents.empty() && m.tangents.size() != 4 * L) return Fail("%zu tangent floats for %llu loops", m.tangents.size(), (unsigned long long)L);
    for (size_t i = 0; i < m.objects.size(); ++i) {
        const MeshObjectSlice& o = m.objects[i];
        if (!RangeWithin(o.vert_first, o.vert_count, V) || !RangeWithin(o.loop_first, o.loop_count, L) ||
            !RangeWithin(o.poly_first, o.poly_count, P) || !RangeWithin(o.edge_first, o.edge_count, E)) {
            return Fail("object %zu ('%s') has ranges outside the mesh", i, o.name.c_str());
        }
        for (size_t s = 0; s < o.uv_sets.size(); ++s) {
            const size_t n = o.uv_sets[s].uvs.size();
            if (n != 0 && n != 2ull * o.loop_count) {
                return Fail("UV set '%s' of object %zu holds %zu floats for %u loops", o.uv_sets[s].name.c_str(), i, n, o.loop_count);
            }
        }
    }
    // Solvers, sorts and stored UVs all assume finite numbers.
    if (const uint64_t bad = CountNonFinite(t.positions); bad > 0) {
        return Fail("%llu position values are not finite numbers", (unsigned long long)bad);
    }
    uint64_t bad_uvs = CountNonFinite(m.uvs);
    for (const MeshObjectSlice& o : m.objects)
        for (const UVChannelData& set : o.uv_sets) bad_uvs += CountNonFinite(set.uvs);
    // The mesh-wide channel list mirrors the objects' sets; it is counted
    // only when they hold nothing wrong, so no value is counted twice.
    if (bad_uvs == 0)
        for (const UVChannelData& ch : m.uv_channels) bad_uvs += CountNonFinite(ch.uvs);
    if (bad_uvs > 0) return Fail("%llu UV values are not finite numbers", (unsigned long long)bad_uvs);
    if (!m.objects.empty() && m.active_object >= m.objects.size()) {
        return Fail("active object %u of %zu", m.active_object, m.objects.size());
    }
    return {};
}

std::string CheckLoopVertices(const SharedMesh& m) {
    const uint64_t V = m.V, L = m.L;
    if (L == 0) return {};
    if (!m.loop_verts || m.loop_verts->size() < L) return Fail("the loop table is shorter than %llu loops", (unsigned long long)L).error;
    const int32_t* lv = m.loop_verts->data();
    for (uint64_t k = 0; k < L; ++k) {
        if (lv[k] < 0 || static_cast<uint64_t>(lv[k]) >= V)
            return Fail("loop %llu has vertex index %d outside 0..%llu", (unsigned long long)k, lv[k],
                        (unsigned long long)(V ? V - 1 : 0))
                .error;
    }
    return {};
}

}  // namespace vesk_uv
