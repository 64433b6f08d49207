// The long solver commands: each checks its guards, works out its targets,
// fills one job record and hands it to prepare and launch. None of them
// touches the live mesh; the worker and the hand-back do the rest.

#include <algorithm>

#include "core/pipeline/unwrap_command.h"
#include "core/selection/selection_shapes.h"
#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "ui/settings/app_settings.h"

namespace {

// SLIM relax of a polygon list: at least 20 iterations, at most 25 above
// 350,000 polygons, exactly 15 above 1,000,000.
int SlimPolyIterations(int requested, size_t polys) {
    // This test comes first, so the request is ignored at this size: asking for 40 on 1,200,000
    // polygons gives 15, below the usual floor of 20.
    if (polys > 1000000) return 15;
    // The floor is applied before the cap. A request of 5 becomes 20, and a request of 40 stays 40
    // up to and including 350,000 polygons, then becomes 25.
    int n = std::max(requested, 20);
    if (polys > 350000) n = std::min(n, 25);
    return n;
}

// Planar reset and untangle: the batch setting (at least 20), fewer on big
// selections.
int UnfoldIterations(const vesk_uv::AppSettings* settings, size_t polys) {
    // Without settings the base is 25. A batch setting of 10 is raised to 20.
    const int base = settings ? std::max(settings->slim_batch_iterations, 20) : 25;
    // The larger limit has to be tested first, or 600,000 polygons would stop at the next line
    // with 20. With a setting of 60, a selection of 150,000 still gets 60 and one of 150,001 gets
    // 20.
    if (polys > 500000) return 15;
    if (polys > 150000) return 20;
    return base;
}

}  // namespace

// Unwrap and AutoSeam both take their bleed settings from here, so the two jobs read the canvas
// the same way. Fields not set here keep the defaults of SmartBleedConfig.
SmartBleedConfig BleedConfig(const UVCanvas& canvas) {
    SmartBleedConfig b;
    b.textureWidth = TextureWidth(canvas);
    b.textureHeight = TextureHeight(canvas);
    b.paddingPx = PaddingPx(canvas);
    b.mipLevels = MipLevels(canvas);
    b.allowHoles = BleedFlag(canvas);
    return b;
}

// Override sets of the solver copy a job carries.
SlimHyperparameters JobSlimParams(const UVCanvas& canvas, JobSlimOverrides set) {
    const CanvasJobState& jobs = CanvasRecords::Jobs(canvas);
    // The function edits a copy, so the live parameters stay as they are. A field that the chosen
    // case does not set reaches the job with its live value.
    SlimHyperparameters p = jobs.relax.slim.params;
    // Without settings, overlaps are prevented and automatic unflipping is off.
    const bool preventOverlaps = canvas.Settings() ? canvas.Settings()->prevent_self_overlaps : true;
    const bool autoUnflip = canvas.Settings() ? canvas.Settings()->relax_auto_unflip : false;
    switch (set) {
    case JobSlimOverrides::Unwrap:
        p = vesk_uv::pipeline::UnwrapRelaxSettings(preventOverlaps, p);
        break;
    case JobSlimOverrides::Relax:
        // Of the three relax sets, only this one takes strictInjectivity from the user's setting;
        // Untangle and PlanarReset turn it on whatever the setting says.
        p.strictInjectivity = preventOverlaps;
        p.autoUntangle = p.keepAnchoredLayouts = false;
        p.forceUntangle = p.freshStart = false;
        p.unmirror = autoUnflip;
        break;
    case JobSlimOverrides::Untangle:
        p.strictInjectivity = true;
        p.autoUntangle = p.keepAnchoredLayouts = true;
        // Untangle and PlanarReset differ in which switch they raise: forceUntangle here,
        // freshStart there. Each clears the other, so a value left in the live parameters cannot
        // turn both on.
        p.forceUntangle = true;
        p.freshStart = false;
        p.unmirror = autoUnflip;
        break;
    case JobSlimOverrides::PlanarReset:
        p.strictInjectivity = true;
        p.autoUntangle = p.keepAnchoredLayouts = true;
        p.forceUntangle = false;
        p.freshStart = true;
        // Set regardless of the auto-unflip setting, which the Relax and Untangle sets follow.
        p.unmirror = true;
        break;
    case JobSlimOverrides::Restore:
        // Clears just the two switches that force an untangle or a fresh start; everything else
        // stays as in the live parameters. The unfold job carries this set beside the one it runs
        // with.
        p.forceUntangle = p.freshStart = false;
        break;
    }
    return p;
}

