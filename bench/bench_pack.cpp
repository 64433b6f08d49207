// plyra_bench pack (--file F [--charts file|legacy|zidarozu|smart] | --synthetic N [--seed S])
//                  [--resolution 2048] [--padding 2] [--time-limit 10] [--rotation 0] [--threads T]
//                  [--blender] [--stages] [--final-only] [--repeat N]
//   Packs the UV islands of F (or N generated islands: rectangles, L shapes,
//   strips and rings with holes) with the final pack and, on fresh copies,
//   the draft pack and (with --blender, where Blender is installed) Blender's
//   pack_islands, and judges every layout the same way: fill (UV area
//   inside the tile), overlapping pixels on a 4096 pixel-centre raster,
//   corners outside the tile, the smallest gap between islands in texture
//   pixels, and the time.
//   --charts: the islands to pack: the file's own UVs (default), the
//   program's seams of that algorithm and its unwrap, or Blender's Smart UV
//   Project (a reference chart set; needs Blender).
//   --stages: also the final pack's fill after its search alone and after
//   its timed growth (two more packs, without squeeze and enlargement).
//   --repeat N: the final pack N times on the same islands (final_ms= of
//   each as final_ms_<i>=, then the median as final_ms=), for a profile or
//   a timing that the loading and the judge do not dilute; the last is
//   judged.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <fstream>
#include <sstream>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_mesh_steps.h"
#include "bench/bench_registry.h"
#include "bench/bench_uv_metrics.h"
#include "core/compute/compute_backend_manager.h"
#include "core/mesh/shared_mesh.h"
#include "core/packing/cluster_builder.h"
#include "core/packing/polygon_extractor.h"
#include "core/packing/scale_solver.h"
#include "core/packing/uv_packer.h"
#include "core/seams/auto_seamer.h"
#include "core/selection/selection_state.h"
#include "io/mesh_io_manager.h"
#include "platform/platform_process.h"

namespace {

using namespace plyra::bench;

// Islands of unit cells, each with its own vertices, spread out in UV.
SharedMesh SyntheticIslands(int count, uint32_t seed) {
    std::mt19937 rng(seed);
    auto t = std::make_shared<MeshTopology3D>();
    std::vector<float> uvs;
    for (int k = 0; k < count; ++k) {
        std::vector<std::pair<int, int>> cells;
        const int kind = int(rng() % 4);
        const int a = 1 + int(rng() % 4), b = 1 + int(rng() % 3);
        if (kind == 0) {
            for (int j = 0; j < b; ++j)
                for (int i = 0; i < a; ++i) cells.push_back({i, j});
        } else if (kind == 1) {  // L shape
            for (int i = 0; i <= a; ++i) cells.push_back({i, 0});
            for (int j = 1; j <= b; ++j) cells.push_back({0, j});
        } else if (kind == 2) {  // strip
            for (int i = 0; i < 6 + a * 3; ++i) cells.push_back({i, 0});
        } else {  // ring with a hole
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 3 + a; ++i)
                    if (j != 1 || i == 0 || i == 2 + a) cells.push_back({i, j});
        }
        const double scale = 0.02 + 0.04 * double(rng() % 100) / 100.0;
        const double ox = 40.0 * k;
        std::vector<std::pair<std::pair<int, int>, int32_t>> ids;
        auto vid = [&](int i, int j) {
            for (auto& e : ids)
                if (e.first == std::make_pair(i, j)) return e.second;
            const int32_t id = int32_t(t->positions.size() / 3);
            t->positions.insert(t->positions.end(), {float(ox + i), float(j), 0.0f});
            ids.push_back({{i, j}, id});
            return id;
        };
        for (auto [i, j] : cells) {
            const int32_t q[4] = {vid(i, j), vid(i + 1, j), vid(i + 1, j + 1), vid(i, j + 1)};
            t->poly_sizes.push_back(4);
            for (int32_t v : q) {
                t->loop_verts.push_back(v);
                uvs.push_back(float((t->positions[3 * v] - ox) * scale + 2.0 * k));
                uvs.push_back(float(t->positions[3 * v + 1] * scale));
            }
        }
    }
    for (size_t p = 0, l = 0; p < t->poly_sizes.size(); l += size_t(t->poly_sizes[p]), ++p)
        for (int c = 0; c < t->poly_sizes[p]; ++c) {
            t->edges.push_back(t->loop_verts[l + size_t(c)]);
            t->edges.push_back(t->loop_verts[l + size_t((c + 1) % t->poly_sizes[p])]);
        }
    SharedMesh m;
    m.V = uint32_t(t->positions.size() / 3);
    m.L = uint32_t(t->loop_verts.size());
    m.P = uint32_t(t->poly_sizes.size());
    m.E = uint32_t(t->edges.size() / 2);
    m.SetTopology(t);
    m.SealTopology();
    m.uvs = uvs;
    m.seams.assign(m.E, 0);
    return m;
}

