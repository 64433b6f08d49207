/*
 * Decides whether a mesh's arrays agree with its vertex, loop, polygon and edge counts, and
 * describes the first fault met. Checks run from cheap to costly, and the order matters: array
 * sizes are settled first, because the content scans and the walks index up to the counts without
 * bounds tests of their own. Each parallel scan gives only a yes, a no or a count, and a serial
 * walk then finds the exact element to report. The scan for NaN and infinity comes late and can be
 * left to the caller, while the active object is tested on either path. A separate, smaller check
 * covers just the mesh's own loop table and returns the bare message, empty when it passes.
 */
#include "core/mesh/mesh_validation.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>
#include <limits>

#include "core/mesh/shared_mesh.h"

namespace vesk_uv {

namespace {

// The arguments go through C varargs, so each must match its format specifier exactly; callers
// therefore cast 64-bit counts to unsigned long long and pass names with c_str(). Text beyond 255
// characters, for example from a long object name, is cut off rather than overrunning the buffer.
MeshValidationResult Fail(const char* fmt, auto... args) {
    char buf[256];
    std::snprintf(buf, sizeof(buf), fmt, args...);
    return MeshValidationResult{false, std::string("Invalid mesh: ") + buf};
}

// Indices are stored as int32_t, so a larger count could not be addressed. The limit also keeps
// products such as 4 * L far from overflowing 64 bits.
constexpr uint64_t kMaxIndexCount = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());

// The sum is taken in 64 bits: first = 4294967295 with count = 1 would wrap to 0 in 32 bits and
// pass. An empty range that starts exactly at total is accepted.
bool RangeWithin(uint32_t first, uint32_t count, uint64_t total) {
    return static_cast<uint64_t>(first) + static_cast<uint64_t>(count) <= total;
}

// Arrays from this many elements on are scanned by the team; the scans
// count or find, so the answer is the same for any thread count.
constexpr int64_t kParallelScan = int64_t(1) << 18;

// How many of the floats are NaN or infinite (all exponent bits set).
uint64_t CountNonFinite(const std::vector<float>& v) {
    const float* p = v.data();
    const int64_t count = static_cast<int64_t>(v.size());
    uint64_t n = 0;
#pragma omp parallel for simd schedule(static) reduction(+ : n) if (count >= kParallelScan)
    for (int64_t i = 0; i < count; ++i) {
        uint32_t bits;
        std::memcpy(&bits, p + i, 4);
        // Testing the bits as integers still works when the compiler is told to assume finite
        // maths. Infinity is 0x7F800000 and counts; 1.0f is 0x3F800000, keeps only some of the
        // masked bits and does not.
        n += (bits & 0x7F800000u) == 0x7F800000u ? 1u : 0u;
    }
    return n;
}

// Whether any index lies outside [0, V) (V at most 2^31 - 1, so a negative
// index is a large unsigned one). The caller finds the first one itself.
bool AnyIndexOutside(const std::vector<int32_t>& idx, uint64_t V) {
    const int32_t* p = idx.data();
    const int64_t count = static_cast<int64_t>(idx.size());
    uint32_t bad = 0;
#pragma omp parallel for simd schedule(static) reduction(| : bad) if (count >= kParallelScan)
    // There is no early exit, so the loop can be split over threads and vectorised. An index of -1
    // becomes 4294967295, which is at least V, so one comparison covers both ends of the range.
    for (int64_t i = 0; i < count; ++i) bad |= static_cast<uint64_t>(static_cast<uint32_t>(p[i])) >= V ? 1u : 0u;
    return bad != 0;
}

// Whether every edge joins two different vertices inside [0, V).
bool EdgesFit(const std::vector<int32_t>& edges, uint64_t V) {
    const int32_t* p = edges.data();
    // Counts pairs, not integers; the caller has already checked that the array holds exactly 2 *
    // E entries.
    const int64_t count = static_cast<int64_t>(edges.size() / 2);
    uint32_t bad = 0;
#pragma omp parallel for simd schedule(static) reduction(| : bad) if (count >= kParallelScan)
    for (int64_t e = 0; e < count; ++e) {
        const uint32_t a = static_cast<uint32_t>(p[2 * e]), b = static_cast<uint32_t>(p[2 * e + 1]);
        bad |= (uint64_t{a} >= V || uint64_t{b} >= V || a == b) ? 1u : 0u;
    }
    return bad == 0;
}

// Whether every polygon has three corners or more and the sizes add up to
// exactly L; when not, the caller's walk finds the first fault.
bool PolygonSizesFit(const std::vector<int32_t>& sizes, uint64_t L) {
    const int32_t* p = sizes.data();
    const int64_t count = static_cast<int64_t>(sizes.size());
    uint64_t total = 0;
    uint32_t small = 0;
#pragma omp parallel for simd schedule(static) reduction(+ : total) reduction(| : small) if (count >= kParallelScan)
    for (int64_t i = 0; i < count; ++i) {
        small |= p[i] < 3 ? 1u : 0u;
        // A negative size adds a huge unsigned value, but small is already set by then, so the
        // spoilt total cannot turn the answer into a pass.
        total += static_cast<uint64_t>(static_cast<uint32_t>(p[i]));
    }
    // Both tests are needed: sizes 5 and 2 add up to L = 7, yet the second polygon has too few
    // corners.
    return small == 0 && total == L;
}

// A mesh without objects passes whatever its active index is; with two objects, index 2 already
// fails.
MeshValidationResult ActiveObjectFits(const SharedMesh& m) {
    if (!m.objects.empty() && m.active_object >= m.objects.size()) {
        return Fail("active object %u of %zu", m.active_object, m.objects.size());
    }
    return {};
}

}  // namespace

