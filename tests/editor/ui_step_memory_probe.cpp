// Started by the UI-step memory test: the UV editor with its 3D view and
// the command table, wired as the program wires them (without a window),
// takes a torus in with seams, every polygon selected, a constraint, an undo history
// and a redo step, then fills its own address space (limited a little above
// what it holds) until an allocation fails, frees <leave KiB> of it again
// and runs one of the UI thread's own commands inside a refusable step, as
// the frame loop runs it. It prints what the user would see and what became
// of the document:
//   status=<the status line>
//   refused=0|1
//   document_untouched=0|1 (UVs, seams, constraints, selection and both sides of the history as before)
//   allocation_failures=N
//   threads_made=N (threads of the process after the command that were not there before the
//   view's frame, or the command: threads of its teams made again; threads that end are not
//   counted, as those of teams narrowed while the editor was set up may still be ending)
// Arguments: <the command's id, run on the whole mesh selected> <leave KiB> <torus quads around>
// <what the refusal says the command was> [view: a frame of the 3D view projects every vertex on
// its small team first, as orbiting the view does]. The thread keeps its team's size, as the
// program's UI thread does (core/base/narrow_team.h).


#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/base/narrow_team.h"
#include "core/history/selection_undo_snapshot.h"
#include "editor/operators/operator_bindings.h"
#include "editor/operators/operator_canvas_targets.h"
#include "platform/platform_out_of_memory.h"
#include "tests/editor/editor_fixtures.h"
#include "tests/support/mesh_builders.h"
#include "tests/support/own_memory_limit.h"
#include "ui/operators/operator_registry.h"
#include "ui/settings/app_settings.h"

namespace {

struct Document {
    std::vector<float> uvs;
    std::vector<uint8_t> seams;
    size_t constraints = 0;
    SelectionUndoSnapshot selection;
    size_t undo = 0, redo = 0;
};

Document Take(UVCanvas& canvas, const SelectionState& selection) {
    const SharedMesh& m = canvas.Mesh();
    return {m.uvs, m.seams, canvas.Constraints().constraints.size(), SelectionUndoSnapshot::Capture(selection),
            canvas.UndoHistory().undo_timeline.size(), canvas.UndoHistory().redo_timeline.size()};
}

bool Same(const Document& a, const Document& b, const SelectionState& selection) {
    return a.uvs == b.uvs && a.seams == b.seams && a.constraints == b.constraints && a.selection.Matches(selection) &&
           a.undo == b.undo && a.redo == b.redo;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    const std::string command = argv[1];
    const size_t leave = size_t(std::strtoull(argv[2], nullptr, 10)) << 10;
    const int around = std::atoi(argv[3]);
    plyra::platform::InstallAllocationFailureHandler();

    auto mesh = std::make_shared<SharedMesh>(plyra::test::MakeTorus(around, around / 2));
    mesh->SealTopology();
    mesh->seams.assign(mesh->E, 0);
    for (uint32_t e = 0; e < mesh->E; e += 7) mesh->seams[e] = 1;
    mesh->uvs.assign(2ull * mesh->L, 0.0f);
    for (size_t i = 0; i < mesh->uvs.size(); ++i) mesh->uvs[i] = float(i % 1000) * 0.001f;
    mesh->has_uvs = 1;
    plyra::test::EditorRig rig(mesh);
    vesk_uv::CanvasOperatorTargets canvasTargets{*rig.canvas};
    vesk_uv::View3DOperatorTargets viewTargets{*rig.view};
    vesk_uv::SelectionOperatorTargets selectionTargets{rig.selection, *rig.view};
    vesk_uv::AppSettings settings;
    vesk_uv::OperatorSearch::Init(canvasTargets, viewTargets, selectionTargets, settings);
    UVCanvas& canvas = *rig.canvas;
    SelectionState& selection = rig.selection;
    // A history with a step to redo: two edits, one of them undone.
    canvas.PushUndo(false);
    canvas.Constraints().SetHardPin(3, 0.1f, 0.2f);
    canvas.PushUndo(false);
    selection.SelectPoly(5, true);
    canvas.Undo();
    selection.SelectAll(*mesh);
    const Document before = Take(canvas, selection);
    // This thread's team exists already, as the program's UI thread's does,
    // and keeps its size.
#pragma omp parallel
    {
    }
    vesk_uv::KeepThisThreadsTeam({kViewport3DMaxThreads});
    const bool viewFrame = argc > 5 && std::strcmp(argv[5], "view") == 0;
    std::vector<ImVec2> screen(mesh->V);
    std::vector<uint8_t> valid(mesh->V, 0);
    const Mat4 viewProj = Mat4::Multiply(rig.view->camera.GetViewMatrix(), rig.view->camera.GetProjMatrix(800, 600));
    if (plyra::test::LimitOwnMemory(uint64_t(64) << 20) == 0) return 3;
    // Everything the limit leaves is taken (the handler's reserve too, given
    // back by the first failure), then `leave` of it is freed for the edit.
    constexpr size_t kBlock = size_t(16) << 10;
    std::vector<std::unique_ptr<char[]>> filler;
    filler.reserve(size_t(1) << 16);
    try {
        for (;;) {
            filler.emplace_back(new char[kBlock]);
            filler.back()[0] = 1;
        }
    } catch (const std::bad_alloc&) {
    }
    for (size_t freed = 0; freed < leave && !filler.empty(); freed += kBlock) filler.pop_back();

    const std::vector<long> threadsBefore = plyra::test::ProcThreadIds();
    if (viewFrame)
        ProjectVerticesToScreen(*mesh->positions, mesh->V, viewProj, ImVec2(0.0f, 0.0f), 800, 600, screen, valid, 0);
    canvas.OpenRefusableStep();
    bool refused = false;
    try {
        vesk_uv::OperatorSearch::ExecuteOperator(command);
        canvas.KeepRefusableStep();
    } catch (const std::bad_alloc&) {
        refused = true;
        canvas.RefuseStepForMemory(argv[4]);
    }
    size_t threadsMade = 0;
    for (const long id : plyra::test::ProcThreadIds())
        threadsMade += !std::binary_search(threadsBefore.begin(), threadsBefore.end(), id);
    filler.clear();
    std::printf("status=%s\n", canvas.StatusText());
    std::printf("refused=%d\n", int(refused));
    std::printf("document_untouched=%d\n", int(Same(before, Take(canvas, selection), selection)));
    std::printf("allocation_failures=%llu\n",
                static_cast<unsigned long long>(plyra::platform::AllocationFailureCount()));
    std::printf("threads_made=%zu\n", threadsMade);
    std::fflush(stdout);
    return 0;
}
