// The FBX reader's child process. The Assimp parse of a hostile file can end
// in an abort or a crash; run here, that ends only this process, and the
// importing process reports it. Arguments: the file, the import options the
// reader uses and the mesh id; the converted asset goes to standard output
// as one record (asset_transfer.h).

#include <cstdlib>
#include <new>
#include <string>

#include "io/asset_transfer.h"
#include "io/fbx_child_read.h"
#include "io/fbx_reader.h"
#include "platform/platform_bounded_child.h"
#include "platform/platform_io.h"
#include "platform/platform_process.h"

namespace {

// An allocation the memory limit refused ends the parse at once: caught
// inside the library, it would drop a part of the scene and report success.
[[noreturn]] void OutOfMemory() { std::_Exit(vesk_uv::io::kFbxChildOutOfMemoryExit); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 11) return 2;
    plyra::platform::EndWithParent();
    std::set_new_handler(OutOfMemory);
    const int out = plyra::platform::TakeStandardOutputForRecord();
    if (out < 0) return 3;
    vesk_uv::io::ImportOptions o;
    o.apply_node_transforms = uint8_t(std::atoi(argv[2]));
    o.convert_to_z_up = uint8_t(std::atoi(argv[3]));
    o.apply_unit_scale = uint8_t(std::atoi(argv[4]));
    o.scale = std::strtof(argv[5], nullptr);
    o.load_textures = uint8_t(std::atoi(argv[6]));
    o.always_compute_tangents = uint8_t(std::atoi(argv[7]));
    o.keep_polygons = uint8_t(std::atoi(argv[8]));
    o.max_uv_sets = uint32_t(std::strtoul(argv[9], nullptr, 10));
    const uint32_t id = uint32_t(std::strtoul(argv[10], nullptr, 10));
    vesk_uv::io::MeshAsset asset;
    asset.source_path = argv[1];
    bool ok = false;
    try {
        ok = vesk_uv::io::LoadFbxWithAssimp(argv[1], o, asset, id);
    } catch (const std::exception& e) {
        asset.error = std::string("The FBX reader failed: ") + e.what();
    }
    // Straight from the asset's arrays into the pipe: no copy of the whole
    // record is made.
    if (!vesk_uv::io::WriteMeshAsset(ok, asset, out)) return 4;
    plyra::platform::CloseFile(out);
    return 0;
}
