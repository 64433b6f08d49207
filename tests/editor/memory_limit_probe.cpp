// Started by the memory-limit test: the UV editor, wired as the program
// wires it (without a window), takes a mesh in, limits its own address
// space to what it holds plus <extra MiB>, and runs the automatic seams and
// unwrap as the command does. It prints what the user would see and what
// became of the document:
//   status=<the status line>
//   uvs_untouched=0|1 seams_untouched=0|1 undo_steps=N
//   allocation_failures=N
//   relaxed_in_turn=N (relaxes made in batches that fit the memory left)
//   flipped=N uvs_in_tile=0|1 (the layout the job landed, when it landed one)
//   address_space_grown_mb=N (the peak address space above the start)
//   limit_above_start_mb=N (what the limit leaves above the start's size)
// Arguments: <as|data: the address-space or the data limit; as-late: the
// address-space limit set once the job has run a while, as another program
// would set it> <extra MiB> <checks: 1 as the program runs, 0 the checks
// skipped so that the limit is met inside the job> <torus quads around>.


#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/pipeline/memory_guard.h"
#include "core/selection/selection_state.h"
#include "core/solvers/unwrap/relax_in_turn.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "platform/platform_heap.h"
#include "platform/platform_out_of_memory.h"
#include "tests/support/mesh_builders.h"
#include "tests/support/own_memory_limit.h"
#include "ui/settings/app_settings.h"

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    const bool data = std::strcmp(argv[1], "data") == 0;
    const bool late = std::strcmp(argv[1], "as-late") == 0;
    const uint64_t extra = std::strtoull(argv[2], nullptr, 10) << 20;
    const bool checks = std::strcmp(argv[3], "1") == 0;
    const int around = std::atoi(argv[4]);
    plyra::platform::InstallAllocationFailureHandler();
    vesk_uv::pipeline::MemoryGuard::SkipChecksForTesting(!checks);

    SharedMesh mesh = plyra::test::MakeTorus(around, around / 2);
    mesh.SealTopology();
    mesh.seams.assign(mesh.E, 0);
    mesh.uvs.assign(2ull * mesh.L, 0.0f);
    mesh.has_uvs = 1;
    vesk_uv::AppSettings settings;
    settings.auto_seam.autoUnwrap = true;
    SelectionState selection;
    UVCanvas canvas(nullptr);
    canvas.Link({.selection = &selection, .settings = &settings});
    canvas.UpdateMesh(std::move(mesh), true);
    SharedMesh& live = canvas.Mesh();
    selection.BuildTopology(live, false);
    selection.RebuildUVIslands(live, false);
    const std::vector<float> uvs0 = live.uvs;
    const std::vector<uint8_t> seams0 = live.seams;
    while (plyra::platform::FreeHeapGiveBackAsked()) plyra::platform::GiveBackFreeHeapIfAsked();

    // This thread's team exists already, as the program's UI thread's does
    // long before a job: its threads' stacks count in what is held.
#pragma omp parallel
    {
    }
    const uint64_t startSize = plyra::test::ProcStatusBytes("VmSize:");
    uint64_t limitSet = 0;
    auto limit = [&] { return (limitSet = plyra::test::LimitOwnMemory(extra, data)) != 0; };
    if (!late && !limit()) return 3;

    canvas.AutoSeam();
    if (late) {
        // The job has taken its room and started its work.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        if (!canvas.JobRunning() || canvas.JobDone()) return 4;
        if (!limit()) return 3;
    }
    for (int i = 0; i < 600000 && canvas.JobRunning() && !canvas.JobDone(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    canvas.PollAsyncCompute();
    std::printf("status=%s\n", canvas.StatusText());
    std::printf("uvs_untouched=%d seams_untouched=%d undo_steps=%zu\n", int(live.uvs == uvs0),
                int(live.seams == seams0), canvas.UndoHistory().undo_timeline.size());
    std::printf("allocation_failures=%llu\n",
                static_cast<unsigned long long>(plyra::platform::AllocationFailureCount()));
    std::printf("relaxed_in_turn=%llu\n", static_cast<unsigned long long>(vesk_uv::RelaxesInTurnSoFar()));
    const UVCanvas::DistortionFigures figures = canvas.FlipFigures();
    bool inTile = true;
    for (float t : live.uvs) inTile = inTile && std::isfinite(t) && t >= 0.0f && t <= 1.0f;
    std::printf("flipped=%lld uvs_in_tile=%d\n", figures.valid ? static_cast<long long>(figures.flipped) : -1LL,
                int(inTile));
    std::printf("address_space_grown_mb=%llu\n",
                static_cast<unsigned long long>((plyra::test::ProcStatusBytes("VmPeak:") - startSize) >> 20));
    if (!data)
        std::printf("limit_above_start_mb=%llu\n", static_cast<unsigned long long>((limitSet - startSize) >> 20));
    std::fflush(stdout);
    return 0;
}
