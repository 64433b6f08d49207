// plyra_bench foldover (--layout grid|disc|islands --triangles N | --file F)
//                      [--clusters K] [--seed S] [--budget full|relax] [--threads T]
//   Starts from a flip-free layout (procedural, or the UVs of F with its
//   islands; wholly mirrored islands turned back, islands with flips of their
//   own not seeded), seeds K folds of each kind by moving free UV points only, runs
//   the local foldover repair and prints the figures before and after.
//   Kinds: vertex (one point dragged across its ring), patch (a 1-ring
//   shifted over its neighbours), halfturn (3 rings turned half a turn inside
//   a held rim), sliver (a point pushed a hair across its opposite edge),
//   pinned (a patch fold around a pinned centre and a pinned rim point).
//   Per-kind counts are polygons holding a flipped triangle.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_registry.h"
#include "bench/bench_uv_metrics.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/foldover/foldover_repair.h"
#include "core/solvers/foldover/foldover_repair_internal.h"
#include "io/mesh_io_manager.h"
#include "foldover_fixtures.h"

namespace {

using namespace plyra::bench;
using vesk_uv::foldover::MeshUVGraph;

// The kind number indexes the names, the switch in SeedOne and the counters in RunFoldover, so a
// new kind has to be added in all of them.
constexpr int kKinds = 5;
const char* const kKindNames[kKinds] = {"vertex", "patch", "halfturn", "sliver", "pinned"};

// Turns the wanted triangle count into whole grid or ring sizes, so the real count is only near
// the request; the report prints the count found by evaluation. An unknown layout name sets *ok to
// false and returns an empty mesh.
SharedMesh Procedural(const std::string& layout, int64_t triangles, bool* ok) {
    using namespace foldover_fixtures;
    Builder b;
    *ok = true;
    if (layout == "grid") {
        // Counts on two triangles per cell: 100000 gives sqrt(50000) = 223.6, so n becomes 224.
        const int n = std::max(2, int(std::lround(std::sqrt(double(triangles) / 2.0))));
        AddTriGrid(b, n, n, 1.0, 1.0, 0.0);
    } else if (layout == "islands") {
        // An island counts as 200 triangles, 10 by 10 cells with two each, so 100000 makes 500
        // islands. Fewer than 200 still makes one.
        const int count = std::max<int>(1, int(triangles / 200));
        for (int k = 0; k < count; ++k) AddTriGrid(b, 10, 10, 1.0, 1.0, 12.0 * k);
    } else if (layout == "disc") {
        // With 6 * rings sectors the count grows as about 12 * rings squared: 100000 gives
        // sqrt(8333.3) = 91.3, so 91 rings and 546 sectors.
        const int rings = std::max(2, int(std::lround(std::sqrt(double(triangles) / 12.0))));
        plyra::test::AddDisc(b, rings, 6 * rings, double(rings));
        // The disc's UVs are replaced by the x and y of its points, written loop by loop in
        // polygon order, so the layout is the flat disc itself.
        b.uvs.clear();
        for (const auto& p : b.polys)
            for (int32_t v : p) {
                b.uvs.push_back(b.pos[3 * v]);
                b.uvs.push_back(b.pos[3 * v + 1]);
            }
    } else {
        *ok = false;
        return {};
    }
    SharedMesh m = plyra::test::Finish(b);
    m.SealTopology();
    return m;
}

bool LoadFile(const std::string& file, SharedMesh& out, std::string* err) {
    vesk_uv::io::MeshIOManager io;
    vesk_uv::io::ImportOptions opt;
    // The bench works on geometry and UVs alone, so it asks for no textures.
    opt.load_textures = 0;
    vesk_uv::io::MeshAsset asset;
    if (!io.LoadMesh(file, opt, asset)) {
        *err = asset.error.empty() ? "import failed" : asset.error;
        return false;
    }
    out = std::move(asset.mesh);
    // Later code reads two floats for each loop without further checks, so a shorter UV array has
    // to be refused here.
    if (out.uvs.size() < 2ull * out.L) {
        *err = "the file holds no UVs";
        return false;
    }
    return true;
}

// Plants the folds. It reads positions from g, which keeps the layout from before seeding, and
// writes only to mesh, so a move never changes what a later UV() call returns. Both are references
// and must outlive the seeder. flippedAtStart has to be filled before the first SeedOne, which
// indexes it.
struct Seeder {
    SharedMesh& mesh;
    const MeshUVGraph& g;
    std::mt19937_64 rng;
    std::vector<int8_t> polyKind;   // -1 none
    std::vector<uint8_t> busyWedge;  // wedges near an earlier cluster
    std::vector<uint8_t> seededIsland;
    std::vector<uint8_t> flippedAtStart{};  // islands that held flips before seeding
    double meanEdge = 1.0;

