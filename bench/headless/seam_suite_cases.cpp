// Cases 7 to 12 of the automatic-seam suite: the beveled-cap cylinder, the
// plate with a hole, a mixed scene, determinism under renumbering, the
// bottle jack and the chiseled rock.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <unordered_set>
#include <vector>

#include "bench/headless/seam_suite_internal.h"
#include "bench/headless/test_mesh_assembly.h"
#include "bench/headless/test_meshes.h"

namespace vesk_uv::seam_suite {

namespace {

using D3 = std::array<double, 3>;

double Length(const D3& a, const D3& b) {
    return std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) + (b[2] - a[2]) * (b[2] - a[2]));
}

// Edges are stored as a flat list of vertex pairs, so edge 5 has its ends at entries 10 and 11.
// The argument end must be 0 or 1.
uint32_t EdgeVertex(const SharedMesh& m, uint32_t e, int end) { return uint32_t((*m.edges)[2 * size_t(e) + size_t(end)]); }

// An edge index beyond the seam flags counts as not a seam, so a mesh whose flags were never
// filled reads as having no seams.
bool IsSeam(const SharedMesh& m, uint32_t e) { return e < m.seams.size() && m.seams[e] != 0; }

// Sorts the seam edges on the cylinder's side wall into those parallel to the z axis and the rest.
// The case passes when the wall carries one set of six axial edges on the +y side and nothing
// slanted.
bool RunBeveledCylinderCase(bool quad_walls, const char* label) {
    SharedMesh mesh;
    BuildCylinderWithBeveledCaps(mesh, 32, 6, 2, quad_walls);
    SeamRun run;
    RunSeams(mesh, SuiteSettings(), run);
    StandardUnwrap(mesh, run);
    uint32_t axial = 0, spiral = 0;
    double sum_y = 0.0;
    for (uint32_t e = 0; e < mesh.E; ++e) {
        if (!IsSeam(mesh, e)) continue;
        const D3 a = PositionD(mesh, EdgeVertex(mesh, e, 0)), b = PositionD(mesh, EdgeVertex(mesh, e, 1));
        // Both ends must lie on the wall by radius and by height. An edge that leaves the wall at
        // one end, such as one running onto a bevel, is counted in neither group.
        const bool wall = std::hypot(a[0], a[1]) > 0.845 && std::hypot(b[0], b[1]) > 0.845 && std::fabs(a[2]) <= 1.025 &&
                          std::fabs(b[2]) <= 1.025;
        if (!wall) continue;
        // The ratio of rise to length is 1 for a vertical edge, and 0.999 allows a tilt of about
        // 2.6 degrees. An edge rising 0.3 with a sideways step of 0.02 gives 0.9978 and is not
        // axial. The floor on the length keeps a zero-length edge from dividing by zero.
        if (std::fabs(b[2] - a[2]) / std::max(Length(a, b), 1e-12) > 0.999) {
            ++axial;
            sum_y += (a[1] + b[1]) * 0.5;
        } else {
            // Horizontal wall edges land here too, so a seam that steps sideways along a ring
            // fails the case just like a diagonal one.
            ++spiral;
        }
    }
    // With no axial edge the mean stays 0, which fails the rear_y > 0.5 condition below.
    const double rear_y = axial > 0 ? sum_y / axial : 0.0;
    std::printf("  %-24s | islands=%u wall_axial=%u wall_spiral=%u rear_y=%.2f | E_SD=%.6f flips=%u\n", label,
                run.result.finalIslands, axial, spiral, rear_y, run.inv.sym_dirichlet, run.inv.flips_fp64);
    return run.result.finalIslands == 3 && run.uok && axial == 6 && spiral == 0 && rear_y > 0.5 &&
           run.inv.flips_fp64 == 0 && run.inv.sym_dirichlet < 4.15;
}

