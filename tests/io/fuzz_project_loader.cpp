// Fuzz target of the project loader: any bytes either load or fail with a
// reason, and a failure leaves the target mesh as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "io/project_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SharedMesh mesh;
    std::string error;
    if (!vesk_uv::io::LoadUVProjectFromMemory(mesh, data, size, &error)) {
        if (error.empty() || mesh.V != 0 || !mesh.objects.empty()) std::abort();
        return 0;
    }
    // What loaded must save and load again.
    std::string again;
    vesk_uv::io::WriteUVProjectToMemory(mesh, again);
    SharedMesh second;
    if (!vesk_uv::io::LoadUVProjectFromMemory(second, reinterpret_cast<const uint8_t*>(again.data()), again.size(),
                                              &error))
        std::abort();
    return 0;
}

#ifdef PLYRA_FUZZ_REPLAY
#include <limits>

#include "tests/io/fuzz_seeds.h"
#include "tests/support/mesh_builders.h"

// Projects of small generated meshes: one plain grid, and one in two
// objects with two named UV sets each and seams.
std::vector<std::string> FuzzSeeds() {
    std::vector<std::string> seeds;
    SharedMesh plain = plyra::test::MakeGrid(3, 2);
    seeds.emplace_back();
    vesk_uv::io::WriteUVProjectToMemory(plain, seeds.back());
    SharedMesh split = plyra::test::MakeGrid(4, 2, {.seamLoop = true});
    split.objects.clear();
    for (uint32_t k = 0; k < 2; ++k) {
        MeshObjectSlice o;
        o.name = k == 0 ? "Left" : "Right";
        o.vert_count = split.V;
        o.poly_first = 4 * k;
        o.poly_count = 4;
        o.loop_first = 16 * k;
        o.loop_count = 16;
        for (const char* name : {"UVMap", "Detail"}) {
            UVChannelData c;
            c.name = name;
            c.uvs.assign(32, 0.25f * float(k + 1));
            o.uv_sets.push_back(c);
        }
        split.objects.push_back(o);
    }
    split.RebuildLegacyUVChannelsCache();
    seeds.emplace_back();
    vesk_uv::io::WriteUVProjectToMemory(split, seeds.back());
    // Files that once loaded as if whole: cut inside the material and the
    // channel sections, and a position that is not a number.
    const std::string whole = seeds.back();
    seeds.push_back(whole.substr(0, whole.size() - 2));
    seeds.push_back(whole.substr(0, whole.size() - 4 * (split.P + 2) - 20));
    SharedMesh nan = plyra::test::MakeGrid(3, 2);
    nan.EditTopology()->positions[4] = std::numeric_limits<float>::quiet_NaN();
    nan.SealTopology();
    seeds.emplace_back();
    vesk_uv::io::WriteUVProjectToMemory(nan, seeds.back());
    return seeds;
}
#endif
