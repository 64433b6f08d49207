// Reader of a project file's geometry block.
#include "bench/headless/geometry_block.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/mesh/shared_mesh.h"

namespace vesk_uv {

namespace {

// The value after little-endian reading, so the bytes in the file are 4F 59 4C 50, the letters in
// reverse order.
constexpr uint32_t kMagicCurrent = 0x504C594F;  // PLYO
constexpr uint32_t kMagicLegacy = 0x564B5556;   // VKUV
constexpr uint32_t kMagicLegacy2 = 0x56554B56;  // VUKV

// Returns false in every case, so a check can report and leave in one statement. A null error is
// allowed.
bool Fail(std::string* error, const char* why) {
    if (error) *error = why;
    return false;
}

template <class T>
bool ReadArray(std::ifstream& in, std::vector<T>& out, uint64_t count) {
    // Allocates count elements before reading, so the caller must have checked count against the
    // file size. An empty array succeeds without touching the stream.
    out.assign(count, T{});
    if (count == 0) return true;
    in.read(reinterpret_cast<char*>(out.data()), std::streamsize(count * sizeof(T)));
    return bool(in);
}

// Puts the header numbers together byte by byte, independent of the host's order. The arrays are
// read straight into memory and do depend on it.
uint32_t LittleEndian(const uint8_t* b) {
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

}  // namespace

// Reads and checks everything into locals first; mesh is assigned at the very end, so a failed
// load leaves the caller's mesh as it was.
bool LoadVkuvFileForBench(const std::string& path, SharedMesh& mesh, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(error, "cannot open the file");
    in.seekg(0, std::ios::end);
    const uint64_t file_size = static_cast<uint64_t>(std::max<std::streamoff>(in.tellg(), 0));
    in.seekg(0, std::ios::beg);
    uint8_t head[24];
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return Fail(error, "file ends inside the header");
    const uint32_t magic = LittleEndian(head);
    if (magic != kMagicCurrent && magic != kMagicLegacy && magic != kMagicLegacy2)
        return Fail(error, "not a project file (unknown magic)");
    // Held in 64 bits so that the size sum below can't overflow, even with all four counts at
    // their 32-bit maximum.
    const uint64_t V = LittleEndian(head + 8), L = LittleEndian(head + 12), P = LittleEndian(head + 16),
                   E = LittleEndian(head + 20);
    // The arrays must fit in the file: a hostile count allocates nothing.
    const uint64_t need = V * 12 + L * 4 + P * 4 + L * 8 + E + E * 8;
    // A cube with 8 vertices, 24 corners, 6 polygons and 12 edges needs 96 + 96 + 24 + 192 + 12 +
    // 96 = 516 bytes after the header. Extra bytes behind the geometry are accepted.
    if (need > file_size - sizeof head) return Fail(error, "counts larger than the file");

    auto topo = std::make_shared<MeshTopology3D>();
    std::vector<float> uvs;
    std::vector<uint8_t> seams;
    // The order of these reads is the file's layout and must match the WriteArray calls in
    // SaveGeometryBlockForBench.
    if (!ReadArray(in, topo->positions, V * 3) || !ReadArray(in, topo->loop_verts, L) ||
        !ReadArray(in, topo->poly_sizes, P) || !ReadArray(in, uvs, L * 2) || !ReadArray(in, seams, E) ||
        !ReadArray(in, topo->edges, E * 2))
        return Fail(error, "file ends inside the geometry");
    uint64_t corners = 0;
    for (const int32_t n : topo->poly_sizes) {
        // Tested before the cast, since a negative size would become a huge unsigned one.
        if (n < 1) return Fail(error, "polygon without corners");
        corners += uint64_t(n);
    }
    if (corners != L) return Fail(error, "polygon sizes do not add up to the corner count");
    // With the indices checked here, later code can use them on positions without a range test of
    // its own.
    for (const int32_t v : topo->loop_verts)
        if (v < 0 || uint64_t(v) >= V) return Fail(error, "corner vertex out of range");
    for (const int32_t v : topo->edges)
        if (v < 0 || uint64_t(v) >= V) return Fail(error, "edge vertex out of range");
    for (const float x : topo->positions)
        if (!std::isfinite(x)) return Fail(error, "non-finite position");
    for (const float x : uvs)
        if (!std::isfinite(x)) return Fail(error, "non-finite UV");

    SharedMesh m;
    m.mesh_id = 900;
    m.V = uint32_t(V);
    m.L = uint32_t(L);
    m.P = uint32_t(P);
    m.E = uint32_t(E);
    // The block carries no quad-split flags: sealing derives them.
    MeshTopology3D* t = m.EditTopology();
    *t = std::move(*topo);
    m.uvs = std::move(uvs);
    m.seams = std::move(seams);
    m.has_uvs = 1;
    // Only after all arrays are in place, as sealing works from them.
    m.SealTopology();
    m.EnsureDefaultObjectInitialized();
    mesh = std::move(m);
    return true;
}

}  // namespace vesk_uv

namespace vesk_uv {

namespace {

template <class T>
void WriteArray(std::ofstream& out, const std::vector<T>* v, uint64_t count) {
    if (count == 0 || v == nullptr) return;
    // Pads with zeros or cuts, so the bytes written fit the header's count even if the vector's
    // length differs: 6 values for a count of 8 are followed by two zeros.
    std::vector<T> padded(count, T{});
    std::copy_n(v->begin(), std::min<uint64_t>(count, v->size()), padded.begin());
    out.write(reinterpret_cast<const char*>(padded.data()), std::streamsize(count * sizeof(T)));
}

}  // namespace

bool SaveGeometryBlockForBench(const std::string& path, const SharedMesh& m) {
    std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    if (!out) return false;
    // Same order as the loader's offsets: V at byte 8, L at 12, P at 16, E at 20.
    const uint32_t head[6] = {kMagicCurrent, 1, m.V, m.L, m.P, m.E};
    out.write(reinterpret_cast<const char*>(head), sizeof head);
    WriteArray(out, m.positions, uint64_t(m.V) * 3);
    WriteArray(out, m.loop_verts, m.L);
    WriteArray(out, m.poly_sizes, m.P);
    WriteArray(out, &m.uvs, uint64_t(m.L) * 2);
    WriteArray(out, &m.seams, m.E);
    WriteArray(out, m.edges, uint64_t(m.E) * 2);
    // Pushes buffered data out before the state is tested, so a late write error still shows in
    // the result.
    out.flush();
    return bool(out);
}

}  // namespace vesk_uv
