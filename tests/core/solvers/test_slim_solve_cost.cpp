#include <gtest/gtest.h>

#include <string>

#include "core/solvers/slim/slim_solve_cost.h"

namespace {

using slim_detail::SolveCostBook;

// The choices of `n` solves in a row, 'a' alone and 't' on the team, each
// recorded at the cost given for its way.
std::string Choices(SolveCostBook& book, int bucket, int width, int n, double teamMs, double aloneMs) {
    std::string out;
    for (int k = 0; k < n; ++k) {
        const bool alone = book.PreferAlone(bucket, width);
        out += alone ? 'a' : 't';
        book.Record(bucket, width, alone, alone ? aloneMs : teamMs, -1.0);
    }
    return out;
}

TEST(SlimSolveCost, TeamWidthsAreClassedByPowersOfTwo) {
    EXPECT_EQ(SolveCostBook::WidthClass(0), 0);
    EXPECT_EQ(SolveCostBook::WidthClass(1), 0);
    EXPECT_EQ(SolveCostBook::WidthClass(2), 1);
    EXPECT_EQ(SolveCostBook::WidthClass(3), 2);
    EXPECT_EQ(SolveCostBook::WidthClass(4), 2);
    EXPECT_EQ(SolveCostBook::WidthClass(5), 3);
    EXPECT_EQ(SolveCostBook::WidthClass(8), 3);
    EXPECT_EQ(SolveCostBook::WidthClass(9), 4);
    EXPECT_EQ(SolveCostBook::WidthClass(16), 4);
    EXPECT_EQ(SolveCostBook::WidthClass(17), 5);
    EXPECT_EQ(SolveCostBook::WidthClass(1000), 5);
    EXPECT_EQ(SolveCostBook::SizeBucket(70217), 17);
    EXPECT_EQ(SolveCostBook::SizeBucket(size_t(1) << 40), int(SolveCostBook::kSizeBuckets) - 1);
}

TEST(SlimSolveCost, SolvesGoAloneOnlyAfterAProbeFoundOneThreadCheaper) {
    SolveCostBook book;
    // One thread cheaper: eight team solves, the probe, then alone (the
    // probe overturned the team: a gap of 8), a team solve as the next
    // probe, then alone again.
    EXPECT_EQ(Choices(book, 16, 1, 28, 4.0, 2.0), "ttttttttaaaaaaaaataaaaaaaaaa");
    // The team cheaper: its probe alone once, then the team, probing again
    // after a doubled gap.
    SolveCostBook other;
    EXPECT_EQ(Choices(other, 16, 3, 28, 2.0, 4.0), "ttttttttattttttttttttttttatt");
    // Islands of 2^17 vertices and more never go alone.
    SolveCostBook large;
    EXPECT_EQ(Choices(large, 18, 1, 20, 4.0, 1.0), std::string(20, 't'));
}

TEST(SlimSolveCost, ATeamOfOneWidthIsNotSentAloneByWhatNarrowerTeamsMeasured) {
    SolveCostBook book;
    // Lanes of two threads of islands of this size measure one thread as
    // cheaper, and go alone.
    const int two = SolveCostBook::WidthClass(2), eight = SolveCostBook::WidthClass(8);
    EXPECT_EQ(Choices(book, 17, two, 12, 9.0, 7.0), "ttttttttaaaa");
    // A team of eight on an island of the same size starts on the team and
    // keeps it until its own probe, which leaves it there (one book for
    // every width sent it alone from its second solve).
    EXPECT_EQ(Choices(book, 17, eight, 20, 3.5, 9.0), "ttttttttattttttttttt");
    // The lanes of two keep their own choice.
    EXPECT_TRUE(book.PreferAlone(17, two));
}

TEST(SlimSolveCost, ASolveThatBuiltItsHierarchyIsNotTaken) {
    SolveCostBook book;
    // Team solves at 3 ms a step, one alone at 6: the team wins.
    EXPECT_EQ(Choices(book, 17, 3, 10, 3.0, 6.0), "ttttttttat");
    // A new island's first team solve, its hierarchy's build included,
    // reads 10 ms a step: not taken, the team stays.
    EXPECT_FALSE(book.PreferAlone(17, 3));
    book.Record(17, 3, false, 10.0, -1.0, true);
    EXPECT_FALSE(book.PreferAlone(17, 3));
    // Taken, the same figure sends the next solves alone.
    book.Record(17, 3, false, 10.0, -1.0);
    EXPECT_TRUE(book.PreferAlone(17, 3));
}

}  // namespace
