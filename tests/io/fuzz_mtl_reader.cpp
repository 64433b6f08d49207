// Fuzz target of the MTL reader and the texture resolution after it: the
// input is a material library read into materials that an earlier library
// already began (names may come again), with images in reach. Every slot
// names a material that exists, every value stays in its range, and every
// texture decoded fills its size.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "io/mtl_reader.h"
#include "io/texture_resolve.h"
#include "tests/io/fuzz_obj_files.h"
#include "tests/io/fuzz_scratch.h"

namespace {

bool InUnit(float v) { return v >= 0.0f && v <= 1.0f; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vesk_uv::io;
    const std::filesystem::path& root = plyra_fuzz::Scratch::Root(plyra_fuzz::WriteObjNeighbours);
    const std::filesystem::path file = root / "input.mtl";
    plyra_fuzz::Scratch::Write(file, data, size);
    std::vector<MaterialAsset> materials;
    std::unordered_map<std::string, uint32_t> names;
    std::vector<TextureLoadSlot> slots;
    NormalMapSlots normal_slots;
    ParseMtlFile(root / "b.mtl", materials, names, slots, normal_slots);
    ParseMtlFile(file, materials, names, slots, normal_slots);
    if (names.size() != materials.size()) std::abort();
    for (const auto& [name, index] : names)
        if (index >= materials.size() || materials[index].name != name) std::abort();
    size_t normal = 0;
    for (const TextureLoadSlot& s : slots) {
        if (s.material_index >= materials.size() || s.path.empty()) std::abort();
        normal += s.is_normal_map;
    }
    if (normal != normal_slots.size()) std::abort();
    for (const MaterialAsset& m : materials) {
        for (int i = 0; i < 3; ++i)
            if (!InUnit(m.base_color[size_t(i)])) std::abort();
        if (!InUnit(m.roughness) || !InUnit(m.metallic)) std::abort();
        if (!(m.normal_scale >= 0.0f && m.normal_scale <= 5.0f)) std::abort();
    }
    std::vector<std::string> messages;
    ResolveAndDecodeMaterialTextures(root, true, slots, materials, messages);
    for (const MaterialAsset& m : materials)
        for (const DecodedTexture* t : {&m.albedo, &m.normal_map})
            if (!t->rgba8.empty() && t->rgba8.size() != size_t(t->width) * t->height * 4) std::abort();
    return 0;
}

#ifdef PLYRA_FUZZ_REPLAY
#include "tests/io/fuzz_seeds.h"

std::vector<std::string> FuzzSeeds() {
    return {plyra_fuzz::kLibraryA,
            plyra_fuzz::kLibraryB,
            "# options of every kind\nnewmtl green\nKd 1.5 -0.2 nan\nPr 2\nPm -1\nmap_Kd -o 1 2 -clamp on wood.png\n"
            "map_Kd second.png\nbump -bm 10 normal.png\nnorm -imfchan r -texres 5 -mm 0 1 textures\\bump.png\n"
            "newmtl green\nmap_kn -bm 0 -zz wood.png\nkd 0 0 0\n",
            "Kd 0 0 0\nnewmtl \tspaced name \r\nmap_Kd  -s 1 1\nmap_Bump -boost 2 -blendu on -blendv off -cc off "
            "maps/STONE.jpg\n\rnewmtl x\rmap_Kd wood.png\r"};
}
#endif
