// plyra_bench goz --quads N
// Writes a GoZ file of a quad grid with UVs, then times the parse, the UV
// write-back of an imported copy, and a plain read and write of the same
// bytes as the reference.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bench/bench_registry.h"
#include "bridge/goz_bridge.h"
#include "core/mesh/shared_mesh.h"
#include "platform/platform_atomic_file.h"
#include "platform/platform_file_info.h"
#include "platform/platform_io.h"

namespace fs = std::filesystem;
using namespace vesk_uv::io;

namespace {

// Appends the object bytes of v in host byte order, so T has to be trivially copyable. The
// argument's type sets the width written, which is why callers cast: uint64_t(1) adds eight bytes,
// a plain 1 would add four.
template <class T>
void Pod(std::vector<uint8_t>& b, T v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + sizeof(T));
}

// The stored length counts the eight bytes of tag and length too, so payload is only what the
// caller appends afterwards and has to match it exactly. A nine-letter name behind its 8-byte
// count is a payload of 17, stored as 25.
void BeginChunk(std::vector<uint8_t>& b, uint32_t tag, uint64_t payload) {
    Pod(b, tag);
    Pod(b, uint32_t(payload + 8));
}

// A side x side grid: 32-byte header, name, vertices, faces, UVs, end.
std::vector<uint8_t> GridGoZ(uint32_t side) {
    const uint64_t vx = side + 1, V = vx * vx, F = uint64_t(side) * side;
    std::vector<uint8_t> b;
    // The two 64s cover the header, the chunk headers, the counts, the name and the end mark, so
    // the appends below never reallocate.
    b.reserve(64 + 12 * V + 16 * F + 32 * F + 64);
    const char magic[] = "GoZb 1.0 ZBrush GoZ Binary";
    // 26 is the text without its terminating zero; six dots then pad the header to 32 bytes.
    b.resize(26);
    std::memcpy(b.data(), magic, 26);
    b.resize(32, '.');
    const std::string name = "BenchGrid";
    BeginChunk(b, kGoZTagName, 8 + name.size());
    Pod(b, uint64_t(1));
    const size_t at = b.size();
    b.resize(at + name.size());
    std::memcpy(b.data() + at, name.data(), name.size());
    BeginChunk(b, kGoZTagVertices, 8 + 12 * V);
    Pod(b, V);
    for (uint64_t y = 0; y < vx; ++y)
        for (uint64_t x = 0; x < vx; ++x) {
            Pod(b, float(x));
            Pod(b, float(y));
            Pod(b, 0.0f);
        }
    BeginChunk(b, kGoZTagFaces, 8 + 16 * F);
    Pod(b, F);
    for (uint64_t y = 0; y < side; ++y)
        for (uint64_t x = 0; x < side; ++x) {
            // Corners go around the quad. With side 2 (vx 3), the quad at x 1, y 1 has v0 = 4 and
            // writes 4, 5, 8, 7. Adding vx widens the sum to 64 bits, hence the casts back to four
            // bytes.
            const int32_t v0 = int32_t(y * vx + x);
            Pod(b, v0);
            Pod(b, v0 + 1);
            Pod(b, int32_t(v0 + 1 + vx));
            Pod(b, int32_t(v0 + vx));
        }
    BeginChunk(b, kGoZTagUVs, 8 + 32 * F);
    Pod(b, F);
    const float s = 1.0f / float(side);
    for (uint64_t y = 0; y < side; ++y)
        for (uint64_t x = 0; x < side; ++x) {
            const float u0 = float(x) * s, u1 = float(x + 1) * s, w0 = float(y) * s, w1 = float(y + 1) * s;
            // One u, v pair per corner, in the corner order of the faces above: 8 floats, the 32
            // bytes per face announced in the chunk length.
            for (float f : {u0, w0, u1, w0, u1, w1, u0, w1}) Pod(b, f);
        }
    b.resize(b.size() + 8, 0);
    return b;
}

double FileMb(const fs::path& p) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0.0 : double(n) / (1024.0 * 1024.0);
}

int RunGoZ(const plyra::bench::BenchArgs& args) {
    using namespace plyra::bench;
    bool ok = true;
    const int64_t quads = args.GetInt("quads", 100000, &ok);
    // The upper bound also keeps vertex indices within int32_t and the largest chunk, 32 bytes per
    // face or about 640 MB, within its 32-bit length.
    if (!ok || quads < 1 || quads > 20000000) return Fail("bad --quads");
    // Rounds to the nearest square grid: 100000 gives side 316, so 99856 quads are made, and that
    // is the count printed.
    const uint32_t side = uint32_t(std::max<double>(1.0, std::round(std::sqrt(double(quads)))));
    const std::string folder = plyra::platform::MakePrivateTempFolder("plyra_bench_goz.");
    if (folder.empty()) return Fail("cannot create a temporary folder");
    const fs::path dir(folder);
    // The folder goes on every way out, failures included.
    struct RemoveAtEnd {
        fs::path dir;
        ~RemoveAtEnd() {
            // Takes the error code so that a failed removal neither throws from the destructor nor
            // changes the command's result.
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{dir};
    const fs::path file = dir / "BenchGrid.GoZ";
    std::string error;
    {
        // The inner scope frees the generated bytes before any timing starts.
        const std::vector<uint8_t> bytes = GridGoZ(side);
        if (!plyra::platform::WriteFileAtomically(file.native(), bytes.data(), bytes.size(), &error))
            return Fail(error);
    }
    Out("quads", uint64_t(side) * side);
    Out("file_mb", FileMb(file));

    GoZImportOptions options;
    ParsedGoZSubTool parsed;
    double t0 = NowMs();
    if (!ParseSingleGoZFile(file, options, parsed, &error)) return Fail(error);
    const double parse_ms = NowMs() - t0;
    Out("parse_ms", parse_ms);
    // Empties the parse result so that it is not held alongside the imported mesh.
    parsed = ParsedGoZSubTool();

    GoZBridge bridge;
    SharedMesh mesh;
    t0 = NowMs();
    if (!bridge.ImportFromFiles({file}, mesh, options, &error)) return Fail(error);
    Out("import_ms", NowMs() - t0);
    t0 = NowMs();
    if (!bridge.ExportToFiles(mesh, &error)) return Fail(error);
    const double writeback_ms = NowMs() - t0;
    Out("writeback_ms", writeback_ms);

    t0 = NowMs();
    std::vector<uint8_t> raw;
    if (!plyra::platform::ReadWholeFile(file.native(), raw, &error)) return Fail(error);
    if (!plyra::platform::WriteFileAtomically((dir / "raw.bin").native(), raw.data(), raw.size(), &error))
        return Fail(error);
    const double io_ms = NowMs() - t0;
    Out("io_ms", io_ms);
    // The import time stays out of the ratio; the floor of 0.001 ms avoids a division by zero.
    // Parse 30, write-back 50 and plain I/O 20 give 4.
    Out("parse_writeback_over_io", (parse_ms + writeback_ms) / std::max(1e-3, io_ms));
    Out("peak_rss_mb", PeakRssMb());
    return 0;
}

}  // namespace

PLYRA_BENCH_COMMAND("goz", "--quads N", RunGoZ);