// Adds up the length of the cuts through the plate's interior and compares it with the shortest
// slit that joins the hole to the outer border, printed as 0.6500.
bool RunPlateCase(bool skinny, const char* label) {
    SharedMesh mesh;
    BuildFlatPlateWithCircularHole(mesh, skinny);
    SeamRun run;
    RunSeams(mesh, SuiteSettings(), run);
    StandardUnwrap(mesh, run);
    double len = 0.0;
    for (uint32_t e = 0; e < mesh.E; ++e) {
        // An edge with two loops lies between two faces. Border edges of the plate and the hole
        // have one loop, so a seam flag on them adds nothing to the slit length.
        if (!IsSeam(mesh, e) || run.selection.GetEdgeLoops(e).size() != 2) continue;
        const D3 d = FloatDiff(mesh, EdgeVertex(mesh, e, 0), EdgeVertex(mesh, e, 1));
        len += std::sqrt(d[0] * d[0] + d[1] * d[1]);
    }
    std::printf("  %-26s | islands=%u int_seam_len=%.4f (opt=0.6500) | E_SD=%.6f flips=%u\n", label,
                run.result.finalIslands, len, run.inv.sym_dirichlet, run.inv.flips_fp64);
    // The length is bounded on both sides: no slit gives 0 and fails, and a detour of one percent
    // gives 0.6565 and fails as well. Symmetric Dirichlet energy is 4 for an undistorted map,
    // hence the lower bound of 4.0.
    return run.result.finalIslands == 1 && run.uok && len >= 0.649 && len <= 0.655 && run.inv.sym_dirichlet >= 4.0 &&
           run.inv.sym_dirichlet < 4.25 && run.inv.flips_fp64 == 0;
}

// What RunCase10 compares between runs. The keys hold positions rather than indices, so they stay
// comparable after vertices and polygons have been renumbered.
struct SeamRunFingerprint {
    std::vector<std::array<int64_t, 6>> seam_keys;
    uint32_t flips = 0;
    double sym_dirichlet = 0.0;
    double seam_length = 0.0;
    uint32_t seams = 0, islands = 0;
};

// The mesh is taken by value because RunSeams writes to the mesh it is given. The caller can
// therefore pass the same mesh again and start the next run from the same state.
SeamRunFingerprint RunDeterminismCase(SharedMesh mesh) {
    SeamRun run;
    RunSeams(mesh, SuiteSettings(), run);
    StandardUnwrap(mesh, run);
    SeamRunFingerprint f;
    for (uint32_t e = 0; e < mesh.E; ++e) {
        if (!IsSeam(mesh, e)) continue;
        const uint32_t a = EdgeVertex(mesh, e, 0), b = EdgeVertex(mesh, e, 1);
        std::array<int64_t, 3> p, q;
        for (int c = 0; c < 3; ++c) {
            // Coordinates are rounded to steps of 1/16384 so that keys compare as integers: 0.5
            // becomes 8192 and 0.15 becomes 2458.
            p[size_t(c)] = std::llround(double((*mesh.positions)[size_t(a) * 3 + size_t(c)]) * 16384.0);
            q[size_t(c)] = std::llround(double((*mesh.positions)[size_t(b) * 3 + size_t(c)]) * 16384.0);
        }
        // The lesser end goes first, so an edge stored as (a, b) in one run and (b, a) in another
        // yields the same key.
        if (q < p) std::swap(p, q);
        f.seam_keys.push_back({p[0], p[1], p[2], q[0], q[1], q[2]});
        // Lengths are added in edge order, which renumbering changes, so the totals of two
        // matching runs can differ in their last digits.
        f.seam_length += Norm(FloatDiff(mesh, a, b));
    }
    // Sorting removes the edge order from the list; without it a renumbered mesh with the same
    // seams would compare as different.
    std::sort(f.seam_keys.begin(), f.seam_keys.end());
    f.flips = run.inv.flips_fp64;
    f.sym_dirichlet = run.inv.sym_dirichlet;
    f.seams = run.result.seamEdges;
    f.islands = run.result.finalIslands;
    return f;
}

// Measures of one rock run: max_isl is the largest island as a percentage of the polygons, turn is
// the mean bend in degrees, and tort8 is path length over straight distance, where 1.0 means
// straight.
struct RockRun {
    bool proxy = false;
    uint32_t islands = 0, micro = 0, bad = 0;
    double max_isl = 0, turn = 0, tort8 = 1.0, esd = 0;
    // There is no lower bound on esd here; RunCase12 adds one for the runs where it wants it.
    bool Clean() const {
        return proxy && islands >= 6 && islands <= 28 && max_isl < 46.0 && turn < 30.0 && tort8 <= 1.22 && micro == 0 &&
               bad == 0 && esd < 4.35;
    }
};

