// The address space the window holds for the graphics driver: held from the
// start, let go once the process's limits leave less than it (and only
// then), so that a large allocation fits where without it none would, and
// not held again while the limits leave less than twice over.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/platform_driver_room.h"
#include "tests/support/forked_child.h"
#include "tests/support/own_memory_limit.h"

namespace {

using plyra::platform::HoldRoomForTheDriver;
using plyra::platform::LetTheDriverHaveItsRoom;

TEST(PlatformDriverRoom, TheRoomGoesToTheDriverOnceTheLimitsLeaveLessAndOnlyThen) {
    EXPECT_TRUE(plyra::test::ExitsZeroInAChild([] {
        if (!HoldRoomForTheDriver()) return 2;
        // No limit: the room stays held.
        if (LetTheDriverHaveItsRoom()) return 3;
        // The address space limited a little above what the child holds.
        if (plyra::test::LimitOwnMemory(uint64_t(16) << 20) == 0) return 4;
        constexpr size_t kLarge = size_t(512) << 20;
        void* large = std::malloc(kLarge);
        if (large != nullptr) return 5;
        if (!LetTheDriverHaveItsRoom()) return 6;
        if (LetTheDriverHaveItsRoom()) return 7;  // once
        large = std::malloc(kLarge);
        if (large == nullptr) return 8;
        std::free(large);
        // The limits leave the room once, not twice over: not held again.
        if (HoldRoomForTheDriver()) return 9;
        return 0;
    }));
}

}  // namespace
