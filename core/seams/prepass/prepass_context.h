#pragma once
// Shared conventions of the hard-surface prepass phases: which polygons and
// edges count, the angles derived once from the settings, the shell index
// rule, and total orders for keys that the analysis compares with a
// tolerance. Internal to the prepass.

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/seams/auto_seam_config.h"
#include "core/seams/prepass/hard_surface_prepass.h"
#include "core/seams/analysis/precomputed_high_mesh.h"
#include "core/seams/analysis/seam_mesh_access.h"

namespace vadura_didaru::prepass {

struct Context {
    const SeamMeshView& mv;
    const SelectionState& sel;
    const AutoSeamConfig& cfg;
    const PrecomputedHighMesh& pre;
    const std::vector<uint8_t>& hardEdges;
    const std::vector<uint8_t>& materialEdges;
    const std::vector<uint8_t>& quadDiagonals;
    HardSurfacePrepass& out;
    SeamPolyRanges ranges;
    uint32_t P = 0, E = 0, shells = 1;
    float creaseDeg = 45.0f;  // c' = clamp(c, 15, 89) - 0.25
    float cosCrease = 0.0f;
    float cosSharpBorder = 0.0f;
    double cosPlanar = 1.0, sinPlanar = 0.0;
    float eps = 1e-5f;  // centroid tie tolerance

    Context(const SeamMeshView& m, const SelectionState& s, const AutoSeamConfig& c, const PrecomputedHighMesh& p,
            const std::vector<uint8_t>& hard, const std::vector<uint8_t>& mat, const std::vector<uint8_t>& quad,
            HardSurfacePrepass& o);

