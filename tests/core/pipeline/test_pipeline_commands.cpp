// The program's Unwrap and AutoSeam commands seen through their hooks: the
// bar only moves forward and ends full, the stages come in their order,
// every named point can stop the command, and a stop before the unwrap is
// done leaves the mesh's UVs and seams as they were. A failure has a kind
// and the program's text for it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/pipeline/auto_seam_command.h"
#include "core/pipeline/unwrap_command.h"
#include "core/selection/selection_state.h"
#include "platform/platform_kept_memory.h"
#include "tests/support/mesh_builders.h"

using namespace plyra::test;
using vesk_uv::pipeline::CommandError;
using vesk_uv::pipeline::CommandHooks;
using vesk_uv::pipeline::CommandReport;

namespace {

SharedMesh Torus() {
    SharedMesh m = MakeTorus(24, 12);
    m.SealTopology();
    m.seams.assign(m.E, 0);
    m.uvs.assign(2ull * m.L, 0.0f);
    m.has_uvs = 1;
    return m;
}

// What a run showed its hooks. Steps and stages may come from the solvers'
// threads.
struct Watch {
    std::mutex mutex;
    std::vector<std::string> points;  // named points, in order ("progress" once per run of them)
    std::vector<float> barAtPoints;
    std::vector<std::string> stages;  // each change of stage
    int badCounts = 0;
    std::atomic<float> bar{0.0f};
    std::atomic<bool> cancel{false};
    std::string cancelAt;  // the point whose first visit raises the cancel
    bool fired = false;

