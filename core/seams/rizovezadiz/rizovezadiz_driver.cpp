// Seam algorithm 1: charts that flatten close to conformally. The working
// mesh is cut along its hard borders and mandatory seams, handles are opened
// and multi-boundary charts unrolled, then a refinement queue judges every
// chart by its Yamabe-flow estimate and cuts the worst first; ribbons
// collapse, poor borders merge away, and the working seams are committed to
// the mesh.

#include <omp.h>

#include <algorithm>
#include <optional>

#include "core/compute/compute_progress.h"
#include "core/mesh/shared_mesh.h"
#include "core/seams/working_mesh/direct_working_mesh.h"
#include "core/seams/prepass/hard_surface_prepass.h"
#include "core/seams/stages/high_poly_straighten.h"
#include "core/seams/stages/low_poly_refinement.h"
#include "core/seams/analysis/precomputed_high_mesh.h"
#include "core/seams/rizovezadiz/chart_cutters.h"
#include "core/seams/rizovezadiz/rizovezadiz_run.h"
#include "core/seams/seam_run_start.h"
#include "core/seams/seam_stage_times.h"
#include "core/seams/seam_strategies.h"
#include "core/seams/analysis/imported_edge_masks.h"
#include "core/seams/analysis/mirror_symmetry.h"
#include "core/seams/organic/organic_fields.h"
#include "core/seams/organic/proxy_seam_weights.h"
#include "core/seams/working_mesh/proxy_bvh.h"
#include "core/seams/stages/stage3a_ribbon_collapse.h"
#include "core/seams/working_mesh/stage1b_working_mesh.h"
#include "core/seams/stages/stage4_disk_enforcement.h"
#include "core/seams/stages/stage5_project_commit.h"
#include "core/selection/selection_state.h"
#include "platform/platform_out_of_memory.h"

