// plyra_bench import: wall time of one mesh import through the import
// manager, optionally against Assimp's own ReadFile of the same file.
//
//   plyra_bench import --file FILE [--threads T] [--vs-assimp]
//   plyra_bench import --generate-grid N --file FILE ...   (writes an N x N quad
//       OBJ with UVs and normals to FILE first)
//   plyra_bench import --file FILE --to-fbxa OUT ...   (writes FILE again as an
//       ASCII FBX through Assimp's exporter and benchmarks OUT instead)
//   --fbx-memory-gb N, --fbx-seconds S: the FBX reader's bounds (default:
//       those the program uses)
#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_set>

#include "bench/bench_registry.h"
#include "io/mesh_io_manager.h"
#include "io/fbx_reader.h"
#include "platform/platform_system.h"

namespace {

void AppendFloat(std::string& s, float v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    s.append(buf, r.ptr);
}
void AppendInt(std::string& s, long v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
}

bool WriteGridObj(const std::string& path, int n) {
    std::ofstream out(path, std::ios::binary);
    if (!out) return false;
    std::string s;
    s.reserve(1 << 24);
    s += "# generated quad grid\nmtllib grid.mtl\no Grid\n";
    const int w = n + 1;
    auto flush = [&]() {
        out.write(s.data(), static_cast<std::streamsize>(s.size()));
        s.clear();
    };
    for (int y = 0; y < w; ++y)
        for (int x = 0; x < w; ++x) {
            const float z = 0.05f * std::sin(0.1f * x) * std::cos(0.07f * y);
            s += "v ";
            AppendFloat(s, x * 0.01f);
            s += ' ';
            AppendFloat(s, y * 0.01f);
            s += ' ';
            AppendFloat(s, z);
            s += "\nvt ";
            AppendFloat(s, static_cast<float>(x) / n);
            s += ' ';
            AppendFloat(s, static_cast<float>(y) / n);
            s += "\nvn ";
            AppendFloat(s, -0.1f * std::cos(0.1f * x));
            s += ' ';
            AppendFloat(s, 0.07f * std::sin(0.07f * y));
            s += " 1.0\n";
            if (s.size() > (1 << 23)) flush();
        }
    s += "usemtl GridMat\n";
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const long a = static_cast<long>(y) * w + x + 1, b = a + 1, c = a + 1 + w, d = a + w;
            s += 'f';
            for (long k : {a, b, c, d}) {
                s += ' ';
                AppendInt(s, k);
                s += '/';
                AppendInt(s, k);
                s += '/';
                AppendInt(s, k);
            }
            s += '\n';
            if (s.size() > (1 << 23)) flush();
        }
    flush();
    return static_cast<bool>(out);
}

