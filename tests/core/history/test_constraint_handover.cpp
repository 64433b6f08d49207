/*
 * Checks how UV constraints reach a linear solver in two steps. Resolving walks the corner row of
 * a solver vertex and yields one constraint or, failing that, possibly an entry in a list of
 * pinned vertices. Injecting adds both lists as penalty weights on the U and V diagonals and as
 * weight times target on the right-hand sides. Resolve and Inject wrap one step apiece, and the
 * tests feed them small hand-made tables, damaged input, and large inputs under several OpenMP
 * thread counts.
 */
#include <omp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "core/history/uv_constraint_manager.h"

namespace {

using Resolved = UVConstraintManager::ResolvedIslandConstraint;

// n solver vertices; vertex i owns row i with the corners 2i and 2i + 1.
struct Rows {
    std::vector<uint32_t> keys, offsets, loops;
    explicit Rows(uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            keys.push_back(i);
            offsets.push_back(2 * i);
            loops.push_back(2 * i);
            loops.push_back(2 * i + 1);
        }
        // The closing offset makes n + 1 entries, so row i runs from offsets[i] up to but not
        // including offsets[i + 1], the last row too. For n = 5 it is 10, the length of loops.
        offsets.push_back(2 * n);
    }
};

struct Resolution {
    std::vector<Resolved> resolved;
    std::vector<uint32_t> pinned;
};

// The flag list may be shorter than the rows: one test passes three flags for five vertices and
// expects the other two to come out unpinned. A vertex that resolves to a constraint stays out of
// the pinned list even if its flag is set.
Resolution Resolve(const UVConstraintManager& m, const Rows& r, const std::vector<bool>& pinned) {
    Resolution out;
    m.CollectIslandConstraintsCSR(r.keys, r.offsets, r.loops, pinned, out.resolved, out.pinned);
    return out;
}

TEST(ConstraintHandover, NoConstraintsGivesSolverPins) {
    UVConstraintManager m;
    Rows rows(5);
    const Resolution r = Resolve(m, rows, {true, false, true});
    EXPECT_TRUE(r.resolved.empty());
    EXPECT_EQ(r.pinned, (std::vector<uint32_t>{0, 2}));

    // A mask without its flag has no effect.
    m.held_loop_mask.assign(10, 1);
    const Resolution r2 = Resolve(m, rows, {true, false, true});
    EXPECT_EQ(r2.pinned, (std::vector<uint32_t>{0, 2}));
}

// A row is searched in corner order, and the search ends at the first map entry, even one of type
// None. A held corner does not end it; it pins the vertex if no entry follows. On vertex 1 both
// the held corner 2 and the vertex's own pinned flag lose to the slide on corner 3.
TEST(ConstraintHandover, FirstCornerInRowDecides) {
    UVConstraintManager m;
    m.SetSoftPin(0, 0.1f, 0.2f, 3.0f);  // vertex 0, first corner
    m.SetHardPin(1, 0.5f, 0.5f);        // vertex 0, second corner: ignored
    m.held_loop_mask.assign(10, 0);
    m.held_loop_mask[2] = 1;             // vertex 1: held, then a slide
    m.SetHorizontalSlide(3, 0.7f, 100.0f);
    m.held_loop_mask[4] = 1;             // vertex 2: only held
    m.constraints[6] = UVVertexConstraint{6, UVConstraintType::None, 0, 0, 1};  // vertex 3
    m.SetHardPin(7, 0.9f, 0.9f);         // behind the None entry: never reached
    m.has_held_loops = 1;
    Rows rows(5);
    const Resolution r = Resolve(m, rows, {false, true, false, true, false});
    ASSERT_EQ(r.resolved.size(), 2u);
    EXPECT_EQ(r.resolved[0], (Resolved{0, 0, UVConstraintType::SoftPin, 0.1f, 0.2f, 3.0f}));
    EXPECT_EQ(r.resolved[1],
              (Resolved{1, 3, UVConstraintType::HorizontalSlide, 0.0f, 0.7f, 100.0f}));
    // Vertex 2 pinned by its held corner, vertex 3 by its own bit after the None stop.
    EXPECT_EQ(r.pinned, (std::vector<uint32_t>{2, 3}));
}

