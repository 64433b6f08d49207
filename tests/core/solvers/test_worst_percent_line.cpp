// The worst percent's line over many lists is the line of the lists
// gathered and partly ordered as one, bit for bit, with the count above
// it: on lists small enough for one thread and large enough for the team,
// with negative values, zeros of both signs, runs of one value that fill
// every bucket of the key's digits, empty lists between, on 1 and 8
// threads. A NaN among the values gives the gathered order's line.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <vector>

#include "core/solvers/worst_percent_line.h"
#include "core/solvers/worst_percent_place.h"

namespace {

template <class T>
struct Gathered {
    T line{};
    uint64_t above = 0;
};

template <class T>
Gathered<T> GatherAndPlace(const std::vector<std::vector<T>>& lists) {
    std::vector<T> all;
    for (const std::vector<T>& l : lists) all.insert(all.end(), l.begin(), l.end());
    const size_t k = vesk_uv::WorstPercentPlace(all);
    Gathered<T> g;
    g.line = all[k];
    g.above = uint64_t(std::count_if(all.begin() + int64_t(k) + 1, all.end(), [&](T e) { return e > g.line; }));
    return g;
}

template <class T>
vesk_uv::WorstPercentLine<T> LineOf(const std::vector<std::vector<T>>& lists, int threads) {
    const int kept = omp_get_max_threads();
    omp_set_num_threads(threads);
    const auto line =
        vesk_uv::WorstPercentLineOf<T>(lists.size(), [&](size_t i) { return std::span<const T>(lists[i]); });
    omp_set_num_threads(kept);
    return line;
}

template <class T>
void ExpectSame(const std::vector<std::vector<T>>& lists) {
    const Gathered<T> want = GatherAndPlace(lists);
    for (int threads : {1, 8}) {
        const vesk_uv::WorstPercentLine<T> got = LineOf(lists, threads);
        ASSERT_TRUE(got.any);
        EXPECT_EQ(got.line, want.line) << threads << " threads";
        EXPECT_EQ(got.above, want.above) << threads << " threads";
    }
}

// Lists of random lengths (some empty) whose values a generator draws.
template <class T, class Draw>
std::vector<std::vector<T>> Lists(uint32_t seed, size_t values, Draw&& draw) {
    std::mt19937 rng(seed);
    std::vector<std::vector<T>> lists;
    size_t made = 0;
    while (made < values) {
        const size_t len = std::min(values - made, size_t(rng() % 3 == 0 ? 0 : rng() % 40000));
        lists.emplace_back();
        for (size_t q = 0; q < len; ++q) lists.back().push_back(draw(rng));
        made += len;
    }
    return lists;
}

TEST(WorstPercentLine, NoValuesGiveNoLine) {
    const std::vector<std::vector<double>> lists(3);
    EXPECT_FALSE(LineOf(lists, 8).any);
    EXPECT_FALSE(LineOf(std::vector<std::vector<double>>{}, 1).any);
}

TEST(WorstPercentLine, SpreadDoublesOnOneThreadAndOnTheTeam) {
    for (size_t values : {size_t(1), size_t(7), size_t(3000), size_t(300000)})
        ExpectSame(Lists<double>(11u + uint32_t(values), values, [](std::mt19937& r) {
            return 4.0 + std::exponential_distribution<double>(0.7)(r);
        }));
}

TEST(WorstPercentLine, SignsZerosAndInfinities) {
    ExpectSame(Lists<double>(5, 200000, [](std::mt19937& r) {
        switch (r() % 8) {
            case 0: return -0.0;
            case 1: return 0.0;
            case 2: return -std::ldexp(double(r() % 1000), int(r() % 40) - 20);
            case 3: return std::numeric_limits<double>::infinity();
            default: return std::ldexp(double(r() % 1000), int(r() % 40) - 20);
        }
    }));
}

// Values that share every digit of the key but the last few bits, and a
// single value over most of the list: the rank's bucket stays large to
// the last digit.
TEST(WorstPercentLine, RunsOfNearlyOneValue) {
    ExpectSame(Lists<double>(9, 250000, [](std::mt19937& r) {
        return std::bit_cast<double>(std::bit_cast<uint64_t>(5.0) + (r() % 4 == 0 ? r() % 64 : 0));
    }));
    ExpectSame(Lists<double>(10, 250000, [](std::mt19937&) { return 4.25; }));
}

TEST(WorstPercentLine, Floats) {
    ExpectSame(Lists<float>(21, 400000, [](std::mt19937& r) {
        return r() % 5 == 0 ? -float(r() % 100) : 4.0f + std::exponential_distribution<float>(0.5f)(r);
    }));
    ExpectSame(Lists<float>(22, 100000, [](std::mt19937& r) { return float(r() % 3); }));
}

TEST(WorstPercentLine, NaNGivesTheGatheredLine) {
    std::vector<std::vector<double>> lists = Lists<double>(31, 100000, [](std::mt19937& r) { return double(r() % 977); });
    lists[0].push_back(std::numeric_limits<double>::quiet_NaN());
    std::vector<double> all;
    for (const auto& l : lists) all.insert(all.end(), l.begin(), l.end());
    const size_t k = vesk_uv::WorstPercentPlace(all);
    const double want = all[k];
    const auto got = LineOf(lists, 8);
    ASSERT_TRUE(got.any);
    EXPECT_EQ(std::bit_cast<uint64_t>(got.line), std::bit_cast<uint64_t>(want));
}

}  // namespace
