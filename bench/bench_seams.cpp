// plyra_bench seams (--file F | --dir D) --algorithm NAME [--threads T] [--subdivide N] [--out OUT.obj]
// plyra_bench seams --file F --algorithm NAME --seams-only [--threads T] [--subdivide N]
//   --seams-only runs the command with the seams alone: their stage times,
//   counts and a hash of the seam flags (to compare runs at other thread counts or builds).
// plyra_bench seams --file F --analysis-only [--threads T] [--subdivide N]
//   Only the full-resolution feature analysis (stage 0, stage 1A and the
//   RizovezAdiz chain: imported edge masks, hard-surface prepass, organic
//   fields with symmetry), timed per stage, with its counts.
//   Imports each mesh (bad input is reported and left out of the medians),
//   optionally subdivides it N times, clears its seams and sets every corner
//   UV to (0, 0), runs the window's AutoSeam command with default settings
//   and the named algorithm (the seams, the unwrap along them with its
//   relax, checks and draft pack) and prints the seam and layout figures. --dir
//   ends with the medians over the meshes that ran. NAME all runs every
//   available algorithm on each mesh in turn, legacy last as the baseline,
//   each block after its algorithm= line.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <unordered_map>

#include "bench/bench_mesh_steps.h"
#include "bench/bench_registry.h"
#include "tests/support/mesh_builders.h"
#include "core/seams/auto_seamer.h"
#include "core/seams/prepass/hard_surface_prepass.h"
#include "core/seams/analysis/imported_edge_masks.h"
#include "core/seams/organic/organic_fields.h"
#include "core/seams/seam_stage_times.h"
#include "core/seams/seam_strategies.h"
#include "core/seams/analysis/stage1a.h"
#include "core/selection/selection_state.h"
#include "tests/support/pipeline_stages.h"