struct Judged {
    double fill = 0.0;
    uint64_t overlapPx = 0;
    uint64_t outside = 0;
    double minGapPx = 1e30;
};

// One yardstick for every packer: island area in the tile, pixels claimed
// by two islands on a pixel-centre raster, and the smallest distance between
// corners and edges of different islands (islands near each other only).
// Islands judged as one: a stack (islands the final pack lays on top of each
// other on purpose) or a single island; the first island's area counts.
using IslandGroups = std::vector<std::vector<uint32_t>>;

IslandGroups SingleIslands(const SelectionState& sel) {
    IslandGroups g(sel.island_polys.size());
    for (uint32_t i = 0; i < g.size(); ++i) g[i] = {i};
    return g;
}

// The stacks the final pack forms with these settings (its own grouping).
IslandGroups StackedIslands(const SharedMesh& mesh, const SelectionState& sel, const vesk_uv::packing::PackSettings& st) {
    using namespace vesk_uv::packing;
    int u = 0, v = 0;
    const std::vector<IslandPolygon> records = PolygonExtractor::ExtractIslands(mesh, sel, {}, {}, st, u, v, nullptr, nullptr);
    std::vector<int32_t> groupOf(sel.island_polys.size(), -1);
    IslandGroups g;
    for (const IslandPolygon& r : records) {
        if (r.islandId >= groupOf.size()) continue;
        std::vector<uint32_t> members = {r.islandId};
        for (const StackInstance& si : r.stackMembers)
            if (si.islandId < groupOf.size()) members.push_back(si.islandId);
        for (uint32_t i : members) groupOf[i] = int32_t(g.size());
        g.push_back(std::move(members));
    }
    for (uint32_t i = 0; i < groupOf.size(); ++i)
        if (groupOf[i] < 0) g.push_back({i});
    return g;
}

