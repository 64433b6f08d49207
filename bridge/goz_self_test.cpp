// --test-goz: two synthetic SubTools written, imported, checked, written
// back and checked byte for byte. The files live in a fresh private folder
// (mode 0700, unique name) so that nobody can plant links in their place and
// parallel runs do not collide.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bridge/goz_atomic_writer.h"
#include "bridge/goz_bridge.h"
#include "core/mesh/shared_mesh.h"
#include "platform/platform_file_info.h"
#include "platform/platform_io.h"

namespace vesk_uv::io {

namespace {

using Bytes = std::vector<uint8_t>;

// Grown by resize and filled by memcpy: g++ 12 warns falsely about the range
// insert into an empty vector (-Wstringop-overflow).
void Append(Bytes& b, const void* p, size_t n) {
    // An empty payload may come with a null pointer, which memcpy must not get.
    if (n == 0) return;
    const size_t at = b.size();
    b.resize(at + n);
    std::memcpy(b.data() + at, p, n);
}
template <class T>
void AppendPod(Bytes& b, T v) { Append(b, &v, sizeof(v)); }

// The size field counts the tag and itself, so a payload of 9 bytes is stored as 17.
Bytes MakeChunk(uint32_t tag, const Bytes& payload) {
    Bytes c;
    AppendPod(c, tag);
    AppendPod(c, static_cast<uint32_t>(payload.size() + 8));
    Append(c, payload.data(), payload.size());
    return c;
}

// Exactly 32 bytes, the 26 that the parser compares plus six dots; ReadChunkList starts at the
// same offset, so the two must change together.
Bytes Header() {
    Bytes h;
    Append(h, "GoZb 1.0 ZBrush GoZ Binary......", 32);
    return h;
}

// count is the number of records, not of floats: 5 vertices come with 15 values, 2 UV records with
// 16.
Bytes Floats(uint64_t count, std::initializer_list<float> values) {
    Bytes b;
    AppendPod(b, count);
    for (float f : values) AppendPod(b, f);
    return b;
}

bool WriteChunkedFile(const std::filesystem::path& path, const std::vector<Bytes>& pieces) {
    GoZAtomicWriter w;
    if (!w.Open(path)) return false;
    for (const Bytes& p : pieces) {
        if (!w.Write(p.data(), p.size())) return false;
    }
    return w.Commit(nullptr);
}

// Splits a file into whole chunks, header included, so that they compare directly with what
// MakeChunk built. It walks the bytes itself instead of calling the parser, so a parser error
// cannot hide here.
bool ReadChunkList(const std::filesystem::path& path, std::vector<Bytes>& chunks, std::vector<uint32_t>& tags) {
    chunks.clear();
    tags.clear();
    Bytes data;
    if (!plyra::platform::ReadWholeFile(path.string(), data, nullptr) || data.empty()) return false;
    size_t off = 32;
    while (data.size() >= off + 8) {
        uint32_t tag, size;
        std::memcpy(&tag, data.data() + off, 4);
        if (tag == 0) return true;
        std::memcpy(&size, data.data() + off + 4, 4);
        if (size < 8 || size > data.size() - off) return false;
        tags.push_back(tag);
        chunks.emplace_back(data.begin() + off, data.begin() + off + size);
        off += size;
    }
    return true;
}

// Reads past the end give 0, so a caller that expects 0 must check the size first.
float F32At(const Bytes& b, size_t at) {
    float f = 0;
    if (at + 4 <= b.size()) std::memcpy(&f, b.data() + at, 4);
    return f;
}

int Failed(const char* line) {
    std::fputs(line, stdout);
    std::fflush(stdout);
    return 1;
}

// Removes the run's folder whatever the outcome.
struct FolderGuard {
    std::filesystem::path dir;
    ~FolderGuard() {
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing out of the destructor; an empty
        // dir means no folder was made.
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

}  // namespace

// Builds both files in memory, writes and imports them, replaces the UVs, exports, and compares
// what is then on disk. The first mismatch returns 1; 0 means that all checks passed. The steps
// depend on each other: the export goes through the same bridge that did the import, and the
// expected values follow from the UVs set in between.
int GoZBridge::RunSelfTest() {
    // SubTool 1: name, vertices, faces, UVs, two chunks of tags nobody
    // reads, PolyGroups and an odd-length unknown chunk.
    Bytes name1;
    AppendPod(name1, uint64_t{1});
    Append(name1, "GoZMesh_HeroHead", 16);
    Bytes faces1;
    AppendPod(faces1, uint64_t{2});
    for (int32_t v : {0, 1, 2, 3, 1, 4, 2, -1}) AppendPod(faces1, v);
    Bytes tag30002;
    AppendPod(tag30002, uint64_t{5});
    for (uint16_t v : {0xFFFF, 0x8000, 0x4000, 0x2000, 0x0000}) AppendPod(tag30002, v);
    Bytes tag35001;
    AppendPod(tag35001, uint64_t{5});
    for (uint32_t v : {0xFF112233u, 0xFF445566u, 0xFF778899u, 0xFFAABBCCu, 0xFFDDEEFFu}) AppendPod(tag35001, v);
    Bytes groups1;
    AppendPod(groups1, uint64_t{2});
    AppendPod(groups1, uint16_t{101});
    AppendPod(groups1, uint16_t{202});
    // Nine bytes make a 17-byte chunk, so the end tag after it lies at an odd offset.
    const Bytes beef = {0xDE, 0xAD, 0xBE, 0xEF, 0x12, 0x34, 0x56, 0x78, 0x9A};
    // Both faces have the same UVs at vertices 1 and 2, (0.5, 0.9) and (0.5, 0.4), so their shared
    // edge 1-2 is no UV seam and the border between groups 101 and 202 can take effect.
    const std::vector<Bytes> chunks1 = {
        MakeChunk(1, name1),
        MakeChunk(10001, Floats(5, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0.5f, 0.25f})),
        MakeChunk(20001, faces1),
        MakeChunk(25001, Floats(2, {0, 0.9f, 0.5f, 0.9f, 0.5f, 0.4f, 0, 0.4f, 0.5f, 0.9f, 1, 0.65f, 0.5f, 0.4f, 0, 0})),
        MakeChunk(30002, tag30002),
        MakeChunk(35001, tag35001),
        MakeChunk(40001, groups1),
        MakeChunk(0xBEEF, beef),
    };
    // SubTool 2: a bare name payload, no UVs.
    Bytes name2;
    // With no count in front, the parser has to take the whole payload as the name.
    Append(name2, "FreshSculpt", 11);
    Bytes faces2;
    AppendPod(faces2, uint64_t{1});
    for (int32_t v : {0, 1, 2, -1}) AppendPod(faces2, v);
    Bytes groups2;
    AppendPod(groups2, uint64_t{1});
    AppendPod(groups2, uint16_t{7});
    const std::vector<Bytes> chunks2 = {
        MakeChunk(1001, name2),
        MakeChunk(10001, Floats(3, {0, 0, 0, 1, 0, 0, 0, 1, 0})),
        MakeChunk(20001, faces2),
        MakeChunk(40001, groups2),
    };
    // A zero tag and four more zero bytes end the file; the parser keeps them as the trailer.
    const Bytes end(8, 0);
    std::vector<Bytes> pieces1 = {Header()}, pieces2 = {Header()};
    pieces1.insert(pieces1.end(), chunks1.begin(), chunks1.end());
    pieces1.push_back(end);
    pieces2.insert(pieces2.end(), chunks2.begin(), chunks2.end());
    pieces2.push_back(end);