// Works on its own copy of the rock, then measures the seam network in two ways: the bend at each
// simple path vertex, and the wander of longer stretches of seam.
RockRun RunChiseledRockCase(const SharedMesh& rock, AutoSeamMode strategy, const char* label) {
    SharedMesh mesh = rock;
    AutoSeamConfig cfg = SuiteSettings();
    cfg.mode = strategy;
    ApplyPlacement(cfg, -0.65f);
    SeamRun run;
    RunSeams(mesh, cfg, run);
    StandardUnwrap(mesh, run);
    const SeamPlacementQuality q = EvaluateSeamPlacementQuality(mesh, run.selection, 4);
    RockRun r;
    r.proxy = run.result.usedProxy != 0;
    r.islands = run.result.finalIslands;
    r.micro = q.micro_islands;
    size_t largest = 0;
    for (const std::vector<uint32_t>& isl : run.selection.island_polys) largest = std::max(largest, isl.size());
    // Size is counted in polygons, not area. An empty mesh reports 100 percent, which fails the
    // limit of 46 in Clean.
    r.max_isl = mesh.P > 0 ? 100.0 * double(largest) / double(mesh.P) : 100.0;

    // Seam adjacency, entries in edge index order.
    struct Link {
        uint32_t other, edge;
    };
    // Each seam edge is entered at both of its ends, so the length of adj[v] is the number of seam
    // ends meeting at v. The edge index is kept for the visited flags of the walk below.
    std::vector<std::vector<Link>> adj(mesh.V);
    for (uint32_t e = 0; e < mesh.E; ++e) {
        if (!IsSeam(mesh, e)) continue;
        const uint32_t a = EdgeVertex(mesh, e, 0), b = EdgeVertex(mesh, e, 1);
        adj[a].push_back({b, e});
        adj[b].push_back({a, e});
    }
    double turn_sum = 0.0;
    uint32_t turn_n = 0;
    for (uint32_t v = 0; v < mesh.V; ++v) {
        // A bend is defined where exactly two seam edges meet. Branch points and loose ends have
        // no single way in and out, so they are left out of the mean.
        if (adj[v].size() != 2) continue;
        // Both differences follow the same direction of travel, into v and then out of it. A
        // straight path thus gives 0 degrees and a square corner gives 90.
        const D3 e1 = FloatDiff(mesh, adj[v][0].other, v), e2 = FloatDiff(mesh, v, adj[v][1].other);
        const double l1 = Norm(e1), l2 = Norm(e2);
        // Written as a negated comparison so that a NaN length is skipped along with a zero one.
        if (!(l1 > 1e-12) || !(l2 > 1e-12)) continue;
        // Rounding can push the cosine of nearly parallel edges slightly past 1, where acos would
        // return NaN and spoil the whole sum.
        const double c = std::clamp((e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2]) / (l1 * l2), -1.0, 1.0);
        turn_sum += std::acos(c) * 57.29577951308232;
        ++turn_n;
    }
    r.turn = turn_n > 0 ? turn_sum / turn_n : 0.0;

    std::vector<uint8_t> visited(mesh.E, 0);
    double tort_sum = 0.0;
    uint32_t windows = 0;
    // Cuts the seam network into paths, using each seam edge once. The walk goes forward from the
    // second vertex of its starting edge; seam edges lying behind the start are picked up later as
    // paths of their own.
    for (uint32_t e = 0; e < mesh.E; ++e) {
        if (!IsSeam(mesh, e) || visited[e]) continue;
        visited[e] = 1;
        const uint32_t a = EdgeVertex(mesh, e, 0);
        std::vector<uint32_t> path = {a, EdgeVertex(mesh, e, 1)};
        for (;;) {
            const uint32_t end = path.back();
            // The path ends at a branch point, at a loose end, or when a closed loop has come back
            // to its first vertex.
            if (adj[end].size() != 2 || end == a) break;
            const Link* next = nullptr;
            for (const Link& l : adj[end])
                if (!visited[l.edge]) {
                    next = &l;
                    break;
                }
            if (next == nullptr) break;
            visited[next->edge] = 1;
            path.push_back(next->other);
        }
        // Windows span 8 edges and start 4 edges apart. A path of 13 vertices gives windows at 0
        // and 4; one with 8 vertices or fewer gives none.
        for (size_t k = 0; path.size() > 8 && k + 8 < path.size(); k += 4) {
            double arc = 0.0;
            for (size_t i = k; i < k + 8; ++i) arc += Length(PositionD(mesh, path[i]), PositionD(mesh, path[i + 1]));
            const double chord = Length(PositionD(mesh, path[k]), PositionD(mesh, path[k + 8]));
            // A window that closes on itself has almost no chord and is skipped, since its ratio
            // would be huge or infinite. For scale, eight unit edges with one square corner in the
            // middle have arc 8 and chord 5.66, a ratio of 1.41.
            if (chord > 1e-8) {
                tort_sum += arc / chord;
                ++windows;
            }
        }
    }
    r.tort8 = windows > 0 ? tort_sum / windows : 1.0;
    r.esd = run.inv.sym_dirichlet;
    // Non-finite values, flipped triangles and a failed unwrap are summed, so zero means that none
    // of them occurred.
    r.bad = run.inv.nan_inf_count + run.inv.flips_fp64 + (run.uok ? 0u : 1u);
    std::printf(
        "  %-30s | proxy=%d islands=%2u max_isl=%4.1f%% micro=%u turn=%4.1f deg tort8=%.3f | E_SD=%5.3f bad=%u | "
        "seam=%.0fms unwrap=%.0fms\n",
        label, r.proxy ? 1 : 0, r.islands, r.max_isl, r.micro, r.turn, r.tort8, r.esd, r.bad, run.seam_ms, run.unwrap_ms);
    return r;
}

}  // namespace

