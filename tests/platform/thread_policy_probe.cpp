// Starts as the program does, then reports the wait and allocator settings
// in force and how many times main was entered (the restart shows as two).
#include <cstdio>
#include <cstdlib>
#include <string>

#include <omp.h>

#include "platform/platform_thread_policy.h"

int main(int, char** argv) {
    const char* starts = std::getenv("PROBE_STARTS");
    const int n = (starts != nullptr ? std::atoi(starts) : 0) + 1;
    setenv("PROBE_STARTS", std::to_string(n).c_str(), 1);
    const auto policy = plyra::platform::ApplyProgramThreadPolicy(argv);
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
    return 0;
}