Judged JudgeLayout(const SelectionState& sel, const IslandGroups& groups, const std::vector<float>& uvs,
                   int resolution) {
    Judged j;
    constexpr int R = 4096;
    std::vector<int32_t> owner(size_t(R) * R, -1);
    const auto& offs = sel.poly_loop_offsets;
    struct Seg { double x0, y0, x1, y1; };
    std::vector<std::vector<Seg>> segs(groups.size());
    // The corner UVs of an island in polygon order: copies of a stack that
    // landed exactly on top of each other cover the same pixels and edges,
    // so only the first of them is rasterised and measured (a stack of
    // 20,000 copies would otherwise cost 20,000 rasters of the tile).
    auto cornerUvs = [&](uint32_t island) {
        std::vector<float> c;
        for (uint32_t p : sel.island_polys[island]) {
            if (size_t(p) + 1 >= offs.size()) continue;
            c.insert(c.end(), uvs.begin() + 2 * ptrdiff_t(offs[p]), uvs.begin() + 2 * ptrdiff_t(offs[p + 1]));
        }
        return c;
    };
    for (size_t i = 0; i < groups.size(); ++i) {
      std::set<std::vector<float>> drawn;
      for (size_t gi = 0; gi < groups[i].size(); ++gi) {
        if (groups[i][gi] >= sel.island_polys.size()) continue;
        const bool countArea = gi == 0;
        const bool copy = groups[i].size() > 1 && !drawn.insert(cornerUvs(groups[i][gi])).second;
        for (uint32_t p : sel.island_polys[groups[i][gi]]) {
            if (size_t(p) + 1 >= offs.size()) continue;
            const uint32_t b = offs[p], e = offs[p + 1];
            for (uint32_t l = b; l < e; ++l) {
                const uint32_t n = l + 1 < e ? l + 1 : b;
                const double u = uvs[2 * l], v = uvs[2 * l + 1];
                if (!(u >= 0 && u <= 1 && v >= 0 && v <= 1)) j.outside++;
                if (!copy) segs[i].push_back({u, v, uvs[2 * n], uvs[2 * n + 1]});
            }
            if (copy) continue;
            for (uint32_t t = b + 1; t + 1 < e; ++t) {
                const double ax = uvs[2 * b], ay = uvs[2 * b + 1], bx = uvs[2 * t], by = uvs[2 * t + 1],
                             cx = uvs[2 * t + 2], cy = uvs[2 * t + 3];
                const double area = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
                if (countArea && ax >= 0 && ax <= 1 && ay >= 0 && ay <= 1 && bx >= 0 && bx <= 1 && by >= 0 &&
                    by <= 1 && cx >= 0 && cx <= 1 && cy >= 0 && cy <= 1)
                    j.fill += 0.5 * std::fabs(area);
                if (area == 0) continue;
                const int x0 = std::max(0, int(std::floor(std::min({ax, bx, cx}) * R))),
                          x1 = std::min(R - 1, int(std::ceil(std::max({ax, bx, cx}) * R)));
                const int y0 = std::max(0, int(std::floor(std::min({ay, by, cy}) * R))),
                          y1 = std::min(R - 1, int(std::ceil(std::max({ay, by, cy}) * R)));
                for (int y = y0; y <= y1; ++y)
                    for (int x = x0; x <= x1; ++x) {
                        const double px = (x + 0.5) / R, py = (y + 0.5) / R;
                        const double w0 = (bx - px) * (cy - py) - (by - py) * (cx - px);
                        const double w1 = (cx - px) * (ay - py) - (cy - py) * (ax - px);
                        const double w2 = (ax - px) * (by - py) - (ay - py) * (bx - px);
                        const bool in = area > 0 ? (w0 >= 0 && w1 >= 0 && w2 >= 0) : (w0 <= 0 && w1 <= 0 && w2 <= 0);
                        if (!in) continue;
                        int32_t& o = owner[size_t(y) * R + x];
                        if (o < 0) o = int32_t(i);
                        else if (o != int32_t(i)) { j.overlapPx++; o = int32_t(i); }
                    }
            }
        }
      }
    }
    auto pointSeg = [](double px, double py, const Seg& s) {
        const double dx = s.x1 - s.x0, dy = s.y1 - s.y0, L = dx * dx + dy * dy;
        const double t = L > 0 ? std::clamp(((px - s.x0) * dx + (py - s.y0) * dy) / L, 0.0, 1.0) : 0.0;
        return std::hypot(px - (s.x0 + t * dx), py - (s.y0 + t * dy));
    };
    // Every corner against the edges of other islands in the cells around
    // it: cells as wide as the largest gap of interest, so that large
    // islands cost their size, not its square.
    double minGap = 1e30;
    const double reach = 16.0 / resolution;  // gaps beyond 16 texels do not matter
    const int G = std::max(1, int(1.0 / reach));
    auto cellOf = [&](double x) { return std::clamp(int(std::floor(x * G)), 0, G - 1); };
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> cells(size_t(G) * G);
    for (size_t i = 0; i < segs.size(); ++i)
        for (size_t k = 0; k < segs[i].size(); ++k) {
            const Seg& g = segs[i][k];
            const int x0 = cellOf(std::min(g.x0, g.x1)), x1 = cellOf(std::max(g.x0, g.x1));
            const int y0 = cellOf(std::min(g.y0, g.y1)), y1 = cellOf(std::max(g.y0, g.y1));
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x) cells[size_t(y) * G + x].push_back({uint32_t(i), uint32_t(k)});
        }
    for (size_t a = 0; a < segs.size(); ++a)
        for (const Seg& g : segs[a]) {
            const int cx = cellOf(g.x0), cy = cellOf(g.y0);
            for (int y = std::max(0, cy - 1); y <= std::min(G - 1, cy + 1); ++y)
                for (int x = std::max(0, cx - 1); x <= std::min(G - 1, cx + 1); ++x)
                    for (const auto& [b, k] : cells[size_t(y) * G + x])
                        if (b != a) minGap = std::min(minGap, pointSeg(g.x0, g.y0, segs[b][k]));
        }
    j.minGapPx = std::min(minGap, reach) * resolution;
    return j;
}

