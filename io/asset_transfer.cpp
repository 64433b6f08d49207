#include "io/asset_transfer.h"

#include <cstring>
#include <memory>
#include <type_traits>

namespace vesk_uv::io {

namespace {

constexpr char kMagic[8] = {'P', 'L', 'Y', 'A', 'S', 'S', 'T', '1'};

struct Writer {
    std::string& out;
    template <class T>
    void Pod(const T& v) {
        static_assert(std::is_trivially_copyable_v<T>);
        out.append(reinterpret_cast<const char*>(&v), sizeof(T));
    }
    template <class T>
    void Vec(const std::vector<T>& v) {
        Pod(uint64_t(v.size()));
        if (!v.empty()) out.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
    }
    void Str(const std::string& s) {
        Pod(uint64_t(s.size()));
        out.append(s);
    }
};

struct Reader {
    const std::string& in;
    size_t pos = 0;
    bool good = true;
    template <class T>
    void Pod(T& v) {
        if (!good || in.size() - pos < sizeof(T)) {
            good = false;
            return;
        }
        std::memcpy(&v, in.data() + pos, sizeof(T));
        pos += sizeof(T);
    }
    bool Count(uint64_t& n, size_t elem) {
        Pod(n);
        if (!good || (elem != 0 && n > (in.size() - pos) / elem)) good = false;
        return good;
    }
    template <class T>
    void Vec(std::vector<T>& v) {
        uint64_t n = 0;
        if (!Count(n, sizeof(T))) return;
        v.resize(size_t(n));
        if (n) std::memcpy(v.data(), in.data() + pos, size_t(n) * sizeof(T));
        pos += size_t(n) * sizeof(T);
    }
    void Str(std::string& s) {
        uint64_t n = 0;
        if (!Count(n, 1)) return;
        s.assign(in.data() + pos, size_t(n));
        pos += size_t(n);
    }
};

void Put(Writer& w, const UVChannelData& c) {
    w.Str(c.name);
    w.Vec(c.uvs);
    w.Pod(c.is_render_set);
    w.Pod(c.texture_resolution);
}
void Get(Reader& r, UVChannelData& c) {
    r.Str(c.name);
    r.Vec(c.uvs);
    r.Pod(c.is_render_set);
    r.Pod(c.texture_resolution);
}

template <class T, class F>
void PutList(Writer& w, const std::vector<T>& v, F put) {
    w.Pod(uint64_t(v.size()));
    for (const T& x : v) put(w, x);
}
template <class T, class F>
void GetList(Reader& r, std::vector<T>& v, F get) {
    uint64_t n = 0;
    if (!r.Count(n, 1)) return;  // every record takes at least one byte
    v.clear();
    v.reserve(size_t(n));
    for (uint64_t i = 0; i < n && r.good; ++i) {
        v.emplace_back();
        get(r, v.back());
    }
}

void Put(Writer& w, const MeshObjectSlice& o) {
    w.Pod(o.id);
    w.Str(o.name);
    w.Str(o.material_name);
    for (uint32_t x : {o.material_index, o.vert_first, o.vert_count, o.loop_first, o.loop_count, o.poly_first,
                       o.poly_count, o.edge_first, o.edge_count})
        w.Pod(x);
    w.Pod(o.visible);
    w.Pod(o.locked);
    w.Pod(o.color);
    w.Pod(o.active_uv_set);
    w.Pod(o.render_uv_set);
    PutList(w, o.uv_sets, [](Writer& ww, const UVChannelData& c) { Put(ww, c); });
}
void Get(Reader& r, MeshObjectSlice& o) {
    r.Pod(o.id);
    r.Str(o.name);
    r.Str(o.material_name);
    for (uint32_t* x : {&o.material_index, &o.vert_first, &o.vert_count, &o.loop_first, &o.loop_count, &o.poly_first,
                        &o.poly_count, &o.edge_first, &o.edge_count})
        r.Pod(*x);
    r.Pod(o.visible);
    r.Pod(o.locked);
    r.Pod(o.color);
    r.Pod(o.active_uv_set);
    r.Pod(o.render_uv_set);
    GetList(r, o.uv_sets, [](Reader& rr, UVChannelData& c) { Get(rr, c); });
}

void Put(Writer& w, const DecodedTexture& t) {
    w.Str(t.name);
    w.Str(t.source_path);
    w.Str(t.resolved_path);
    w.Pod(t.embedded);
    w.Pod(t.color_space);
    w.Pod(t.width);
    w.Pod(t.height);
    w.Vec(t.rgba8);
}
void Get(Reader& r, DecodedTexture& t) {
    r.Str(t.name);
    r.Str(t.source_path);
    r.Str(t.resolved_path);
    r.Pod(t.embedded);
    r.Pod(t.color_space);
    r.Pod(t.width);
    r.Pod(t.height);
    r.Vec(t.rgba8);
}

void Put(Writer& w, const MaterialAsset& m) {
    w.Str(m.name);
    w.Pod(m.base_color);
    w.Pod(m.roughness);
    w.Pod(m.metallic);
    w.Pod(m.normal_scale);
    w.Pod(m.has_albedo_map);
    w.Pod(m.has_normal_map);
    w.Pod(m.normal_map_is_bump);
    w.Str(m.albedo_path);
    w.Str(m.normal_map_path);
    Put(w, m.albedo);
    Put(w, m.normal_map);
}
void Get(Reader& r, MaterialAsset& m) {
    r.Str(m.name);
    r.Pod(m.base_color);
    r.Pod(m.roughness);
    r.Pod(m.metallic);
    r.Pod(m.normal_scale);
    r.Pod(m.has_albedo_map);
    r.Pod(m.has_normal_map);
    r.Pod(m.normal_map_is_bump);
    r.Str(m.albedo_path);
    r.Str(m.normal_map_path);
    Get(r, m.albedo);
    Get(r, m.normal_map);
}

void Put(Writer& w, const SubMeshNodeInfo& n) {
    w.Str(n.node_name);
    w.Str(n.mesh_name);
    w.Pod(n.material_index);
    w.Pod(n.transform);
    for (uint32_t x : {n.vert_first, n.vert_count, n.loop_first, n.loop_count, n.poly_first, n.poly_count,
                       n.edge_first, n.edge_count})
        w.Pod(x);
}
void Get(Reader& r, SubMeshNodeInfo& n) {
    r.Str(n.node_name);
    r.Str(n.mesh_name);
    r.Pod(n.material_index);
    r.Pod(n.transform);
    for (uint32_t* x : {&n.vert_first, &n.vert_count, &n.loop_first, &n.loop_count, &n.poly_first, &n.poly_count,
                        &n.edge_first, &n.edge_count})
        r.Pod(*x);
}

}  // namespace

void SerializeMeshAsset(bool ok, const MeshAsset& asset, std::string& out) {
    Writer w{out};
    out.append(kMagic, sizeof(kMagic));
    w.Pod(uint8_t(ok ? 1 : 0));
    const SharedMesh& m = asset.mesh;
    const MeshTopology3D& t = m.topology ? *m.topology : *SharedMesh::EmptyTopology();
    w.Vec(t.positions);
    w.Vec(t.loop_verts);
    w.Vec(t.poly_sizes);
    w.Vec(t.edges);
    w.Vec(t.loop_normals);
    w.Vec(t.poly_material_ids);
    w.Vec(t.quad_split);
    w.Vec(t.poly_first_loop);
    for (uint32_t x : {m.mesh_id, m.V, m.L, m.P, m.E}) w.Pod(x);
    w.Vec(m.uvs);
    w.Vec(m.tangents);
    w.Vec(m.seams);
    w.Vec(m.pins);
    w.Pod(m.has_uvs);
    w.Pod(m.ignore_uvs);
    PutList(w, m.objects, [](Writer& ww, const MeshObjectSlice& o) { Put(ww, o); });
    w.Pod(m.active_object);
    w.Pod(m.all_objects_visible);
    w.Pod(m.object_ranges_monotonic);
    PutList(w, m.uv_channels, [](Writer& ww, const UVChannelData& c) { Put(ww, c); });
    w.Pod(m.active_uv_channel);
    w.Pod(m.render_uv_channel);
    w.Pod(m.uv_set_revision);
    w.Vec(asset.welded_vertex_offsets);
    w.Vec(asset.welded_vertex_loops);
    PutList(w, asset.sub_mesh_nodes, [](Writer& ww, const SubMeshNodeInfo& n) { Put(ww, n); });
    PutList(w, asset.materials, [](Writer& ww, const MaterialAsset& mat) { Put(ww, mat); });
    w.Str(asset.format);
    w.Pod(asset.unit_scale_factor);
    w.Pod(asset.applied_scale);
    w.Pod(asset.converted_to_z_up);
    for (int32_t x : {asset.up_axis, asset.up_axis_sign, asset.front_axis, asset.front_axis_sign, asset.right_axis,
                      asset.right_axis_sign})
        w.Pod(x);
    PutList(w, asset.messages, [](Writer& ww, const std::string& s) { ww.Str(s); });
    w.Str(asset.error);
    out.append(kMagic, sizeof(kMagic));  // end mark: the record is complete
}

bool DeserializeMeshAsset(const std::string& bytes, bool& okOut, MeshAsset& assetOut) {
    if (bytes.size() < 2 * sizeof(kMagic) || std::memcmp(bytes.data(), kMagic, sizeof(kMagic)) != 0 ||
        std::memcmp(bytes.data() + bytes.size() - sizeof(kMagic), kMagic, sizeof(kMagic)) != 0)
        return false;
    Reader r{bytes, sizeof(kMagic)};
    uint8_t ok = 0;
    r.Pod(ok);
    MeshAsset asset;
    auto t = std::make_shared<MeshTopology3D>();
    r.Vec(t->positions);
    r.Vec(t->loop_verts);
    r.Vec(t->poly_sizes);
    r.Vec(t->edges);
    r.Vec(t->loop_normals);
    r.Vec(t->poly_material_ids);
    r.Vec(t->quad_split);
    r.Vec(t->poly_first_loop);
    SharedMesh& m = asset.mesh;
    for (uint32_t* x : {&m.mesh_id, &m.V, &m.L, &m.P, &m.E}) r.Pod(*x);
    r.Vec(m.uvs);
    r.Vec(m.tangents);
    r.Vec(m.seams);
    r.Vec(m.pins);
    r.Pod(m.has_uvs);
    r.Pod(m.ignore_uvs);
    GetList(r, m.objects, [](Reader& rr, MeshObjectSlice& o) { Get(rr, o); });
    r.Pod(m.active_object);
    r.Pod(m.all_objects_visible);
    r.Pod(m.object_ranges_monotonic);
    GetList(r, m.uv_channels, [](Reader& rr, UVChannelData& c) { Get(rr, c); });
    r.Pod(m.active_uv_channel);
    r.Pod(m.render_uv_channel);
    r.Pod(m.uv_set_revision);
    r.Vec(asset.welded_vertex_offsets);
    r.Vec(asset.welded_vertex_loops);
    GetList(r, asset.sub_mesh_nodes, [](Reader& rr, SubMeshNodeInfo& n) { Get(rr, n); });
    GetList(r, asset.materials, [](Reader& rr, MaterialAsset& mat) { Get(rr, mat); });
    r.Str(asset.format);
    r.Pod(asset.unit_scale_factor);
    r.Pod(asset.applied_scale);
    r.Pod(asset.converted_to_z_up);
    for (int32_t* x : {&asset.up_axis, &asset.up_axis_sign, &asset.front_axis, &asset.front_axis_sign,
                       &asset.right_axis, &asset.right_axis_sign})
        r.Pod(*x);
    GetList(r, asset.messages, [](Reader& rr, std::string& s) { rr.Str(s); });
    r.Str(asset.error);
    if (!r.good || r.pos + sizeof(kMagic) != bytes.size()) return false;
    // The record carries the derived arrays as the child sealed them.
    m.SetTopology(std::move(t));
    okOut = ok != 0;
    assetOut = std::move(asset);
    return true;
}

}  // namespace vesk_uv::io