// Flattens islands into one polygon list, in the order the islands are given. Nothing removes
// duplicates, so an island listed twice contributes its polygons twice. Without a selection the
// result is empty, which callers treat as nothing to do.
std::vector<uint32_t> VisibleIslandPolys(const UVCanvas& canvas, const std::vector<uint32_t>& islands) {
    std::vector<uint32_t> out;
    if (!canvas.Selection()) return out;
    const SelectionState& sel = *canvas.Selection();
    const SharedMesh& mesh = canvas.Mesh();
    for (uint32_t i : islands) {
        // An index beyond the current island table is skipped, so a list gathered before a rebuild
        // cannot read past its end.
        if (i >= sel.island_polys.size()) continue;
        for (uint32_t p : sel.GetIslandPolys(i)) {
            // The range test must stay on the left: it short-circuits, so the visibility lookup is
            // not made for a polygon index outside the mesh.
            if (p >= mesh.P || !IsPolyShown(mesh, &sel, p)) continue;
            out.push_back(p);
        }
    }
    return out;
}

// Rebuilds only when the islands are stale, so calling it again further down the same command is
// cheap. OptimizeSLIM and OptimizeSLIMAxis call it before they gather targets, because an island
// list from before the rebuild may not match the mesh.
void RefreshIslandsForRelax(UVCanvas& canvas) {
    if (!UVIslandsStale(canvas) || !canvas.Selection()) return;
    RebuildUVIslandsNow(canvas);
}

// When preparation refuses, nothing is launched and false comes back. On success the job has been
// moved from, so the caller must not read it afterwards. Unwrap and AutoSeam do these two steps
// themselves because they have work to do between them.
bool StartJob(UVCanvas& canvas, UVCanvas::AsyncComputeJob& job) {
    if (!canvas.PrepareAsyncComputeJob(job)) return false;
    canvas.LaunchPreparedAsyncComputeJob(std::move(job));
    return true;
}

void UVCanvas::Unwrap() {
    SharedMesh& mesh = Mesh();
    if (IsDocumentBusy() || mesh.V == 0 || mesh.P == 0 || !Selection()) return;
    FlushPendingSlimInvalidate();
    const uint64_t selected = Selection()->selected_poly_count;
    AsyncComputeJob job;
    job.kind = AsyncJobKind::Unwrap;
    // Selecting nothing and selecting everything both mean the whole mesh. With 100 polygons, a
    // count of 0 or 100 gives false and 1 to 99 gives true.
    job.selected_only = selected > 0 && selected < mesh.P;
    job.label = job.selected_only ? "Unwrapping Selected Faces..." : "Unwrapping & Packing UVs...";
    job.capture_undo = job.notify_bridge = true;
    job.bridge_action = PLYRA_ACTION_RELAX_FINISHED;
    job.constraints = Constraints();
    job.slim_params = JobSlimParams(*this, JobSlimOverrides::Unwrap);
    job.iterations = 25;
    job.bleed = BleedConfig(*this);
    // Without settings, the two rectify fields keep the defaults of the job record.
    if (Settings()) {
        job.rectify_slim_iterations = Settings()->rectify_slim_iterations;
        job.rectify_keep_constraints = Settings()->rectify_keep_constraints;
    }
    if (!PrepareAsyncComputeJob(job)) return;
    // Belongs between the two calls: after preparation has accepted the job, and before the launch
    // moves it away.
    HandLockedLayoutsToJob(job);
    LaunchPreparedAsyncComputeJob(std::move(job));
}

void UVCanvas::AutoSeam() {
    SharedMesh& mesh = Mesh();
    if (IsDocumentBusy() || !Selection() || mesh.P == 0 || mesh.V == 0) return;
    AsyncComputeJob job;
    job.kind = AsyncJobKind::AutoSeamUnwrap;
    job.auto_seam = Settings() ? Settings()->auto_seam : AutoSeamConfig{};
    // This one flag picks the label, the iteration count (12 or 0) and, together with autoPack,
    // whether packing inputs are gathered.
    const bool unwrap = job.auto_seam.autoUnwrap;
    job.label = unwrap ? "Auto-Seaming & Unwrapping..." : "Generating Auto-Seams...";
    job.capture_undo = job.notify_bridge = true;
    job.bridge_action = PLYRA_ACTION_CUT_SEAMS;
    // If only selected faces are asked for but none is selected, no mask is set and the job is not
    // restricted.
    if (job.auto_seam.selectedOnly && Selection()->selected_poly_count > 0) {
        job.restrict_to_mask = true;
        job.poly_mask = Selection()->poly_selected;
    }
    job.bleed = BleedConfig(*this);
    job.constraints = Constraints();
    job.iterations = unwrap ? 12 : 0;
    job.slim_params = JobSlimParams(*this, JobSlimOverrides::Unwrap);
    // Packing inputs are filled only when an unwrap comes before the pack; a job that only makes
    // seams leaves them at their defaults.
    if (unwrap && job.auto_seam.autoPack) {
        job.stack_groups = StackGroups();
        job.locked_islands = LockedIslands();
        job.island_keys = IslandAnchors(*this);
        job.pack_settings = BuildPackSettings(job.restrict_to_mask, job.restrict_to_mask);
    }
    if (!PrepareAsyncComputeJob(job)) return;
    // Locked islands keep their seams and their layout: the worker leaves
    // their polygons out and the hand-back puts their UVs back.
    HandLockedLayoutsToJob(job);
    LaunchPreparedAsyncComputeJob(std::move(job));
}

