#include "io/asset_transfer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <unordered_map>

#include "platform/platform_io.h"

namespace vesk_uv::io {

namespace {

constexpr char kMagic[8] = {'P', 'L', 'Y', 'A', 'S', 'S', 'T', '3'};
// Magic, total length, then the fields, then the magic again as an end mark.
constexpr size_t kHeader = sizeof(kMagic) + sizeof(uint64_t);

// Where a Writer's bytes go: only counted (to know the length before
// writing), appended to a string, or written to a descriptor.
struct CountSink {
    uint64_t bytes = 0;
    bool Put(const void*, size_t n) {
        bytes += n;
        return true;
    }
};

struct StringSink {
    std::string& out;
    bool Put(const void* p, size_t n) {
        out.append(static_cast<const char*>(p), n);
        return true;
    }
};

// Small fields gather in a buffer; large arrays go straight from their own
// storage to the descriptor, so no copy of the whole record is ever made.
struct FdSink {
    explicit FdSink(int descriptor) : fd(descriptor) {}
    int fd;
    std::string buf;
    bool good = true;
    static constexpr size_t kDirect = size_t(1) << 16;
    bool Flush() {
        if (good && !buf.empty()) good = plyra::platform::WriteFully(fd, buf.data(), buf.size());
        buf.clear();
        return good;
    }
    bool Put(const void* p, size_t n) {
        if (n >= kDirect) {
            if (!Flush()) return false;
            good = plyra::platform::WriteFully(fd, p, n);
            return good;
        }
        buf.append(static_cast<const char*>(p), n);
        if (buf.size() >= kDirect) Flush();
        return good;
    }
};

// Writer and Reader offer the same calls, so that one field list per record
// (Fields below) serves both directions and the two can never disagree.
template <class Sink>
struct Writer {
    Sink& sink;
    template <class T>
    void Pod(const T& v) {
        static_assert(std::is_trivially_copyable_v<T>);
        sink.Put(&v, sizeof(T));
    }
    template <class T>
    void Vec(const std::vector<T>& v) {
        Pod(uint64_t(v.size()));
        if (!v.empty()) sink.Put(v.data(), v.size() * sizeof(T));
    }
    void Str(const std::string& s) {
        Pod(uint64_t(s.size()));
        if (!s.empty()) sink.Put(s.data(), s.size());
    }
    template <class T, class F>
    void List(const std::vector<T>& v, F fields) {
        Pod(uint64_t(v.size()));
        for (const T& x : v) fields(*this, x);
    }
    // A pixel buffer several textures share goes once: its later uses are
    // written as the number of the earlier one (from 1; 0 means the bytes
    // follow).
    std::unordered_map<const uint8_t*, uint64_t> pixel_buffers = {};
    void Pixels(const TexturePixels& p) {
        if (!p.empty()) {
            const auto [at, added] = pixel_buffers.try_emplace(p.data(), pixel_buffers.size() + 1);
            if (!added) return Pod(at->second);
        }
        Pod(uint64_t(0));
        Vec(p.Bytes());
    }
};

// Where a Reader's bytes come from: a string, or a descriptor read as the
// child writes (large arrays land straight in their vectors).
struct StringSource {
    const std::string& in;
    size_t pos = 0;
    bool Get(void* p, size_t n) {
        if (in.size() - pos < n) return false;
        std::memcpy(p, in.data() + pos, n);
        pos += n;
        return true;
    }
};

struct FdSource {
    explicit FdSource(int descriptor) : fd(descriptor) {}
    int fd;
    std::vector<char> buf = std::vector<char>(size_t(1) << 16);
    size_t head = 0, tail = 0;
    bool Get(void* p, size_t n) {
        char* dst = static_cast<char*>(p);
        const size_t have = std::min(n, tail - head);
        std::memcpy(dst, buf.data() + head, have);
        head += have;
        dst += have;
        n -= have;
        while (n > 0) {
            // Large remainders are read in place, small ones through the buffer.
            const bool direct = n >= buf.size();
            const int64_t got = direct ? plyra::platform::ReadSome(fd, dst, n)
                                       : plyra::platform::ReadSome(fd, buf.data(), buf.size());
            if (got <= 0) return false;
            if (direct) {
                dst += got;
                n -= size_t(got);
            } else {
                head = 0;
                tail = size_t(got);
                const size_t take = std::min(n, tail);
                std::memcpy(dst, buf.data(), take);
                head = take;
                dst += take;
                n -= take;
            }
        }
        return true;
    }
};

// Every count is checked against the bytes the record says are left, so a
// damaged length can neither run past the end nor ask for more memory than
// the record holds.
template <class Source>
struct Reader {
    Source& src;
    uint64_t left = 0;  // bytes of the record not yet read
    bool good = true;
    bool Bytes(void* p, size_t n) {
        if (!good || left < n || !src.Get(p, n)) good = false;
        if (good) left -= n;
        return good;
    }
    template <class T>
    void Pod(T& v) {
        Bytes(&v, sizeof(T));
    }
    bool Count(uint64_t& n, size_t elem) {
        Pod(n);
        if (!good || (elem != 0 && n > left / elem)) good = false;
        return good;
    }
    template <class T>
    void Vec(std::vector<T>& v) {
        uint64_t n = 0;
        if (!Count(n, sizeof(T))) return;
        v.resize(size_t(n));
        if (n) Bytes(v.data(), size_t(n) * sizeof(T));
    }
    void Str(std::string& s) {
        uint64_t n = 0;
        if (!Count(n, 1)) return;
        s.resize(size_t(n));
        if (n) Bytes(s.data(), size_t(n));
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
    // The pixel buffers read so far, for the later textures that share one.
    std::vector<TexturePixels> pixel_buffers = {};
    void Pixels(TexturePixels& p) {
        uint64_t earlier = 0;
        Pod(earlier);
        if (!good) return;
        if (earlier != 0) {
            if (earlier > pixel_buffers.size()) good = false;
            else p = pixel_buffers[size_t(earlier - 1)];
            return;
        }
        std::vector<uint8_t> bytes;
        Vec(bytes);
        p = std::move(bytes);
        if (good && !p.empty()) pixel_buffers.push_back(p);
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
    io.Pixels(t.rgba8);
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

template <class IO>
void RecordFields(IO& io, bool ok, const MeshAsset& asset) {
    io.Pod(uint8_t(ok ? 1 : 0));
    const MeshTopology3D& t = asset.mesh.topology ? *asset.mesh.topology : *SharedMesh::EmptyTopology();
    TopologyFields(io, t);
    AssetFields(io, asset);
}

uint64_t RecordLength(bool ok, const MeshAsset& asset) {
    CountSink count;
    Writer<CountSink> w{count};
    RecordFields(w, ok, asset);
    return kHeader + count.bytes + sizeof(kMagic);
}

template <class Sink>
void WriteRecord(Sink& sink, bool ok, const MeshAsset& asset, uint64_t total) {
    Writer<Sink> w{sink};
    sink.Put(kMagic, sizeof(kMagic));
    w.Pod(total);
    RecordFields(w, ok, asset);
    sink.Put(kMagic, sizeof(kMagic));  // end mark: the record is complete
}

template <class Source>
bool ReadRecord(Source& src, uint64_t available, bool& okOut, MeshAsset& assetOut) {
    char magic[sizeof(kMagic)];
    uint64_t total = 0;
    if (!src.Get(magic, sizeof(magic)) || std::memcmp(magic, kMagic, sizeof(kMagic)) != 0) return false;
    if (!src.Get(&total, sizeof(total)) || total < kHeader + 1 + sizeof(kMagic) || total > available) return false;
    Reader<Source> r{src, total - kHeader - sizeof(kMagic)};
    uint8_t ok = 0;
    r.Pod(ok);
    auto t = std::make_shared<MeshTopology3D>();
    TopologyFields(r, *t);
    MeshAsset asset;
    AssetFields(r, asset);
    if (!r.good || r.left != 0) return false;
    if (!src.Get(magic, sizeof(magic)) || std::memcmp(magic, kMagic, sizeof(kMagic)) != 0) return false;
    // The record carries the derived arrays as the child sealed them.
    asset.mesh.SetTopology(std::move(t));
    okOut = ok != 0;
    assetOut = std::move(asset);
    return true;
}

}  // namespace

void SerializeMeshAsset(bool ok, const MeshAsset& asset, std::string& out) {
    const uint64_t total = RecordLength(ok, asset);
    out.reserve(out.size() + total);
    StringSink sink{out};
    WriteRecord(sink, ok, asset, total);
}

bool DeserializeMeshAsset(const std::string& bytes, bool& okOut, MeshAsset& assetOut) {
    StringSource src{bytes};
    try {
        if (!ReadRecord(src, bytes.size(), okOut, assetOut)) return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return src.pos == bytes.size();
}

bool WriteMeshAsset(bool ok, const MeshAsset& asset, int fd) {
    FdSink sink{fd};
    WriteRecord(sink, ok, asset, RecordLength(ok, asset));
    return sink.Flush();
}

bool ReadMeshAsset(int fd, bool& okOut, MeshAsset& assetOut) {
    FdSource src{fd};
    try {
        // The length is checked field by field as the bytes arrive; a child
        // that ends early leaves the read short and the record refused.
        return ReadRecord(src, UINT64_MAX, okOut, assetOut);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace vesk_uv::io
