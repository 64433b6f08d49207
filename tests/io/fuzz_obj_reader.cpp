// Fuzz target of the OBJ reader as an import runs it, with material
// libraries and textures in reach: the input is the OBJ file, beside it lie
// two small libraries and the images they name. Any bytes either fail with a
// message and no mesh, or give a mesh that passes the shared validator, with
// finite positions, UVs and normals, materials for every object and decoded
// textures whose pixels fill their size.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/mesh/mesh_validation.h"
#include "io/obj_reader.h"
#include "tests/io/fuzz_obj_files.h"
#include "tests/io/fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vesk_uv::io;
    const std::filesystem::path& root = plyra_fuzz::Scratch::Root(plyra_fuzz::WriteObjNeighbours);
    const std::filesystem::path file = root / "model.obj";
    plyra_fuzz::Scratch::Write(file, data, size);
    ImportOptions options;
    // The input's last byte picks among the option sets a user can choose.
    const uint8_t pick = size > 0 ? data[size - 1] : 0;
    options.keep_polygons = pick & 1;
    options.convert_to_z_up = (pick >> 1) & 1;
    options.scale = (pick & 4) ? 2.5f : 1.0f;
    options.always_compute_tangents = (pick >> 3) & 1;
    MeshAsset asset;
    if (!LoadObjNative(file, options, asset, 7)) {
        if (asset.error.empty() || asset.mesh.P != 0) std::abort();
        return 0;
    }
    plyra_fuzz::CheckImportedAsset(asset);
    return 0;
}

#ifdef PLYRA_FUZZ_REPLAY
#include "tests/io/fuzz_seeds.h"

std::vector<std::string> FuzzSeeds() { return plyra_fuzz::ObjSeeds(); }
#endif
