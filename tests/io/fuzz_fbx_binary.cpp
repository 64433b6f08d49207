// Fuzz target of the program's own FBX byte rewriting, the work it does on
// FBX bytes outside the reader's child: the null-record repair of binary
// node trees and the exact rewrite of an ASCII file's arrays from a binary
// form. The first input byte picks which. Either one fails with a reason and
// leaves its bytes as they were, or it succeeds and doing it again changes
// nothing; nothing reads outside the input.
//   repair:  [0] then the binary bytes
//   arrays:  [1] then the binary part's length (4 bytes), the binary bytes
//            and the ASCII text
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "io/fbx_binary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vesk_uv::io;
    if (size < 1) return 0;
    const char* rest = reinterpret_cast<const char*>(data + 1);
    std::string why;
    if ((data[0] & 1) == 0) {
        std::string bytes(rest, size - 1);
        const std::string before = bytes;
        if (!RepairFbxNullRecords(bytes, &why)) {
            if (why.empty() || bytes != before) std::abort();
            return 0;
        }
        // Repaired bytes carry their null records: a second repair keeps them.
        std::string again = bytes;
        if (!RepairFbxNullRecords(again, &why) || again != bytes) std::abort();
        return 0;
    }
    if (size < 5) return 0;
    uint32_t length = 0;
    std::memcpy(&length, data + 1, 4);
    const size_t binary_size = std::min<size_t>(length, size - 5);
    const std::string binary(reinterpret_cast<const char*>(data + 5), binary_size);
    std::string ascii(reinterpret_cast<const char*>(data + 5 + binary_size), size - 5 - binary_size);
    const std::string before = ascii;
    if (!WriteExactAsciiFbxArrays(ascii, binary, &why)) {
        if (why.empty() || ascii != before) std::abort();
        return 0;
    }
    std::string again = ascii;
    if (!WriteExactAsciiFbxArrays(again, binary, &why) || again != ascii) std::abort();
    return 0;
}

#ifdef PLYRA_FUZZ_REPLAY
#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "io/export_options.h"
#include "io/mesh_io_manager.h"
#include "tests/io/fuzz_seeds.h"
#include "tests/support/mesh_builders.h"

namespace {

std::string Slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Blob(const aiScene* scene, const char* format) {
    Assimp::Exporter exporter;
    const aiExportDataBlob* blob = exporter.ExportToBlob(scene, format, 0);
    return blob && blob->data ? std::string(static_cast<const char*>(blob->data), blob->size) : std::string();
}

std::string ArraysInput(const std::string& binary, const std::string& ascii) {
    const uint32_t n = uint32_t(binary.size());
    std::string s(1, '\1');
    s.append(reinterpret_cast<const char*>(&n), 4);
    return s + binary + ascii;
}

}  // namespace

// A small grid as the exporter writes it (binary repaired, ASCII exact) and
// as the serialiser writes it before that (binary without its null
// records, ASCII with six fixed decimals), in both modes.
std::vector<std::string> FuzzSeeds() {
    using namespace vesk_uv::io;
    std::vector<std::string> seeds;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("plyra_fuzz_fbx_seeds_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    MeshAsset asset;
    asset.mesh = plyra::test::MakeGrid(3, 2);
    MeshIOManager mgr;
    ExportOptions options;
    options.tangents = false;
    std::vector<std::string> messages;
    std::string error;
    options.format = MeshExportFormat::FbxBinary;
    const bool binary_ok = mgr.ExportMesh(dir / "grid.fbx", asset.mesh, asset, options, &messages, &error);
    options.format = MeshExportFormat::FbxAscii;
    const bool ascii_ok = mgr.ExportMesh(dir / "grid_ascii.fbx", asset.mesh, asset, options, &messages, &error);
    if (binary_ok && ascii_ok) {
        const std::string repaired = Slurp(dir / "grid.fbx"), exact = Slurp(dir / "grid_ascii.fbx");
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile((dir / "grid.fbx").string(), 0);
        const std::string raw = scene ? Blob(scene, "fbx") : std::string();
        const std::string fixed = scene ? Blob(scene, "fbxa") : std::string();
        seeds.push_back(std::string(1, '\0') + repaired);
        if (!raw.empty()) seeds.push_back(std::string(1, '\0') + raw);
        seeds.push_back(ArraysInput(repaired, exact));
        if (!raw.empty() && !fixed.empty()) seeds.push_back(ArraysInput(raw, fixed));
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return seeds;
}
#endif