    // Collects the other corners of the triangles around w, each once, in the order found. The
    // linear search is cheap because a ring holds few points.
    std::vector<uint32_t> Neighbours(uint32_t w) const {
        std::vector<uint32_t> out;
        for (uint32_t k = g.wedge_tri_offsets[w]; k < g.wedge_tri_offsets[w + 1]; ++k) {
            const auto& t = g.tris[g.wedge_tris[k]];
            for (uint32_t x : {t.w0, t.w1, t.w2})
                if (x != w && std::find(out.begin(), out.end(), x) == out.end()) out.push_back(x);
        }
        return out;
    }
    // Every edge around w has a triangle on both sides, no triangle is degenerate.
    bool Interior(uint32_t w) const {
        const uint32_t nt = g.wedge_tri_offsets[w + 1] - g.wedge_tri_offsets[w];
        if (nt < 3) return false;
        for (uint32_t k = g.wedge_tri_offsets[w]; k < g.wedge_tri_offsets[w + 1]; ++k)
            if (g.tris[g.wedge_tris[k]].degenerate) return false;
        // A closed fan has as many neighbours as triangles, while an open one has one more. Six
        // triangles with six neighbours are interior; three triangles with four neighbours lie on
        // a border.
        return Neighbours(w).size() == nt;
    }
    bool Fixed(uint32_t w) const { return g.wedge_fixed[w] != 0; }
    // Wedges by ring depth from w, up to `depth`.
    std::vector<std::vector<uint32_t>> Rings(uint32_t w, int depth, std::vector<uint8_t>& seen) const {
        // Spreads outwards breadth first, so rings[d] holds the wedges d steps from w, and may be
        // empty in a small island. `seen` is scratch shared between calls and must be all zero on
        // entry.
        std::vector<std::vector<uint32_t>> rings{{w}};
        std::vector<uint32_t> touched{w};
        seen[w] = 1;
        for (int d = 1; d <= depth; ++d) {
            std::vector<uint32_t> next;
            for (uint32_t x : rings.back())
                for (uint32_t y : Neighbours(x))
                    if (!seen[y]) {
                        seen[y] = 1;
                        touched.push_back(y);
                        next.push_back(y);
                    }
            rings.push_back(std::move(next));
        }
        // Only the touched entries are cleared, which keeps the cost of a call in line with the
        // region and not with the whole mesh.
        for (uint32_t x : touched) seen[x] = 0;
        return rings;
    }
    Eigen::Vector2d UV(uint32_t w) const { return g.wedge_uv[w]; }
    // Writes the same value to every loop of the wedge. Moving only some of them would tear the
    // layout open at this point instead of folding it.
    void Move(uint32_t w, const Eigen::Vector2d& p) {
        for (uint32_t k = g.wedge_loop_offsets[w]; k < g.wedge_loop_offsets[w + 1]; ++k) {
            const uint32_t l = g.wedge_loops[k];
            mesh.uvs[2ull * l] = float(p.x());
            mesh.uvs[2ull * l + 1] = float(p.y());
        }
    }
    void Pin(uint32_t w) {
        // A mesh without pins gets its array here, with the new entries unpinned. The graph's
        // wedge_fixed isn't updated; later clusters avoid the new pins because Label marks the
        // region as busy.
        if (mesh.pins.size() < mesh.L) mesh.pins.resize(mesh.L, 0);
        for (uint32_t k = g.wedge_loop_offsets[w]; k < g.wedge_loop_offsets[w + 1]; ++k) mesh.pins[g.wedge_loops[k]] = 1;
    }
    void Label(const std::vector<std::vector<uint32_t>>& rings, int kind) {
        for (const auto& ring : rings)
            for (uint32_t x : ring) {
                busyWedge[x] = 1;
                for (uint32_t k = g.wedge_tri_offsets[x]; k < g.wedge_tri_offsets[x + 1]; ++k) {
                    const uint32_t p = g.tris[g.wedge_tris[k]].poly;
                    // The first kind to claim a polygon keeps it, so one that touches two regions
                    // is counted once.
                    if (polyKind[p] < 0) polyKind[p] = int8_t(kind);
                }
            }
        // The rings spread through shared triangles, so the centre's island stands for the whole
        // region.
        seededIsland[g.wedge_component[rings[0][0]]] = 1;
    }