void UVCanvas::RelaxARAP(int iterations) {
    SharedMesh& mesh = Mesh();
    if (IsDocumentBusy() || mesh.uvs.empty() || mesh.L == 0 || !Selection()) return;
    std::vector<uint32_t> islands = CollectTargetIslands(true, false);
    if (islands.empty()) {
        SetStatus("ARAP Relax: No unlocked islands available");
        return;
    }
    AsyncComputeJob job;
    job.kind = AsyncJobKind::ArapRelax;
    job.label = "Relaxing ARAP Conformal...";
    job.capture_undo = job.notify_bridge = true;
    job.bridge_action = PLYRA_ACTION_RELAX_FINISHED;
    job.constraints = Constraints();
    job.islands = std::move(islands);
    job.arap_iterations = iterations;
    // The general count is kept at 1 or more while arap_iterations takes the request unchanged: a
    // request of 0 gives 1 here and 0 there.
    job.iterations = std::max(iterations, 1);
    job.auto_unflip = Settings() ? Settings()->relax_auto_unflip : false;
    StartJob(*this, job);
}

void UVCanvas::OptimizeSLIM(int iterations, bool holdBorders) {
    SharedMesh& mesh = Mesh();
    if (IsDocumentBusy() || mesh.uvs.empty() || mesh.L == 0 || !Selection()) return;
    RefreshIslandsForRelax(*this);
    const SelectionState& sel = *Selection();
    std::vector<uint32_t> targets;
    // A selection of any kind decides the targets alone. If it yields no polygons, the command
    // stops with a status and does not fall back to the islands.
    if (sel.selected_poly_count > 0 || sel.selected_vert_count > 0 || sel.selected_edge_count > 0) {
        targets = GetPolysToOptimize();
    } else {
        const std::vector<uint32_t> islands = CollectTargetIslands(true, false);
        targets = VisibleIslandPolys(*this, islands);
    }
    if (targets.empty()) {
        SetStatus("SLIM Relax: No visible unlocked geometry");
        return;
    }
    OptimizeSLIMPolys(iterations, holdBorders, targets, true, true);
}

void UVCanvas::OptimizeSLIMAxis(int iterations, bool relaxU, bool relaxV) {
    SharedMesh& mesh = Mesh();
    if (IsDocumentBusy() || mesh.uvs.empty() || mesh.L == 0) return;
    // Both axes together amount to an ordinary relax, so the call goes there; with neither axis
    // there is nothing to do.
    if (relaxU && relaxV) {
        OptimizeSLIM(iterations, jobs_.relax.hold_borders);
        return;
    }
    if (!relaxU && !relaxV) return;
    // Unlike OptimizeSLIM, a relax along one axis needs an explicit selection and does not widen
    // to whole islands.
    if (!Selection() || (Selection()->selected_poly_count == 0 && Selection()->selected_vert_count == 0 &&
                         Selection()->selected_edge_count == 0)) {
        SetStatus("SLIM Relax Axis: Select geometry first");
        return;
    }
    RefreshIslandsForRelax(*this);
    std::vector<uint32_t> targets = GetPolysToOptimize();
    if (targets.empty()) {
        SetStatus("SLIM Relax Axis: Selected geometry is hidden or locked");
        return;
    }
    AsyncComputeJob job;
    job.kind = AsyncJobKind::SlimRelax;
    // 1 stands for U and 2 for V; OptimizeSLIMPolys passes 0 for a relax along both.
    job.axis_mode = relaxU ? 1 : 2;
    job.label = relaxU ? "Relaxing SLIM Horizontal (U)..." : "Relaxing SLIM Vertical (V)...";
    job.capture_undo = job.notify_bridge = true;
    job.bridge_action = PLYRA_ACTION_RELAX_FINISHED;
    job.hold_borders = jobs_.relax.hold_borders;
    job.constraints = BuildRelaxConstraints(jobs_.relax.hold_borders, targets);
    job.slim_params = JobSlimParams(*this, JobSlimOverrides::Relax);
    job.iterations = SlimPolyIterations(iterations, targets.size());
    // Must come after the constraints and the iteration count, which both read the targets that
    // this line moves away.
    job.active_polys = std::move(targets);
    StartJob(*this, job);
}

