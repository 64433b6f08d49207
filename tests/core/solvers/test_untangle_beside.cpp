// A part laid out anew works out, on a helper thread beside its flattening,
// the untangling that follows a give-up of the flattening's untangler. What
// the helper starts from must be what the flattening writes after a real
// give-up, and what the part ends with must not depend on whether the
// helper ran.

#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <optional>
#include <vector>

#include "core/base/spare_threads.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/unwrap/conformal_unwrap_internal.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "core/solvers/unwrap/island_guarantee.h"
#include "tests/support/mesh_builders.h"
#include "tests/support/omp_team.h"

using namespace plyra::test;

namespace {

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace

// A long sock folds under the conformal map and its untangler gives up; a
// short one the untangler lays out. Told that the untangler gives up, the
// flattening writes, for the long one, the very bits of its real give-up,
// and for the short one not the untangler's layout.
TEST(UntangleBeside, TheFlatteningAsIfItsUntanglerGaveUpWritesWhatAGiveUpWrites) {
    struct Case {
        int around, along;
        double length;
        FlatteningUntangle real;
    };
    const TeamOf one(1);
    for (const Case c : {Case{16, 300, 12.5, FlatteningUntangle::GaveUp}, Case{16, 12, 0.5, FlatteningUntangle::LaidOut}}) {
        const SharedMesh fresh = MakeSock(c.around, c.along, c.length, 0.2);
        HalfEdgeMesh hem;
        SharedMesh real = fresh;
        ASSERT_TRUE(hem.Build(real, {}, false, 0.001f));
        IslandWedgeScratch scratch;
        FlatteningUntangle said = FlatteningUntangle::NotAsked;
        ASSERT_TRUE(UnwrapIslandFromHalfEdge(real, hem, 0, scratch, nullptr, false, true, {.untangle = &said})) << c.length;
        ASSERT_EQ(int(said), int(c.real)) << c.length;
        SharedMesh asIf = fresh;
        FlatteningUntangle saidAsIf = FlatteningUntangle::NotAsked;
        ASSERT_TRUE(UnwrapIslandFromHalfEdge(asIf, hem, 0, scratch, nullptr, false, true,
                                             {.untangle = &saidAsIf, .untanglerGivesUp = true}));
        EXPECT_EQ(int(saidAsIf), int(FlatteningUntangle::GaveUp)) << c.length;
        if (c.real == FlatteningUntangle::GaveUp) {
            EXPECT_TRUE(SameBits(real.uvs, asIf.uvs)) << c.length;
        } else {
            EXPECT_FALSE(SameBits(real.uvs, asIf.uvs)) << c.length;
        }
    }
}

// The long sock laid out anew, as the cuts lay out their parts: on one
// thread in turn, and with a helper beside the flattening, on a team of
// two, three or eight (the helper takes half of it) and on one thread of a
// team of two whose other thread has no part (the helper runs on it, and
// gives it back), the part ends with the same bits and the same answer.
// Inside a team that lends no thread the helper does not start, and the
// part ends the same too.
TEST(UntangleBeside, APartLaidOutAnewEndsTheSameWithOrWithoutTheHelper) {
    const SharedMesh fresh = MakeSock(16, 300, 12.5, 0.2);
    HalfEdgeMesh hem;
    {
        const TeamOf one(1);
        SharedMesh probe = fresh;
        ASSERT_TRUE(hem.Build(probe, {}, false, 0.001f));
    }
    auto layOut = [&](int threads, bool insideATeam, bool lends, bool& sound) {
        SharedMesh m = fresh;
        IslandWedgeScratch scratch;
        if (insideATeam) {
            const TeamOf width(threads);
            // One part: the team's other threads have none.
            vesk_uv::LendingLoop lending(1);
#pragma omp parallel num_threads(threads)
            {
                std::optional<vesk_uv::LendingLoop::Member> member;
                if (lends) member.emplace(lending);
                if (omp_get_thread_num() == 0) sound = vesk_uv::LayOutIslandAnew(m, hem, 0, 1.0, scratch, 8192);
            }
            EXPECT_EQ(lending.Spare().Lent(), lends ? 1 : 0);
            EXPECT_EQ(lending.Spare().Free(), lends ? threads : 0);
        } else {
            const TeamOf width(threads);
            sound = vesk_uv::LayOutIslandAnew(m, hem, 0, 1.0, scratch, 8192);
        }
        return m.uvs;
    };
    bool soundAlone = false;
    const std::vector<float> alone = layOut(1, false, false, soundAlone);
    struct Case {
        int threads;
        bool insideATeam, lends;
    };
    // OpenMP's own teams are not seen through by the thread checker: there
    // only the helper's thread runs beside the one that lays the part out.
#if defined(__SANITIZE_THREAD__)
    const Case cases[] = {{2, true, true}};
#else
    const Case cases[] = {{2, true, true}, {2, true, false}, {2, false, false}, {3, false, false}, {8, false, false}};
#endif
    for (const Case c : cases) {
        bool sound = !soundAlone;
        const std::vector<float> beside = layOut(c.threads, c.insideATeam, c.lends, sound);
        EXPECT_EQ(sound, soundAlone) << c.threads << " " << c.insideATeam << " " << c.lends;
        EXPECT_TRUE(SameBits(alone, beside)) << c.threads << " " << c.insideATeam << " " << c.lends;
    }
}

// A part laid out with every needle raised (as the cuts lay out the parts
// of an island whose low triangles were nearly all needles) gets its
// untangle after the give-up from the helper too, with the bits it gets in
// turn: the helper flattens as the part's own flattening is asked to. On
// one thread no helper runs, and the untangle is the part's own.
TEST(UntangleBeside, APartLaidOutWithEveryNeedleRaisedTakesTheHelpersUntangle) {
    const SharedMesh fresh = MakeSock(16, 300, 12.5, 0.2);
    HalfEdgeMesh hem;
    {
        const TeamOf one(1);
        SharedMesh probe = fresh;
        ASSERT_TRUE(hem.Build(probe, {}, false, 0.001f));
    }
    for (const bool raise : {false, true}) {
        auto layOut = [&](int threads, bool& sound, bool& taken) {
            SharedMesh m = fresh;
            IslandWedgeScratch scratch;
            const TeamOf width(threads);
            taken = !taken;
            sound = vesk_uv::LayOutIslandAnew(m, hem, 0, 1.0, scratch, 8192,
                                              {.raiseEveryNeedle = raise, .untangledBeside = &taken});
            return m.uvs;
        };
        bool soundAlone = false, takenAlone = true;
        const std::vector<float> alone = layOut(1, soundAlone, takenAlone);
        EXPECT_FALSE(takenAlone) << raise;
#if defined(__SANITIZE_THREAD__)
        // The thread checker sees through an OpenMP team only when its
        // threads are made for it (the first team of the program, above):
        // a team of threads made before, as here, reads as a race.
        continue;
#endif
        for (const int threads : {2, 4}) {
            bool sound = !soundAlone, taken = false;
            const std::vector<float> beside = layOut(threads, sound, taken);
            EXPECT_TRUE(taken) << raise << " " << threads;
            EXPECT_EQ(sound, soundAlone) << raise << " " << threads;
            EXPECT_TRUE(SameBits(alone, beside)) << raise << " " << threads;
        }
    }
}
