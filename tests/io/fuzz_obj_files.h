#pragma once
// What the OBJ and MTL fuzz targets share: the files laid beside the input
// (material libraries, textures in the folders texture search looks in), the
// checks every imported asset must pass, and the seed files.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/mesh/mesh_validation.h"
#include "io/mesh_asset.h"
#include "tests/io/image_test_files.h"
#include "tests/io/fuzz_scratch.h"

namespace plyra_fuzz {

// A small image of each kind texture search may meet: PNG and JPEG.
inline std::string SmallImage(bool jpeg, int w, int h) {
    return plyra_images::Written(jpeg ? plyra_images::JpgWriter : plyra_images::PngWriter, w, h);
}

inline const char* kLibraryA =
    "newmtl red\nKd 1 0 0\nmap_Kd wood.png\nnorm -bm 2 textures/Bump.PNG\n"
    "newmtl blue\nKd 0 0 1\nPr 0.3\nPm 0.7\nmap_Kd -s 1 1 1 MAPS/stone.jpg\nbump normal.png\n";
inline const char* kLibraryB = "newmtl green\nKd 0 1 0\nmap_Kd \"wood.png\"\nmap_Kn nowhere.png\n";

inline void WriteObjNeighbours(const std::filesystem::path& root) {
    Scratch::Write(root / "a.mtl", kLibraryA);
    Scratch::Write(root / "b.mtl", kLibraryB);
    Scratch::Write(root / "wood.png", SmallImage(false, 4, 3));
    Scratch::Write(root / "normal.png", SmallImage(false, 2, 2));
    Scratch::Write(root / "textures" / "bump.png", SmallImage(false, 3, 3));
    Scratch::Write(root / "maps" / "Stone.JPG", SmallImage(true, 8, 8));
}

inline bool Finite(const std::vector<float>& v) {
    for (float x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

// What every successful import must give.
inline void CheckImportedAsset(const vesk_uv::io::MeshAsset& asset) {
    const SharedMesh& m = asset.mesh;
    if (!vesk_uv::ValidateMeshTopology(m).ok) std::abort();
    if (m.P == 0 || !asset.error.empty()) std::abort();
    if (m.loop_normals && !Finite(*m.loop_normals)) std::abort();
    if (!Finite(m.tangents)) std::abort();
    if (asset.materials.empty()) std::abort();
    for (const MeshObjectSlice& o : m.objects)
        if (o.material_index >= asset.materials.size()) std::abort();
    for (const vesk_uv::io::MaterialAsset& mat : asset.materials) {
        for (const vesk_uv::io::DecodedTexture* t : {&mat.albedo, &mat.normal_map}) {
            if (t->rgba8.empty()) continue;
            if (t->width == 0 || t->height == 0 || t->width > 16384 || t->height > 16384) std::abort();
            if (t->rgba8.size() != size_t(t->width) * t->height * 4) std::abort();
        }
    }
}

// Files that use every statement the reader knows, in the forms it meets.
inline std::vector<std::string> ObjSeeds() {
    return {
        "mtllib a.mtl\no quad\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
        "vn 0 0 1\nusemtl red\nf 1/1/1 2/2/1 3/3/1 4/4/1\n",
        "mtllib a.mtl b.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 1\no one\nusemtl blue\nf -4 -3 -2\n"
        "o two\nusemtl green\nf 2//1 4//1 3//1 # tail\nvn 0 1 0\ng group\ns 1\nf 1 2 4 3 5\n",
        "# CR LF lines\r\nv 0 0 0\r\nv 2 0 0\r\nv 0 2 0\r\nvt 0.25 0.75\r\nf 1/1 2/1 3/1\r\nusemtl unknown\r\n"
        "f 3 2 1\r\n",
        "v 1e39 0 0\nv 0 nan 0\nv 0 0\nv 1 1 1\nvt 1\nvn 0 0 0\nf 0 5 9\nf 1 2\nf 1 2 3 4 5 6 7 8\n"
        "f 99999999999 1 2\nf 1/2/3 2/3/4 3/4/5\no\nf 1 2 3\nmtllib missing.mtl\nmtllib textures\n",
        "v 0 0 0\rv 1 0 0\rv 0 1 0\rf 1 2 3\r",
        "o a\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\no b\nv 5 5 5\nf 1 2 4\no c\nf 1/1/1 2/",
    };
}

}  // namespace plyra_fuzz