void RunCase7(Suite& suite) {
    std::printf("\n[Case 7] Cylinder with 2-Segment Beveled Caps (Quad & Triangulated Wall Variants)\n");
    // Both variants run before their results are combined, so the second line is printed even if
    // the first variant fails.
    const bool quads = RunBeveledCylinderCase(true, "Beveled Cylinder (Quads)");
    const bool tris = RunBeveledCylinderCase(false, "Beveled Cylinder (Tris)");
    suite.ReportCheck(quads && tris,
                      "Beveled-Cap Cylinder separates caps cleanly + cuts 1 straight rear longitudinal seam (0 spirals)");
}

void RunCase8(Suite& suite) {
    std::printf("\n[Case 8] Flat Plate with Circular Through-Hole (Quad Annulus & 250:1 Skinny-Triangle STL)\n");
    const bool quads = RunPlateCase(false, "Plate+Hole (Quad Grid)");
    const bool skinny = RunPlateCase(true, "Plate+Hole (Skinny STL)");
    suite.ReportCheck(quads && skinny,
                      "Flat Plate with Circular Hole routes 1 minimal 0.6500 straight slit (0 meandering, 0 flips on 250:1 STL)");
}

// Runs one set of settings over three separate parts in one mesh, then splits the result by part.
// The split relies on the append order: sphere, box, cylinder.
void RunCase9(Suite& suite) {
    std::printf("\n[Case 9] Mixed Multi-Component Hybrid Scene (Smart Auto Per-Component Dispatch)\n");
    SharedMesh sphere, box, cylinder, scene;
    BuildSmoothGroovedSphere(sphere, 24, 1.0f, 0);
    BuildBeveledBox(box, 4, 3, 0.9, 0.75, 0.65, 0.14, true);
    BuildCylinderWithBeveledCaps(cylinder, 28, 5, 2, true);
    AppendTranslatedMesh(scene, sphere, -3.2f, 0.0f, 0.0f);
    // The polygon count before an append is the index of the next part's first polygon. Reading it
    // after the append would shift the part boundaries used below.
    const uint32_t box_first = scene.P;
    AppendTranslatedMesh(scene, box, 0.0f, 0.0f, 0.0f);
    const uint32_t cyl_first = scene.P;
    AppendTranslatedMesh(scene, cylinder, 3.2f, 0.0f, 0.0f);
    BuildUniqueEdges(scene, {});
    AutoSeamConfig cfg = SuiteSettings();
    ApplyPlacement(cfg, -0.8f);
    SeamRun run;
    RunSeams(scene, cfg, run);
    StandardUnwrap(scene, run);
    uint32_t sphere_isl = 0, box_isl = 0, cyl_isl = 0;
    for (const std::vector<uint32_t>& isl : run.selection.island_polys) {
        if (isl.empty()) continue;
        // An island's first polygon decides which part it is credited to.
        const uint32_t f = isl.front();
        (f < box_first ? sphere_isl : f < cyl_first ? box_isl : cyl_isl) += 1;
    }
    const uint32_t flat = CountCoplanarInteriorSeams(scene, run.selection, box_first, cyl_first);
    std::unordered_set<uint64_t> sphere_keys;
    for (uint32_t e = 0; e < scene.E; ++e) {
        const uint32_t a = EdgeVertex(scene, e, 0), b = EdgeVertex(scene, e, 1);
        // The sphere was appended first, so its vertices keep their own numbers in the scene, and
        // an edge whose larger index is below sphere.V belongs to it.
        if (IsSeam(scene, e) && std::max(a, b) < sphere.V) sphere_keys.insert(UndirectedEdgeKey(a, b));
    }
    // Edge numbers differ between the scene and the lone sphere, so the seams are carried over by
    // vertex pair. The valley and ridge shares are then measured on the sphere alone, without the
    // seams of the box and cylinder.
    SharedMesh copy = sphere;
    for (uint32_t e = 0; e < copy.E; ++e)
        copy.seams[e] = sphere_keys.count(UndirectedEdgeKey(EdgeVertex(copy, e, 0), EdgeVertex(copy, e, 1))) ? 1 : 0;
    SelectionState sel;
    sel.BuildTopology(copy, true);
    const SeamPlacementQuality q = EvaluateSeamPlacementQuality(copy, sel, 4);
    const double val = Percent(q.valley_length, q.total_length, 1e-9), rid = Percent(q.ridge_length, q.total_length, 1e-9);
    std::printf(
        "  Hybrid SmartAuto | total_isl=%u (sphere=%u [Val=%.1f%% Rid=%.1f%%], bev_box=%u [flat_cuts=%u], cyl=%u) | "
        "E_SD=%.3f flips=%u\n",
        run.result.finalIslands, sphere_isl, val, rid, box_isl, flat, cyl_isl, run.inv.sym_dirichlet, run.inv.flips_fp64);
    // The comparison is strict, so a sphere with 0 percent on both valleys and ridges does not
    // pass.
    suite.ReportCheck(run.inv.flips_fp64 == 0 && run.uok && val > 2.0 * rid && q.micro_islands == 0 && box_isl == 6 &&
                          flat == 0 && cyl_isl == 3,
                      "Smart Auto simultaneously routes organic valleys on sphere + 6 bevel-centerline charts on box + 3 on cylinder");
}

