#pragma once
// What a test process reads of its own state in /proc.
#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace plyra::test {

// The figure `key` ("VmSize:", say) of /proc/self/status, in bytes.
inline uint64_t ProcStatusBytes(const char* key) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return 0;
    char line[256];
    uint64_t kb = 0;
    const size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::strncmp(line, key, n) == 0) kb = std::strtoull(line + n, nullptr, 10);
    std::fclose(f);
    return kb << 10;
}

// The ids of the process's threads (/proc/self/task), in increasing order.
inline std::vector<long> ProcThreadIds() {
    std::vector<long> ids;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] >= '0' && e->d_name[0] <= '9') ids.push_back(std::strtol(e->d_name, nullptr, 10));
        closedir(d);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace plyra::test