void Report(const std::string& prefix, const Judged& j, double ms) {
    Out(prefix + "fill", j.fill);
    Out(prefix + "overlap_px", j.overlapPx);
    Out(prefix + "outside", j.outside);
    Out(prefix + "min_gap_px", j.minGapPx);
    if (prefix != "final_") Out(prefix + "ms", ms);
}

#ifndef PLYRA_BENCH_SOURCE_DIR
#define PLYRA_BENCH_SOURCE_DIR "bench"
#endif

// A scratch folder for the files handed to Blender, removed on scope exit.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() {
        const auto tick = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
        path = std::filesystem::temp_directory_path() / ("plyra_pack_bench_" + std::to_string(tick));
        std::filesystem::create_directories(path);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// Runs bench/blender_pack.py in Blender without a window. False with a
// reason when Blender is missing or the script fails; `opMs` receives the
// operator time the script measured.
bool RunBlenderScript(const std::string& mode, const std::string& in, const std::string& out, double margin,
                      double* opMs, std::string* why) {
    char marginText[32];
    std::snprintf(marginText, sizeof marginText, "%.9g", margin);
    const std::vector<std::string> argv = {"blender", "-b", "--factory-startup", "-noaudio", "-P",
                                           std::string(PLYRA_BENCH_SOURCE_DIR) + "/blender_pack.py", "--", mode,
                                           in, out, marginText};
    std::string output;
    const plyra::platform::ChildOutcome r = plyra::platform::RunProgramCapturingOutput(argv, output);
    if (!r.started || (r.exited && r.exit_code == 127 && output.empty())) {
        *why = "blender not installed (bash bench/pack_reference.sh installs it)";
        return false;
    }
    const size_t err = output.find("PLYRA_ERROR=");
    if (err != std::string::npos) {
        *why = output.substr(err + 12, output.find('\n', err) - err - 12);
        return false;
    }
    const size_t at = output.find("PLYRA_OP_MS=");
    if (!r.exited || r.exit_code != 0 || at == std::string::npos) {
        *why = "blender ended without a result (exit " + std::to_string(r.exit_code) + ")";
        return false;
    }
    *opMs = std::atof(output.c_str() + at + 12);
    return true;
}

// The per-corner UVs of an OBJ written by Blender for the mesh `m` wrote: the
// faces must come back in order with the same corners, else false.
bool ReadBackObjUvs(const std::string& path, const SharedMesh& m, std::vector<float>& uvs, std::string* why) {
    std::ifstream f(path);
    if (!f) {
        *why = "no OBJ written";
        return false;
    }
    std::vector<float> vt;
    uvs.assign(2ull * m.L, 0.0f);
    uint64_t loop = 0;
    uint32_t poly = 0;
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("vt ", 0) == 0) {
            float u = 0, v = 0;
            if (std::sscanf(line.c_str() + 3, "%f %f", &u, &v) != 2) {
                *why = "bad vt line";
                return false;
            }
            vt.push_back(u);
            vt.push_back(v);
        } else if (line.rfind("f ", 0) == 0) {
            if (poly >= m.P) {
                *why = "more faces came back";
                return false;
            }
            std::istringstream in(line.substr(2));
            std::string corner;
            int32_t k = 0;
            while (in >> corner) {
                long vi = 0, ti = 0;
                if (std::sscanf(corner.c_str(), "%ld/%ld", &vi, &ti) != 2 || k >= (*m.poly_sizes)[poly] ||
                    vi - 1 != (*m.loop_verts)[loop + uint64_t(k)] || ti < 1 || size_t(2 * ti) > vt.size()) {
                    *why = "faces or corners came back in another order";
                    return false;
                }
                uvs[2 * (loop + uint64_t(k))] = vt[2 * size_t(ti - 1)];
                uvs[2 * (loop + uint64_t(k)) + 1] = vt[2 * size_t(ti - 1) + 1];
                ++k;
            }
            if (k != (*m.poly_sizes)[poly]) {
                *why = "a face came back with other corners";
                return false;
            }
            loop += uint64_t(k);
            ++poly;
        }
    }
    if (poly != m.P) {
        *why = "faces were dropped";
        return false;
    }
    return true;
}