TEST(ConstraintHandover, MissingRowsFallBackToPinnedBit) {
    UVConstraintManager m;
    m.SetHardPin(0, 0, 0);
    // The position in keys is the solver vertex and the value is its row, so key 0 in third place
    // resolves as vertex 2.
    std::vector<uint32_t> keys = {7, 1, 0};   // row 7 does not exist
    std::vector<uint32_t> offsets = {0, 2, 2}; // row 1 is empty
    std::vector<uint32_t> loops = {0, 1};
    std::vector<Resolved> resolved;
    std::vector<uint32_t> pinned;
    m.CollectIslandConstraintsCSR(keys, offsets, loops, {true, true, false}, resolved, pinned);
    ASSERT_EQ(resolved.size(), 1u);
    EXPECT_EQ(resolved[0].vertex, 2u);
    EXPECT_EQ(pinned, (std::vector<uint32_t>{0, 1}));

    // Offsets pointing past the corner list are clipped instead of read.
    std::vector<uint32_t> bad_offsets = {0, 50};
    // The output vectors go in again still holding the first result, so a size of 1 shows that the
    // call replaces their content; appending would give 2.
    m.CollectIslandConstraintsCSR(std::vector<uint32_t>{0}, bad_offsets, loops, {}, resolved,
                                  pinned);
    ASSERT_EQ(resolved.size(), 1u);
    EXPECT_EQ(resolved[0].loop, 0u);
}

// du and dv start empty because the injection sizes them to the vertex count. ru and rv must
// arrive sized, since their length limits which vertices can take part.
struct Injected {
    std::vector<double> du, dv;
    Eigen::VectorXd ru, rv;
    int cu = 0, cv = 0;
};

// The manager used here holds no constraints, so the outcome depends on the arguments alone. A
// negative rhs_size stands for n entries.
Injected Inject(const std::vector<Resolved>& resolved, const std::vector<uint32_t>& pinned,
                uint64_t n, const UVConstraintManager::Positions& pos, double base, double pin,
                double floor, const double* stiffness = nullptr, Eigen::Index rhs_size = -1) {
    Injected o;
    const Eigen::Index rs = rhs_size < 0 ? static_cast<Eigen::Index>(n) : rhs_size;
    o.ru = Eigen::VectorXd::Zero(rs);
    o.rv = Eigen::VectorXd::Zero(rs);
    UVConstraintManager m;
    m.InjectResolvedConstraints(resolved, pinned, n, pos, base, pin, o.du, o.dv, o.ru, o.rv, o.cu,
                                o.cv, floor, stiffness);
    return o;
}

// Vertices 0 to 3 get one constraint type apiece, and vertex 4 is left for a solver pin. A
// horizontal slide fixes V and a vertical one fixes U; the free coordinate is stored as 0.
const std::vector<Resolved> kFour = {
    {0, 0, UVConstraintType::HardPin, 0.5f, 0.25f, 10000.0f},
    {1, 2, UVConstraintType::SoftPin, 0.5f, 0.25f, 10.0f},
    {2, 4, UVConstraintType::HorizontalSlide, 0.0f, 0.75f, 10000.0f},
    {3, 6, UVConstraintType::VerticalSlide, 0.125f, 0.0f, 10000.0f},
};

// With a floor of 0 the weights go in unscaled. The hard pin takes the pin argument, 1000, and not
// its own 10000, while the soft pin and the slides use their stored weight. Targets are multiplied
// by that weight: 1000 * 0.5 = 500 in ru[0] and 10000 * 0.75 = 7500 in rv[2]. The solver pin's
// target is its position, so ru[4] is 1000 * 2 = 2000. Hard pin, soft pin, solver pin and one
// slide act on either axis, hence both counts of 4.
TEST(ConstraintHandover, UnscaledWeights) {
    UVConstraintManager::Positions pos(5, Eigen::Vector2d(0.0, 0.0));
    pos[4] = Eigen::Vector2d(2.0, 3.0);
    const Injected o = Inject(kFour, {4}, 5, pos, 1.0, 1000.0, 0.0);
    EXPECT_EQ(o.du, (std::vector<double>{1000, 10, 0, 10000, 1000}));
    EXPECT_EQ(o.dv, (std::vector<double>{1000, 10, 10000, 0, 1000}));
    EXPECT_DOUBLE_EQ(o.ru[0], 500.0);
    EXPECT_DOUBLE_EQ(o.rv[0], 250.0);
    EXPECT_DOUBLE_EQ(o.rv[2], 7500.0);
    EXPECT_DOUBLE_EQ(o.ru[3], 1250.0);
    EXPECT_DOUBLE_EQ(o.ru[4], 2000.0);
    EXPECT_DOUBLE_EQ(o.rv[4], 3000.0);
    EXPECT_EQ(o.cu, 4);
    EXPECT_EQ(o.cv, 4);
}