namespace {

using namespace plyra::bench;

// Works on its own copy of name, so any letter case is accepted, and *out is written only on a
// match. Three spellings give DeveRadade. "all" is not a mode and returns false here, so RunSeams
// has to catch it before calling.
bool ParseAlgorithm(std::string name, AlgorithmMode* out) {
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (name == "zidarozu") *out = AlgorithmMode::ZidarOZU;
    else if (name == "rizovezadiz") *out = AlgorithmMode::RizovezAdiz;
    else if (name == "deveradade" || name == "roduvo" || name == "staged") *out = AlgorithmMode::DeveRadade;
    else if (name == "legacy") *out = AlgorithmMode::Legacy;
    else return false;
    return true;
}

// One level of subdivision: triangles into four by their edge midpoints,
// other polygons into quads around their centroid.
SharedMesh Subdivide(const SharedMesh& m) {
    // The old positions are copied first, so each original vertex keeps its index and the corner
    // indices of m stay valid in the new table. Midpoints and centroids are appended behind them.
    // Only positions, polygon sizes and corners are filled in; normals, UVs and seams of m are not
    // passed on. A lone quad goes from 4 to 9 vertices: its corners 0 to 3, the centroid 4 and the
    // midpoints 5 to 8.
    auto t = std::make_shared<MeshTopology3D>();
    t->positions = *m.positions;
    const std::vector<int32_t>& lv = *m.loop_verts;
    std::unordered_map<uint64_t, int32_t> mid;
    auto vertexAt = [&](int32_t a, int32_t b) {
        // The smaller index goes in the high half, so both directions of an edge give one key: (7,
        // 3) and (3, 7) both become 3 << 32 | 7. Polygons sharing an edge thus share its midpoint,
        // and the finer mesh stays joined there.
        const uint64_t key = (uint64_t(uint32_t(std::min(a, b))) << 32) | uint32_t(std::max(a, b));
        // The index offered is the current vertex count, which is where the three floats pushed
        // below will land. If the edge is already known, try_emplace keeps the stored index and
        // nothing is pushed.
        auto [it, fresh] = mid.try_emplace(key, int32_t(t->positions.size() / 3));
        if (fresh)
            for (int c = 0; c < 3; ++c) t->positions.push_back(0.5f * (t->positions[3 * a + c] + t->positions[3 * b + c]));
        return it->second;
    };
    // Sizes and corners must grow together, since a polygon's corners are found only by summing
    // the sizes before it.
    auto addPoly = [&](std::initializer_list<int32_t> vs) {
        t->poly_sizes.push_back(int32_t(vs.size()));
        t->loop_verts.insert(t->loop_verts.end(), vs);
    };
    size_t loop = 0;
    for (uint32_t p = 0; p < m.P; ++p) {
        const int32_t n = (*m.poly_sizes)[p];
        const int32_t* c = lv.data() + loop;
        // Advanced before the triangle branch, whose continue would otherwise leave the next
        // polygon reading this one's corners.
        loop += size_t(n);
        if (n == 3) {
            const int32_t ab = vertexAt(c[0], c[1]), bc = vertexAt(c[1], c[2]), ca = vertexAt(c[2], c[0]);
            // Three corner triangles and the middle one, all in the winding of the parent, so the
            // facing is kept.
            addPoly({c[0], ab, ca});
            addPoly({ab, c[1], bc});
            addPoly({ca, bc, c[2]});
            addPoly({ab, bc, ca});
            continue;
        }
        float cx = 0, cy = 0, cz = 0;
        for (int32_t k = 0; k < n; ++k) {
            cx += t->positions[3 * c[k]];
            cy += t->positions[3 * c[k] + 1];
            cz += t->positions[3 * c[k] + 2];
        }
        // Taken before the insert, while the count still equals the index the centroid will get.
        // It also comes before the midpoints of this polygon that are not yet made.
        const int32_t centre = int32_t(t->positions.size() / 3);
        t->positions.insert(t->positions.end(), {cx / float(n), cy / float(n), cz / float(n)});
        for (int32_t k = 0; k < n; ++k) {
            const int32_t prev = c[(k + n - 1) % n], cur = c[k], next = c[(k + 1) % n];
            // One quad per corner, from the midpoint before it round to the centroid, in the
            // parent's winding. A pentagon becomes five quads, and neighbouring quads meet at the
            // same midpoint through vertexAt.
            addPoly({vertexAt(prev, cur), cur, vertexAt(cur, next), centre});
        }
    }
    return plyra::test::SealTables(std::move(t));
}

// 3D length of the seam edges that are not mesh boundary, over sqrt(area).
double SeamLength(const SharedMesh& m, const SelectionState& sel) {
    const std::vector<float>& pos = *m.positions;
    const std::vector<int32_t>& ev = *m.edges;
    auto P3 = [&](int32_t v) { return Vec3{pos[3 * v], pos[3 * v + 1], pos[3 * v + 2]}; };
    double length = 0, area = 0;
    // Edge use is read from sel, so its topology has to belong to this very mesh. An edge with
    // fewer than two loops is the rim of an open surface, which is open without any cut and so
    // adds no length.
    for (uint32_t e = 0; e < m.E; ++e)
        if (m.seams[e] && sel.GetEdgeLoops(e).size() >= 2) length += Length(P3(ev[2 * e + 1]) - P3(ev[2 * e]));
    size_t loop = 0;
    for (uint32_t p = 0; p < m.P; ++p) {
        const int32_t n = (*m.poly_sizes)[p];
        const int32_t* c = m.loop_verts->data() + loop;
        loop += size_t(n);
        // A fan from the first corner, exact for flat convex polygons. A polygon of fewer than
        // three corners adds nothing.
        for (int32_t k = 1; k + 1 < n; ++k) area += 0.5 * Length(Cross(P3(c[k]) - P3(c[0]), P3(c[k + 1]) - P3(c[0])));
    }
    // Dividing by the root of the area makes the figure independent of scale: doubling a model
    // doubles both length and root. A unit cube with 7 seam edges gives 7 / sqrt(6), about 2.86. A
    // mesh without area gives 0 instead of a division by zero.
    return area > 0 ? length / std::sqrt(area) : 0.0;
}

using Figures = std::vector<std::pair<std::string, double>>;

// Runs one mesh; false with a message for bad input.
// With seamHash it stops after the seams and hands back a hash of the flags.
bool RunOne(const std::string& file, AlgorithmMode algorithm, int subdivide, const std::string& outPath,
            std::string* seamHash, Figures* f, std::string* err) {
    SharedMesh mesh;
    if (!LoadBenchMesh(file, mesh, err)) return false;
    // Each pass reads the result of the one before, so the triangles of a triangle mesh grow
    // fourfold per level.
    for (int s = 0; s < subdivide; ++s) mesh = Subdivide(mesh);
    // The window's AutoSeam command on the mesh without its seams and
    // layout, at the window's texture size and padding.
    plyra::pipeline::PipelineSettings settings;
    settings.algorithm = algorithm;
    settings.paddingPx = 16;
    // A non-null seamHash is what selects the seams-only run: it switches the unwrap off here and
    // picks the short set of figures below.
    settings.unwrap = seamHash == nullptr;
    SelectionState sel;
    SeamStageTimes stages;
    // The sink points at a local, so it has to be reset before any return. That is why the reset
    // follows the call directly, ahead of the check of end; a failed run would otherwise leave a
    // pointer to a dead stack object.
    SetSeamStageTimesSink(&stages);
    vesk_uv::pipeline::CommandReport command;
    const plyra::pipeline::StageEnd end = plyra::pipeline::RunAutoSeamStage(mesh, sel, settings, {}, &command, err);
    SetSeamStageTimesSink(nullptr);
    const AutoSeamResult& r = command.seams;
    const double seamsMs = command.ms.seamsMs;
    if (end != plyra::pipeline::StageEnd::Done) return false;
    if (seamHash) {
        uint64_t h = 1469598103934665603ull;  // FNV-1a over the seam flags
        // Flags are reduced to 0 or 1, so different non-zero values hash alike. They are taken in
        // edge order and clear flags still stir the hash, so two hashes compare only between runs
        // that number the edges the same way.
        for (uint8_t v : mesh.seams) h = (h ^ uint64_t(v != 0)) * 1099511628211ull;
        f->emplace_back("polygons", double(mesh.P));
        f->emplace_back("islands", double(sel.island_polys.size()));
        f->emplace_back("seam_edges", double(r.seamEdges));
        f->emplace_back("invalid_charts", double(r.invalidCharts));
        f->emplace_back("disk_cuts", double(r.diskCuts));
        // A stage name may occur more than once in the list; its times are summed into one figure.
        // The map also puts the stages in name order, whatever order they ran in.
        std::map<std::string, double> byStage;
        for (const auto& [name, ms] : stages.ms) byStage[name] += ms;
        for (const auto& [name, ms] : byStage) f->emplace_back("stage_" + name + "_ms", ms);
        f->emplace_back("seams_ms", seamsMs);
        // Sixteen hex digits and the terminating zero. The zero padding keeps the hash at a fixed
        // width.
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
        *seamHash = hex;
        // Leaves before anything that needs a layout, so outPath is not used in a seams-only run.
        return true;
    }
    const double unwrapMs = command.ms.unwrapMs;
    const uint32_t invalid = command.unwrap.invalidIslands;
    // Measures the UVs the command has just written into mesh, so it has to come after the run.
    const UVMetrics um = MeasureLayout(mesh);
    f->emplace_back("triangles", double(um.triangles));
    f->emplace_back("islands", double(um.islands));
    f->emplace_back("seam_edges", double(r.seamEdges));
    f->emplace_back("yamabe_splits", double(r.yamabeSplits));
    f->emplace_back("working_faces", double(r.workingFaces));
    f->emplace_back("used_proxy", double(r.usedProxy));
    f->emplace_back("seam_length", SeamLength(mesh, sel));
    f->emplace_back("sym_dirichlet", um.symDirichlet);
    f->emplace_back("sym_dirichlet_p99", um.symDirichletP99);
    f->emplace_back("flipped", double(um.flipped));
    f->emplace_back("boundary_crossings", double(um.boundaryCrossings));
    f->emplace_back("invalid_islands", double(invalid));
    f->emplace_back("post_pass_opened", double(stages.postPassOpened));
    f->emplace_back("non_manifold_seams", double(r.nonManifoldSeams));
    f->emplace_back("disc_repairs", double(r.discRepairs));
    f->emplace_back("invalid_charts", double(r.invalidCharts));
    std::map<std::string, double> byStage;
    for (const auto& [name, ms] : stages.ms) byStage[name] += ms;
    for (const auto& [name, ms] : byStage) f->emplace_back("stage_" + name + "_ms", ms);
    f->emplace_back("seams_ms", seamsMs);
    f->emplace_back("unwrap_ms", unwrapMs);
    // A failed write returns false, and the callers then report the error without printing the
    // figures gathered above.
    if (!outPath.empty() && !WriteUnwrappedObj(outPath, mesh)) {
        *err = "cannot write " + outPath;
        return false;
    }
    return true;
}

// Stage 0 and stage 1A only; false with a message for bad input.
bool RunAnalysis(const std::string& file, int subdivide, Figures* f, std::string* err) {
    SharedMesh mesh;
    if (!LoadBenchMesh(file, mesh, err)) return false;
    for (int s = 0; s < subdivide; ++s) mesh = Subdivide(mesh);
    // One cleared flag per edge, so seams that came with the file play no part in the analysis.
    mesh.seams.assign(mesh.E, 0);
    SelectionState sel;
    // Stage 0 and the later steps all take sel, so its topology is built first, outside the timed
    // spans.
    sel.BuildTopology(mesh, true);
    const AutoSeamConfig cfg;
    // The record that ties the steps together: stage 0 gets it first, then stage 1A, then the
    // masks, the prepass and the organic fields. Their order must stay.
    vadura_didaru::PrecomputedHighMesh pre;
    double t0 = NowMs();
    vadura_didaru::RunStage0_Precompute(mesh, sel, cfg, pre, nullptr, nullptr);
    const double stage0Ms = NowMs() - t0;
    double stage1aMs = 0;
    // With no active polygons or no edges the later stages are skipped. The run still succeeds,
    // and their times are printed as 0.
    if (pre.active_poly_count != 0 && pre.num_polys != 0 && pre.num_edges != 0) {
        t0 = NowMs();
        vadura_didaru::RunStage1A_TaubinAndFeatures(mesh, sel, cfg, pre);
        stage1aMs = NowMs() - t0;
    }
    uint64_t features = 0;
    // Tests the one bit, so an edge counts once whatever other flags it carries.
    for (uint8_t fl : pre.edge_flags) features += (fl & vadura_didaru::edge_flags::kFeature) != 0;

    // The RizovezAdiz analysis chain on the same record.
    double masksMs = 0, prepassMs = 0, organicMs = 0;
    // Declared outside the guarded block and value-initialised, because the figures at the end
    // read both even when the chain did not run.
    vadura_didaru::HardSurfacePrepass prepass{};
    vadura_didaru::SymmetryInfo symmetry{};
    if (pre.active_poly_count != 0 && pre.num_polys != 0 && pre.num_edges != 0) {
        std::vector<uint8_t> hardEdges, quadDiagonals, surfaceVerts;
        // One zero per edge: the prepass and the organic fields are told that no edge is a
        // material border.
        const std::vector<uint8_t> materialEdges(pre.num_edges, 0);
        t0 = NowMs();
        // The two masks made here are inputs of the prepass, and the prepass result is in turn an
        // input of the organic fields, so the three timed steps cannot be reordered.
        vadura_didaru::DetectImportedHardNormalEdges(mesh, sel, pre, cfg.hardNormals, hardEdges);
        vadura_didaru::DetectVirtualQuadDiagonals(sel, pre, quadDiagonals);
        masksMs = NowMs() - t0;
        t0 = NowMs();
        vadura_didaru::RunHardSurfacePrimitiveAndBevelPrepass(mesh, sel, cfg, pre, hardEdges, materialEdges,
                                                              quadDiagonals, prepass);
        prepassMs = NowMs() - t0;
        // The tree and the valley and ridge fields are filled for the timing alone; of this step's
        // results only symmetry reaches the figures.
        vadura_didaru::ProxyBVH bvh{};
        std::vector<float> valley, ridge;
        t0 = NowMs();
        vadura_didaru::ComputeOrganicHighMeshFields(mesh, sel, cfg, pre, prepass, hardEdges, materialEdges,
                                                    quadDiagonals, surfaceVerts, bvh, symmetry, valley, ridge);
        organicMs = NowMs() - t0;
    }
    uint64_t hardShells = 0;
    for (uint8_t h : prepass.shell_is_hard) hardShells += h != 0;
    f->emplace_back("triangles", double(pre.active_tri_count));
    f->emplace_back("surface_class", double(pre.params.surface_class));
    f->emplace_back("shells", double(pre.shell_count));
    f->emplace_back("hard_shells", double(hardShells));
    f->emplace_back("primitives", double(prepass.primitives.size()));
    f->emplace_back("symmetry", double(symmetry.detected));
    f->emplace_back("symmetry_ratio", double(symmetry.match_ratio));
    f->emplace_back("feature_edges", double(features));
    f->emplace_back("stage_0_ms", stage0Ms);
    f->emplace_back("stage_1a_ms", stage1aMs);
    f->emplace_back("stage_edge_masks_ms", masksMs);
    f->emplace_back("stage_prepass_ms", prepassMs);
    f->emplace_back("stage_organic_ms", organicMs);
    return true;
}

// Names ending in _ms always print as real numbers, even when whole. Other whole values print as
// integers, so 12.0 islands shows as 12 while a seam length of 2.86 stays as it is. The 9e15 limit
// lies just below 2^53, up to which a double holds every integer exactly, and it keeps the cast in
// range. NaN fails the floor test and infinity the limit, so both go out as doubles.
void Print(const Figures& f) {
    for (const auto& [k, v] : f) {
        if (k.size() > 3 && k.compare(k.size() - 3, 3, "_ms") == 0) Out(k, v);
        else if (v == std::floor(v) && std::fabs(v) < 9e15) Out(k, int64_t(v));
        else Out(k, v);
    }
}

int RunSeams(const BenchArgs& args) {
    // Handled first and on its own: this mode needs neither --algorithm nor --dir and does not
    // read them.
    if (args.Has("analysis-only")) {
        bool ok = true;
        const int64_t subdivide = args.GetInt("subdivide", 0, &ok);
        // The limit matters because growth is fourfold per level: four levels turn 10,000
        // triangles into 2,560,000.
        if (!ok || subdivide < 0 || subdivide > 4) return Fail("--subdivide takes a whole number from 0 to 4");
        const std::string file = args.GetString("file", "");
        if (file.empty()) return Fail("--analysis-only needs --file FILE");
        Figures f;
        std::string err;
        if (!RunAnalysis(file, int(subdivide), &f, &err)) return Fail(err);
        Print(f);
        return 0;
    }
    // "all" runs every available algorithm on each mesh, legacy last as the
    // in-run baseline.
    std::vector<AlgorithmMode> algorithms;
    std::string name = args.GetString("algorithm", "");
    // Lowercased here as well as in ParseAlgorithm, because the comparison with "all" comes first.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (name == "all") {
        for (AlgorithmMode a : {AlgorithmMode::ZidarOZU, AlgorithmMode::RizovezAdiz, AlgorithmMode::DeveRadade,
                                AlgorithmMode::Legacy})
            if (vadura_didaru::IsSeamAlgorithmAvailable(a)) algorithms.push_back(a);
    } else {
        AlgorithmMode algorithm = AlgorithmMode::Legacy;
        if (name.empty() || !ParseAlgorithm(name, &algorithm))
            return Fail("--algorithm takes zidarozu, rizovezadiz, deveradade, legacy or all");
        // Asked before --file and --dir are checked. A named file makes an unavailable algorithm
        // an error; without one the command prints available as 0 and ends successfully. Under
        // "all" such algorithms are simply left out.
        if (!vadura_didaru::IsSeamAlgorithmAvailable(algorithm)) {
            Out("algorithm", std::string(SeamAlgorithmName(algorithm)));
            if (!args.GetString("file", "").empty())
                return Fail(std::string("seam algorithm ") + name + " is not available in this build");
            Out("available", 0);
            return 0;
        }
        algorithms.push_back(algorithm);
    }
    bool ok = true;
    const int64_t subdivide = args.GetInt("subdivide", 0, &ok);
    if (!ok || subdivide < 0 || subdivide > 4) return Fail("--subdivide takes a whole number from 0 to 4");
    const std::string file = args.GetString("file", ""), dir = args.GetString("dir", "");
    // Equal emptiness means both were given or neither was; exactly one is accepted.
    if (file.empty() == dir.empty()) return Fail("give --file FILE or --dir DIR");
    const bool seamsOnly = args.Has("seams-only");
    if (!file.empty()) {
        for (AlgorithmMode algorithm : algorithms) {
            Out("algorithm", std::string(SeamAlgorithmName(algorithm)));
            Figures f;
            std::string err, seamHash;
            // RunOne loads the file afresh each time, so no algorithm sees the seams or UVs of the
            // one before. --out is passed on only for a single algorithm, as several would
            // overwrite the same file. The first failure ends the command, though blocks already
            // printed remain.
            if (!RunOne(file, algorithm, int(subdivide), algorithms.size() == 1 ? args.GetString("out", "") : "",
                        seamsOnly ? &seamHash : nullptr, &f, &err))
                return Fail(err);
            Print(f);
            if (seamsOnly) Out("seam_hash", seamHash);
        }
        return 0;
    }
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // Looks at the top level only and takes regular files of any extension; those that do not load
    // are reported as bad input later.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.is_regular_file()) files.push_back(entry.path());
    if (ec) return Fail("cannot read " + dir);
    // Directory order is unspecified, so sorting keeps the output in the same order from run to
    // run.
    std::sort(files.begin(), files.end());
    // Indexed by algorithm, then figure name, with one value per mesh that reported it. The list
    // named order keeps the names as first seen, so the medians print in the sequence of the mesh
    // blocks, not alphabetically.
    std::vector<std::map<std::string, std::vector<double>>> all(algorithms.size());
    std::vector<std::string> order;
    uint64_t ran = 0, bad = 0;
    for (const auto& path : files) {
        Out("mesh", path.filename().string());
        for (size_t a = 0; a < algorithms.size(); ++a) {
            Figures f;
            std::string err;
            Out("algorithm", std::string(SeamAlgorithmName(algorithms[a])));
            std::string seamHash;
            if (!RunOne(path.string(), algorithms[a], int(subdivide), "", seamsOnly ? &seamHash : nullptr, &f, &err)) {
                Out("bad_input", err);
                // Only the first algorithm decides how a file is counted, so meshes and bad_inputs
                // add up to the number of files. The break skips the remaining algorithms for this
                // mesh; values stored from earlier ones stay in their medians.
                if (a == 0) ++bad;
                break;
            }
            Print(f);
            if (seamsOnly) Out("seam_hash", seamHash);
            if (a == 0) ++ran;
            for (const auto& [k, v] : f) {
                if (std::find(order.begin(), order.end(), k) == order.end()) order.push_back(k);
                all[a][k].push_back(v);
            }
        }
    }
    Out("meshes", ran);
    Out("bad_inputs", bad);
    for (size_t a = 0; a < algorithms.size(); ++a) {
        Out("algorithm", std::string(SeamAlgorithmName(algorithms[a])));
        for (const std::string& k : order) {
            // Stage names can differ between algorithms, and the lookup then creates an empty
            // list, which must be skipped before the median indexes into it.
            std::vector<double>& v = all[a][k];
            if (v.empty()) continue;
            std::sort(v.begin(), v.end());
            // An even count averages the two middle values: 2, 4, 6, 9 gives 5. The list has to be
            // sorted first.
            const double med = v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
            Out("median_" + k, med);
        }
    }
    return 0;
}

}  // namespace

// The usage text is separate from the parsing in ParseAlgorithm and RunSeams, so a new option or
// algorithm name has to be added in both places.
PLYRA_BENCH_COMMAND("seams",
                    "(--file F | --dir D) --algorithm zidarozu|rizovezadiz|deveradade|legacy|all [--threads T] "
                    "[--subdivide N] [--out OUT.obj] [--seams-only] | --file F --analysis-only [--threads T] [--subdivide N]",
                    RunSeams);