// The islands of a real mesh: its own UVs, the program's seams and unwrap,
// or Blender's Smart UV Project charts read back through the importer.
bool LoadCharts(const std::string& file, const std::string& charts, SharedMesh& mesh, std::string* err) {
    if (!LoadBenchMesh(file, mesh, err)) return false;
    if (charts == "file") {
        if (mesh.uvs.size() != 2ull * mesh.L) {
            *err = "the file has no UVs; pick --charts legacy, zidarozu or smart";
            return false;
        }
        return true;
    }
    if (charts == "smart") {
        if (mesh.uvs.size() != 2ull * mesh.L) mesh.uvs.assign(2ull * mesh.L, 0.0f);
        ScratchDir dir;
        const std::string in = (dir.path / "in.obj").string(), out = (dir.path / "charts.obj").string();
        double ms = 0;
        if (!WriteUnwrappedObj(in, mesh) || !RunBlenderScript("smart", in, out, 0.0, &ms, err)) return false;
        return LoadBenchMesh(out, mesh, err);
    }
    AlgorithmMode algorithm = AlgorithmMode::Legacy;
    if (!ParseChartAlgorithm(charts, &algorithm)) {
        *err = "--charts takes file, legacy, zidarozu, rizovezadiz, deveradade or smart";
        return false;
    }
    ChartBySeams(mesh, algorithm, 0);
    SelectionState usel;
    double ms = 0;
    if (!UnwrapAll(mesh, usel, 32, &ms)) {
        *err = "unwrap failed";
        return false;
    }
    return true;
}

// Milliseconds of the final pack's density ladder and bisection alone (no
// growth or refinement), on the same clusters the pack builds.
double SearchMs(const SharedMesh& mesh, const SelectionState& sel, vesk_uv::packing::PackSettings st) {
    using namespace vesk_uv::packing;
    st.timeLimitSec = 0.0f;
    st.enableSqueeze = false;
    st.individualScaling = false;
    int u = 0, v = 0;
    std::vector<PlacedCluster> fixed;
    const std::vector<IslandPolygon> islands =
        PolygonExtractor::ExtractIslands(mesh, sel, {}, {}, st, u, v, &fixed, nullptr);
    const double gap = double(st.paddingPx) / double(std::max(1u, st.resolutionX));
    const std::vector<MacroCluster> clusters = UVClusterBuilder::BuildClusters(islands, gap, st.allowHoles, st.rotationMode);
    return UVScaleSolver::Solve(clusters, st, nullptr, fixed).searchMs;
}

