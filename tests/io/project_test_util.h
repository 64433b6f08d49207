#pragma once
// Project-file fixtures: a byte builder for hand-made files and a writer of
// the older versions (1 to 4) that the loader still reads, laid out from the
// format's tables, so that old files need not be committed.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/mesh/shared_mesh.h"
#include "io/project_file.h"

namespace project_test {

struct Bytes {
    std::string s;
    Bytes& U32(uint32_t v) {
        s.append(reinterpret_cast<const char*>(&v), 4);
        return *this;
    }
    Bytes& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
    Bytes& F32(float v) {
        s.append(reinterpret_cast<const char*>(&v), 4);
        return *this;
    }
    Bytes& Raw(const void* p, size_t n) {
        s.append(static_cast<const char*>(p), n);
        return *this;
    }
    Bytes& Name(const std::string& text) {
        char field[64] = {};
        std::memcpy(field, text.data(), text.size() < 64 ? text.size() : 64);
        return Raw(field, 64);
    }
    Bytes& Header(uint32_t version, uint32_t V, uint32_t L, uint32_t P, uint32_t E,
                  uint32_t magic = vesk_uv::io::kProjectMagic) {
        return U32(magic).U32(version).U32(V).U32(L).U32(P).U32(E);
    }
};

// The file of `m` as version `version` (1 to 5) would have held it. Every
// channel stores its UVs (versions below 4 have no way to leave them out).
inline std::string WriteLegacyProject(const SharedMesh& m, uint32_t version,
                                      uint32_t magic = vesk_uv::io::kProjectMagic) {
    Bytes b;
    b.Header(version, m.V, m.L, m.P, m.E, magic);
    b.Raw(m.positions->data(), 12ull * m.V);
    b.Raw(m.loop_verts->data(), 4ull * m.L);
    b.Raw(m.poly_sizes->data(), 4ull * m.P);
    b.Raw(m.uvs.data(), 8ull * m.L);
    b.Raw(m.seams.data(), m.E);
    b.Raw(m.edges->data(), 8ull * m.E);
    b.U32(uint32_t(m.objects.size()));
    for (const MeshObjectSlice& o : m.objects) {
        b.Name(o.name).Name(o.material_name);
        b.U32(o.vert_first).U32(o.vert_count).U32(o.loop_first).U32(o.loop_count);
        b.U32(o.poly_first).U32(o.poly_count).U32(o.edge_first).U32(o.edge_count);
        if (version >= 3) b.U32(o.active_uv_set).U32(o.render_uv_set);
        b.U32(o.visible).U32(o.locked);
        b.Raw(o.color.data(), 16);
    }
    b.U32(uint32_t(m.uv_channels.size())).U32(m.active_uv_channel).U32(m.render_uv_channel);
    for (const UVChannelData& c : m.uv_channels) {
        b.Name(c.name).U32(c.texture_resolution).U32(c.is_render_set ? 1u : 0u);
        b.Raw(c.uvs.data(), 8ull * m.L);
    }
    if (version >= 5) {
        const bool ids = m.poly_material_ids && m.poly_material_ids->size() == m.P;
        b.U32(ids ? m.P : 0);
        if (ids) b.Raw(m.poly_material_ids->data(), 4ull * m.P);
        for (const MeshObjectSlice& o : m.objects) b.U32(o.material_index);
    }
    return b.s;
}

}  // namespace project_test