// With a positive floor, the hard pin, the slides and the solver pin become 1e5 times the
// stiffness, here 1e5 * 2 = 2e5, and the soft pin of weight 10 comes out at 5.
TEST(ConstraintHandover, ScaledWeights) {
    UVConstraintManager::Positions pos(5, Eigen::Vector2d(1.0, 1.0));
    const Injected o = Inject(kFour, {4}, 5, pos, 1.0, 1000.0, 2.0);
    EXPECT_EQ(o.du, (std::vector<double>{2e5, 5, 0, 2e5, 2e5}));
    EXPECT_EQ(o.dv, (std::vector<double>{2e5, 5, 2e5, 0, 2e5}));

    // Per-vertex stiffness above the floor scales; negative and NaN count as 0.
    const double stiff[5] = {4.0, 0.0, -1.0, std::nan(""), 3.0};
    // The larger of stiffness and floor counts: vertex 0 gets 1e5 * 4 and vertex 4 gets 1e5 * 3,
    // while vertices 2 and 3 fall back to the floor of 2. A NaN let through to the diagonal would
    // spread into the solution.
    const Injected s = Inject(kFour, {4}, 5, pos, 1.0, 1000.0, 2.0, stiff);
    EXPECT_EQ(s.du, (std::vector<double>{4e5, 5, 0, 2e5, 3e5}));
    EXPECT_EQ(s.dv, (std::vector<double>{4e5, 5, 2e5, 0, 3e5}));
}

TEST(ConstraintHandover, OutOfSystemEntriesAreSkipped) {
    UVConstraintManager::Positions pos(3, Eigen::Vector2d(0.0, 0.0));
    // vertex_count 5 but only 3 positions: vertices 3 and 4 are outside.
    const Injected o = Inject(kFour, {4, 1}, 5, pos, 1.0, 1000.0, 0.0);
    EXPECT_EQ(o.du.size(), 5u);
    EXPECT_EQ(o.du[3], 0.0);
    EXPECT_EQ(o.du[4], 0.0);
    EXPECT_EQ(o.du[1], 1010.0);  // soft pin plus solver pin on vertex 1
    // The hard pin, the soft pin and the solver pin on vertex 1 make 3. The horizontal slide
    // counts towards V alone.
    EXPECT_EQ(o.cu, 3);

    // A right-hand side shorter than the system: no writes past its end, and
    // the skipped terms touch neither the diagonal nor the counts.
    UVConstraintManager::Positions pos5(5, Eigen::Vector2d(0.0, 0.0));
    const Injected s = Inject(kFour, {4}, 5, pos5, 1.0, 1000.0, 0.0, nullptr, 2);
    EXPECT_EQ(s.ru.size(), 2);
    // Vertices 0 and 1 are the ones with a right-hand entry. A diagonal weight without its target
    // term would pull a vertex towards 0, so the two are dropped together.
    EXPECT_EQ(s.du, (std::vector<double>{1000, 10, 0, 0, 0}));
    EXPECT_EQ(s.dv, (std::vector<double>{1000, 10, 0, 0, 0}));
    EXPECT_EQ(s.cu, 2);
    EXPECT_EQ(s.cv, 2);
}

TEST(ConstraintHandover, SingleStepMatchesTwoSteps) {
    UVConstraintManager m;
    // Corners 1, 2, 7 and 8 belong to vertices 0, 1, 3 and 4. With the solver pin on vertex 5,
    // vertex 2 is the one left free.
    m.SetHardPin(1, 0.5f, 0.5f);
    m.SetSoftPin(2, 0.1f, 0.9f, 4.0f);
    m.SetVerticalSlide(7, 0.3f, 50.0f);
    m.SetHorizontalSlide(8, 0.6f, 50.0f);
    Rows rows(6);
    std::vector<std::vector<uint32_t>> lists;
    for (uint32_t i = 0; i < 6; ++i) lists.push_back({2 * i, 2 * i + 1});
    const std::vector<bool> pinned = {false, false, false, false, false, true};
    UVConstraintManager::Positions pos;
    for (int i = 0; i < 6; ++i) pos.emplace_back(0.1 * i, 0.2 * i);

    const Resolution r = Resolve(m, rows, pinned);
    const Injected two = Inject(r.resolved, r.pinned, 6, pos, 1.0, 1000.0, 0.0);

    for (int variant = 0; variant < 2; ++variant) {
        Injected one;
        one.ru = Eigen::VectorXd::Zero(6);
        one.rv = Eigen::VectorXd::Zero(6);
        if (variant == 0)
            m.InjectIntoIslandSystem(rows.keys, lists, pos, pinned, 1.0, 1000.0, one.du, one.dv,
                                     one.ru, one.rv, one.cu, one.cv, 0.0, nullptr);
        else
            m.InjectIntoIslandSystemCSR(rows.keys, rows.offsets, rows.loops, pos, pinned, 1.0,
                                        1000.0, one.du, one.dv, one.ru, one.rv, one.cu, one.cv,
                                        0.0, nullptr);
        EXPECT_EQ(one.du, two.du);
        EXPECT_EQ(one.dv, two.dv);
        EXPECT_EQ(one.ru, two.ru);
        EXPECT_EQ(one.rv, two.rv);
        EXPECT_EQ(one.cu, two.cu);
        EXPECT_EQ(one.cv, two.cv);
    }
}