// Runs the same mesh twice and a renumbered copy once. Nine islands are expected, matching the 6
// for a box and 3 for a cylinder in case 9.
void RunCase10(Suite& suite) {
    std::printf("\n[Case 10] Determinism & Bijective Vertex/Polygon Index-Permutation Invariance\n");
    SharedMesh mesh, cylinder;
    BuildBeveledBox(mesh, 3, 3, 1, 1, 1, 0.15, true);
    BuildCylinderWithBeveledCaps(cylinder, 32, 4, 2, false);
    AppendTranslatedMesh(mesh, cylinder, 0.0f, 0.0f, 2.8f);
    BuildUniqueEdges(mesh, {});
    const SeamRunFingerprint r1 = RunDeterminismCase(mesh);
    const SeamRunFingerprint r2 = RunDeterminismCase(mesh);
    const SeamRunFingerprint r3 = RunDeterminismCase(PermuteMeshIndicesBijective(mesh));
    const bool exact = r1.seam_keys == r2.seam_keys && r1.seam_keys == r3.seam_keys;
    std::printf("  Run 1 (Original)  | islands=%u seams=%u seam_len=%.5f E_SD=%.5f\n", r1.islands, r1.seams,
                r1.seam_length, r1.sym_dirichlet);
    std::printf("  Run 2 (Repeat)    | islands=%u seams=%u seam_len=%.5f E_SD=%.5f\n", r2.islands, r2.seams,
                r2.seam_length, r2.sym_dirichlet);
    std::printf("  Run 3 (Permuted)  | islands=%u seams=%u seam_len=%.5f E_SD=%.5f exact_3d_match=%d\n", r3.islands,
                r3.seams, r3.seam_length, r3.sym_dirichlet, exact ? 1 : 0);
    // The renumbered run gets a looser length tolerance, 1e-4 against 1e-6, as its sum is formed
    // in another order. The seam keys must still match exactly.
    suite.ReportCheck(r1.islands == 9 && r2.islands == 9 && r3.islands == 9 && r2.seams == r1.seams &&
                          r3.seams == r1.seams && exact && std::fabs(r1.seam_length - r2.seam_length) < 1e-6 &&
                          std::fabs(r1.seam_length - r3.seam_length) < 1e-4 && r1.flips == 0 && r2.flips == 0 &&
                          r3.flips == 0 && r1.sym_dirichlet < 4.15 && r3.sym_dirichlet < 4.15,
                      "Repeated & bijectively index-scrambled runs produce identical 9 islands and 100% identical 3D seams");
}