    // Declared before the bridge and the mesh, so the folder is removed after both are gone.
    FolderGuard folder;
    folder.dir = plyra::platform::MakePrivateTempFolder("plyra_goz_selftest.");
    if (folder.dir.empty()) return Failed("[GoZ Test] FAIL: could not create a private test folder.\n");
    const std::filesystem::path path1 = folder.dir / "HeroHead.GoZ", path2 = folder.dir / "FreshSculpt.GoZ";
    if (!WriteChunkedFile(path1, pieces1)) return Failed("[GoZ Test] FAIL: could not write SubTool 1 temp file.\n");
    if (!WriteChunkedFile(path2, pieces2)) return Failed("[GoZ Test] FAIL: could not write SubTool 2 temp file.\n");

    GoZBridge bridge;
    SharedMesh mesh;
    GoZImportOptions options;
    options.polygroups_to_seams = true;
    options.convert_axes = true;
    std::string error;
    if (!bridge.ImportFromFiles({path1, path2}, mesh, options, &error)) {
        std::printf("[GoZ Test] FAIL: ImportFromFiles error: %s\n", error.c_str());
        return 1;
    }
    // 5 + 3 vertices, 2 + 1 faces, and 4 + 3 + 3 corners.
    if (mesh.V != 8 || mesh.P != 3 || mesh.L != 10 || mesh.objects.size() != 2) {
        std::printf("[GoZ Test] FAIL: unexpected counts (v=%u p=%u l=%u objs=%zu)\n", mesh.V, mesh.P, mesh.L,
                    mesh.objects.size());
        return 1;
    }
    if (mesh.objects[0].name != "HeroHead" || mesh.objects[1].name != "FreshSculpt") {
        std::printf("[GoZ Test] FAIL: unexpected SubTool names ('%s', '%s')\n", mesh.objects[0].name.c_str(),
                    mesh.objects[1].name.c_str());
        return 1;
    }
    // The file has v 0.9 at the first corner, so the flip gives 0.1.
    if (std::fabs(mesh.uvs[0]) > 1e-6f || std::fabs(mesh.uvs[1] - 0.1f) > 1e-6f) {
        std::printf("[GoZ Test] FAIL: V-flip mismatch on loop 0 (got %.6f, %.6f)\n", mesh.uvs[0], mesh.uvs[1]);
        return 1;
    }
    bool seam12 = false;
    const MeshObjectSlice& o0 = mesh.objects[0];
    // The first object's vertices start at 0, so its edge 1-2 carries those numbers in the merged
    // mesh too.
    for (uint32_t e = o0.edge_first; e < o0.edge_first + o0.edge_count; ++e) {
        const int32_t a = (*mesh.edges)[2 * e], b = (*mesh.edges)[2 * e + 1];
        if (((a == 1 && b == 2) || (a == 2 && b == 1)) && mesh.seams[e] == 1) seam12 = true;
    }
    if (o0.edge_count == 0 || !seam12) {
        return Failed("[GoZ Test] FAIL: expected PolyGroup boundary edge (1,2) to be marked as seam.\n");
    }
    // Each of the 10 corners gets its own pair, so a shifted offset shows up in the exported
    // values.
    for (uint32_t i = 0; i < 10; ++i) {
        mesh.uvs[2 * i] = 0.125f * static_cast<float>(i + 1);
        mesh.uvs[2 * i + 1] = 0.25f + 0.05f * static_cast<float>(i);
    }
    if (!bridge.ExportToFiles(mesh, &error)) {
        std::printf("[GoZ Test] FAIL: ExportToFiles error: %s\n", error.c_str());
        return 1;
    }
    std::vector<Bytes> back1, back2;
    std::vector<uint32_t> tags1, tags2;
    if (!ReadChunkList(path1, back1, tags1) || !ReadChunkList(path2, back2, tags2)) {
        return Failed("[GoZ Test] FAIL: failed to re-read exported GoZ files.\n");
    }
    if (back1.size() != 8) {
        std::printf("[GoZ Test] FAIL: SubTool 1 chunk count changed (%zu != 8).\n", back1.size());
        return 1;
    }
    // Index 3 is left out: it is the UV chunk, which the export is meant to change.
    for (int k : {0, 1, 2, 4, 5, 6, 7}) {
        if (back1[k] != chunks1[k]) return Failed("[GoZ Test] FAIL: SubTool 1 non-UV chunk was modified!\n");
    }
    // 8 header bytes, 8 count bytes and two 32-byte records make 80.
    if (tags1[3] != 25001 || back1[3].size() != 80) return Failed("[GoZ Test] FAIL: SubTool 1 UV chunk malformed.\n");
    // Offset 16 is the first corner, where v 0.25 must come back as 0.75. Offsets 72 and 76 are
    // the fourth pair of the second record, unused by the triangle and expected to be zero.
    const float u0 = F32At(back1[3], 16), v0 = F32At(back1[3], 20), p0 = F32At(back1[3], 72), p1 = F32At(back1[3], 76);
    if (std::fabs(u0 - 0.125f) > 1e-6f || std::fabs(v0 - 0.75f) > 1e-6f || p0 != 0.0f || p1 != 0.0f) {
        std::printf("[GoZ Test] FAIL: SubTool 1 UV values mismatch (u0=%.4f v0=%.4f pad=%.4f,%.4f).\n", u0, v0, p0, p1);
        return 1;
    }
    // The new UV chunk must sit between faces and PolyGroups, so old chunk 3 is now at 4.
    if (back2.size() != 5 || tags2[3] != 25001 || back2[0] != chunks2[0] || back2[1] != chunks2[1] ||
        back2[2] != chunks2[2] || back2[4] != chunks2[3]) {
        std::printf("[GoZ Test] FAIL: SubTool 2 UV insertion or passthrough mismatch (chunks=%zu).\n", back2.size());
        return 1;
    }
    // SubTool 2 starts at corner 7: u = 0.125 * 8 = 1.0 and v = 0.25 + 0.05 * 7 = 0.6, flipped to
    // 0.4.
    const float su = F32At(back2[3], 16), sv = F32At(back2[3], 20);
    if (std::fabs(su - 1.0f) > 1e-6f || std::fabs(sv - 0.4f) > 1e-6f) {
        std::printf("[GoZ Test] FAIL: SubTool 2 inserted UV mismatch (u0=%.4f v0=%.4f).\n", su, sv);
        return 1;
    }
    // No ZBrush installation exists on this platform, so there is no sample
    // file to verify against.
    std::fputs("[GoZ Test] PASS: 32-byte header, multi-SubTool round-trip, V-flip parity, PolyGroup seams, "
               "bit-for-bit passthrough (0x2711/0x4E21/0x7532/0x88B9/0x9C41/0xBEEF), and missing-UV insertion all "
               "verified.\n",
               stdout);
    std::fflush(stdout);
    return 0;
}

}  // namespace vesk_uv::io
