// Versions are drawn from one process-wide counter by every manager on every
// thread; they must never repeat. Built under ThreadSanitizer as well.

#include <algorithm>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/history/uv_constraint_manager.h"

namespace {

TEST(ConstraintVersions, UniqueUnderConcurrentUse) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 4000;
    std::vector<std::vector<uint64_t>> seen(kThreads);
    UVConstraintManager shared_source;
    shared_source.SetHardPin(1, 0.5f, 0.5f);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &seen, &shared_source] {
            // Each thread owns its managers; the source is only read (copied).
            UVConstraintManager local(shared_source);
            seen[t].push_back(local.version);
            for (int i = 0; i < kPerThread; ++i) {
                switch (i % 4) {
                    case 0: seen[t].push_back(UVConstraintManager::NextVersion()); break;
                    case 1: local.SetSoftPin(static_cast<uint32_t>(i), 0, 0, 1); seen[t].push_back(local.version); break;
                    case 2: { UVConstraintManager c(local); seen[t].push_back(c.version); break; }
                    default: { UVConstraintManager m(std::move(local)); seen[t].push_back(m.version); local = std::move(m); seen[t].push_back(local.version); break; }
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    std::vector<uint64_t> all;
    for (auto& s : seen) {
        // Within a thread versions only grow.
        EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
        all.insert(all.end(), s.begin(), s.end());
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a version repeated";
    EXPECT_GT(all.front(), 1u);
}

}  // namespace