namespace vadura_didaru {

namespace {

// Below this many working faces the charts' closing estimates run in turn.
constexpr uint32_t kSideBySideEstimateFaces = 8192;

// Edges between polygons of different material become preserved seams; both
// ends are constrained.
void MarkMaterialBorders(const SharedMesh& mesh, const AutoSeamConfig& config, PrecomputedHighMesh& pre,
                         std::vector<uint8_t>& materialEdges) {
    // Sized before the early return, because BuildDirectSeamMasks indexes the mask by edge without
    // a check of its own.
    materialEdges.assign(mesh.E, 0);
    if (!config.cutMaterials || !mesh.poly_material_ids || mesh.poly_material_ids->size() < mesh.P) return;
    const std::vector<uint32_t>& ids = *mesh.poly_material_ids;
    const std::vector<int32_t>& edges = *mesh.edges;
    for (uint32_t e = 0; e < mesh.E && e < pre.edge_flags.size(); ++e) {
        if (pre.edge_flags[e] & kEdgeBarrierMask) continue;
        const uint32_t p0 = pre.edge_poly0[e], p1 = pre.edge_poly1[e];
        // The range test also drops edges with a polygon on one side only, which have no second
        // material to compare.
        if (p0 >= mesh.P || p1 >= mesh.P || ids[p0] == ids[p1]) continue;
        materialEdges[e] = 1;
        pre.edge_flags[e] |= kEdgeKeptSeam;
        for (int k = 0; k < 2; ++k) {
            const int32_t v = edges[2 * size_t(e) + size_t(k)];
            if (v >= 0 && size_t(v) < pre.feature_vert.size()) pre.feature_vert[size_t(v)] = 1;
        }
    }
}

// The three working-edge masks of a direct working mesh, from the full-mesh
// masks and the prepass's per-component flags.
void BuildDirectSeamMasks(const SharedMesh& mesh, const AutoSeamConfig& config, const PrecomputedHighMesh& pre,
                          const HardSurfacePrepass& prepass, const WorkingMesh& working,
                          const std::vector<uint8_t>& hardNormalEdges, const std::vector<uint8_t>& materialEdges,
                          const std::vector<uint8_t>& fullQuadDiagonals, RizovezAdizRun& run,
                          std::vector<uint8_t>& extraSeams) {
    const uint32_t E = working.num_edges;
    run.quadDiagonalEdges.assign(E, 0);
    run.mandatorySeams.assign(E, 0);
    extraSeams.assign(E, 0);
    for (uint32_t w = 0; w < E; ++w) {
        const uint32_t s = w < working.edge_source_edge.size() ? working.edge_source_edge[w] : kNone;
        // A working edge without a source edge stays 0 in all three masks.
        if (s >= mesh.E) continue;
        run.quadDiagonalEdges[w] = fullQuadDiagonals[s];
        // Barrier edges are mandatory whatever their component's flags say, so they are settled
        // before the rules below.
        if (pre.edge_flags[s] & kEdgeBarrierMask) {
            run.mandatorySeams[w] = 1;
            continue;
        }
        const uint32_t p = pre.edge_poly0[s];
        // A polygon without a shell, or an edge without a valid first polygon, is judged by the
        // flags of component 0.
        const int64_t comp = p < pre.poly_shell.size() && pre.poly_shell[p] != kNone ? int64_t(pre.poly_shell[p]) : 0;
        const uint32_t c = uint32_t(comp);
        const bool A = run.FlagA(c), B = run.FlagB(c);
        const bool material = config.cutMaterials && materialEdges[s];
        const uint8_t P = s < prepass.edge_hard.size() ? prepass.edge_hard[s] : 0;
        const uint8_t X = s < prepass.edge_candidate.size() ? prepass.edge_candidate[s] : 0;
        // The two component flags decide which marks bind. Take an edge with a hard normal that
        // the prepass lists as a candidate but not as hard: with both flags it becomes an extra
        // seam, with A alone or neither flag a mandatory one, and with B alone nothing. A material
        // border is mandatory in all four cases.
        if (A && B) {
            if (P || material) run.mandatorySeams[w] = 1;
            else extraSeams[w] = X;
        } else if (A) {
            if (P || hardNormalEdges[s] || material) run.mandatorySeams[w] = 1;
            else extraSeams[w] = X;
        } else if (B) {
            if (material) run.mandatorySeams[w] = 1;
        } else if (hardNormalEdges[s] || material) {
            run.mandatorySeams[w] = 1;
        }
    }
}

}  // namespace

// Control runs straight through the stages, which share the working mesh and the run built on it.
// Cancelling, or a stage that leaves nothing to cut, returns an empty result. The last such check
// follows the distortion estimates; from there the run goes through to the commit.
AutoSeamResult GenerateSeamsRizovezAdiz(SharedMesh& mesh, SelectionState& selection, const AutoSeamConfig& config,
                                        const std::atomic<bool>* cancel, std::atomic<float>* progress) {
    SeamRunStart start(cancel, progress);
    auto cancelled = [&] { return start.Cancelled(); };
    auto report = [&](float value) { start.Report(value); };
    if (!start.Begin(mesh, selection, config, 0.04f, 0.1f)) return {};

    std::optional<SeamStageClock> phase;
    // Emplacing a new clock destroys the one before it, so one stage's time ends before the next
    // begins. An early return ends the current one the same way.
    phase.emplace("rz_analysis");
    PrecomputedHighMesh pre{};
    bool anyProtected = false;
    {
        // The precompute reports its passes on a part of the run's own.
        const vesk_uv::compute::ScopedWorkSpan part(0.1, 0.16);
        RunStage0_Precompute(mesh, selection, config, pre, &start.SavedPolygons(), &anyProtected);
    }
    if (cancelled() || pre.active_poly_count == 0 || pre.num_polys == 0 || pre.num_edges == 0) return {};

    // Full-mesh edge masks.
    std::vector<uint8_t> hardNormalEdges, materialEdges, fullQuadDiagonals(mesh.E, 0);
    DetectImportedHardNormalEdges(mesh, selection, pre, config.hardNormals, hardNormalEdges);
    // Whatever size the detector leaves, the mask gets one entry per full edge, since later code
    // indexes it unchecked.
    hardNormalEdges.resize(mesh.E, 0);
    MarkMaterialBorders(mesh, config, pre, materialEdges);
    if (mesh.P >= 2) DetectVirtualQuadDiagonals(selection, pre, fullQuadDiagonals);
    fullQuadDiagonals.resize(mesh.E, 0);
    HardSurfacePrepass prepass{};
    RunHardSurfacePrimitiveAndBevelPrepass(mesh, selection, config, pre, hardNormalEdges, materialEdges,
                                           fullQuadDiagonals, prepass);
    fullQuadDiagonals.resize(mesh.E, 0);
    // Ends of the prepass's seam candidates stay where they are.
    for (uint32_t e = 0; e < mesh.E && e < prepass.edge_hard.size(); ++e) {
        // The test is on edge_hard; an edge marked in edge_candidate alone does not pin its ends
        // here.
        if (!prepass.edge_hard[e]) continue;
        for (int k = 0; k < 2; ++k) {
            const int32_t v = (*mesh.edges)[2 * size_t(e) + size_t(k)];
            if (v >= 0 && size_t(v) < pre.feature_vert.size()) pre.feature_vert[size_t(v)] = 1;
        }
    }
    if (cancelled()) return {};

    // Curvature fields, seam weights and mirror symmetry of the full mesh.
    report(0.2f);
    std::vector<uint8_t> surfaceVerts;
    ProxyBVH bvh;
    SymmetryInfo symmetryInfo;
    std::vector<float> valley, ridge;
    ComputeOrganicHighMeshFields(mesh, selection, config, pre, prepass, hardNormalEdges, materialEdges,
                                 fullQuadDiagonals, surfaceVerts, bvh, symmetryInfo, valley, ridge);
    // Swapping with an empty vector gives the tree's memory back, which clear() would not do. The
    // nodes are not needed again in this run.
    std::vector<BvhNode>().swap(bvh.nodes);
    RunSymmetry symmetry;
    symmetry.detected = symmetryInfo.detected;
    symmetry.axis = symmetryInfo.axis;
    symmetry.planeOffset = symmetryInfo.plane_offset;
    symmetry.matchRatio = symmetryInfo.match_ratio;
    if (cancelled()) return {};

    report(0.36f);
    phase.emplace("rz_working_mesh");
    WorkingMesh working{};
    working.bbox_diagonal = 1.0f;
    working.total_area = 1.0;
    working.mean_edge_length = 0.01f;
    RizovezAdizRun run(working, config);
    run.cancel = cancel;
    run.symmetry = symmetry;
    // Both flag arrays must be in place before BuildDirectSeamMasks, which asks the run for them
    // edge by edge.
    run.componentFlagA = prepass.shell_is_hard;
    run.componentFlagB = prepass.shell_dense_tri;
    std::vector<uint8_t> extraSeams;
    if (RizovezAdizWantsProxy(pre.active_tri_count, prepass.rejected_tri_count + prepass.freeform_tri_count)) {
        // Too large to cut chart by chart at full resolution: a decimated
        // proxy carries the charts, and stage 5 projects them back.
        RunStage1B_BuildWorkingMesh(mesh, selection, config, pre, working);
        RefreshProxySignedSeamWeights(mesh, config, pre, prepass, working, hardNormalEdges, materialEdges, valley, ridge,
                                      run.mandatorySeams, run.quadDiagonalEdges);
        // The proxy path has no extra seams, but the seeding loop below reads the mask for each
        // edge.
        extraSeams.assign(working.num_edges, 0);
    } else {
        BuildDirectWorkingMesh(mesh, selection, pre, working);
        BuildDirectSeamMasks(mesh, config, pre, prepass, working, hardNormalEdges, materialEdges, fullQuadDiagonals,
                             run, extraSeams);
    }
    if (cancelled() || working.num_faces == 0) return {};
    const uint32_t F = working.num_faces, E = working.num_edges;

    report(0.48f);
    phase.emplace("rz_seed_cuts");
    working.edge_seam.assign(E, 0);
    // Extra seams enter here and are not forced again later: after the ribbon collapse they last
    // as chart borders or as slits, whereas barriers and mandatory seams are set anew.
    for (uint32_t e = 0; e < E; ++e)
        if ((working.edge_flags[e] & kEdgeBarrierMask) || run.mandatorySeams[e] || extraSeams[e]) working.edge_seam[e] = 1;
    // The charts follow from the seams, so they are labelled before GatherCharts collects their
    // faces.
    run.RelabelCharts();
    run.islands.InitForMesh(F, E);
    run.dinic.cancel = cancel;
    // The 64-bit sums keep large meshes from wrapping before the caps apply. With 10000 faces and
    // 15000 edges the reserve is 10004 and 30016.
    run.dinic.Reserve(int(std::min<uint64_t>(uint64_t(F) + 4, 65536)), int(std::min<uint64_t>(2ull * E + 16, 262144)));
    run.cutOrigins.assign(working.num_vertices, 0);

    // The face lists are gathered once, before any of these cuts. Cutting changes edge_seam and
    // not the lists, so each chart has its handles opened and is then unrolled on the same faces.
    for (const std::vector<uint32_t>& faces : GatherCharts(working)) {
        if (faces.size() < 2) continue;
        const int genus = OpenChartGenusHandlesClean(working, faces, run.quadDiagonalEdges, config, run.islands,
                                                     working.edge_seam);
        // A negative return counts as no cut. Handle cuts go into both counters, the one for
        // handles and the one for all added seams.
        run.genusCutEdges += uint32_t(std::max(genus, 0));
        run.addedSeamEdges += uint32_t(std::max(genus, 0));
        run.addedSeamEdges += run.UnrollChart(faces);
    }
    // The cuts above may have split charts, so the labels are renewed before the charts are
    // judged.
    run.chartCount = run.RelabelCharts();
    if (cancelled()) return {};

    report(0.62f);
    phase.emplace("rz_refine");
    run.limits = ComputeRizovezAdizThresholds(config, working.total_area);
    // At least one slot, so that index 0 exists even when the mesh reports no components.
    run.componentAttempts.assign(std::max<uint32_t>(working.num_components, 1), 0);
    {
        std::vector<std::vector<uint32_t>> charts = GatherCharts(working);
        // A list's position serves as its chart's id. The lists are moved out, so charts must not
        // be read after this loop.
        for (size_t c = 0; c < charts.size(); ++c) run.JudgeChart(int32_t(c), std::move(charts[c]));
    }
    run.RunRefinementQueue();
    run.RelabelCharts();
    if (cancelled()) return {};

    report(0.75f);
    phase.emplace("rz_ribbons_merge");
    std::vector<uint8_t> slitEdges(E, 0);
    // A slit is a seam with the same chart on both sides that is not a barrier. Chart labels
    // cannot show it, so it has to be noted before the seams are rebuilt from the labels, or the
    // cuts inside charts would be lost.
    auto markSlits = [&](std::vector<uint8_t>& slits) {
        for (uint32_t e = 0; e < E; ++e) {
            const uint32_t f0 = working.edge_face0[e], f1 = working.edge_face1[e];
            slits[e] = working.edge_seam[e] && !(working.edge_flags[e] & kEdgeBarrierMask) && f0 < F && f1 < F &&
                       working.face_chart[f0] == working.face_chart[f1];
        }
    };
    markSlits(slitEdges);
    // Labels and seams as they were before the collapse. RevertHarmfulRibbonMoves takes the old
    // charts from them, and does nothing if their sizes do not match the mesh.
    const std::vector<int32_t> chartsBeforeRibbons = working.face_chart;
    const std::vector<uint8_t> seamsBeforeRibbons = working.edge_seam;
    const uint32_t ribbonResult =
        RunStage3A_RibbonCollapse(working, StageTuningOf(pre.params), config, &run.collapseAndMergeCount, &run.mandatorySeams);
    // The seams follow the new labels. If chart 5 was absorbed by chart 3, the border between them
    // held no slit mark and opens, while a slit inside the old chart 5 stays.
    for (uint32_t e = 0; e < E; ++e) {
        const uint32_t f0 = working.edge_face0[e], f1 = working.edge_face1[e];
        if ((working.edge_flags[e] & kEdgeBarrierMask) || run.mandatorySeams[e]) working.edge_seam[e] = 1;
        else if (f0 < F && f1 < F)
            working.edge_seam[e] = working.face_chart[f0] != working.face_chart[f1] ? 1 : slitEdges[e];
    }
    // Runs after the rebuild, because it estimates the grown charts with the seams as they now
    // stand.
    run.RevertHarmfulRibbonMoves(chartsBeforeRibbons, seamsBeforeRibbons, slitEdges);
    // Reverted charts were given ids above all the others; relabelling comes before the merging
    // passes work on them.
    run.RelabelCharts();
    run.RunMergingPasses();

    // Every chart a disk.
    phase.emplace("rz_disks");
    uint32_t handleEdges = 0, prunedSeams = 0, diskCuts = 0;
    // Called once here and, for a direct working mesh, again after straightening; the counts of
    // both calls add up for the commit.
    auto enforceDisks = [&] {
        uint32_t handles = 0, pruned = 0;
        diskCuts += RunStage4_EnforceTopologicalDisks(working, run.dinic, config, &handles, &pruned, true);
        handleEdges += handles;
        prunedSeams += pruned;
    };
    enforceDisks();

    float maxDistortion = 0.0f;
    run.RelabelCharts();
    {
        // The charts' estimates only read the mesh: side by side, each thread
        // with scratch of its own, the largest taken in chart order. In turn
        // their whole sum would lie on the run's serial stretch.
        const std::vector<std::vector<uint32_t>> charts = GatherCharts(working);
        // One slot per chart, so the threads write to different elements and need no lock.
        std::vector<float> p98(charts.size(), 0.0f);
        const int64_t count = int64_t(charts.size());
        // An exception must not leave an OpenMP region. Work that may run out of memory goes
        // through Run, and the failure is raised after the team has ended.
        plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel if (count > 1 && F >= kSideBySideEstimateFaces && !omp_in_parallel())
        {
            // One thread alone uses the run's scratch, already sized.
            IslandEvalScratch ownIslands;
            YamabeScratch ownFlow;
            // When the if clause keeps the region serial the team has one thread, and the run's
            // own scratch can be used without sharing it.
            const bool own = omp_get_num_threads() > 1;
            if (own) outOfMemory.Run([&] { ownIslands.InitForMesh(F, E); });
            IslandEvalScratch& islands = own ? ownIslands : run.islands;
            YamabeScratch& flow = own ? ownFlow : run.flow;
#pragma omp for schedule(dynamic, 1)
            // Charts differ widely in cost, so they are handed out one at a time.
            for (int64_t c = 0; c < count; ++c) outOfMemory.Run([&] {
                const std::vector<uint32_t>& faces = charts[size_t(c)];
                // Leaves the lambda for this chart, not the loop.
                if (faces.empty()) return;
                p98[size_t(c)] = SolveChartYamabe(working, faces, working.edge_seam, islands, flow).distortionP98;
            });
        }
        outOfMemory.ThrowIfRanOut();
        // The largest value describes the charts as they are before straightening; it is not
        // measured again afterwards.
        for (size_t c = 0; c < charts.size(); ++c)
            if (!charts[c].empty()) maxDistortion = std::max(maxDistortion, p98[c]);
    }
    if (cancelled()) return {};

    report(0.86f);
    uint32_t straightenedAndRefined = 0;
    if (!working.is_proxy) {
        // Straightening on the full mesh: the slit origins and both ends of
        // every in-chart slit stay where the refinement put them.
        phase.emplace("rz_straighten");
        std::vector<int32_t> polygonCharts(mesh.P, -1);
        for (uint32_t f = 0; f < F; ++f) {
            const uint32_t p = working.face_source_poly[f];
            // Where a polygon has several faces, the chart of the last one stands for it. Polygons
            // without a working face keep -1.
            if (p < mesh.P) polygonCharts[p] = working.face_chart[f];
        }
        std::vector<uint8_t> pins(mesh.V, 0);
        // Vertex ids of the direct working mesh are used as full-mesh ids here, which is why this
        // branch is closed to the proxy.
        for (uint32_t v = 0; v < mesh.V && v < working.num_vertices && v < run.cutOrigins.size(); ++v)
            pins[v] = run.cutOrigins[v];
        // Merging and disk cuts have changed seams and charts since the first marking, so the
        // slits are taken afresh.
        markSlits(slitEdges);
        for (uint32_t e = 0; e < E; ++e)
            if (slitEdges[e])
                for (uint32_t v : {working.edge_v0[e], working.edge_v1[e]})
                    if (v < mesh.V) pins[v] = 1;
        straightenedAndRefined = StraightenHighPolySeamsGeodesic(mesh, selection, pre, fullQuadDiagonals, pins, config,
                                                                 false, polygonCharts, &prepass.shell_dense_tri);
        // The straightened charts are per polygon, so all faces of one polygon end up in the same
        // chart.
        for (uint32_t f = 0; f < F; ++f) {
            const uint32_t p = working.face_source_poly[f];
            if (p < mesh.P) working.face_chart[f] = polygonCharts[p];
        }
        // The labels may have moved, so the borders are derived from them again. The slits come
        // from the marking made just before straightening.
        for (uint32_t e = 0; e < E; ++e) {
            const uint32_t f0 = working.edge_face0[e], f1 = working.edge_face1[e];
            if (working.edge_flags[e] & kEdgeBarrierMask) working.edge_seam[e] = 1;
            else if (f0 < F && f1 < F)
                working.edge_seam[e] = working.face_chart[f0] != working.face_chart[f1] ? 1 : slitEdges[e];
        }
        // A negative return adds nothing to the count.
        straightenedAndRefined += uint32_t(std::max(RefineLowPolySeams(working, config), 0));
        phase.emplace("rz_disks");
        // Straightening and refinement can change a chart's shape, so the disk condition is
        // enforced again.
        enforceDisks();
    }

    phase.emplace("rz_commit");
    // An open border bounds its island anyway: it is recorded as a seam only
    // when it is a preserved one.
    for (uint32_t e = 0; e < E; ++e)
        if ((working.edge_flags[e] & kEdgeOpenBorder) && !(working.edge_flags[e] & kEdgeKeptSeam)) working.edge_seam[e] = 0;
    // Without a hard surface the commit gets a null pointer instead of the prepass's edges.
    const std::vector<uint8_t>* seamCandidates = prepass.has_hard_surface ? &prepass.edge_hard : nullptr;
    AutoSeamResult result = RunStage5_ProjectAndCommit(
        mesh, selection, pre, working, config, ribbonResult, run.collapseAndMergeCount, run.genusCutEdges + handleEdges,
        run.addedSeamEdges + diskCuts, prunedSeams, straightenedAndRefined, anyProtected, seamCandidates, &fullQuadDiagonals,
        &prepass.shell_dense_tri);
    // Ends the commit's clock before the selection is restored.
    phase.reset();
    report(config.autoUnwrap ? 0.5f : 1.0f);
    start.RestoreSelection(selection, mesh);
    // These fields are filled last because the commit returns the result as a whole.
    result.yamabeSplits = run.refinementRounds;
    result.maxChartDistortion = maxDistortion;
    result.symmetryMatch = symmetry.matchRatio;
    result.symmetryPlane = symmetry.planeOffset;
    result.symmetryAxis = symmetry.axis;
    result.symmetryDetected = symmetry.detected;
    return result;
}

}  // namespace vadura_didaru