// Puts each seam edge into the first matching class by height and by distance from a part's axis.
// A matched edge skips the later tests, so the counts do not overlap.
void RunCase11(Suite& suite) {
    std::printf("\n[Case 11] Multi-Scale Compound Mechanical Assembly (Hydraulic Bottle Jack)\n");
    SharedMesh mesh;
    BuildHydraulicBottleJackAssembly(mesh);
    SeamRun run;
    RunSeams(mesh, SuiteSettings(), run);
    StandardUnwrap(mesh, run);
    auto near = [](double z, double h) { return std::fabs(z - h) < 0.001; };
    // Horizontal distance from the vertical axis through (0.45, 0), shared by the top cap, collar
    // and barrel tests.
    auto axis_d = [](const D3& p) { return std::hypot(p[0] - 0.45, p[1]); };
    uint32_t top_cap = 0, valve_cap = 0, bottom = 0, ram_hex = 0, valve_hex = 0, collar = 0, axial = 0, spiral = 0;
    double sx = 0.0, sy = 0.0;
    for (uint32_t e = 0; e < mesh.E; ++e) {
        if (!IsSeam(mesh, e)) continue;
        const uint32_t ia = EdgeVertex(mesh, e, 0), ib = EdgeVertex(mesh, e, 1);
        const D3 A = PositionD(mesh, ia), B = PositionD(mesh, ib);
        // One end inside the radius is enough to count as a cut into the cap. A seam along the
        // cap's rim has both ends outside it and is not counted.
        if (near(A[2], 2.81) && near(B[2], 2.81) && (axis_d(A) < 0.225 || axis_d(B) < 0.225)) {
            ++top_cap;
            continue;
        }
        auto valve_d = [](const D3& p) { return std::hypot(p[0] + 1.05, p[1] + 0.55); };
        if (near(A[2], 0.77) && near(B[2], 0.77) && (valve_d(A) < 0.068 || valve_d(B) < 0.068)) {
            ++valve_cap;
            continue;
        }
        auto bottom_d = [](const D3& p) { return std::hypot(p[0] + 0.05, p[1]); };
        if (near(A[2], 0.0) && near(B[2], 0.0) && (bottom_d(A) < 0.05 || bottom_d(B) < 0.05)) {
            ++bottom;
            continue;
        }
        // Ordering the ends by height lets the tests below match an edge whichever way round it is
        // stored.
        const float za = (*mesh.positions)[size_t(ia) * 3 + 2], zb = (*mesh.positions)[size_t(ib) * 3 + 2];
        const double z_low = zb < za ? B[2] : A[2], z_high = zb < za ? A[2] : B[2];
        // The edge must span the full height from 2.4 to 2.74, so a seam running around the top or
        // bottom of the hexagon is not counted.
        if (near(z_low, 2.4) && near(z_high, 2.74)) {
            ++ram_hex;
            continue;
        }
        if (near(z_low, 0.6) && near(z_high, 0.74)) {
            ++valve_hex;
            continue;
        }
        if (near(z_low, 2.2) && near(z_high, 2.31) && axis_d(A) > 0.53 && axis_d(B) > 0.53) {
            ++collar;
            continue;
        }
        const bool barrel = A[2] >= 0.619 && A[2] <= 2.121 && B[2] >= 0.619 && B[2] <= 2.121 &&
                            std::fabs(axis_d(A) - 0.46) < 0.01 && std::fabs(axis_d(B) - 0.46) < 0.01;
        if (!barrel) continue;
        if (std::fabs(B[2] - A[2]) / std::max(Length(A, B), 1e-12) > 0.999) {
            ++axial;
            // Midpoints are summed relative to the barrel's axis, so the mean tells on which side
            // of the barrel the seam lies.
            sx += (A[0] + B[0]) * 0.5 - 0.45;
            sy += (A[1] + B[1]) * 0.5;
        } else if (std::max(za, zb) > 0.625f && std::min(za, zb) < 2.115f) {
            // Slanted or level edges count when they reach into the barrel's interior. A ring seam
            // at z = 0.62 has its maximum below 0.625 and is ignored, as is one at 2.12 at the
            // upper end.
            ++spiral;
        }
    }
    const double dx = axial > 0 ? sx / axial : 0.0, dy = axial > 0 ? sy / axial : 0.0;
    std::printf(
        "  Bottle Jack | islands=%u hex_cap_cuts=(%u,%u) hex_verts=(%u,%u) collar_ax=%u barrel=(ax=%u,spir=%u,d=(%+.2f,%+.2f)) "
        "bot_cuts=%u | E_SD=%.4f flips=%u\n",
        run.result.finalIslands, top_cap, valve_cap, ram_hex, valve_hex, collar, axial, spiral, dx, dy, bottom,
        run.inv.sym_dirichlet, run.inv.flips_fp64);
    // The barrel radius is about 0.46, so dx + dy is about 0.65 for a seam halfway between +x and
    // +y and negative on the opposite side. Without an axial edge both are 0 and the check fails.
    suite.ReportCheck(run.uok && run.inv.sym_dirichlet < 4.3 && top_cap == 0 && valve_cap == 0 && bottom == 0 &&
                          run.inv.flips_fp64 == 0 && spiral == 0 && ram_hex == 6 && valve_hex == 6 && collar == 1 &&
                          axial == 5 && dx + dy > 0.35,
                      "Multi-scale Bottle Jack keeps 0 cap pie-cuts, 6/6 hex seams at macro & micro scale, 0 collar teeth, "
                      "and 1 rear barrel seam");
}

