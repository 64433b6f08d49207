// plyra_bench export [--generate-grid N | --file F] [--threads T] [--vs-assimp]
// Writes the mesh as OBJ, binary and ASCII FBX and as a project file into a
// temporary folder and times each (and Assimp's read-back of the binary FBX
// on its own), with plain writes and reads of the project's bytes as the
// reference; --vs-assimp adds Assimp's own OBJ exporter on the same mesh.
#include <assimp/Exporter.hpp>
#include <assimp/scene.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "bench/bench_registry.h"
#include "io/export_options.h"
#include "io/fbx_binary.h"
#include "io/mesh_io_manager.h"
#include "io/project_file.h"
#include "platform/platform_atomic_file.h"
#include "platform/platform_io.h"
#include "tests/support/mesh_builders.h"

namespace fs = std::filesystem;
using namespace vesk_uv::io;

namespace {

// Gives the size in units of 1024 * 1024 bytes, so 3145728 bytes come out as 3.0. A size that
// can't be read becomes 0.0 instead of an exception, and a failed lookup doesn't end the run.
double FileMb(const fs::path& p) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0.0 : double(n) / (1024.0 * 1024.0);
}

// One Assimp mesh with a vertex per loop (position and UV), polygons kept.
aiScene* BuildAssimpScene(const SharedMesh& m) {
    // The scene's destructor frees whatever hangs on it, so each array here comes from new[] and
    // each object from new, and the caller needs only one delete.
    auto* scene = new aiScene();
    scene->mRootNode = new aiNode("RootNode");
    scene->mRootNode->mNumMeshes = 1;
    // The root node refers to the mesh by its index, 0. An exporter that walks the node tree would
    // find no geometry without this entry.
    scene->mRootNode->mMeshes = new unsigned[1]{0};
    scene->mNumMaterials = 1;
    scene->mMaterials = new aiMaterial*[1]{new aiMaterial()};
    scene->mNumMeshes = 1;
    scene->mMeshes = new aiMesh*[1];
    auto* mesh = new aiMesh();
    scene->mMeshes[0] = mesh;
    // With a vertex for each loop, two polygons that meet at a UV seam can carry different UVs at
    // the same position, and no vertex needs splitting.
    mesh->mNumVertices = m.L;
    mesh->mVertices = new aiVector3D[m.L];
    mesh->mTextureCoords[0] = new aiVector3D[m.L];
    mesh->mNumUVComponents[0] = 2;
    for (uint32_t i = 0; i < m.L; ++i) {
        // The loop gives a vertex index and that gives the start of an x, y, z triple. The 3ull
        // factor makes the product 64-bit, so large meshes don't wrap around.
        const float* p = &(*m.positions)[3ull * (*m.loop_verts)[i]];
        mesh->mVertices[i] = aiVector3D(p[0], p[1], p[2]);
        mesh->mTextureCoords[0][i] = aiVector3D(m.uvs[2ull * i], m.uvs[2ull * i + 1], 0);
    }
    mesh->mNumFaces = m.P;
    mesh->mFaces = new aiFace[m.P];
    // Holds the first loop of the current polygon. With sizes 4 and 3 the faces get the indices 0
    // to 3 and 4 to 6, which works because the vertices were laid out in loop order.
    uint32_t at = 0;
    for (uint32_t p = 0; p < m.P; ++p) {
        const uint32_t n = uint32_t((*m.poly_sizes)[p]);
        mesh->mFaces[p].mNumIndices = n;
        mesh->mFaces[p].mIndices = new unsigned[n];
        for (uint32_t k = 0; k < n; ++k) mesh->mFaces[p].mIndices[k] = at + k;
        at += n;
    }
    mesh->mPrimitiveTypes = aiPrimitiveType_POLYGON;
    return scene;
}

