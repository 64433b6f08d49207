#pragma once
// What a test process reads of its own state in /proc.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

}  // namespace plyra::test
