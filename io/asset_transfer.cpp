#include "io/asset_transfer.h"

#include <cstring>
#include <memory>
#include <type_traits>

namespace vesk_uv::io {

namespace {

constexpr char kMagic[8] = {'P', 'L', 'Y', 'A', 'S', 'S', 'T', '1'};

// Writer and Reader offer the same calls, so that one field list per record
// (Fields below) serves both directions and the two can never disagree.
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
    template <class T, class F>
    void List(const std::vector<T>& v, F fields) {
        Pod(uint64_t(v.size()));
        for (const T& x : v) fields(*this, x);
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
    template <class T, class F>
    void List(std::vector<T>& v, F fields) {
        uint64_t n = 0;
        if (!Count(n, 1)) return;  // every record takes at least one byte
        v.clear();
        v.reserve(size_t(n));
        for (uint64_t i = 0; i < n && good; ++i) {
            v.emplace_back();
            fields(*this, v.back());
        }
    }
};

// Each takes a Writer with a const record or a Reader with a record to fill.
constexpr auto kChannel = [](auto& io, auto& c) {
    io.Str(c.name);
    io.Vec(c.uvs);
    io.Pod(c.is_render_set);
    io.Pod(c.texture_resolution);
};

constexpr auto kObject = [](auto& io, auto& o) {
    io.Pod(o.id);
    io.Str(o.name);
    io.Str(o.material_name);
    io.Pod(o.material_index);
    io.Pod(o.vert_first);
    io.Pod(o.vert_count);
    io.Pod(o.loop_first);
    io.Pod(o.loop_count);
    io.Pod(o.poly_first);
    io.Pod(o.poly_count);
    io.Pod(o.edge_first);
    io.Pod(o.edge_count);
    io.Pod(o.visible);
    io.Pod(o.locked);
    io.Pod(o.color);
    io.Pod(o.active_uv_set);
    io.Pod(o.render_uv_set);
    io.List(o.uv_sets, kChannel);
};

constexpr auto kTexture = [](auto& io, auto& t) {
    io.Str(t.name);
    io.Str(t.source_path);
    io.Str(t.resolved_path);
    io.Pod(t.embedded);
    io.Pod(t.color_space);
    io.Pod(t.width);
    io.Pod(t.height);
    io.Vec(t.rgba8);
};

constexpr auto kMaterial = [](auto& io, auto& m) {
    io.Str(m.name);
    io.Pod(m.base_color);
    io.Pod(m.roughness);
    io.Pod(m.metallic);
    io.Pod(m.normal_scale);
    io.Pod(m.has_albedo_map);
    io.Pod(m.has_normal_map);
    io.Pod(m.normal_map_is_bump);
    io.Str(m.albedo_path);
    io.Str(m.normal_map_path);
    kTexture(io, m.albedo);
    kTexture(io, m.normal_map);
};

constexpr auto kNode = [](auto& io, auto& n) {
    io.Str(n.node_name);
    io.Str(n.mesh_name);
    io.Pod(n.material_index);
    io.Pod(n.transform);
    io.Pod(n.vert_first);
    io.Pod(n.vert_count);
    io.Pod(n.loop_first);
    io.Pod(n.loop_count);
    io.Pod(n.poly_first);
    io.Pod(n.poly_count);
    io.Pod(n.edge_first);
    io.Pod(n.edge_count);
};

constexpr auto kString = [](auto& io, auto& s) { io.Str(s); };

// The asset apart from the topology record.
template <class IO, class Asset>
void AssetFields(IO& io, Asset& asset) {
    auto& m = asset.mesh;
    io.Pod(m.mesh_id);
    io.Pod(m.V);
    io.Pod(m.L);
    io.Pod(m.P);
    io.Pod(m.E);
    io.Vec(m.uvs);
    io.Vec(m.tangents);
    io.Vec(m.seams);
    io.Vec(m.pins);
    io.Pod(m.has_uvs);
    io.Pod(m.ignore_uvs);
    io.List(m.objects, kObject);
    io.Pod(m.active_object);
    io.Pod(m.all_objects_visible);
    io.Pod(m.object_ranges_monotonic);
    io.List(m.uv_channels, kChannel);
    io.Pod(m.active_uv_channel);
    io.Pod(m.render_uv_channel);
    io.Pod(m.uv_set_revision);
    io.Vec(asset.welded_vertex_offsets);
    io.Vec(asset.welded_vertex_loops);
    io.List(asset.sub_mesh_nodes, kNode);
    io.List(asset.materials, kMaterial);
    io.Str(asset.format);
    io.Pod(asset.unit_scale_factor);
    io.Pod(asset.applied_scale);
    io.Pod(asset.converted_to_z_up);
    io.Pod(asset.up_axis);
    io.Pod(asset.up_axis_sign);
    io.Pod(asset.front_axis);
    io.Pod(asset.front_axis_sign);
    io.Pod(asset.right_axis);
    io.Pod(asset.right_axis_sign);
    io.List(asset.messages, kString);
    io.Str(asset.error);
}

template <class IO, class Topology>
void TopologyFields(IO& io, Topology& t) {
    io.Vec(t.positions);
    io.Vec(t.loop_verts);
    io.Vec(t.poly_sizes);
    io.Vec(t.edges);
    io.Vec(t.loop_normals);
    io.Vec(t.poly_material_ids);
    io.Vec(t.quad_split);
    io.Vec(t.poly_first_loop);
}

}  // namespace

void SerializeMeshAsset(bool ok, const MeshAsset& asset, std::string& out) {
    Writer w{out};
    out.append(kMagic, sizeof(kMagic));
    w.Pod(uint8_t(ok ? 1 : 0));
    const MeshTopology3D& t = asset.mesh.topology ? *asset.mesh.topology : *SharedMesh::EmptyTopology();
    TopologyFields(w, t);
    AssetFields(w, asset);
    out.append(kMagic, sizeof(kMagic));  // end mark: the record is complete
}

bool DeserializeMeshAsset(const std::string& bytes, bool& okOut, MeshAsset& assetOut) {
    if (bytes.size() < 2 * sizeof(kMagic) || std::memcmp(bytes.data(), kMagic, sizeof(kMagic)) != 0 ||
        std::memcmp(bytes.data() + bytes.size() - sizeof(kMagic), kMagic, sizeof(kMagic)) != 0)
        return false;
    Reader r{bytes, sizeof(kMagic)};
    uint8_t ok = 0;
    r.Pod(ok);
    auto t = std::make_shared<MeshTopology3D>();
    TopologyFields(r, *t);
    MeshAsset asset;
    AssetFields(r, asset);
    if (!r.good || r.pos + sizeof(kMagic) != bytes.size()) return false;
    // The record carries the derived arrays as the child sealed them.
    asset.mesh.SetTopology(std::move(t));
    okOut = ok != 0;
    assetOut = std::move(asset);
    return true;
}

}  // namespace vesk_uv::io
