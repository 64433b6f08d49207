#pragma once
// A test process's limit on its own memory, set a little above what it
// holds, so that what it asks for next meets the limit (in a child: the
// limit is the whole process's).
#include <sys/resource.h>

#include <cstdint>

#include "tests/support/proc_status.h"

namespace plyra::test {

// Limits the calling process's address space (with `data`, its data) to
// what it holds of it now and `room` bytes more. The limit set, in bytes;
// 0 where it cannot be set.
inline uint64_t LimitOwnMemory(uint64_t room, bool data = false) {
    struct rlimit lim {};
    lim.rlim_cur = lim.rlim_max = ProcStatusBytes(data ? "VmData:" : "VmSize:") + room;
    return setrlimit(data ? RLIMIT_DATA : RLIMIT_AS, &lim) == 0 ? uint64_t(lim.rlim_cur) : 0;
}

}  // namespace plyra::test
