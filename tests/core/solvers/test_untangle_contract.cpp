// The untangler's promise on a procedural corpus under every caller's
// configuration: a true result is a valid layout (every triangle
// counter-clockwise, no boundary crossing, every point finite), a false
// result leaves the layout bit for bit as it was.

#include <gtest/gtest.h>

#include "core/solvers/untangle/bijective_untangler.h"
#include "tests/core/solvers/untangle_judge.h"
#include "tests/support/untangle_corpus.h"

namespace {

using BijectiveUntangler::UntangleConfig;
using plyra::testing::UntangleIsland;

// name appears only in the failure trace; cfg is what the untangler receives.
struct NamedConfig {
    const char* name;
    UntangleConfig cfg;
};

// Fields: relaxIterations, barrierRoundIterations, barrierWeight,
// scaffoldRadiusScale, countMirroredAsValid, matchExistingLayout,
// keepExistingPlacement, startFromPlanarProjection, acceptBestCandidate,
// fastMode. "Usable" sizes are decided per island by the callers; both
// values are covered.
const std::vector<NamedConfig>& CallerConfigs() {
    // Built once, at the first call. The values are positional, so a change to the order of
    // UntangleConfig's fields must be followed in every row. Rows may repeat values:
    // whole-selection-repair and per-island-start are equal and differ only in the name a failure
    // shows.
    static const std::vector<NamedConfig> k = {
        {"unwrapper", {30, 3, 0.0025, 10.0, false, false, false, true, true, false}},
        {"slim-bijective-start", {0, 3, 0.0025, 10.0, false, true, true, true, true, true}},
        {"slim-bijective-start-unusable", {0, 3, 0.0025, 10.0, false, false, false, true, true, true}},
        {"whole-selection-repair", {24, 3, 0.0025, 10.0, false, true, true, false, true, true}},
        {"whole-selection-bijective", {0, 3, 0.0025, 10.0, false, true, true, false, true, true}},
        {"per-island-start", {24, 3, 0.0025, 10.0, false, true, true, false, true, true}},
        {"per-island-fresh-start", {0, 3, 0.0025, 10.0, false, true, true, true, true, true}},
    };
    return k;
}

bool Untangle(const UntangleIsland& m, std::vector<Eigen::Vector2d>& uv, const UntangleConfig& cfg) {
    return BijectiveUntangler::UntangleAndRelaxScaffold(m.n, m.positions, m.i0, m.i1, m.i2, nullptr,
                                                        nullptr, nullptr, nullptr, nullptr,
                                                        m.boundary, uv, cfg);
}

TEST(UntangleContract, CorpusUnderEveryCallerConfiguration) {
    const auto corpus = plyra::testing::UntangleCorpus(220);
    for (const auto& nc : CallerConfigs())
        for (const auto& m : corpus) {
            SCOPED_TRACE(std::string(nc.name) + " / " + m.name);
            // A fresh copy for each pair, so no configuration starts from another's result and
            // m.uv remains the reference for the bit comparison.
            std::vector<Eigen::Vector2d> uv = m.uv;
            const bool ok = Untangle(m, uv, nc.cfg);
            if (ok) {
                // The judge gets the corpus's own triangles and boundary, so the layout is
                // measured against the input and not against the untangler's own report.
                const auto v = plyra::testing::JudgeLayout(uv, m.i0, m.i1, m.i2, m.boundary);
                EXPECT_TRUE(v.Valid()) << "flipped " << v.nonPositive << " crossings " << v.crossings
                                       << " non-finite " << v.nonFinite;
            } else {
                EXPECT_TRUE(plyra::testing::SameBits(uv, m.uv));
            }
            // Giving up is allowed for other islands, but a disc-like one must succeed under each
            // configuration; without this, an untangler that always returned false would pass.
            if (m.discLike) {
                EXPECT_TRUE(ok);
            }
        }
}

TEST(UntangleContract, CleanInputUnderFastModeIsKeptBitForBit) {
    const UntangleIsland m = plyra::testing::Disc(200);
    std::vector<Eigen::Vector2d> uv = m.uv;
    const UntangleConfig cfg{24, 3, 0.0025, 10.0, false, true, true, false, true, true};
    // Success is asserted first because a refusal also leaves the bits unchanged, so the
    // comparison below would hold for a call that did nothing.
    ASSERT_TRUE(Untangle(m, uv, cfg));
    EXPECT_TRUE(plyra::testing::SameBits(uv, m.uv));
}

TEST(UntangleContract, RejectsBadSizesUntouched) {
    const UntangleIsland m = plyra::testing::Disc(50);
    const UntangleConfig cfg{30, 3, 0.0025, 10.0, false, false, false, true, true, false};
    // One point short of the island's layout, while m.n and the triangles stay as they were.
    std::vector<Eigen::Vector2d> shortUv(m.uv.begin(), m.uv.end() - 1);
    const auto before = shortUv;
    EXPECT_FALSE(Untangle(m, shortUv, cfg));
    EXPECT_TRUE(plyra::testing::SameBits(shortUv, before));
    UntangleIsland bad = m;
    // The last valid index is m.n - 1. Only the first corner of the fourth triangle is changed,
    // and the layout passed with it has its full size, so the index alone must cause the refusal.
    bad.i0[3] = m.n + 4;  // index past the island
    std::vector<Eigen::Vector2d> uv = m.uv;
    EXPECT_FALSE(Untangle(bad, uv, cfg));
    EXPECT_TRUE(plyra::testing::SameBits(uv, m.uv));
}

}  // namespace
