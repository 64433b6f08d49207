// plyra_bench unwrap (--file FILE | --synthetic islands|medium|large |
//                    --synthetic strip|annulus|cylinder --size WxH) [--threads T]
//                    [--charts ALGO [--max-islands N]] [--slim-iters N]
//                    [--subdivide N] [--out OUT.obj] [--cancel-after S]
//   Imports the file (or builds a synthetic mesh), keeps its seams, unwraps
//   all polygons with the program's Unwrap command (the window's settings:
//   charts with no flat layout cut open first, charts_opened= their seam
//   edges, closed_charts_cut= the closed surfaces among them, cut into
//   charts as the automatic seams cut) and prints the layout figures of
//   bench_uv_metrics, the
//   phases' times (flatten_ms=, relax_ms=, guarantee_ms= for the check and
//   mending of every island, draft_pack_ms=), the islands the mending cut
//   (cut_islands=, cut_edges=, mend_cut_steps= the steps of the check's cuts), the parts it laid
//   out on a circle as its last resort (fallback_islands=), the unwrap's own quality figures
//   (reported_crushed_area_pct=, reported_crushed_islands=, reported_bent_quads=) and the
//   independent judge's verdict on the
//   stored layout (judge_flipped=, other_diagonal_flips= the quads a host
//   cutting them along the other diagonal would see flipped, judge_self_crossings=,
//   overlap_px=, crushed_area_pct= the share of the 3D area at a texel density
//   more than ten times off, valid=). --cancel-after S raises the unwrap's cancel S seconds after it
//   starts and prints cancel_return_ms= (from the cancel to the return) and
//   mesh_untouched= (1: UVs and seams bit for bit as before). With
//   --charts the seams are first replaced by the program's own (legacy,
//   zidarozu, rizovezadiz or deveradade; at most N charts with
//   --max-islands). With --subdivide the charts are kept and refined N times
//   (1:4 each), so a charted scan becomes a mesh of high-poly islands only.
//   The sheets are developable (their exact layout is the sheet, symmetric
//   Dirichlet 4, no cut): a flat strip or sheet of W x H unit quads, a
//   quarter annulus W quads along and H across, a cylinder W quads round and
//   H along opened by one seam.
// plyra_bench metrics --file FILE.obj
//   The same figures for the UVs stored in an OBJ file.

#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "bench/bench_mesh_steps.h"
#include "bench/cancel_probe.h"
#include "bench/bench_registry.h"
#include "bench/bench_uv_metrics.h"
#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_state.h"
#include "core/pipeline/unwrap_command.h"
#include "tests/support/judge_mesh_layout.h"
#include "tests/support/sheet_meshes.h"

namespace {

using namespace plyra::bench;

// Curved quad grids: many small islands, one island of about 20k wedges, or
// one of about 640k wedges.
SharedMesh Synthetic(const std::string& kind, bool* ok) {
    int nx = 0, ny = 0, copies = 0;
    if (kind == "islands") { nx = 10; ny = 10; copies = 1000; }
    else if (kind == "medium") { nx = 140; ny = 140; copies = 1; }
    else if (kind == "large") { nx = 800; ny = 800; copies = 1; }
    else { *ok = false; return {}; }
    *ok = true;
    auto t = std::make_shared<MeshTopology3D>();
    const int64_t vPer = int64_t(nx + 1) * (ny + 1);
    for (int c = 0; c < copies; ++c)
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i) {
                const double x = double(i) / nx, y = double(j) / ny;
                t->positions.push_back(float(x + 2.0 * (c % 40)));
                t->positions.push_back(float(y + 2.0 * (c / 40)));
                t->positions.push_back(float(0.3 * std::sin(3.0 * x + c) * std::cos(2.0 * y)));
            }
    for (int c = 0; c < copies; ++c)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const int32_t b = int32_t(c * vPer + j * (nx + 1) + i);
                t->poly_sizes.push_back(4);
                for (int32_t v : {b, b + 1, b + nx + 2, b + nx + 1}) t->loop_verts.push_back(v);
            }
    // Edges: horizontal then vertical, per copy.
    for (int c = 0; c < copies; ++c) {
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const int32_t b = int32_t(c * vPer + j * (nx + 1) + i);
                t->edges.push_back(b);
                t->edges.push_back(b + 1);
            }
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i <= nx; ++i) {
                const int32_t b = int32_t(c * vPer + j * (nx + 1) + i);
                t->edges.push_back(b);
                t->edges.push_back(b + nx + 1);
            }
    }
    SharedMesh m;
    m.V = uint32_t(t->positions.size() / 3);
    m.L = uint32_t(t->loop_verts.size());
    m.P = uint32_t(t->poly_sizes.size());
    m.E = uint32_t(t->edges.size() / 2);
    m.SetTopology(t);
    m.SealTopology();
    m.uvs.assign(2ull * m.L, 0.0f);
    m.seams.assign(m.E, 0);
    return m;
}

