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
#include <fstream>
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
// An OFF file's header names its counts before any of the data: one that
// claims more vertices or faces than its bytes can hold is refused before
// Assimp reserves room for all of them (a hostile header claims hundreds of
// billions and takes the machine's memory).
inline bool OffHeaderFitsTheFile(const std::filesystem::path& path, std::string* error) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (ext != ".off") return true;
    std::error_code ec;
    const uintmax_t bytes = std::filesystem::file_size(path, ec);
    std::ifstream in(path);
    if (ec || !in) return true;  // Assimp says what is wrong
    std::string token;
    std::vector<double> counts;
    bool header = false;
    while (counts.size() < 2 && in >> token) {
        if (token[0] == '#') {
            std::getline(in, token);
            continue;
        }
        if (!header) {
            header = token.size() >= 3 && token.compare(token.size() - 3, 3, "OFF") == 0;
            if (!header) return true;
            continue;
        }
        char* end = nullptr;
        const double x = std::strtod(token.c_str(), &end);
        if (end == token.c_str()) return true;
        counts.push_back(x);
    }
    // Each vertex takes three numbers and each face its size and three
    // indices: at least six and eight bytes.
    if (counts.size() == 2 && (6.0 * counts[0] > double(bytes) || 8.0 * counts[1] > double(bytes))) {
        if (error) *error = "the OFF header claims more vertices or faces than the file holds";
        return false;
    }
    return true;
}

inline bool LoadMeshThroughAssimp(const std::filesystem::path& path, SharedMesh& out, std::string* error) {
    if (!OffHeaderFitsTheFile(path, error)) return false;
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