TEST(ConstraintHandover, ParallelResolutionEqualsSerial) {
    for (uint32_t n : {16383u, 16384u, 50001u}) {
        UVConstraintManager m;
        m.held_loop_mask.assign(2 * n, 0);
        m.has_held_loops = 1;
        std::vector<bool> pinned(n, false);
        for (uint32_t i = 0; i < n; ++i) {
            // The product wraps modulo 2^32 and scatters the cases, yet the layout is the same on
            // each run. Vertex 0 gives h = 0, a hard pin on its first corner; vertex 1 gives h =
            // 20737779, remainder 6, and stays free.
            const uint32_t h = (i * 2654435761u) >> 7;
            switch (h % 7) {
                case 0: m.SetHardPin(2 * i + (h & 1), 0.1f, 0.2f); break;
                case 1: m.SetSoftPin(2 * i, 0.3f, 0.4f, 2.0f); break;
                case 2: m.SetHorizontalSlide(2 * i + 1, 0.5f, 20.0f); break;
                case 3: m.held_loop_mask[2 * i] = 1; break;
                case 4: pinned[i] = true; break;
                default: break;
            }
        }
        Rows rows(n);
        const int saved = omp_get_max_threads();
        omp_set_num_threads(1);
        const Resolution serial = Resolve(m, rows, pinned);
        omp_set_num_threads(8);
        const Resolution parallel = Resolve(m, rows, pinned);
        omp_set_num_threads(3);
        const Resolution three = Resolve(m, rows, pinned);
        // The thread setting outlives the test, so it is put back before the checks.
        omp_set_num_threads(saved);
        EXPECT_FALSE(serial.resolved.empty());
        EXPECT_FALSE(serial.pinned.empty());
        // Vector equality covers order as well as content, so parts resolved by different threads
        // have to end up in the serial order.
        EXPECT_EQ(parallel.resolved, serial.resolved) << n;
        EXPECT_EQ(parallel.pinned, serial.pinned) << n;
        EXPECT_EQ(three.resolved, serial.resolved) << n;
        EXPECT_EQ(three.pinned, serial.pinned) << n;
    }
}

// The resolution's team is the caller's whole width, however wide: a
// narrower one would have the runtime end the threads it leaves out of
// the caller's pool, and the caller's next team make them again (on the UI
// thread, with the memory nearly gone, a thread that cannot be made ends
// the process).
TEST(ConstraintHandover, ResolutionKeepsTheCallersWholeTeam) {
    // Linux keeps one directory here per live thread of the process, named by the thread id.
    const auto threadIds = [] {
        std::set<std::string> ids;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ids.insert(e.path().filename());
        return ids;
    };
    const uint32_t n = 50001;
    UVConstraintManager m;
    for (uint32_t i = 0; i < n; i += 5) m.SetHardPin(2 * i, 0.1f, 0.2f);
    std::vector<bool> pinned(n, false);
    Rows rows(n);
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    // The one-thread reference is taken before the team is widened and counted, so its effect on
    // the pool cannot show up as new threads.
    const Resolution serial = Resolve(m, rows, pinned);
    constexpr int kWide = 24;
    omp_set_num_threads(kWide);
    const auto fullTeam = [] {
#pragma omp parallel
        {
            // The volatile write gives the region work that the optimiser must keep.
            [[maybe_unused]] volatile int member = omp_get_thread_num();
        }
    };
    // This first run makes the pool's threads, so the snapshot holds them. The second run, after
    // Resolve, would have to make again those that Resolve had caused to end, and they would show
    // up under new ids.
    fullTeam();
    const std::set<std::string> before = threadIds();
    const Resolution wide = Resolve(m, rows, pinned);
    fullTeam();
    const std::set<std::string> after = threadIds();
    omp_set_num_threads(saved);
    EXPECT_EQ(wide.resolved, serial.resolved);
    EXPECT_EQ(wide.pinned, serial.pinned);
    const size_t made = size_t(std::count_if(after.begin(), after.end(), [&](const std::string& id) {
        return before.count(id) == 0;
    }));
    EXPECT_EQ(made, 0u);
}

}  // namespace
