// The automatic pipeline as the benchmarks and the tests run it, under a
// memory limit the child sets on itself a little above what it holds: the
// seams and unwrap are refused before they start (the check sees the
// need) or stop inside (the checks skipped, so that an allocation fails).
// Either way the stage ends Failed, never Done, and says what it needed
// and what was free; the mesh keeps no half-made layout. A run that ended
// so once read as a finished layout of no islands laid out.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "core/base/width_thread.h"
#include "core/pipeline/memory_guard.h"
#include "core/selection/selection_state.h"
#include "tests/support/forked_child.h"
#include "tests/support/memory_refusal.h"
#include "tests/support/mesh_builders.h"
#include "tests/support/own_memory_limit.h"
#include "tests/support/pipeline_stages.h"

namespace {

using plyra::pipeline::StageEnd;

TEST(PipelineShortOfMemory, TheSeamsAndUnwrapEndFailedWithTheMessageAndNoLayout) {
    struct Case {
        const char* what;
        bool checks;      // the memory check on: refused before the start
        uint64_t roomMb;  // what the limit leaves above what the child holds
    };
    const Case cases[] = {
        {"refused before it starts", true, 64},
        {"stopped where an allocation failed", false, 24},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const plyra::test::ChildEnding r = plyra::test::EndingOfAChild([&] {
            // One thread: no team thread meets the limit first.
            const vesk_uv::ScopedOmpWidth width(1);
            vesk_uv::pipeline::MemoryGuard::SkipChecksForTesting(!k.checks);
            SharedMesh mesh = plyra::test::MakeTorus(400, 200);
            SelectionState selection;
            vesk_uv::pipeline::CommandReport report;
            std::string error;
            if (plyra::test::LimitOwnMemory(k.roomMb << 20) == 0) return 3;
            const StageEnd end =
                plyra::pipeline::RunAutoSeamStage(mesh, selection, {}, {}, &report, &error);
            const bool noLayout =
                std::all_of(mesh.uvs.begin(), mesh.uvs.end(), [](float v) { return v == 0.0f; });
            const bool noSeams = std::all_of(mesh.seams.begin(), mesh.seams.end(), [](uint8_t s) { return s == 0; });
            std::printf("end=%s error=%s\nno_layout=%d no_seams=%d\n",
                        end == StageEnd::Done ? "done" : end == StageEnd::Cancelled ? "cancelled" : "failed",
                        error.c_str(), int(noLayout), int(noSeams));
            std::fflush(stdout);
            return 0;
        });
        ASSERT_EQ(r.failed, nullptr);
        ASSERT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.out;
        ASSERT_EQ(r.code, 0) << r.out;
        const std::optional<plyra::test::MemoryRefusal> refusal =
            plyra::test::FindUnwrapMemoryRefusal(r.out, "end=failed error=");
        ASSERT_TRUE(refusal) << r.out;
        EXPECT_GT(refusal->needGb, refusal->freeGb) << r.out;
        EXPECT_NE(r.out.find("no_layout=1 no_seams=1\n"), std::string::npos) << r.out;
    }
}

}  // namespace
