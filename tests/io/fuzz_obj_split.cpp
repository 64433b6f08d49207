// Differential fuzz target of the OBJ reader's parallel read: the input is
// read whole, as one range, and again cut into 2 to 9 line-aligned ranges
// (a file this small is never cut in a normal import, so the cut is forced).
// Both reads must give the same result to the byte: success, error,
// messages, mesh, materials and textures, compared through the asset record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "io/asset_transfer.h"
#include "io/obj_reader.h"
#include "tests/io/fuzz_obj_files.h"
#include "tests/io/fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vesk_uv::io;
    if (size == 0) return 0;
    const std::filesystem::path& root = plyra_fuzz::Scratch::Root(plyra_fuzz::WriteObjNeighbours);
    const std::filesystem::path file = root / "model.obj";
    // The first byte picks the cut and the options, the rest is the file.
    const uint8_t pick = data[0];
    plyra_fuzz::Scratch::Write(file, data + 1, size - 1);
    ImportOptions options;
    options.keep_polygons = (pick >> 3) & 1;
    options.convert_to_z_up = (pick >> 4) & 1;
    std::string records[2];
    for (int k = 0; k < 2; ++k) {
        MeshAsset asset;
        const bool ok = LoadObjNativeInRanges(file, options, asset, 7, k == 0 ? 1 : 2 + pick % 8);
        if (ok) plyra_fuzz::CheckImportedAsset(asset);
        SerializeMeshAsset(ok, asset, records[k]);
    }
    if (records[0] != records[1]) std::abort();
    return 0;
}

#ifdef PLYRA_FUZZ_REPLAY
#include "tests/io/fuzz_seeds.h"

std::vector<std::string> FuzzSeeds() {
    std::vector<std::string> seeds;
    char pick = 0;
    for (const std::string& s : plyra_fuzz::ObjSeeds()) seeds.push_back(char(pick++ * 11) + s);
    return seeds;
}
#endif
