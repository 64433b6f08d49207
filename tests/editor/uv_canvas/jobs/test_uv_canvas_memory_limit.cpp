// A job that does not fit the memory the process may take: the editor runs
// in a child whose address space or data is limited a little above what it
// holds, and the automatic seams and unwrap either are refused before they
// start (the check sees the need) or stop inside (the checks skipped, so
// that the allocations fail). Either way the child lives on, the status
// line says how much was needed and how much was free, and the mesh and the
// undo history are as they were. A limit that leaves the job room enough
// but not for the whole mesh's relax at once has it relax in batches, with
// a valid layout.

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform_thread_policy.h"
#include "tests/support/forked_child.h"
#include "tests/support/memory_refusal.h"

namespace {

using plyra::test::ChildEnding;

// `asTheProgramRuns`: the child gets the allocator settings the program
// gives itself and a team of four, so that what it holds is the program's.
ChildEnding RunProbe(const std::string& limit, const std::string& extraMb, const std::string& checks,
                     const std::string& around, bool asTheProgramRuns = false) {
    std::vector<std::pair<const char*, const char*>> settings;
    if (asTheProgramRuns)
        settings = {{"GLIBC_TUNABLES", plyra::platform::kProgramAllocatorTunables}, {"OMP_NUM_THREADS", "4"}};
    return plyra::test::EndingOfAProgram({PLYRA_MEMORY_LIMIT_PROBE, limit, extraMb, checks, around}, settings);
}

}  // namespace

TEST(UVCanvasMemoryLimit, AJobThatDoesNotFitStopsWithTheMessageAndChangesNothing) {
    struct Case {
        const char* what;
        const char* limit;  // the address-space or the data limit
        const char* extraMb;
        const char* checks;
        const char* around;
    };
    const Case cases[] = {
        {"refused before it starts", "as", "100", "1", "400"},
        // Teams opened inside the job need room for their threads' stacks
        // too: a thread that cannot be made stops the job as a failed
        // allocation does, instead of ending the process.
        // What the job takes grows with its threads and with how the lanes
        // happen to start (on one thread about 200 MB above the start, on
        // eight up to 700 MB): the room left is well below the least of it,
        // so that the job meets the limit on any machine and any schedule.
        {"stopped where an allocation failed", "as", "120", "0", "600"},
        {"stopped under the data limit", "data", "120", "0", "600"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const ChildEnding r = RunProbe(k.limit, k.extraMb, k.checks, k.around);
        ASSERT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.out;
        EXPECT_EQ(r.code, 0) << r.out;
        const std::optional<plyra::test::MemoryRefusal> refusal = plyra::test::FindUnwrapMemoryRefusal(r.out, "status=");
        ASSERT_TRUE(refusal) << r.out;
        // Refused or run short, it needed more than there was.
        EXPECT_GT(refusal->needGb, refusal->freeGb) << r.out;
        EXPECT_NE(r.out.find("uvs_untouched=1 seams_untouched=1 undo_steps=0"), std::string::npos) << r.out;
        if (std::string(k.checks) == "0") {
            EXPECT_EQ(r.out.find("allocation_failures=0\n"), std::string::npos) << r.out;
        }
    }
}

TEST(UVCanvasMemoryLimit, ALimitSetWhileTheJobRunsIsWhatTheMessageCountsAsFree) {
    // The job starts with the machine's room, then the process's address
    // space is limited a little above what it holds: the job stops with the
    // message, whose free memory is what the limit leaves, not the start's
    // room, and whose need is more than that.
    const ChildEnding r = RunProbe("as-late", "100", "1", "600");
    ASSERT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.out;
    ASSERT_EQ(r.code, 0) << r.out;
    const std::optional<plyra::test::MemoryRefusal> refusal = plyra::test::FindUnwrapMemoryRefusal(r.out, "status=");
    ASSERT_TRUE(refusal) << r.out;
    const std::regex room("limit_above_start_mb=([0-9]+)\n");
    std::smatch lr;
    ASSERT_TRUE(std::regex_search(r.out, lr, room)) << r.out;
    const double limitGb = std::stod(lr[1].str()) / 1024.0;
    EXPECT_LE(refusal->freeGb, limitGb + 0.05) << r.out;
    EXPECT_GT(refusal->needGb, refusal->freeGb) << r.out;
    EXPECT_NE(r.out.find("uvs_untouched=1 seams_untouched=1 undo_steps=0"), std::string::npos) << r.out;
}

TEST(UVCanvasMemoryLimit, ALimitShortOfTheWholeRelaxRelaxesInBatchesAndLandsAValidLayout) {
    // Half a million triangles under data limits from a little above the
    // job's need in batches to a little below its need with the whole
    // relax: each run either lands a valid layout or stops with the
    // message, and at least one lands its layout relaxed in batches.
    const std::regex landed("status=Auto-Seam: [0-9]+ seams");
    const std::regex stopped("status=Not enough memory to cut seams and unwrap [0-9.]+k triangles");
    int inBatches = 0;
    for (const char* extraMb : {"900", "950", "1000"}) {
        SCOPED_TRACE(extraMb);
        const ChildEnding r = RunProbe("data", extraMb, "1", "700", true);
        ASSERT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.out;
        EXPECT_EQ(r.code, 0) << r.out;
        if (std::regex_search(r.out, landed)) {
            EXPECT_NE(r.out.find("flipped=0 uvs_in_tile=1\n"), std::string::npos) << r.out;
            if (r.out.find("relaxed_in_turn=1\n") != std::string::npos) ++inBatches;
        } else {
            EXPECT_TRUE(std::regex_search(r.out, stopped)) << r.out;
            EXPECT_NE(r.out.find("uvs_untouched=1 seams_untouched=1 undo_steps=0"), std::string::npos) << r.out;
        }
    }
    EXPECT_GE(inBatches, 1);
}
