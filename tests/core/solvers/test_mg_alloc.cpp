// The multigrid solves allocate nothing once the hierarchy is built: every
// work vector is sized by Build. Counted by interposing the C allocator
// (not possible under AddressSanitizer, which owns it).

#include "core/solvers/multigrid/slim_galerkin_mg.h"
#include "tests/core/solvers/mg_fixtures.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <cstddef>

#if !defined(__SANITIZE_ADDRESS__)
// Defined only where the allocator can be replaced; without it the test below skips itself.
#define PLYRA_COUNT_ALLOCS 1
extern "C" {
// glibc's own entry points: the replacements forward to them, since calling malloc from inside
// malloc would recurse without end.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}
namespace {
// Off by default, so allocations by the test framework, the fixtures and Build go uncounted.
// Atomic because the solver's OpenMP threads may allocate at the same time.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocs{0};
inline void Count() {
    if (g_counting.load(std::memory_order_relaxed)) g_allocs.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace
extern "C" {
// libstdc++'s operator new ends up here, so a std::vector that grows during a solve is counted
// too. free needs no replacement, as the blocks still come from glibc's heap.
void* malloc(size_t n) {
    Count();
    return __libc_malloc(n);
}
void* calloc(size_t a, size_t b) {
    Count();
    return __libc_calloc(a, b);
}
void* realloc(void* p, size_t n) {
    Count();
    return __libc_realloc(p, n);
}
void* memalign(size_t a, size_t n) {
    Count();
    return __libc_memalign(a, n);
}
void* aligned_alloc(size_t a, size_t n) {
    Count();
    return __libc_memalign(a, n);
}
// Reports failure through its return value, nonzero when no block was obtained.
int posix_memalign(void** out, size_t a, size_t n) {
    Count();
    *out = __libc_memalign(a, n);
    return *out ? 0 : 12;
}
}
#endif

TEST(MgAlloc, SolvesDoNotAllocate) {
#if !defined(PLYRA_COUNT_ALLOCS)
    GTEST_SKIP() << "allocator owned by the sanitizer";
#else
    for (const bool parallel : {false, true}) {
        const mgtest::Csr A = mgtest::CotGrid(150, 2);  // parallel paths above 16383 rows
        SlimGalerkinMG mg;
        mg.Build(A.n, A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), parallel);
        ASSERT_GE(mg.levels.size(), 3u);
        const std::vector<double> b1 = mgtest::RandomVec(A.n, 1), b2 = mgtest::RandomVec(A.n, 2);
        std::vector<double> x1(size_t(A.n), 0.0), x2(size_t(A.n), 0.0);
        double res = 0.0;
        // Warm the OpenMP thread pool first.
        mg.SolveFCG2(A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), b1.data(), b2.data(),
                     x1.data(), x2.data(), 2, 1e-8, parallel, &res);
        std::fill(x1.begin(), x1.end(), 0.0);
        std::fill(x2.begin(), x2.end(), 0.0);
        // Reset before counting starts, with the vectors already sized, so only the two solves
        // fall inside the window.
        g_allocs = 0;
        g_counting = true;
        const int k1 = mg.SolveFCG1(A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), b1.data(),
                                    x1.data(), 100, 1e-9, parallel, &res);
        const int k2 = mg.SolveFCG2(A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), b1.data(),
                                    b2.data(), x1.data(), x2.data(), 100, 1e-9, parallel, &res);
        // Closed before the expectations, which may allocate themselves.
        g_counting = false;
        // A solve that returned without iterating would allocate nothing and prove nothing.
        EXPECT_GT(k1, 0);
        EXPECT_GT(k2, 0);
        EXPECT_EQ(g_allocs.load(), 0) << "parallel " << parallel;
    }
#endif
}