int RunPack(const BenchArgs& args) {
    if (!ApplyThreadsOption(args)) return Fail("bad --threads");
    bool ok = true;
    const std::string file = args.GetString("file", "");
    const std::string charts = args.GetString("charts", "file");
    const int64_t synthetic = args.GetInt("synthetic", 0, &ok);
    const int64_t seed = args.GetInt("seed", 1, &ok);
    const int64_t res = args.GetInt("resolution", 2048, &ok);
    const int64_t pad = args.GetInt("padding", 2, &ok);
    const double limit = args.GetDouble("time-limit", 10.0, &ok);
    const int64_t rot = args.GetInt("rotation", 0, &ok);
    if (!ok || res < 32 || pad < 0 || limit < 0 || rot < 0 || rot > 3) return Fail("bad option value");
    SharedMesh mesh;
    if (!file.empty()) {
        std::string err;
        if (!LoadCharts(file, charts, mesh, &err)) return Fail(err);
    } else if (synthetic > 0 && synthetic <= 200000) {
        mesh = SyntheticIslands(int(synthetic), uint32_t(seed));
    } else {
        return Fail("give --file F or --synthetic N (1..200000)");
    }
    SelectionState sel;
    sel.BuildTopology(mesh, false);
    Out("islands", uint64_t(sel.island_polys.size()));
    Out("backend", std::string(vesk_uv::compute::ComputeBackendManager::Instance().GetActiveBackendName()));
    vesk_uv::packing::PackSettings st;
    st.resolutionX = st.resolutionY = uint32_t(res);
    st.paddingPx = uint32_t(pad);
    st.timeLimitSec = float(limit);
    st.rotationMode = vesk_uv::packing::RotationMode(rot);

    const int64_t repeat = args.GetInt("repeat", 1, &ok);
    if (!ok || repeat < 1 || repeat > 1000) return Fail("bad --repeat");
    vesk_uv::packing::PackResult fin;
    std::vector<double> times;
    for (int64_t i = 0; i < repeat; ++i) {
        const double t0 = NowMs();
        fin = vesk_uv::packing::UVPacker::Pack(mesh, sel, {}, {}, st, nullptr);
        times.push_back(NowMs() - t0);
        if (repeat > 1) Out("final_ms_" + std::to_string(i), times.back());
    }
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const double finalMs = sorted[sorted.size() / 2];
    // The pack's own figures first, whatever it returned: a failed or
    // timed-out pack still took its time and says why.
    Out("final_success", int(fin.success));
    Out("final_ms", finalMs);
    Out("final_message", fin.message);
    // The packed UVs' bits, to compare runs at other thread counts or builds.
    if (fin.success) Out("final_uv_hash", UVBitsHash(fin.uvs));
    Judged finalJudged;
    const bool haveFinal = fin.success && fin.uvs.size() == mesh.uvs.size();
    if (haveFinal) {
        finalJudged = JudgeLayout(sel, StackedIslands(mesh, sel, st), fin.uvs, int(res));
        Report("final_", finalJudged, finalMs);
    }
    // Only the final pack's figures: for runs over time limits and thread
    // counts, where the untimed search and the others would take longer.
    if (args.Has("final-only")) return 0;
    Out("search_ms", SearchMs(mesh, sel, st));
    if (args.Has("stages") && haveFinal) {
        // Where the fill comes from: the ladder and bisection alone, then
        // with the timed growth, then (the final pack above) with squeeze
        // and individual enlargement.
        vesk_uv::packing::PackSettings stage = st;
        stage.enableSqueeze = false;
        stage.individualScaling = false;
        for (const float limitSec : {0.0f, st.timeLimitSec}) {
            stage.timeLimitSec = limitSec;
            const vesk_uv::packing::PackResult r = vesk_uv::packing::UVPacker::Pack(mesh, sel, {}, {}, stage, nullptr);
            if (!r.success || r.uvs.size() != mesh.uvs.size()) continue;
            const Judged j = JudgeLayout(sel, StackedIslands(mesh, sel, st), r.uvs, int(res));
            Out(limitSec > 0.0f ? "stage_grown_fill" : "stage_search_fill", j.fill);
        }
    }

    SharedMesh draft = mesh;
    const double t0 = NowMs();
    const vesk_uv::packing::PackResult dr = vesk_uv::packing::UVPacker::DraftPack(draft, sel, {}, {}, st, nullptr);
    const double draftMs = NowMs() - t0;
    Out("draft_success", int(dr.success));
    Report("draft_", JudgeLayout(sel, SingleIslands(sel), draft.uvs, int(res)), draftMs);

    if (args.Has("blender")) {
        // Blender 3.4's pack_islands with rotation and the same margin in
        // tile units, on an OBJ of the same islands; judged like the others.
        ScratchDir dir;
        const std::string in = (dir.path / "in.obj").string(), out = (dir.path / "packed.obj").string();
        std::string why;
        double opMs = 0;
        std::vector<float> uvs;
        if (!WriteUnwrappedObj(in, mesh)) why = "cannot write the OBJ";
        else if (RunBlenderScript("pack", in, out, double(pad) / double(res), &opMs, &why) &&
                 ReadBackObjUvs(out, mesh, uvs, &why)) {
            const Judged b = JudgeLayout(sel, SingleIslands(sel), uvs, int(res));
            Report("blender_", b, opMs);
            if (haveFinal) Out("fill_gain_vs_blender", finalJudged.fill - b.fill);
        }
        if (!why.empty()) Out("blender", "not run: " + why);
    }
    return 0;
}

}  // namespace

PLYRA_BENCH_COMMAND("pack",
                    "(--file F [--charts file|legacy|zidarozu|rizovezadiz|deveradade|smart] | --synthetic N "
                    "[--seed S]) [--resolution 2048] [--padding 2] [--time-limit 10] [--rotation 0] [--threads T] "
                    "[--blender] [--stages] [--final-only] [--repeat N]",
                    RunPack);