int RunUnwrap(const BenchArgs& args) {
    SharedMesh mesh;
    const std::string file = args.GetString("file", ""), kind = args.GetString("synthetic", "");
    if (!file.empty()) {
        std::string err;
        if (!LoadBenchMesh(file, mesh, &err)) return Fail(err);
    } else if (kind == "strip" || kind == "annulus" || kind == "cylinder") {
        const std::string size = args.GetString("size", "");
        int w = 0, h = 0;
        if (std::sscanf(size.c_str(), "%dx%d", &w, &h) != 2 || w < 1 || h < 1 || int64_t(w) * h > 4000000 ||
            (kind == "cylinder" && w < 3))
            return Fail("--size takes WxH, at most 4,000,000 quads (a cylinder at least 3 round)");
        const plyra::test::SheetShape shape = kind == "strip"     ? plyra::test::SheetShape::Flat
                                              : kind == "annulus" ? plyra::test::SheetShape::QuarterAnnulus
                                                                  : plyra::test::SheetShape::OpenCylinder;
        mesh = plyra::test::Sheet(shape, w, h);
    } else if (!kind.empty()) {
        bool ok = false;
        mesh = Synthetic(kind, &ok);
        if (!ok) return Fail("--synthetic takes islands, medium, large, strip, annulus or cylinder");
    } else {
        return Fail("give --file FILE or --synthetic KIND");
    }
    bool ok = true;
    const std::string charts = args.GetString("charts", "");
    const int64_t maxIslands = args.GetInt("max-islands", 0, &ok);
    if (!ok || maxIslands < 0 || maxIslands > 512) return Fail("--max-islands takes a whole number from 0 to 512");
    if (!charts.empty()) {
        AlgorithmMode algorithm = AlgorithmMode::Legacy;
        if (!ParseChartAlgorithm(charts, &algorithm))
            return Fail("--charts takes legacy, zidarozu, rizovezadiz or deveradade");
        ChartBySeams(mesh, algorithm, int(maxIslands));
    }
    const int64_t subdivide = args.GetInt("subdivide", 0, &ok);
    if (!ok || subdivide < 0 || subdivide > 4) return Fail("--subdivide takes a whole number from 0 to 4");
    for (int64_t s = 0; s < subdivide; ++s) mesh = SubdivideKeepingSeams(mesh);
    Out("polygons", mesh.P);
    const int64_t iters = args.GetInt("slim-iters", 32, &ok);
    if (!ok || iters < 0 || iters > 1000) return Fail("--slim-iters takes a whole number from 0 to 1000");
    double cancelAfter = -1.0;
    if (args.Has("cancel-after")) cancelAfter = args.GetDouble("cancel-after", -1.0, &ok);
    if (!ok || (args.Has("cancel-after") && !(cancelAfter >= 0.0 && cancelAfter <= 3600.0)))
        return Fail("--cancel-after takes seconds from 0 to 3600");
    SelectionState sel;
    const std::clock_t cpu0 = std::clock();
    sel.BuildTopology(mesh, false);
    const std::vector<float> uvsBefore = mesh.uvs;
    const std::vector<uint8_t> seamsBefore = mesh.seams;
    std::atomic<bool> cancel{false};
    // The program's Unwrap command with the window's settings.
    vesk_uv::pipeline::UnwrapCommandOptions options;
    options.relaxIterations = int(iters);
    vesk_uv::pipeline::CommandHooks hooks;
    hooks.cancel = &cancel;
    vesk_uv::pipeline::CommandReport command;
    const double t0 = NowMs();
    bool done = false;
    double firedAt = 0.0;
    {
        CancelProbe probe(&cancel, cancelAfter >= 0.0 ? 1000.0 * cancelAfter : -1.0);
        command = vesk_uv::pipeline::RunUnwrapCommand(mesh, sel, options, {}, hooks);
        done = command.error == vesk_uv::pipeline::CommandError::None;
        probe.Stop();
        firedAt = probe.Fired() ? probe.FiredAtMs() : 0.0;
    }
    const double ms = NowMs() - t0;
    const double cpuMs = 1000.0 * double(std::clock() - cpu0) / CLOCKS_PER_SEC;
    if (firedAt > 0.0) {
        Out("cancel_after_ms", firedAt - t0);
        Out("cancel_return_ms", std::max(0.0, t0 + ms - firedAt));
        Out("cancelled", int64_t(!done));
        Out("mesh_untouched", int64_t(mesh.uvs == uvsBefore && mesh.seams == seamsBefore));
        Out("unwrap_ms", ms);
        return 0;
    }
    if (!done) return Fail("unwrap failed");
    const UnwrapReport& report = command.unwrap;
    PrintUVMetrics(MeasureLayout(mesh));
    Out("charts_opened", command.chartsOpened);
    Out("closed_charts_cut", command.closedChartsCut);
    Out("invalid_islands", report.invalidIslands);
    Out("open_charts_ms", command.ms.openChartsMs);
    Out("flatten_ms", report.flattenMs);
    Out("relax_ms", report.relaxMs);
    Out("guarantee_ms", report.guaranteeMs);
    Out("draft_pack_ms", report.draftPackMs);
    Out("evaluate_ms", command.ms.evaluateMs);
    Out("cut_islands", report.cutIslands);
    Out("cut_edges", report.cutEdges);
    Out("mend_cut_steps", report.mendCutSteps);
    Out("fallback_islands", report.fallbackIslands);
    Out("reported_crushed_area_pct", 100.0 * report.crushedAreaShare);
    Out("reported_crushed_islands", report.crushedIslands);
    Out("reported_bent_quads", report.bentQuads);
    Out("crushed_relaxed", report.crushedRelaxed);
    Out("crushed_relax_ms", report.crushedRelaxMs);
    Out("distorted_tried", report.distortedTried);
    Out("distorted_relaxed", report.distortedRelaxed);
    Out("distorted_relax_ms", report.distortedRelaxMs);
    Out("crushed_cut_islands", report.crushedCutIslands);
    Out("crushed_cut_edges", report.crushedCutEdges);
    Out("stretch_cut_islands", report.stretchCutIslands);
    Out("stretch_cut_edges", report.stretchCutEdges);
    {
        const plyra::judge::LayoutVerdict v = plyra::judge::JudgeMeshLayout(mesh);
        Out("judge_flipped", v.flipped + v.collapsed);
        Out("other_diagonal_flips", v.otherDiagonalFlips);
        Out("crushed_area_pct", 100.0 * v.crushedAreaShare);
        Out("judge_self_crossings", v.selfCrossings);
        Out("judge_cross_island_crossings", v.crossIslandCrossings);
        Out("overlap_px", v.overlapPixels);
        Out("corners_outside", v.cornersOutside);
        Out("judge_invalid_islands", v.invalidIslands);
        Out("valid", int64_t(v.valid));
    }
    Out("uv_hash", UVBitsHash(mesh.uvs));
    Out("unwrap_ms", ms);
    // Processor time of all threads over the selection build and the unwrap
    // (the team's waiting at barriers included), beside the wall time above.
    Out("unwrap_cpu_ms", cpuMs);
    Out("peak_rss_mb", PeakRssMb());
    const std::string outPath = args.GetString("out", "");
    if (!outPath.empty() && !WriteUnwrappedObj(outPath, mesh)) return Fail("cannot write " + outPath);
    return 0;
}

int RunMetrics(const BenchArgs& args) {
    const std::string file = args.GetString("file", "");
    if (file.empty()) return Fail("give --file FILE.obj");
    SharedMesh mesh;
    std::string err;
    if (!LoadBenchMesh(file, mesh, &err)) return Fail(err);
    if (mesh.uvs.size() < 2ull * mesh.L) return Fail("the file holds no UVs");
    PrintUVMetrics(MeasureLayout(mesh));
    return 0;
}

}  // namespace

PLYRA_BENCH_COMMAND("unwrap",
                    "(--file FILE | --synthetic islands|medium|large | --synthetic strip|annulus|cylinder --size WxH) "
                    "[--threads T] [--charts ALGO [--max-islands N]] "
                    "[--slim-iters N] [--subdivide N] [--out OUT.obj]",
                    RunUnwrap);
PLYRA_BENCH_COMMAND("metrics", "--file FILE.obj", RunMetrics);