// The steps run in a fixed order because later ones read what earlier ones wrote: the read-back
// needs bench.fbx, the project load needs bench.plyra and the raw read needs raw.bin. The first
// failure ends the run with its message.
int RunExport(const plyra::bench::BenchArgs& args) {
    using namespace plyra::bench;
    if (!ApplyThreadsOption(args)) return Fail("bad --threads");
    bool ok = true;
    // The range is checked even when --file is given, so a bad grid size fails the command
    // although no grid would be built.
    const int64_t n = args.GetInt("generate-grid", 300, &ok);
    if (!ok || n < 1 || n > 4000) return Fail("bad --generate-grid");
    // The clock value, scaled by 1000, goes into the name to keep separate runs from sharing a
    // folder.
    const fs::path dir = fs::temp_directory_path() / ("plyra_bench_export_" + std::to_string(uint64_t(plyra::bench::NowMs() * 1000.0)));
    fs::create_directories(dir);
    // The folder goes on every way out, failures included.
    struct RemoveAtEnd {
        fs::path dir;
        ~RemoveAtEnd() {
            // The error code overload keeps remove_all from throwing, since an exception leaving a
            // destructor would end the program.
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{dir};
    MeshAsset asset;
    MeshIOManager mgr;
    if (auto file = args.Get("file")) {
        ImportOptions o;
        if (!mgr.LoadMesh(*file, o, asset)) return Fail(asset.error);
    } else {
        asset.mesh = plyra::test::MakeGrid(uint32_t(n), uint32_t(n));
        asset.source_path = "generated";
    }
    const SharedMesh& mesh = asset.mesh;
    Out("polygons", mesh.P);

    ExportOptions opt;
    opt.format = MeshExportFormat::Obj;
    std::vector<std::string> messages;
    std::string error;
    double t0 = NowMs();
    if (!mgr.ExportMesh(dir / "bench.obj", mesh, asset, opt, &messages, &error)) return Fail(error);
    Out("obj_ms", NowMs() - t0);
    Out("obj_mb", FileMb(dir / "bench.obj"));
    // Both FBX timings share this copy with tangents off, while opt stays on OBJ for the second
    // OBJ export further down.
    ExportOptions fbx = opt;
    fbx.tangents = false;
    fbx.format = MeshExportFormat::FbxBinary;
    t0 = NowMs();
    if (!mgr.ExportMesh(dir / "bench.fbx", mesh, asset, fbx, &messages, &error)) return Fail(error);
    Out("fbx_ms", NowMs() - t0);
    Out("fbx_mb", FileMb(dir / "bench.fbx"));
    fbx.format = MeshExportFormat::FbxAscii;
    t0 = NowMs();
    if (!mgr.ExportMesh(dir / "bench_ascii.fbx", mesh, asset, fbx, &messages, &error)) return Fail(error);
    Out("fbxa_ms", NowMs() - t0);
    {
        // The file is read before the clock starts, so the figure holds the parsing alone and no
        // disk time.
        std::vector<uint8_t> written;
        if (!plyra::platform::ReadWholeFile((dir / "bench.fbx").native(), written, &error)) return Fail(error);
        t0 = NowMs();
        if (!ReadBackFbx(written.data(), written.size(), &error)) return Fail(error);
        Out("fbx_readback_ms", NowMs() - t0);
    }

    t0 = NowMs();
    if (!SaveUVProjectFile(mesh, dir / "bench.plyra", &error)) return Fail(error);
    Out("project_save_ms", NowMs() - t0);
    SharedMesh loaded;
    t0 = NowMs();
    if (!LoadUVProjectFile(loaded, dir / "bench.plyra", &error)) return Fail(error);
    Out("project_load_ms", NowMs() - t0);
    Out("project_mb", FileMb(dir / "bench.plyra"));

    std::string bytes;
    // Serialising happens ahead of the clock. The raw write and read then move the same project
    // content with no encoding in the figure, which shows how much of the save and load is plain
    // file work.
    WriteUVProjectToMemory(mesh, bytes);
    t0 = NowMs();
    if (!plyra::platform::WriteFileAtomically((dir / "raw.bin").native(), bytes.data(), bytes.size(), &error))
        return Fail(error);
    Out("raw_write_ms", NowMs() - t0);
    std::vector<uint8_t> back;
    t0 = NowMs();
    if (!plyra::platform::ReadWholeFile((dir / "raw.bin").native(), back, &error)) return Fail(error);
    Out("raw_read_ms", NowMs() - t0);

    if (args.Has("vs-assimp")) {
        aiScene* scene = BuildAssimpScene(mesh);
        Assimp::Exporter exporter;
        t0 = NowMs();
        const aiReturn r = exporter.Export(scene, "obj", (dir / "assimp.obj").string());
        const double assimp_ms = NowMs() - t0;
        // The scene is freed before the result is tested, so the failure return doesn't leak it,
        // and after the time was taken, so freeing isn't counted.
        delete scene;
        if (r != aiReturn_SUCCESS) return Fail(std::string("Assimp export failed: ") + exporter.GetErrorString());
        Out("assimp_obj_ms", assimp_ms);
        t0 = NowMs();
        if (!mgr.ExportMesh(dir / "bench2.obj", mesh, asset, opt, &messages, &error)) return Fail(error);
        // Our exporter runs again right after Assimp's, under a new name, instead of reusing
        // obj_ms. Assimp at 900 ms against 300 ms gives 3.0; the floor of 0.001 ms prevents a
        // division by zero.
        Out("obj_speedup", assimp_ms / std::max(1e-3, NowMs() - t0));
    }
    Out("peak_rss_mb", PeakRssMb());
    return 0;
}

}  // namespace

PLYRA_BENCH_COMMAND("export", "[--generate-grid N | --file F] [--threads T] [--vs-assimp]", RunExport);
