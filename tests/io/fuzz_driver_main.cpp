// Runs a fuzz target over the files named on the command line, for builds
// without the fuzzing engine (the compiler here has none); with clang the
// target links against libFuzzer instead. "--smoke N" instead runs the
// target's own seed inputs and N deterministic mutations of each
// (truncations, byte flips, boundary numbers written over four bytes), so
// that the test suite replays a generated corpus on every run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/io/fuzz_seeds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

uint64_t Next(uint64_t& s) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
}

std::string Mutate(const std::string& seed, uint64_t& rng) {
    std::string m = seed;
    if (m.empty()) return m;
    switch (Next(rng) % 3) {
        case 0: m.resize(Next(rng) % m.size()); break;
        case 1:
            for (uint64_t k = 1 + Next(rng) % 4; k > 0; --k) m[Next(rng) % m.size()] ^= char(1u << (Next(rng) % 8));
            break;
        default: {
            const uint32_t values[] = {0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFFu, uint32_t(m.size()), uint32_t(m.size() + 1)};
            const uint32_t v = values[Next(rng) % 6];
            if (m.size() >= 4) std::memcpy(&m[Next(rng) % (m.size() - 3)], &v, 4);
            break;
        }
    }
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--smoke") == 0) {
        const long n = std::strtol(argv[2], nullptr, 10);
        uint64_t rng = 0x9E3779B97F4A7C15ull;
        size_t runs = 0;
        for (const std::string& seed : FuzzSeeds()) {
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
            ++runs;
            for (long i = 0; i < n; ++i, ++runs) {
                const std::string m = Mutate(seed, rng);
                LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(m.data()), m.size());
            }
        }
        std::printf("smoke: %zu inputs ok\n", runs);
        return runs > 0 ? 0 : 1;
    }
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        std::printf("%s: ok\n", argv[i]);
    }
    return 0;
}