// The shared end of OptimizeSLIM and OptimizeSLIMForIslands. It repeats the guards because it can
// be called directly, and it copies the polygon list, so the caller's vector need not outlive the
// call.
void UVCanvas::OptimizeSLIMPolys(int iterations, bool holdBorders, const std::vector<uint32_t>& polys,
                                 bool captureUndo, bool notifyBridge) {
    SharedMesh& mesh = Mesh();
    if (IsDocumentBusy() || mesh.uvs.empty() || mesh.L == 0 || polys.empty()) return;
    RefreshIslandsForRelax(*this);
    AsyncComputeJob job;
    job.kind = AsyncJobKind::SlimRelax;
    job.label = holdBorders ? "Relaxing SLIM (Hold Borders)..." : "Relaxing SLIM...";
    job.capture_undo = captureUndo;
    job.notify_bridge = notifyBridge;
    job.bridge_action = PLYRA_ACTION_RELAX_FINISHED;
    job.hold_borders = holdBorders;
    job.axis_mode = 0;
    job.iterations = SlimPolyIterations(iterations, polys.size());
    job.active_polys = polys;
    job.constraints = BuildRelaxConstraints(holdBorders, polys);
    job.slim_params = JobSlimParams(*this, JobSlimOverrides::Relax);
    StartJob(*this, job);
}

void UVCanvas::OptimizeSLIMForIslands(const std::vector<uint32_t>& islands, int iterations, bool notifyBridge) {
    SharedMesh& mesh = Mesh();
    if (IsJobBusy() || !Selection() || mesh.uvs.empty() || mesh.L == 0 || islands.empty()) return;
    std::vector<uint32_t> unlocked;
    for (uint32_t i : islands)
        if (!IsIslandTransformLocked(i)) unlocked.push_back(i);
    const std::vector<uint32_t> polys = VisibleIslandPolys(*this, unlocked);
    // No undo capture is requested on this path. When every island is locked or hidden, the
    // command ends without a status message.
    if (!polys.empty()) OptimizeSLIMPolys(iterations, jobs_.relax.hold_borders, polys, false, notifyBridge);
}

void UVCanvas::UntangleAndRelax() { ExecuteBijectiveOrPlanarRelax(false); }

void UVCanvas::PlanarResetAndRelax() { ExecuteBijectiveOrPlanarRelax(true); }

void UVCanvas::ExecuteBijectiveOrPlanarRelax(bool planarReset) {
    SharedMesh& mesh = Mesh();
    if (IsDocumentBusy() || mesh.uvs.empty() || mesh.L == 0 || !Selection()) return;
    const char* word = planarReset ? "Planar Reset & Relax" : "Untangle & Relax";
    std::vector<uint32_t> islands = CollectTargetIslands(false, false);
    // The second, wider request is made only when the first finds no island.
    if (islands.empty()) islands = CollectTargetIslands(true, false);
    if (islands.empty()) {
        SetStatus("%s: No unlocked islands available", word);
        return;
    }
    std::vector<uint32_t> polys = VisibleIslandPolys(*this, islands);
    if (polys.empty()) {
        SetStatus("%s: No visible polygons to unfold", word);
        return;
    }
    AsyncComputeJob job;
    job.kind = AsyncJobKind::PlanarOrBijectiveRelax;
    job.label = planarReset ? "Planar Reset & Relaxing..." : "Untangling & Relaxing [Bijective]...";
    job.capture_undo = job.notify_bridge = true;
    job.bridge_action = PLYRA_ACTION_RELAX_FINISHED;
    job.constraints = Constraints();
    job.planar_reset = planarReset;
    // Counts the target islands, including any whose polygons are all hidden and so add nothing to
    // the polygon list.
    job.island_count = islands.size();
    // The size has to be read before the next line moves the list into the job.
    job.iterations = UnfoldIterations(Settings(), polys.size());
    job.active_polys = std::move(polys);
    job.slim_params = JobSlimParams(*this, planarReset ? JobSlimOverrides::PlanarReset : JobSlimOverrides::Untangle);
    // The job carries two parameter sets: the one above for this run, and this one with the
    // forcing switches off.
    job.slim_params_restore = JobSlimParams(*this, JobSlimOverrides::Restore);
    StartJob(*this, job);
}
