/*
 * Checks UVConstraintManager: how weights are clamped, what each setter stores, when the version
 * moves, and what copies and moves leave behind. There is at most one constraint per loop, kept
 * beside a mask of held loops and its flag. Versions come from one rising counter, so a reader can
 * compare numbers to learn that something changed, and a copy gets a number of its own.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/history/uv_constraint_manager.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(UVConstraints, WeightClamps) {
    struct Case {
        int type;  // 2 soft, 3 horizontal, 4 vertical
        float in;
        float out;
    };
    // Soft pins are held to 0.05 to 5000 and slides to 10 to 1e6. Input that is not finite goes to
    // the lower bound, so +inf becomes 0.05 and not 5000. NaN compares false with both bounds, so
    // a plain clamp would let it through.
    const Case cases[] = {
        {2, 0.01f, 0.05f}, {2, 9000.0f, 5000.0f}, {2, 7.0f, 7.0f}, {2, kNaN, 0.05f},
        {2, kInf, 0.05f},  {2, -kInf, 0.05f},     {3, 5.0f, 10.0f}, {3, 2e6f, 1e6f},
        {3, 500.0f, 500.0f}, {3, kNaN, 10.0f},    {4, kInf, 10.0f}, {4, -3.0f, 10.0f},
    };
    for (const Case& c : cases) {
        UVConstraintManager m;
        if (c.type == 2) m.SetSoftPin(7, 0.1f, 0.2f, c.in);
        if (c.type == 3) m.SetHorizontalSlide(7, 0.2f, c.in);
        if (c.type == 4) m.SetVerticalSlide(7, 0.1f, c.in);
        const UVVertexConstraint* k = m.GetLoopConstraint(7);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(static_cast<int>(k->type), c.type);
        EXPECT_EQ(k->weight, c.out) << "type " << c.type << " in " << c.in;
    }
}

TEST(UVConstraints, SettersFillTheTypeTable) {
    UVConstraintManager m;
    m.SetHardPin(3, 0.5f, 0.25f);
    // SetHardPin takes no weight; the stored one is 10000.
    EXPECT_EQ(*m.GetLoopConstraint(3),
              (UVVertexConstraint{3, UVConstraintType::HardPin, 0.5f, 0.25f, 10000.0f}));
    // A slide replaces the pin: one constraint per corner.
    m.SetHorizontalSlide(3, 0.75f, 100.0f);
    EXPECT_EQ(m.constraints.size(), 1u);
    // A horizontal slide keeps v and stores 0 for u, so the pin's 0.5 must not linger. A vertical
    // slide does the reverse.
    EXPECT_EQ(*m.GetLoopConstraint(3),
              (UVVertexConstraint{3, UVConstraintType::HorizontalSlide, 0.0f, 0.75f, 100.0f}));
    m.SetVerticalSlide(4, 0.25f, 100.0f);
    EXPECT_EQ(*m.GetLoopConstraint(4),
              (UVVertexConstraint{4, UVConstraintType::VerticalSlide, 0.25f, 0.0f, 100.0f}));
    EXPECT_EQ(m.GetLoopConstraint(5), nullptr);
}

TEST(UVConstraints, VersionRule) {
    UVConstraintManager m;
    uint64_t v = m.version;
    m.RemoveConstraint(9);  // absent: unchanged
    EXPECT_EQ(m.version, v);
    m.SetHardPin(9, 0, 0);
    EXPECT_GT(m.version, v);
    v = m.version;
    m.RemoveConstraint(9);
    EXPECT_GT(m.version, v);
    v = m.version;
    m.held_loop_mask.assign(4, 1);
    m.has_held_loops = 1;
    // Clear drops the held loops along with the constraints.
    m.Clear();
    EXPECT_GT(m.version, v);
    EXPECT_TRUE(m.held_loop_mask.empty());
    EXPECT_EQ(m.has_held_loops, 0);
    // The counter never repeats and grows.
    const uint64_t a = UVConstraintManager::NextVersion();
    const uint64_t b = UVConstraintManager::NextVersion();
    EXPECT_GT(a, 1u);
    // The exact step of 1 holds because nothing else draws a number between the two calls.
    EXPECT_EQ(b, a + 1);
}

TEST(UVConstraints, CopyDrawsFreshVersion) {
    UVConstraintManager src;
    src.SetSoftPin(1, 0.1f, 0.2f, 3.0f);
    src.SetVerticalSlide(2, 0.4f, 50.0f);
    src.held_loop_mask = {0, 1, 0};
    src.has_held_loops = 1;

    UVConstraintManager copy(src);
    EXPECT_EQ(copy.constraints, src.constraints);
    EXPECT_EQ(copy.held_loop_mask, src.held_loop_mask);
    EXPECT_EQ(copy.has_held_loops, 1);
    // The contents are equal, yet the copy draws its own version and does not take over the
    // source's.
    EXPECT_GT(copy.version, src.version);

    UVConstraintManager assigned;
    const uint64_t before = assigned.version;
    assigned = src;
    EXPECT_EQ(assigned.constraints, src.constraints);
    EXPECT_GT(assigned.version, before);
    EXPECT_GT(assigned.version, src.version);

    const uint64_t self_version = assigned.version;
    UVConstraintManager& alias = assigned;
    assigned = alias;
    // Self-assignment must change nothing: no new version, and both constraints still there.
    EXPECT_EQ(assigned.version, self_version);
    EXPECT_EQ(assigned.constraints.size(), 2u);
}

TEST(UVConstraints, MoveEmptiesSource) {
    UVConstraintManager src;
    src.SetHardPin(1, 0.1f, 0.2f);
    src.held_loop_mask = {1, 1};
    src.has_held_loops = 1;
    const uint64_t src_version = src.version;

    UVConstraintManager moved(std::move(src));
    EXPECT_EQ(moved.constraints.size(), 1u);
    EXPECT_EQ(moved.held_loop_mask.size(), 2u);
    EXPECT_EQ(moved.has_held_loops, 1);
    EXPECT_GT(moved.version, src_version);
    // Reading the source after the move is intended: it must end up empty, with the flag at 0,
    // which a member-wise move would leave at 1.
    EXPECT_TRUE(src.constraints.empty());
    EXPECT_TRUE(src.held_loop_mask.empty());
    EXPECT_EQ(src.has_held_loops, 0);
    // The emptied source keeps its old version number; the new owner draws a fresh one.
    EXPECT_EQ(src.version, src_version);

    UVConstraintManager target;
    target.SetSoftPin(5, 0, 0, 1);
    const uint64_t moved_version = moved.version;
    target = std::move(moved);
    EXPECT_EQ(target.constraints.size(), 1u);
    EXPECT_NE(target.GetLoopConstraint(1), nullptr);
    // Move assignment replaces what the target held, so its own pin on loop 5 is gone.
    EXPECT_EQ(target.GetLoopConstraint(5), nullptr);
    EXPECT_TRUE(moved.constraints.empty());
    EXPECT_EQ(moved.has_held_loops, 0);
    EXPECT_EQ(moved.version, moved_version);
}

}  // namespace
