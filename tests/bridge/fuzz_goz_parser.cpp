// Fuzz target of the GoZ parser: any bytes either parse into consistent
// tables or fail with a sentence; nothing reads outside the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bridge/goz_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (bool groupsToSeams : {false, true}) {
        vesk_uv::io::GoZImportOptions opt;
        opt.polygroups_to_seams = groupsToSeams;
        vesk_uv::io::ParsedGoZSubTool out;
        std::string error;
        if (!vesk_uv::io::ParseGoZBytes(data, size, "/fuzz/Input.GoZ", opt, out, &error)) {
            if (error.empty()) std::abort();
            continue;
        }
        const uint64_t V = out.positions.size() / 3;
        if (out.positions.size() != 3 * V || V != out.vertex_count) std::abort();
        uint64_t corners = 0;
        for (uint32_t s : out.face_sizes) {
            if (s != 3 && s != 4) std::abort();
            corners += s;
        }
        if (corners != out.corner_vertices.size() || out.face_sizes.size() != out.face_count) std::abort();
        for (uint32_t v : out.corner_vertices)
            if (v >= V) std::abort();
        if (!out.corner_uvs.empty() && out.corner_uvs.size() != 2 * corners) std::abort();
    }
    return 0;
}

#ifdef PLYRA_FUZZ_REPLAY
#include "tests/bridge/goz_test_files.h"
#include "tests/io/fuzz_seeds.h"

// Small generated SubTools: with and without UVs and PolyGroups, and a
// named one.
std::vector<std::string> FuzzSeeds() {
    std::vector<std::string> seeds;
    for (const goz_test::Bytes& b : {goz_test::QuadAndTriangle(true), goz_test::QuadAndTriangle(false),
                                     goz_test::QuadAndTriangle(true, "PM3D_Body_Part1")})
        seeds.emplace_back(b.begin(), b.end());
    return seeds;
}
#endif
