#pragma once
// Real meshes from Debian packages for tests and benchmarks: files Assimp
// reads (OFF from the CGAL demo data, the Assimp test models) turned into a
// SharedMesh with unique edges and no seams. Nothing of these files is kept
// in the repository; the CGAL archive is unpacked into the build folder on
// first use.

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/mesh/shared_mesh.h"
#include "tests/support/mesh_builders.h"

namespace plyra::test {

inline const char* kCgalDataArchive = "/usr/share/doc/libcgal-dev/data.tar.gz";

// Folder of the CGAL demo meshes under `root` (unpacked when missing), or an
// empty path when the package is not installed.
inline std::filesystem::path CgalMeshFolder(const std::filesystem::path& root) {
    const std::filesystem::path dir = root / "data" / "meshes";
    if (std::filesystem::is_directory(dir)) return dir;
    if (!std::filesystem::exists(kCgalDataArchive)) return {};
    // Tests running at the same time share the folder: each unpacks into a
    // staging folder of its own and renames it into place in one step, so no
    // test ever lists a half-unpacked folder. The loser of the rename keeps
    // the winner's copy.
    std::random_device entropy;
    const std::filesystem::path staging =
        root / ("unpacking-" + std::to_string(entropy()) + "-" + std::to_string(entropy()));
    std::error_code ec;
    std::filesystem::create_directories(staging, ec);
    if (ec) return {};
    // Fixed archive and folder names: no outside text reaches the command.
    const std::string cmd =
        std::string("tar -xzf ") + kCgalDataArchive + " -C '" + staging.string() + "' data/meshes";
    if (std::system(cmd.c_str()) == 0) std::filesystem::rename(staging / "data", root / "data", ec);
    std::filesystem::remove_all(staging, ec);
    return std::filesystem::is_directory(dir) ? dir : std::filesystem::path{};
}

// Every polygon of every mesh of the scene (node transforms ignored), with
// vertices joined by position. False with a message when Assimp refuses the
// file or it holds no polygon.
inline bool LoadMeshThroughAssimp(const std::filesystem::path& path, SharedMesh& out, std::string* error) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path.string(), aiProcess_JoinIdenticalVertices);
    if (!scene || !scene->mRootNode) {
        if (error) *error = importer.GetErrorString();
        return false;
    }
    auto t = std::make_shared<MeshTopology3D>();
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh* mesh = scene->mMeshes[m];
        const int32_t base = int32_t(t->positions.size() / 3);
        for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
            t->positions.push_back(mesh->mVertices[v].x);
            t->positions.push_back(mesh->mVertices[v].y);
            t->positions.push_back(mesh->mVertices[v].z);
        }
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            const aiFace& face = mesh->mFaces[f];
            if (face.mNumIndices < 3) continue;
            t->poly_sizes.push_back(int32_t(face.mNumIndices));
            for (unsigned k = 0; k < face.mNumIndices; ++k) t->loop_verts.push_back(base + int32_t(face.mIndices[k]));
        }
    }
    if (t->poly_sizes.empty()) {
        if (error) *error = "no polygons";
        return false;
    }
    out = SealTables(std::move(t));
    return true;
}

// The files of a folder whose extension is `ext` (lower case, any case on disk), sorted by name.
inline std::vector<std::filesystem::path> MeshFilesIn(const std::filesystem::path& dir, const std::string& ext) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::string e = entry.path().extension().string();
        std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (entry.is_regular_file() && e == ext) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Every OFF mesh of the CGAL demo data (unpacked below `unpackInto`) and of
// the Assimp test models, in that order, each folder sorted by name.
inline std::vector<std::filesystem::path> RealOffMeshes(const std::filesystem::path& unpackInto) {
    std::vector<std::filesystem::path> files;
    const auto cgal = CgalMeshFolder(unpackInto);
    if (!cgal.empty())
        for (auto& f : MeshFilesIn(cgal, ".off")) files.push_back(f);
    const std::filesystem::path assimp = "/usr/share/assimp/models/OFF";
    if (std::filesystem::is_directory(assimp))
        for (auto& f : MeshFilesIn(assimp, ".off")) files.push_back(f);
    return files;
}

}  // namespace plyra::test
