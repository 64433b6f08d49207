// Fuzz target of the record the FBX reader's child sends, read as the
// importing process reads it: from a stream in uneven pieces (the pipe) and
// whole from memory. Any bytes are either refused with a reason, the asset
// untouched, or read into an asset, and both readers agree; a read asset that
// says it succeeded passes through the topology check as the importer's
// does. Nothing is allocated beyond what the bytes carry.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/mesh/mesh_validation.h"
#include "io/asset_transfer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vesk_uv::io;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // The pipe hands over pieces of varying size; the input's own bytes
    // choose them, so every split is reachable.
    size_t at = 0, turn = 0;
    const ByteReader pipe = [&](void* out, size_t len) -> int64_t {
        if (at >= size) return 0;
        const size_t piece = 1 + (size_t(data[turn++ % size]) * 7) % 61;
        const size_t n = std::min({len, size - at, piece});
        std::memcpy(out, data + at, n);
        at += n;
        return int64_t(n);
    };
    bool streamed_ok = false, whole_ok = false;
    MeshAsset streamed, whole;
    streamed.error = whole.error = "untouched";
    std::string streamed_why, whole_why;
    // The limit a small machine gives the reader: claims up to it get past
    // the length check and meet the fields' own checks.
    const bool s = ReadMeshAsset(pipe, uint64_t(4) << 30, streamed_ok, streamed, &streamed_why);
    const bool w = DeserializeMeshAsset(bytes, whole_ok, whole, &whole_why);
    if (!s && (streamed_why.empty() || streamed.error != "untouched")) std::abort();
    if (!w && (whole_why.empty() || whole.error != "untouched")) std::abort();
    // A whole record that is followed by nothing reads the same both ways.
    if (w && (!s || streamed_ok != whole_ok || streamed.mesh.L != whole.mesh.L || streamed.mesh.V != whole.mesh.V ||
              streamed.materials.size() != whole.materials.size() || streamed.error != whole.error))
        std::abort();
    if (s && streamed_ok) {
        const vesk_uv::MeshValidationResult valid = vesk_uv::ValidateMeshTopology(streamed.mesh);
        if (!valid.ok && valid.error.empty()) std::abort();
    }
    return 0;
}

#ifdef PLYRA_FUZZ_REPLAY
#include <filesystem>

#include "io/fbx_reader.h"
#include "tests/io/fuzz_seeds.h"
#include "tests/support/mesh_builders.h"

// Records of generated assets: a grid with an object, a UV set, two
// materials sharing one texture's pixels, a node and messages; a failed read; and, when the test models
// are installed, the box FBX as the child reads it.
std::vector<std::string> FuzzSeeds() {
    using namespace vesk_uv::io;
    std::vector<std::string> seeds;
    MeshAsset grid;
    grid.mesh = plyra::test::MakeGrid(3, 2);
    MaterialAsset m;
    m.name = "Painted";
    m.has_albedo_map = 1;
    m.albedo_path = "paint.png";
    m.albedo.name = "paint.png";
    m.albedo.width = m.albedo.height = 2;
    m.albedo.rgba8 = std::vector<uint8_t>{10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 1, 2, 3, 255};
    // A second material naming the same image shares its pixels: the record
    // sends them once and names them again.
    MaterialAsset same;
    same.name = "PaintedToo";
    same.has_albedo_map = 1;
    same.albedo = m.albedo;
    grid.materials.push_back(std::move(m));
    grid.materials.push_back(std::move(same));
    SubMeshNodeInfo node;
    node.node_name = "Grid";
    node.poly_count = grid.mesh.P;
    node.loop_count = grid.mesh.L;
    grid.sub_mesh_nodes.push_back(node);
    grid.messages = {"Assimp loaded 'grid.fbx' (1 mesh(es), 1 material(s))", "Warning: a note"};
    grid.format = "fbx";
    seeds.emplace_back();
    SerializeMeshAsset(true, grid, seeds.back());
    MeshAsset failed;
    failed.error = "Assimp failed to load 'x.fbx': a reason";
    seeds.emplace_back();
    SerializeMeshAsset(false, failed, seeds.back());
    const std::filesystem::path box = "/usr/share/assimp/models/FBX/box.fbx";
    MeshAsset read;
    if (std::filesystem::exists(box) && LoadFbxWithAssimp(box, ImportOptions{}, read, 1000)) {
        seeds.emplace_back();
        SerializeMeshAsset(true, read, seeds.back());
    }
    return seeds;
}
#endif
