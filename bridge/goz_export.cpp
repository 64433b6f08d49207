// The mesh's UVs back into the SubTool files of the last import. All
// SubTools are checked before the first file is written; each file is
// rebuilt from the bytes kept at import with only its UV chunk replaced (or,
// for a SubTool without one, inserted after the face chunk).

#include <cmath>
#include <cstring>
#include <string>

#include "bridge/goz_atomic_writer.h"
#include "bridge/goz_bridge.h"
#include "core/mesh/shared_mesh.h"
#include "platform/platform_file_info.h"

namespace vesk_uv::io {

namespace {

std::string g_fault;

bool Fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void PutU64(std::vector<uint8_t>& b, size_t at, uint64_t v) { std::memcpy(b.data() + at, &v, 8); }
void PutF32(std::vector<uint8_t>& b, size_t at, float v) { std::memcpy(b.data() + at, &v, 4); }

std::vector<uint8_t> BuildUVChunk(const GoZSubToolRecord& r, const MeshObjectSlice& o, const std::vector<float>& uvs) {
    const uint64_t F = r.face_count;
    std::vector<uint8_t> chunk(32 * F + 16, 0);
    PutU32(chunk, 0, kGoZTagUVs);
    PutU32(chunk, 4, static_cast<uint32_t>(32 * F + 16));
    PutU64(chunk, 8, F);
    const bool flip = g_fault != "uv-flip";
    size_t loop = o.loop_first;
    for (uint64_t f = 0; f < F; ++f) {
        const int n = r.face_is_quad[f] ? 4 : 3;
        for (int c = 0; c < n; ++c) {
            const float u = uvs[2 * (loop + c)], v = uvs[2 * (loop + c) + 1];
            PutF32(chunk, 16 + 32 * f + 8 * c, std::isfinite(u) ? u : 0.0f);
            PutF32(chunk, 16 + 32 * f + 8 * c + 4, std::isfinite(v) ? (flip ? 1.0f - v : v) : 1.0f);
        }
        loop += n;
    }
    return chunk;
}

}  // namespace

void SetGoZSelfTestFault(const std::string& fault) { g_fault = fault; }

bool GoZBridge::ExportToFiles(const SharedMesh& mesh, std::string* error) const {
    if (records_.empty()) return Fail(error, "No active ZBrush GoZ session. Import from ZBrush first.");
    if (mesh.objects.size() != records_.size()) {
        return Fail(error, "Mesh SubTool count (" + std::to_string(mesh.objects.size()) +
                               ") does not match active ZBrush GoZ session (" + std::to_string(records_.size()) + ").");
    }
    const std::vector<int32_t>& sizes = *mesh.poly_sizes;
    for (size_t i = 0; i < records_.size(); ++i) {
        const GoZSubToolRecord& r = records_[i];
        const MeshObjectSlice& o = mesh.objects[i];
        if (o.vert_count != r.vertex_count || o.poly_count != r.face_count || o.loop_count != r.corner_count) {
            return Fail(error, "Topology mismatch on SubTool '" + r.name +
                                   "': ZBrush requires identical vertex/face/loop counts to preserve SubDivs.");
        }
        if (sizes.size() < static_cast<uint64_t>(o.poly_first) + o.poly_count ||
            mesh.uvs.size() < 2 * (static_cast<uint64_t>(o.loop_first) + o.loop_count) ||
            r.face_is_quad.size() != r.face_count) {
            return Fail(error, "Mesh buffer out of bounds for SubTool '" + r.name + "'.");
        }
        for (uint32_t k = 0; k < r.face_count; ++k) {
            if (sizes[o.poly_first + k] != (r.face_is_quad[k] ? 4 : 3)) {
                return Fail(error, "Polygon layout changed on SubTool '" + r.name + "' at face " + std::to_string(k) +
                                       ".");
            }
        }
        // A file whose header length or end was guessed may read back
        // differently once its size changes: it is not written.
        if (!r.layout_certain) {
            return Fail(error, "GoZ file layout is ambiguous (header length or end not certain); not written back: " +
                                   PathText(r.path));
        }
        // ZBrush may have saved the SubTool again since it was read: then
        // the kept bytes are old geometry, and writing them would lose work.
        plyra::platform::FileStamp now;
        if (!plyra::platform::QueryFileStamp(r.path.string(), &now) || !now.is_regular || now.size != r.file_size ||
            now.mtime_ns != r.file_mtime_ns) {
            return Fail(error, "GoZ file changed since import; import again: " + PathText(r.path));
        }
    }

    for (size_t i = 0; i < records_.size(); ++i) {
        const GoZSubToolRecord& r = records_[i];
        const std::vector<uint8_t> uv = BuildUVChunk(r, mesh.objects[i], mesh.uvs);
        GoZAtomicWriter w;
        if (!w.Open(r.path)) return Fail(error, "Failed to create temp GoZ file: " + PathText(w.temp_path()));
        const std::string who = "'" + r.name + "'.";
        if (!r.header_bytes.empty() && !w.Write(r.header_bytes.data(), r.header_bytes.size())) {
            return Fail(error, "Failed writing GoZ header for " + who);
        }
        bool uvWritten = false;
        for (const GoZRawChunk& c : r.chunks) {
            if (c.tag == kGoZTagUVs) {
                if (uvWritten) continue;
                if (!w.Write(uv.data(), uv.size())) return Fail(error, "Failed writing updated UV chunk for " + who);
                uvWritten = true;
                continue;
            }
            if (!w.Write(c.bytes.data(), c.bytes.size())) return Fail(error, "Failed writing passthrough chunk for " + who);
            if (!r.has_uvs && !uvWritten && c.tag == kGoZTagFaces) {
                if (!w.Write(uv.data(), uv.size())) return Fail(error, "Failed inserting UV chunk for " + who);
                uvWritten = true;
            }
        }
        if (!uvWritten && !w.Write(uv.data(), uv.size())) return Fail(error, "Failed appending UV chunk for " + who);
        if (!r.trailer_bytes.empty()) {
            if (!w.Write(r.trailer_bytes.data(), r.trailer_bytes.size())) {
                return Fail(error, "Failed writing EOF trailer for " + who);
            }
        } else {
            const uint8_t zeros[8] = {};
            if (!w.Write(zeros, 8)) return Fail(error, "Failed writing EOF marker for " + who);
        }
        if (!w.Commit(error)) return false;
        plyra::platform::FileStamp written;
        if (plyra::platform::QueryFileStamp(r.path.string(), &written)) {
            r.file_size = written.size;
            r.file_mtime_ns = written.mtime_ns;
        }
    }
    return true;
}

}  // namespace vesk_uv::io