MeshValidationResult ValidateMeshTopology(const SharedMesh& m, FiniteValues finite) {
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
    // From here on the arrays are optional: empty means absent, but one that is present must have
    // its full length.
    if (!t.loop_normals.empty() && t.loop_normals.size() != 3 * L) return Fail("%zu normal floats for %llu loops", t.loop_normals.size(), (unsigned long long)L);
    if (!t.poly_material_ids.empty() && t.poly_material_ids.size() != P) return Fail("%zu material ids for %llu polygons", t.poly_material_ids.size(), (unsigned long long)P);
    if (!t.quad_split.empty() && t.quad_split.size() != P) return Fail("%zu quad-split flags for %llu polygons", t.quad_split.size(), (unsigned long long)P);

    // The fast scans decide; the walks below run only to name the first fault.
    const bool sizes_fit = PolygonSizesFit(t.poly_sizes, L);
    // Starting at L when the scan passed skips the walk and satisfies the comparison after it.
    // Otherwise the walk adds up from 0; sizes 3 and 3 with L = 7 get through it with 6 and are
    // caught by that comparison.
    uint64_t loops = sizes_fit ? L : 0;
    for (uint64_t i = 0; !sizes_fit && i < P; ++i) {
        const int32_t n = t.poly_sizes[i];
        if (n < 3) return Fail("polygon %llu has %d corners", (unsigned long long)i, n);
        loops += static_cast<uint64_t>(n);
        if (loops > L) return Fail("polygon sizes add up to more than the %llu loops", (unsigned long long)L);
    }
    if (loops != L) return Fail("polygon sizes add up to %llu, not %llu loops", (unsigned long long)loops, (unsigned long long)L);
    const bool loops_fit = !AnyIndexOutside(t.loop_verts, V);
    for (uint64_t k = 0; !loops_fit && k < L; ++k) {
        const int32_t v = t.loop_verts[k];
        if (v < 0 || static_cast<uint64_t>(v) >= V) {
            return Fail("loop %llu has vertex index %d outside 0..%llu", (unsigned long long)k, v, (unsigned long long)(V ? V - 1 : 0));
        }
    }
    const bool edges_fit = EdgesFit(t.edges, V);
    for (uint64_t e = 0; !edges_fit && e < E; ++e) {
        const int32_t a = t.edges[2 * e], b = t.edges[2 * e + 1];
        // The range is tested before equality, so an edge of -1 and -1 is reported as out of
        // range, not as joined to itself.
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
            // A set is sized by its own object's loops, not the mesh's: 6 loops need 12 floats, or
            // none at all.
            if (n != 0 && n != 2ull * o.loop_count) {
                return Fail("UV set '%s' of object %zu holds %zu floats for %u loops", o.uv_sets[s].name.c_str(), i, n, o.loop_count);
            }
        }
    }
    // Solvers, sorts and stored UVs all assume finite numbers.
    if (finite == FiniteValues::CheckedByCaller) return ActiveObjectFits(m);
    if (const uint64_t bad = CountNonFinite(t.positions); bad > 0) {
        return Fail("%llu position values are not finite numbers", (unsigned long long)bad);
    }
    uint64_t bad_uvs = CountNonFinite(m.uvs);
    // With a single object this loop stays serial, which leaves the threads to the scan inside
    // CountNonFinite.
    const int64_t objects = static_cast<int64_t>(m.objects.size());
#pragma omp parallel for schedule(dynamic, 1) reduction(+ : bad_uvs) if (objects > 1 && L >= uint64_t(kParallelScan))
    for (int64_t i = 0; i < objects; ++i)
        for (const UVChannelData& set : m.objects[size_t(i)].uv_sets) bad_uvs += CountNonFinite(set.uvs);
    // The mesh-wide channel list mirrors the objects' sets; it is counted
    // only when they hold nothing wrong, so no value is counted twice.
    if (bad_uvs == 0)
        for (const UVChannelData& ch : m.uv_channels) bad_uvs += CountNonFinite(ch.uvs);
    if (bad_uvs > 0) return Fail("%llu UV values are not finite numbers", (unsigned long long)bad_uvs);
    return ActiveObjectFits(m);
}

std::string CheckLoopVertices(const SharedMesh& m) {
    const uint64_t V = m.V, L = m.L;
    // Returning before the pointer test lets a mesh with no loops pass even when it has no loop
    // table.
    if (L == 0) return {};
    if (!m.loop_verts || m.loop_verts->size() < L) return Fail("the loop table is shorter than %llu loops", (unsigned long long)L).error;
    const int32_t* lv = m.loop_verts->data();
    // The table may be longer than L; entries past L are not looked at.
    for (uint64_t k = 0; k < L; ++k) {
        if (lv[k] < 0 || static_cast<uint64_t>(lv[k]) >= V)
            return Fail("loop %llu has vertex index %d outside 0..%llu", (unsigned long long)k, lv[k],
                        (unsigned long long)(V ? V - 1 : 0))
                .error;
    }
    return {};
}

}  // namespace vesk_uv