void RunCase12(Suite& suite) {
    std::printf(
        "\n[Case 12] Chiseled High-Poly Sculpted Rock (221,952 Irregular Tris + Faceted Planes + Auto-Smooth)\n");
    // Each variant of the rock is built once; every run gets its own copy.
    SharedMesh split_rock, smooth_rock;
    BuildChiseledSculptedRockHighPoly(split_rock, 136, true);
    BuildChiseledSculptedRockHighPoly(smooth_rock, 136, false);
    const RockRun r1 = RunChiseledRockCase(split_rock, AutoSeamMode::SmartAuto, "Chiseled Rock (SmartAuto+Split)");
    const RockRun r2 = RunChiseledRockCase(smooth_rock, AutoSeamMode::Organic, "Chiseled Rock (Organic Mode)");
    const RockRun r3 = RunChiseledRockCase(split_rock, AutoSeamMode::HardSurf, "Chiseled Rock (HardSurf Bailout)");
    // The floor of 3.99 sits just under 4, the energy of an undistorted map, so a zero or
    // otherwise meaningless energy cannot pass as a good one.
    suite.ReportCheck(r1.Clean() && r1.esd > 3.99,
                      "Chiseled 222K Sculpted Rock (SmartAuto + Split Normals) stays Organic via QEM proxy with smooth "
                      "non-jagged seams & balanced islands");
    suite.ReportCheck(r2.Clean() && r2.esd > 3.99 && r3.Clean(),
                      "Explicit Organic & Hard-Surface <45% macro-coverage bailout both produce clean, non-spaghetti rock "
                      "unwraps");
}

}  // namespace vesk_uv::seam_suite
