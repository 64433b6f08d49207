// Starts as the program does, then reports the wait and allocator settings
// in force, how many times main was entered (the restart shows as two) and
// the time slice it started with and chose.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <omp.h>

#include "platform/platform_thread_policy.h"
#include "platform/platform_time_slice.h"

int main(int, char** argv) {
    const char* starts = std::getenv("PROBE_STARTS");
    const int n = (starts != nullptr ? std::atoi(starts) : 0) + 1;
    setenv("PROBE_STARTS", std::to_string(n).c_str(), 1);
    const auto policy = plyra::platform::ApplyProgramThreadPolicy(argv);
    const int start_slice_us = plyra::platform::CurrentThreadTimeSliceUs();
    const auto slice = plyra::platform::ApplyProgramTimeSlice();
    int team = 0;
#pragma omp parallel
    {
#pragma omp single
        team = omp_get_num_threads();
    }
    const char* spin = std::getenv("GOMP_SPINCOUNT");
    std::printf("starts=%d\npolicy=%s\nspin=%s\nmemory=%s\narg=%s\nteam_ok=%d\n", n,
                plyra::platform::DescribeThreadPolicy(policy).c_str(), spin != nullptr ? spin : "",
                plyra::platform::DescribeMemoryPolicy().c_str(), argv[1] != nullptr ? argv[1] : "",
                team >= 1 ? 1 : 0);
    std::printf("start_slice_us=%d\nslice=%s\nslice_us=%d\n", start_slice_us,
                plyra::platform::DescribeTimeSlice(slice).c_str(), plyra::platform::CurrentThreadTimeSliceUs());
    return 0;
}