    CommandHooks Hooks() {
        CommandHooks h;
        h.cancel = &cancel;
        h.bar = &bar;
        h.step = [this](int, int count, float) {
            const std::lock_guard<std::mutex> lock(mutex);
            if (count < 1) ++badCounts;
        };
        h.stage = [this](const char* stage) {
            const std::lock_guard<std::mutex> lock(mutex);
            if (stages.empty() || stages.back() != stage) stages.push_back(stage);
        };
        h.checkpoint = [this](const char* where) {
            const std::lock_guard<std::mutex> lock(mutex);
            const std::string w = where;
            if (points.empty() || points.back() != w || w != "progress") {
                points.push_back(w);
                barAtPoints.push_back(bar.load());
            }
            if (!fired && w == cancelAt) {
                fired = true;
                cancel.store(true);
            }
        };
        return h;
    }
};

struct CommandCase {
    const char* name;
    std::function<CommandReport(SharedMesh&, SelectionState&, const CommandHooks&)> run;
    std::vector<std::string> stages;  // the stages in the order they come
    // Points at which a stop leaves the UVs and seams as they were.
    std::vector<std::string> untouchedAt;
    // Every polygon is laid out (a part leaves the rest at the origin).
    bool whole = true;
};

std::vector<CommandCase> Commands() {
    return {
        {"unwrap",
         [](SharedMesh& m, SelectionState& s, const CommandHooks& h) {
             return vesk_uv::pipeline::RunUnwrapCommand(m, s, {}, {}, h);
         },
         {"Flattening", "Relaxing", "Checking", "Packing"},
         {"unwrap: start", "unwrap: charts opened", "progress"}},
        {"automatic seams and unwrap",
         [](SharedMesh& m, SelectionState& s, const CommandHooks& h) {
             return vesk_uv::pipeline::RunAutoSeamCommand(m, s, {}, {}, h);
         },
         {"Seams", "Flattening", "Relaxing", "Checking", "Packing"},
         {"autoseam: start"}},
        {"automatic seams and unwrap of a part, draft-packed",
         [](SharedMesh& m, SelectionState& s, const CommandHooks& h) {
             vesk_uv::pipeline::AutoSeamCommandOptions o;
             o.onlyPolygons.assign(m.P, 0);
             for (uint32_t p = 0; p < m.P / 2; ++p) o.onlyPolygons[p] = 1;
             return vesk_uv::pipeline::RunAutoSeamCommand(m, s, o, {}, h);
         },
         {"Seams", "Flattening", "Relaxing", "Checking", "Packing"},
         {"autoseam: start"},
         false},
    };
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace

TEST(PipelineCommands, TheBarMovesForwardThroughTheStagesAndEndsFull) {
    for (const CommandCase& c : Commands()) {
        SCOPED_TRACE(c.name);
        SharedMesh mesh = Torus();
        SelectionState sel;
        sel.BuildTopology(mesh, false);
        Watch w;
        const CommandReport r = c.run(mesh, sel, w.Hooks());
        ASSERT_EQ(r.error, CommandError::None);
        EXPECT_TRUE(r.unwrapped);
        EXPECT_TRUE(r.evaluated);
        // A part leaves the rest at the origin: its own triangles are judged.
        std::vector<uint32_t> laidOut;
        for (uint32_t p = 0; p < (c.whole ? mesh.P : mesh.P / 2); ++p) laidOut.push_back(p);
        EXPECT_EQ(vesk_uv::EvaluateMeshDistortionAndFlips(mesh, &laidOut).flips_after, 0u);
        EXPECT_EQ(r.packedPart, !c.whole);
        EXPECT_GT(r.islands, 0u);
        EXPECT_FLOAT_EQ(w.bar.load(), 1.0f);
        for (size_t i = 1; i < w.barAtPoints.size(); ++i)
            EXPECT_GE(w.barAtPoints[i], w.barAtPoints[i - 1]) << "at " << w.points[i];
        EXPECT_EQ(w.stages, c.stages);
        EXPECT_EQ(w.badCounts, 0);
        EXPECT_GT(r.ms.unwrapMs, 0.0);
        EXPECT_GE(r.ms.totalMs, r.ms.unwrapMs);
    }
}

TEST(PipelineCommands, EveryNamedPointStopsTheCommand) {
    for (const CommandCase& c : Commands()) {
        SCOPED_TRACE(c.name);
        // A run to the end names the points this command passes.
        std::vector<std::string> points;
        {
            SharedMesh mesh = Torus();
            SelectionState sel;
            sel.BuildTopology(mesh, false);
            Watch w;
            ASSERT_EQ(c.run(mesh, sel, w.Hooks()).error, CommandError::None);
            for (const std::string& p : w.points)
                if (std::find(points.begin(), points.end(), p) == points.end()) points.push_back(p);
        }
        ASSERT_GE(points.size(), 4u);
        for (const std::string& point : points) {
            // The line search's trials run on whichever thread of the team
            // takes an island, and the observer hears the calling thread's
            // points only: whether a run passes that point there follows the
            // schedule. Its stop is tested on one thread in the SLIM tests.
            if (point == "slim line search") continue;
            // So are the stored-layout check's looks: the guarantee's islands
            // are checked on whichever thread takes them. Its stop is tested
            // on one thread in the check's own tests.
            if (point == "stored layout check") continue;
            SCOPED_TRACE("stopped at " + point);
            SharedMesh mesh = Torus();
            SelectionState sel;
            sel.BuildTopology(mesh, false);
            const std::vector<float> uvs = mesh.uvs;
            const std::vector<uint8_t> seams = mesh.seams;
            Watch w;
            w.cancelAt = point;
            const CommandReport r = c.run(mesh, sel, w.Hooks());
            ASSERT_TRUE(w.fired);
            EXPECT_EQ(r.error, CommandError::Cancelled);
            EXPECT_FALSE(r.evaluated);
            if (std::find(c.untouchedAt.begin(), c.untouchedAt.end(), point) != c.untouchedAt.end()) {
                EXPECT_TRUE(SameBits(mesh.uvs, uvs));
                EXPECT_EQ(mesh.seams, seams);
            }
        }
    }
}

TEST(PipelineCommands, NothingToFlattenIsAFailureWithTheProgramsText) {
    SharedMesh mesh = Torus();
    SelectionState sel;
    sel.BuildTopology(mesh, false);
    // Every polygon hidden: the unwrap has no target.
    sel.poly_hidden.assign(mesh.P, 1);
    sel.hidden_poly_count = mesh.P;
    const std::vector<uint8_t> seams = mesh.seams;
    const CommandReport r = vesk_uv::pipeline::RunUnwrapCommand(mesh, sel, {});
    EXPECT_EQ(r.error, CommandError::UnwrapFailed);
    EXPECT_STREQ(vesk_uv::pipeline::CommandErrorText(r.error), "Unwrap failed or mesh degenerate");
    EXPECT_EQ(mesh.seams, seams);
    EXPECT_FALSE(r.unwrapped);

    const struct {
        CommandError error;
        const char* text;
    } texts[] = {{CommandError::None, ""},
                 {CommandError::Cancelled, "Cancelled"},
                 {CommandError::UnwrapFailed, "Unwrap failed or mesh degenerate"},
                 {CommandError::SeamUnwrapFailed, "Auto-Seam unwrap failed"}};
    for (const auto& t : texts) EXPECT_STREQ(vesk_uv::pipeline::CommandErrorText(t.error), t.text);
}

TEST(PipelineCommands, TheSeamsAloneCountTheirIslandsAndMeasureNothing) {
    SharedMesh mesh = Torus();
    SelectionState sel;
    sel.BuildTopology(mesh, false);
    vesk_uv::pipeline::AutoSeamCommandOptions o;
    o.seams.autoUnwrap = false;
    Watch w;
    const CommandReport r = vesk_uv::pipeline::RunAutoSeamCommand(mesh, sel, o, {}, w.Hooks());
    ASSERT_EQ(r.error, CommandError::None);
    EXPECT_FALSE(r.unwrapped);
    EXPECT_FALSE(r.evaluated);
    EXPECT_GT(r.seams.seamEdges, 0u);
    EXPECT_EQ(r.islands, sel.island_polys.size());
    EXPECT_EQ(r.seams.finalIslands, r.islands);
    EXPECT_FLOAT_EQ(w.bar.load(), 1.0f);
    EXPECT_TRUE(w.stages.empty()) << "the seams alone name no stage";
}

// Memory a part keeps only for speed (the last big file's read block) is let
// go when a job is admitted, so that the job has its room.
std::atomic<int> g_keptLetGo{0};

TEST(PipelineCommands, AJobLetsGoOfWhatIsKeptForSpeedBeforeItStarts) {
    ASSERT_TRUE(plyra::platform::RegisterKeptMemory([] { g_keptLetGo.fetch_add(1); }));
    for (const bool seams : {false, true}) {
        SharedMesh mesh = Torus();
        SelectionState sel;
        sel.BuildTopology(mesh, false);
        const int before = g_keptLetGo.load();
        const CommandReport r = seams ? vesk_uv::pipeline::RunAutoSeamCommand(mesh, sel, {})
                                      : vesk_uv::pipeline::RunUnwrapCommand(mesh, sel, {});
        EXPECT_EQ(r.error, CommandError::None) << (seams ? "seams" : "unwrap");
        EXPECT_EQ(g_keptLetGo.load(), before + 1) << (seams ? "seams" : "unwrap");
    }
}

// The unwrap's first step, opening the charts that cannot lie flat (the
// torus is one closed chart), moves the bar's first part as it builds the
// charts' half-edges and cuts them: at a million faces it took seconds with
// the bar standing still.
TEST(PipelineCommands, OpeningTheChartsMovesTheBarsFirstPart) {
    SharedMesh mesh = Torus();
    SelectionState sel;
    sel.BuildTopology(mesh, false);
    Watch w;
    const CommandReport r = vesk_uv::pipeline::RunUnwrapCommand(mesh, sel, {}, {}, w.Hooks());
    ASSERT_EQ(r.error, CommandError::None);
    EXPECT_GT(r.chartsOpened, 0u);
    const auto at = std::find(w.points.begin(), w.points.end(), std::string("unwrap: charts opened"));
    ASSERT_NE(at, w.points.end());
    const float bar = w.barAtPoints[size_t(at - w.points.begin())];
    // A closed chart is cut by the automatic seams, whose reports move the
    // bar up to a fifth, the unwrap's start then.
    EXPECT_EQ(r.closedChartsCut, 1u);
    EXPECT_GT(bar, 0.1f);
    EXPECT_LE(bar, 0.2f + 1e-6f);
}