    // One fold of `kind` around a random free interior wedge; false when the
    // tries ran out.
    bool SeedOne(int kind, std::vector<uint8_t>& seen) {
        std::uniform_int_distribution<uint32_t> pick(0, g.wedge_count - 1);
        // The depth that must be free and interior: one ring beyond what moves. The half turn
        // moves rings 0 to 3 and needs ring 4 as its rim; the other kinds move at most ring 1 and
        // need ring 2.
        const int need = kind == 2 ? 4 : 2;
        for (int attempt = 0; attempt < 200; ++attempt) {
            const uint32_t w = pick(rng);
            // 0xFFFFFFFF marks a wedge without an island. It has to be ruled out first because the
            // next test uses the island number as an index.
            if (g.wedge_component[w] == 0xFFFFFFFFu || !Interior(w) || Fixed(w)) continue;
            // Only flip-free islands are seeded, so their layout before
            // seeding is a valid answer.
            if (flippedAtStart[g.wedge_component[w]]) continue;
            // Looks three rings beyond the needed depth. For kind 0, rings 0 to 2 must be free and
            // interior, while rings 3 to 5 may touch a border or a pin but not an earlier cluster,
            // which keeps the folds apart.
            const auto region = Rings(w, need + 3, seen);
            bool ok = true;
            for (size_t d = 0; d < region.size() && ok; ++d)
                for (uint32_t x : region[d]) {
                    if (busyWedge[x]) ok = false;
                    if (int(d) <= need && (!Interior(x) || Fixed(x))) ok = false;
                }
            if (!ok) continue;
            const auto core = Rings(w, need, seen);
            const double angle = std::uniform_real_distribution<double>(0.0, 2.0 * M_PI)(rng);
            const Eigen::Vector2d dir(std::cos(angle), std::sin(angle));
            switch (kind) {
                case 0: {
                    const uint32_t n = core[1][size_t(rng() % core[1].size())];
                    // Overshoots the neighbour by 60 percent of the distance: with w at 0 and the
                    // neighbour at 1, w lands at 1.6. core[1] can't be empty, as an interior wedge
                    // has at least three neighbours.
                    Move(w, UV(n) + 0.6 * (UV(n) - UV(w)));
                    break;
                }
                case 1:
                    // The centre and its ring shift together and keep their shape, so the folding
                    // happens in the band between ring 1 and the resting ring 2.
                    for (int d = 0; d <= 1; ++d)
                        for (uint32_t x : core[d]) Move(x, UV(x) + 1.5 * meanEdge * dir);
                    break;
                case 2:
                    // Reflects each point through the centre: with w at (1, 1), a point at (3, 1)
                    // goes to (-1, 1). Half a turn keeps the winding of the inner triangles, so
                    // the damage sits between ring 3 and ring 4. UV(w) still reads the old centre
                    // on every pass.
                    for (int d = 0; d <= 3; ++d)
                        for (uint32_t x : core[d]) Move(x, 2.0 * UV(w) - UV(x));
                    break;
                case 3: {
                    // Across the opposite edge of one of its triangles, by a hair.
                    const uint32_t k = g.wedge_tri_offsets[w] + uint32_t(rng() % (g.wedge_tri_offsets[w + 1] - g.wedge_tri_offsets[w]));
                    const auto& t = g.tris[g.wedge_tris[k]];
                    // Rotates the corners so that a and b follow w in the triangle's own order. In
                    // a counterclockwise triangle w then lies to the left of the edge from a to b.
                    uint32_t a = t.w1, b = t.w2;
                    if (t.w1 == w) { a = t.w2; b = t.w0; }
                    if (t.w2 == w) { a = t.w0; b = t.w1; }
                    const Eigen::Vector2d e = UV(b) - UV(a);
                    const double L = e.norm();
                    // Gives up this attempt before anything was moved and tries another wedge. The
                    // continue belongs to the attempt loop, not to the switch.
                    if (!(L > 0.0)) continue;
                    const Eigen::Vector2d nrm(-e.y() / L, e.x() / L);
                    const Eigen::Vector2d foot = UV(a) + 0.5 * e;
                    // nrm points to the left of the edge, so subtracting it puts w on the far
                    // side. With a at (0, 0) and b at (2, 0) the foot is (1, 0), nrm is (0, 1) and
                    // w lands at (1, -0.002).
                    Move(w, foot - 1e-3 * L * nrm);
                    break;
                }
                case 4: {
                    // The pinned centre stays in place while its ring moves away, so the repair
                    // has to undo the fold around two points that it is expected to leave alone.
                    // pins_moved reports whether it did.
                    Pin(w);
                    const uint32_t rim = core[2][size_t(rng() % core[2].size())];
                    Pin(rim);
                    for (uint32_t x : core[1]) Move(x, UV(x) + 1.5 * meanEdge * dir);
                    break;
                }
            }
            // The wide region is labelled, not just the core, so the margin also counts as busy
            // for later clusters.
            Label(region, kind);
            return true;
        }
        return false;
    }
};

double IslandMean(const MeshUVGraph& g, uint32_t c) {
    return vesk_uv::foldover::MeanDistortion(vesk_uv::foldover::EvaluateIsland(g, c, nullptr));
}

// Puts the repaired UVs into the old graph without rebuilding it, so islands keep their numbers
// and can be compared one to one. The first loop speaks for the whole wedge; a wedge without loops
// keeps its position.
void LoadWedgeUVs(MeshUVGraph& g, const SharedMesh& m) {
    for (uint32_t w = 0; w < g.wedge_count; ++w) {
        if (g.wedge_loop_offsets[w] == g.wedge_loop_offsets[w + 1]) continue;
        const uint32_t l = g.wedge_loops[g.wedge_loop_offsets[w]];
        g.wedge_uv[w] = Eigen::Vector2d(m.uvs[2ull * l], m.uvs[2ull * l + 1]);
    }
}

// Mirrors in u (about its mean u) every island whose every counted
// triangle is clockwise; returns how many.
uint64_t TurnBackMirroredIslands(SharedMesh& mesh) {
    MeshUVGraph g;
    // Without a graph nothing is turned; RunFoldover then builds its own and reports the failure
    // there.
    if (!vesk_uv::foldover::BuildMeshUVGraph(mesh, nullptr, nullptr, g, true)) return 0;
    uint64_t turned = 0;
    for (uint32_t c = 0; c < g.component_count; ++c) {
        const auto st = vesk_uv::foldover::EvaluateIsland(g, c, nullptr);
        // Only an island in which all counted triangles are flipped is a mirrored one. If 3 of 50
        // are flipped, it holds real folds and is left as it is.
        if (st.tri_count == 0 || st.flipped_count != st.tri_count) continue;
        double mean = 0.0;
        for (uint32_t w : g.component_wedges[c]) mean += g.wedge_uv[w].x();
        mean /= double(std::max<size_t>(g.component_wedges[c].size(), 1));
        for (uint32_t w : g.component_wedges[c])
            for (uint32_t k = g.wedge_loop_offsets[w]; k < g.wedge_loop_offsets[w + 1]; ++k) {
                const uint32_t l = g.wedge_loops[k];
                // With a mean u of 0.5, a point at 0.2 goes to 0.8, and v stays. Only the mesh is
                // written, so this graph is out of date afterwards and the caller builds a new
                // one.
                mesh.uvs[2ull * l] = float(2.0 * mean - g.wedge_uv[w].x());
            }
        ++turned;
    }
    return turned;
}

// Prepares a layout, measures it, seeds the folds, measures again, times the repair and measures a
// third time. The three evaluations allow the report to tell old flips, seeded flips and remaining
// flips apart.
int RunFoldover(const BenchArgs& args) {
    if (!ApplyThreadsOption(args)) return Fail("--threads takes a whole number");
    bool ok = true;
    const int64_t clusters = args.GetInt("clusters", 20, &ok);
    const int64_t seed = args.GetInt("seed", 1, &ok);
    const int64_t triangles = args.GetInt("triangles", 100000, &ok);
    if (!ok || clusters < 0 || clusters > 100000) return Fail("--clusters takes a whole number from 0 to 100000");
    if (triangles < 8 || triangles > 20000000) return Fail("--triangles takes a whole number from 8 to 20000000");
    const std::string budgetName = args.GetString("budget", "full");
    if (budgetName != "full" && budgetName != "relax") return Fail("--budget is full or relax");
    const bool full = budgetName == "full";
    const vesk_uv::RepairBudget budget = full ? vesk_uv::RepairBudget{512, 80.0, true} : vesk_uv::RepairBudget{32, 8.0, false};

    SharedMesh mesh;
    const std::string file = args.GetString("file", "");
    if (!file.empty()) {
        std::string err;
        if (!LoadFile(file, mesh, &err)) return Fail(err);
    } else {
        mesh = Procedural(args.GetString("layout", "grid"), triangles, &ok);
        if (!ok) return Fail("--layout is grid, disc or islands");
    }
    // Many files store whole islands mirrored (every triangle clockwise).
    // Turned back they are a flip-free start like the others; islands with
    // flips of their own stay as they are and are left out of the seeding.
    const uint64_t turnedBack = file.empty() ? 0 : TurnBackMirroredIslands(mesh);
    // Measured after the mirrored islands were turned back and before seeding, so it's the
    // baseline for both the seeded flips and the distortion.
    const vesk_uv::FoldoverRepairResult prefold = vesk_uv::EvaluateMeshDistortionAndFlips(mesh, nullptr);
    MeshUVGraph g;
    if (!vesk_uv::foldover::BuildMeshUVGraph(mesh, nullptr, nullptr, g, true)) return Fail("no UV triangles");

    // Filled in field order. The two fields left out start as an empty list and 1.0, and both are
    // set below before any seeding.
    Seeder s{mesh, g, std::mt19937_64(uint64_t(seed)), std::vector<int8_t>(mesh.P, -1),
             std::vector<uint8_t>(g.wedge_count, 0), std::vector<uint8_t>(g.component_count, 0)};
    {
        double sum = 0.0;
        uint64_t n = 0;
        for (const auto& t : g.tris) {
            if (t.degenerate) continue;
            // One edge per triangle is enough here, as the mean only sets how far the patch and
            // pinned folds are shifted.
            sum += (g.wedge_uv[t.w1] - g.wedge_uv[t.w0]).norm();
            ++n;
        }
        if (n) s.meanEdge = sum / double(n);
    }
    // Flips already in the start layout are not ours to count per kind, and
    // their islands are neither seeded nor counted as untouched: the repair
    // may rightly change them.
    std::vector<uint8_t> flippedAtStart(mesh.P, 0);
    // Kept per polygon for the counts by kind, and carried over to whole islands below for the
    // seeding and the untouched check.
    for (uint32_t p : prefold.flipped_polys) flippedAtStart[p] = 1;
    s.flippedAtStart.assign(g.component_count, 0);
    for (const auto& t : g.tris)
        if (flippedAtStart[t.poly] && g.wedge_component[t.w0] != 0xFFFFFFFFu) s.flippedAtStart[g.wedge_component[t.w0]] = 1;
    uint64_t prefoldFlippedIslands = 0;
    for (uint8_t f : s.flippedAtStart) prefoldFlippedIslands += f;
    std::vector<uint8_t> seen(g.wedge_count, 0);
    int64_t seeded[kKinds] = {0, 0, 0, 0, 0};
    // The kinds take turns, so when room runs out on a small mesh no single kind has used it all.
    // A failed try adds nothing, so K = 20 gives at most 100 clusters.
    for (int64_t k = 0; k < clusters; ++k)
        for (int kind = 0; kind < kKinds; ++kind) seeded[kind] += s.SeedOne(kind, seen) ? 1 : 0;

    // Copied after seeding, so any later difference is the work of the repair and not of the
    // seeder.
    const std::vector<float> before = mesh.uvs;
    const vesk_uv::FoldoverRepairResult seededR = vesk_uv::EvaluateMeshDistortionAndFlips(mesh, nullptr);
    MeshUVGraph gb;
    // g still holds the positions from before seeding, so the comparison of islands needs a graph
    // of the folded layout.
    vesk_uv::foldover::BuildMeshUVGraph(mesh, nullptr, nullptr, gb, true);

    const double t0 = NowMs();
    const vesk_uv::FoldoverRepairResult r =
        vesk_uv::RepairLocalFoldovers(mesh, nullptr, nullptr, full, full, budget);
    const double ms = NowMs() - t0;
    const vesk_uv::FoldoverRepairResult after = vesk_uv::EvaluateMeshDistortionAndFlips(mesh, nullptr);

    // The extra last slot takes flipped polygons outside every seeded region, reported as
    // "unseeded".
    int64_t kindBefore[kKinds + 1] = {0}, kindAfter[kKinds + 1] = {0};
    auto kindOf = [&](uint32_t p) { return s.polyKind[p] < 0 ? kKinds : int(s.polyKind[p]); };
    for (uint32_t p : seededR.flipped_polys)
        if (!flippedAtStart[p]) kindBefore[kindOf(p)]++;
    for (uint32_t p : after.flipped_polys)
        if (!flippedAtStart[p]) kindAfter[kindOf(p)]++;

    uint64_t pinsMoved = 0, untouchedChanged = 0;
    for (uint32_t l = 0; l < mesh.L; ++l) {
        // Compares the bits, so even the smallest change counts. The two totals count loops: a
        // moved pin shared by six loops adds 6.
        const bool changed = std::memcmp(&mesh.uvs[2ull * l], &before[2ull * l], 2 * sizeof(float)) != 0;
        if (!changed) continue;
        if (l < mesh.pins.size() && mesh.pins[l]) pinsMoved++;
    }
    for (uint32_t w = 0; w < gb.wedge_count; ++w) {
        const uint32_t c = gb.wedge_component[w];
        // The island numbers come from gb while the marks were sized by g, so a number past their
        // end is skipped.
        if (c == 0xFFFFFFFFu || s.seededIsland.size() <= c) continue;
        if (s.seededIsland[c] || s.flippedAtStart[c]) continue;
        for (uint32_t k = gb.wedge_loop_offsets[w]; k < gb.wedge_loop_offsets[w + 1]; ++k) {
            const uint32_t l = gb.wedge_loops[k];
            if (std::memcmp(&mesh.uvs[2ull * l], &before[2ull * l], 2 * sizeof(float)) != 0) untouchedChanged++;
        }
    }
    // Island components of the graph built on the seeded layout: the seeded
    // islands map to themselves (seeding moves points, never joins wedges of
    // different islands, since it keeps every wedge's loops together).
    std::vector<double> meanBefore(gb.component_count);
    // Has to run before LoadWedgeUVs, which overwrites the seeded positions in gb.
    for (uint32_t c = 0; c < gb.component_count; ++c) meanBefore[c] = IslandMean(gb, c);
    LoadWedgeUVs(gb, mesh);
    uint64_t islandsWorse = 0;
    // Islands with flips of their own are left out, as for the untouched count. The margin of 1e-9
    // keeps rounding noise from counting as worse.
    for (uint32_t c = 0; c < gb.component_count; ++c)
        if (!(c < s.flippedAtStart.size() && s.flippedAtStart[c]) && IslandMean(gb, c) > meanBefore[c] + 1e-9)
            islandsWorse++;

    UVMetricsInput in;
    in.positions = mesh.positions;
    in.loopVerts = mesh.loop_verts;
    in.polySizes = mesh.poly_sizes;
    in.uvs = &mesh.uvs;
    const UVMetrics um = ComputeUVMetrics(in);

    // Tested before subtracting because an unsigned difference below zero would wrap to a huge
    // number.
    const uint64_t seededFlips = seededR.flips_after > prefold.flips_after ? seededR.flips_after - prefold.flips_after : 0;
    // 200 flips before and 10 after give 0.95. With nothing to repair the result is 1.0, and the
    // callers cap the second value at the first, so it doesn't go below 0.
    auto fraction = [](int64_t b, int64_t a) { return b > 0 ? 1.0 - double(a) / double(b) : 1.0; };
    Out("triangles", uint64_t(after.total_tris));
    Out("islands", uint64_t(after.island_count));
    Out("budget", budgetName);
    Out("prefold_flips", unsigned(prefold.flips_after));
    Out("mirrored_islands_turned_back", turnedBack);
    Out("prefold_flipped_islands", prefoldFlippedIslands);
    Out("seeded_flips", seededFlips);
    Out("flips_before", unsigned(r.flips_before));
    Out("flips_after", unsigned(r.flips_after));
    Out("repaired_fraction",
        fraction(int64_t(r.flips_before), int64_t(std::min(r.flips_after, r.flips_before))));
    Out("distortion_prefold", double(prefold.distortion_pct));
    Out("distortion_before", double(seededR.distortion_pct));
    Out("distortion_after", double(r.distortion_pct));
    Out("islands_worse", islandsWorse);
    Out("sym_dirichlet_after", um.symDirichlet);
    Out("pins_moved", pinsMoved);
    Out("untouched_changed", untouchedChanged);
    Out("islands_improved", unsigned(r.islands_improved));
    Out("islands_mirrored", unsigned(r.islands_mirrored));
    Out("islands_reflattened", unsigned(r.islands_reflattened));
    Out("ms", ms);
    const int64_t totalClusters = seeded[0] + seeded[1] + seeded[2] + seeded[3] + seeded[4];
    Out("ms_per_cluster", totalClusters > 0 ? ms / double(totalClusters) : 0.0);
    // 250 ms for 50000 triangles are reported as 500, which makes meshes of different sizes
    // comparable.
    Out("ms_per_100k_triangles", after.total_tris > 0 ? ms * 1e5 / double(after.total_tris) : 0.0);
    // The repair's own status is the last field of its [FlipRepair] line above.
    Out("status", std::string(r.flips_after == 0 ? "ok" : "flips_remain"));
    // Goes one past the last kind for the unseeded row, which has no clusters and therefore no
    // cluster count or repaired fraction.
    for (int k = 0; k <= kKinds; ++k) {
        const std::string name = k < kKinds ? kKindNames[k] : "unseeded";
        if (k < kKinds) Out(name + "_clusters", seeded[k]);
        Out(name + "_flipped_polys_before", kindBefore[k]);
        Out(name + "_flipped_polys_after", kindAfter[k]);
        if (k < kKinds) Out(name + "_repaired_fraction", fraction(kindBefore[k], std::min(kindAfter[k], kindBefore[k])));
    }
    return 0;
}

}  // namespace

PLYRA_BENCH_COMMAND("foldover",
                    "(--layout grid|disc|islands --triangles N | --file F) [--clusters K] [--seed S] "
                    "[--budget full|relax] [--threads T]",
                    RunFoldover);
