#pragma once
// The automatic pipeline as the window runs it on one mesh, judged by the
// independent layout judge after the AutoSeam command (seams, unwrap and
// draft pack) and after the final pack, for the pipeline validity tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/seams/auto_seamer.h"
#include "core/seams/seam_strategies.h"
#include "core/selection/selection_state.h"
#include "tests/support/judge_mesh_layout.h"
#include "tests/support/pipeline_stages.h"

namespace plyra::test {


inline ::plyra::judge::LayoutVerdict JudgeMesh(const SharedMesh& m, uint32_t raster) {
    return ::plyra::judge::JudgeMeshLayout(m, raster);
}

struct PipelineRun {
    UnwrapReport unwrap;
    ::plyra::judge::LayoutVerdict afterUnwrap, final;
    std::string error;
    std::vector<float> unwrapUvs;
    std::vector<uint8_t> seams;
};

// Seams, unwrap and final pack, each judged. The pack gets a short time
// limit: these meshes are small, and the layout's validity must not hang on
// how long the pack searched.
inline PipelineRun RunPipeline(SharedMesh mesh, AlgorithmMode algorithm, bool finalPack = true) {
    PipelineRun r;
    ::plyra::pipeline::PipelineSettings s;
    s.algorithm = algorithm;
    s.packTimeLimitSec = 0.5f;
    SelectionState sel;
    vesk_uv::pipeline::CommandReport report;
    ::plyra::pipeline::StageEnd end = ::plyra::pipeline::RunAutoSeamStage(mesh, sel, s, {}, &report, &r.error);
    r.unwrap = report.unwrap;
    if (end != ::plyra::pipeline::StageEnd::Done) return r;
    r.afterUnwrap = JudgeMesh(mesh, 0);
    r.unwrapUvs = mesh.uvs;
    r.seams = mesh.seams;
    if (!finalPack) return r;
    vesk_uv::packing::PackResult pack;
    end = ::plyra::pipeline::RunFinalPackStage(mesh, sel, s, nullptr, &pack, &r.error);
    if (end != ::plyra::pipeline::StageEnd::Done) return r;
    r.final = JudgeMesh(mesh, 4096);
    return r;
}

inline std::vector<AlgorithmMode> Algorithms() {
    std::vector<AlgorithmMode> out;
    for (AlgorithmMode a : {AlgorithmMode::ZidarOZU, AlgorithmMode::RizovezAdiz, AlgorithmMode::DeveRadade,
                            AlgorithmMode::Legacy})
        if (vadura_didaru::IsSeamAlgorithmAvailable(a)) out.push_back(a);
    return out;
}

inline void ExpectValid(const SharedMesh& mesh, const std::string& name) {
    for (AlgorithmMode a : Algorithms()) {
        SCOPED_TRACE(name + " / " + std::string(SeamAlgorithmName(a)));
        const PipelineRun r = RunPipeline(mesh, a);
        ASSERT_TRUE(r.error.empty()) << r.error;
        // What the unwrap reports is what the judge finds, and both are nothing.
        EXPECT_EQ(r.unwrap.invalidIslands, r.afterUnwrap.invalidIslands);
        EXPECT_EQ(r.afterUnwrap.invalidIslands, 0u);
        EXPECT_TRUE(r.final.valid) << "flipped " << r.final.flipped << ", collapsed " << r.final.collapsed
                                   << ", self-crossings " << r.final.selfCrossings << ", cross-island "
                                   << r.final.crossIslandCrossings << ", turned holes " << r.final.turnedHoles
                                   << ", overlap px " << r.final.overlapPixels
                                   << ", outside " << r.final.cornersOutside;
    }
}

}  // namespace plyra::test