    bool Usable(uint32_t p) const { return p < P && pre.active_poly[p] && !pre.degenerate_poly[p]; }
    // poly_shell read signed, negative counting as shell 0.
    uint32_t Shell(uint32_t p) const {
        const int32_t s = int32_t(pre.poly_shell[p]);
        return s < 0 ? 0u : uint32_t(s);
    }
    bool Interior(uint32_t e) const { return (pre.edge_flags[e] & edge_flags::kRegionMask) == 0; }
    bool Hard(uint32_t e) const { return e < hardEdges.size() && hardEdges[e]; }
    bool Material(uint32_t e) const { return cfg.cutMaterials && e < materialEdges.size() && materialEdges[e]; }
    bool Quad(uint32_t e) const { return e < quadDiagonals.size() && quadDiagonals[e]; }
    bool Blocking(uint32_t e) const { return Hard(e) || Material(e); }
    bool Walkable(uint32_t e) const { return Interior(e) && !Blocking(e); }
    // Polygon across e from p; kNoId when none.
    uint32_t Across(uint32_t e, uint32_t p) const {
        const uint32_t q = pre.edge_poly0[e] == p ? pre.edge_poly1[e] : pre.edge_poly0[e];
        return q < P ? q : kNoId;
    }
    const Vec3d& N(uint32_t p) const { return out.poly_normal_exact[p]; }
    // fn(loop, edge) for the valid loop edges of p in loop order.
    template <typename Fn>
    void ForEachEdge(uint32_t p, Fn&& fn) const {
        uint32_t first = 0, end = 0;
        if (!ranges.Get(p, first, end)) return;
        for (uint32_t l = first; l < end; ++l) {
            if (l >= sel.loop_edge.size()) return;
            const uint32_t e = sel.loop_edge[l];
            if (int32_t(e) < 0 || e >= E) continue;
            fn(l, e);
        }
    }
    uint32_t Corners(uint32_t p) const {
        uint32_t first = 0, end = 0;
        return ranges.Get(p, first, end) ? end - first : 0;
    }
};

inline double Dot3(const Vec3d& a, const Vec3d& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3d Cross3(const Vec3d& a, const Vec3d& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double Len3(const Vec3d& a) { return std::sqrt(Dot3(a, a)); }
inline Vec3d ToD(const Vec3f& v) { return {double(v.x), double(v.y), double(v.z)}; }
inline double Clamp1(double x) { return x < -1.0 ? -1.0 : (x > 1.0 ? 1.0 : x); }

// Keys the analysis calls equal within a tolerance, quantised to integer
// buckets so that sorting by them is a strict weak ordering: equal buckets
// behave as the tolerance asks, and neighbouring values never form the
// non-transitive chains a tolerance comparator would hand to std::sort.
inline int64_t RelativeBucket(double key, double relTol) {
    if (!(key > 0.0)) return INT64_MIN;
    if (!std::isfinite(key)) return INT64_MAX;
    return int64_t(std::floor(std::log(key) / std::log1p(relTol)));
}
inline int64_t AbsoluteBucket(double value, double origin, double step) {
    const double b = std::floor((value - origin) / step);
    if (!(b > -9.0e18)) return -int64_t(9e18);
    if (!(b < 9.0e18)) return int64_t(9e18);
    return int64_t(b);
}

// Centroid order: z, then y, then x in steps of the tie tolerance.
struct CentroidKey {
    int64_t z = 0, y = 0, x = 0;
};
inline CentroidKey MakeCentroidKey(const Context& c, const Vec3f& p) {
    const Vec3f& o = c.pre.bbox_min;
    return {AbsoluteBucket(p.z, o.z, c.eps), AbsoluteBucket(p.y, o.y, c.eps), AbsoluteBucket(p.x, o.x, c.eps)};
}
// -1 when a comes first, 1 when b does, 0 when the buckets are equal.
inline int CompareCentroid(const CentroidKey& a, const CentroidKey& b) {
    if (a.z != b.z) return a.z < b.z ? -1 : 1;
    if (a.y != b.y) return a.y < b.y ? -1 : 1;
    if (a.x != b.x) return a.x < b.x ? -1 : 1;
    return 0;
}

// Per-shell statistics of the classification.
struct ShellStats {
    float bbox_min[3] = {3.4028235e38f, 3.4028235e38f, 3.4028235e38f};
    float bbox_max[3] = {-3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
    float diag = 1.0f;
    double area = 0, ngon_area = 0, quadlike_area = 0;
    double interior_len = 0, boundary_len = 0, hard_split_len = 0, sharp35_len = 0, crease_len = 0;
    double gentle_len = 0, moderate_len = 0;
    double plane_area = 0, cylinder_area = 0, qualified_plane_area = 0, qualified_cylinder_area = 0;
    int32_t faces = 0;
    uint64_t triangles = 0;
};

struct PlanarRegion {
    int32_t shell = 0;
    uint32_t faces = 0;
    double area = 0, perimeter = 0, sharp_border_len = 0, longest_border_edge = 0;
    double rms_deviation = 0, mean_bend = 0, compactness = 0;
    float width = 0.0f;
    Vec3d normal{0, 0, 1};
    double w = 0;
    Vec3f centroid{0, 0, 0};
    uint8_t nonplanar_seed = 0, accepted = 0, qualified = 0;
    int32_t primitive = -1;
};

struct CylCandidate {
    int32_t shell = 0;
    Vec3f axis{0, 0, 1};
    Vec3f centroid{0, 0, 0};
    double area = 0;
    float hinge_sum = 0;
    std::vector<uint32_t> members;
};

// What the phases hand each other within one prepass call.
struct Work {
    std::vector<ShellStats> shells;
    std::vector<int32_t> label;  // region of each polygon, -1 none
    std::vector<PlanarRegion> regions;
    std::vector<uint32_t> regionOffsets, regionPolys;  // region -> polygons, ascending
    std::vector<int32_t> regionCyl;                    // -1 none, else cylinder
    std::vector<CylCandidate> cylinders;
};

// Phases in the order the prepass runs them.
void GatherShellStats(const Context& c, Work& w);
void GrowPlanarRegions(const Context& c, Work& w);
void FindCylinders(const Context& c, Work& w);
void MeasureBendOutsideCylinders(const Context& c, Work& w);
void AcceptPlanes(const Context& c, Work& w);
void ClassifyShells(const Context& c, Work& w);
void BuildPrimitives(const Context& c, Work& w);
void PropagateLeftovers(const Context& c, Work& w);
void FillAndCount(const Context& c, Work& w);
void ClassifyPrimitiveEdges(const Context& c);

}  // namespace vadura_didaru::prepass