int RunImport(const plyra::bench::BenchArgs& args) {
    using namespace plyra::bench;
    if (!ApplyThreadsOption(args)) return Fail("bad --threads");
    const std::string file = args.GetString("file", "");
    if (file.empty()) return Fail("missing --file FILE");
    bool ok = true;
    const int64_t grid = args.GetInt("generate-grid", 0, &ok);
    if (!ok || grid < 0 || grid > 20000) return Fail("bad --generate-grid");
    if (grid > 0 && !WriteGridObj(file, static_cast<int>(grid))) return Fail("cannot write " + file);

    std::string target = file;
    if (const std::string out = args.GetString("to-fbxa", ""); !out.empty()) {
        Assimp::Importer reader;
        const aiScene* scene = reader.ReadFile(file, 0);
        if (!scene) return Fail(std::string("Assimp: ") + reader.GetErrorString());
        Assimp::Exporter writer;
        if (writer.Export(scene, "fbxa", out) != AI_SUCCESS) return Fail(std::string("Assimp export: ") + writer.GetErrorString());
        target = out;
    }

    vesk_uv::io::ImportOptions opt;  // the shell's import options
    opt.convert_to_z_up = 1;
    opt.load_textures = 1;
    opt.keep_polygons = 1;
    vesk_uv::io::FbxReaderBounds bounds;
    const int64_t memory_gb = args.GetInt("fbx-memory-gb", 0, &ok);
    if (!ok || memory_gb < 0 || memory_gb > 1024) return Fail("bad --fbx-memory-gb");
    const int64_t seconds = args.GetInt("fbx-seconds", 0, &ok);
    if (!ok || seconds < 0 || seconds > 86400) return Fail("bad --fbx-seconds");
    bounds.memory_limit_bytes = uint64_t(memory_gb) << 30;
    bounds.time_limit_s = static_cast<uint32_t>(seconds);
    vesk_uv::io::MeshIOManager mgr;
    vesk_uv::io::MeshAsset asset;
    auto run_ours = [&]() {
        asset = vesk_uv::io::MeshAsset();
        const double t0 = NowMs();
        const bool ok = mgr.LoadMesh(target, opt, asset, bounds);
        return ok ? NowMs() - t0 : -1.0;
    };
    // Assimp keeps n-gons and shares vertices only after joining them;
    // that is the work our import does too (plus edges and seams).
    auto run_assimp = [&](std::string* error) {
        Assimp::Importer importer;
        const double t0 = NowMs();
        const aiScene* scene = importer.ReadFile(target, aiProcess_JoinIdenticalVertices);
        const double ms = NowMs() - t0;
        if (!scene) *error = importer.GetErrorString();
        return scene ? ms : -1.0;
    };
    const bool vs = args.Has("vs-assimp");
    std::string assimp_error;
    double assimp_ms = 0.0;
    if (vs) {
        // One warm-up of each first: the first large import of a process
        // pays for growing the heap, whichever reader it is.
        if (run_ours() < 0) return Fail(asset.error);
        if (run_assimp(&assimp_error) < 0) return Fail("Assimp: " + assimp_error);
    }
    // The same FBX read inside this process: what the child process costs.
    const bool vs_in_process = args.Has("vs-in-process");
    double in_process_ms = 0.0;
    if (vs_in_process) {
        vesk_uv::io::MeshAsset direct;
        const double t0 = NowMs();
        if (!vesk_uv::io::LoadFbxWithAssimp(target, opt, direct, 1)) return Fail(direct.error);
        in_process_ms = NowMs() - t0;
    }
    const double import_ms = run_ours();
    // The asset's messages (skipped faces, missing or refused textures...)
    // next to the figures they qualify.
    for (const std::string& msg : asset.messages) Out("warning", msg);
    // The FBX reader's child, whose peak is not this process's.
    Out("child_peak_rss_mb", double(plyra::platform::ChildrenPeakResidentBytes()) / (1024.0 * 1024.0));
    if (import_ms < 0) return Fail(asset.error);
    if (vs) {
        assimp_ms = run_assimp(&assimp_error);
        if (assimp_ms < 0) return Fail("Assimp: " + assimp_error);
    }
    const SharedMesh& m = asset.mesh;
    uint64_t seams = 0;
    for (uint8_t s : m.seams) seams += s != 0;
    Out("vertices", m.V);
    Out("loops", m.L);
    Out("polygons", m.P);
    Out("edges", m.E);
    Out("objects", static_cast<uint64_t>(m.objects.size()));
    Out("seams", seams);
    Out("uv_sets", static_cast<uint64_t>(m.GetAllUniqueUVSetNames().size()));
    Out("materials", static_cast<uint64_t>(asset.materials.size()));
    Out("import_ms", import_ms);
    if (vs_in_process) {
        Out("in_process_ms", in_process_ms);
        Out("child_process_overhead_ms", import_ms - in_process_ms);
    }
    Out("peak_rss_mb", PeakRssMb());
    if (vs) {
        Out("assimp_ms", assimp_ms);
        Out("speedup", assimp_ms / import_ms);
    }
    return 0;
}

}  // namespace

PLYRA_BENCH_COMMAND("import", "--file FILE [--generate-grid N] [--to-fbxa OUT] [--threads T] [--vs-assimp] [--vs-in-process]", RunImport);
