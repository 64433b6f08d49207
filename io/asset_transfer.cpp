#include "io/asset_transfer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <type_traits>
#include <unordered_map>

#include "io/image_decode.h"
#include "platform/platform_io.h"

namespace vesk_uv::io {

namespace {

constexpr char kMagic[8] = {'P', 'L', 'Y', 'A', 'S', 'S', 'T', '3'};
// Magic, total length, then the fields, then the magic again as an end mark.
constexpr size_t kHeader = sizeof(kMagic) + sizeof(uint64_t);

// What the mesh allows: its index vectors are signed 32-bit, so no count
// of vertices, loops, polygons or edges passes 2^31 - 1.
constexpr uint64_t kMaxElements = uint64_t(INT32_MAX);
// Names, paths and messages.
constexpr uint64_t kMaxText = uint64_t(1) << 20;
// The pixels of one decoded texture.
constexpr uint64_t kMaxPixelBytes = 4ull * vesk_uv::render::kMaxImageSide * vesk_uv::render::kMaxImageSide;
// An array is allocated as its bytes arrive, never on the strength of its
// count alone: in steps of at most this many bytes or as many as the record
// has delivered so far, whichever is more. A record that lies costs at most
// twice what it sent; a true one is mostly allocated in one step per array,
// its first arrays grow by doubling.
constexpr uint64_t kFirstStepBytes = uint64_t(1) << 20;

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
    void Vec(const std::vector<T>& v, uint64_t /*most*/) {
        Pod(uint64_t(v.size()));
        if (!v.empty()) sink.Put(v.data(), v.size() * sizeof(T));
    }
    void Str(const std::string& s) {
        Pod(uint64_t(s.size()));
        if (!s.empty()) sink.Put(s.data(), s.size());
    }
    template <class T, class F>
    void List(const std::vector<T>& v, uint64_t /*most*/, F fields) {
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
        Vec(p.Bytes(), kMaxPixelBytes);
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

// Bytes as the child writes them, through `read_some` (a count, 0 at the
// end, negative on failure); large remainders land straight in their arrays.
struct StreamSource {
    explicit StreamSource(const ByteReader& reader) : read_some(reader) {}
    const ByteReader& read_some;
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
            const int64_t got = direct ? read_some(dst, n) : read_some(buf.data(), buf.size());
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

// Every count is checked against the bytes the record still holds and
// against the limits of the mesh, and storage grows only with the bytes
// that came: a record that lies about its sizes costs no more memory than
// it sent.
template <class Source>
struct Reader {
    Source& src;
    uint64_t left = 0;  // bytes of the record not yet read
    const uint64_t length = left;
    bool good = true;
    const char* why = nullptr;  // the first fault found
    bool Fail(const char* reason) {
        if (good) why = reason;
        good = false;
        return false;
    }
    bool Bytes(void* p, size_t n) {
        if (!good) return false;
        if (left < n) return Fail("a field runs past the record's end");
        if (!src.Get(p, n)) return Fail("the record ends early");
        left -= n;
        return true;
    }
    template <class T>
    void Pod(T& v) {
        Bytes(&v, sizeof(T));
    }
    bool Count(uint64_t& n, uint64_t elem, uint64_t most) {
        Pod(n);
        if (!good) return false;
        if (n > left / elem) return Fail("a count runs past the record's end");
        if (n > most) return Fail("an array is larger than a mesh may be");
        return true;
    }
    // Fills `v` with n elements in growing steps, each read before the next
    // is allocated.
    template <class V>
    void Grow(V& v, uint64_t n) {
        using T = typename V::value_type;
        v.clear();
        uint64_t done = 0;
        while (done < n && good) {
            const uint64_t arrived = length - left;
            const uint64_t most = std::max<uint64_t>(1, std::max(kFirstStepBytes, arrived) / sizeof(T));
            const uint64_t step = std::min(n - done, most);
            v.resize(size_t(done + step));
            Bytes(v.data() + done, size_t(step) * sizeof(T));
            done += step;
        }
    }
    template <class T>
    void Vec(std::vector<T>& v, uint64_t most) {
        uint64_t n = 0;
        if (Count(n, sizeof(T), most)) Grow(v, n);
    }
    void Str(std::string& s) {
        uint64_t n = 0;
        if (Count(n, 1, kMaxText)) Grow(s, n);
    }
    template <class T, class F>
    void List(std::vector<T>& v, uint64_t most, F fields) {
        uint64_t n = 0;
        if (!Count(n, 1, most)) return;  // every entry takes at least one byte
        v.clear();
        v.reserve(size_t(std::min<uint64_t>(n, 1024)));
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
            if (earlier > pixel_buffers.size()) Fail("a texture names pixels that came before it but did not");
            else p = pixel_buffers[size_t(earlier - 1)];
            return;
        }
        std::vector<uint8_t> bytes;
        Vec(bytes, kMaxPixelBytes);
        p = std::move(bytes);
        if (good && !p.empty()) pixel_buffers.push_back(p);
    }
};

// Each takes a Writer with a const record or a Reader with a record to fill.
constexpr auto kChannel = [](auto& io, auto& c) {
    io.Str(c.name);
    io.Vec(c.uvs, 2 * kMaxElements);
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
    io.List(o.uv_sets, kMaxElements, kChannel);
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
    io.Vec(m.uvs, 2 * kMaxElements);
    io.Vec(m.tangents, 4 * kMaxElements);
    io.Vec(m.seams, kMaxElements);
    io.Vec(m.pins, kMaxElements);
    io.Pod(m.has_uvs);
    io.Pod(m.ignore_uvs);
    io.List(m.objects, kMaxElements, kObject);
    io.Pod(m.active_object);
    io.Pod(m.all_objects_visible);
    io.Pod(m.object_ranges_monotonic);
    io.List(m.uv_channels, kMaxElements, kChannel);
    io.Pod(m.active_uv_channel);
    io.Pod(m.render_uv_channel);
    io.Pod(m.uv_set_revision);
    io.Vec(asset.welded_vertex_offsets, kMaxElements + 1);
    io.Vec(asset.welded_vertex_loops, kMaxElements);
    io.List(asset.sub_mesh_nodes, kMaxElements, kNode);
    io.List(asset.materials, kMaxElements, kMaterial);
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
    io.List(asset.messages, kMaxElements, kString);
    io.Str(asset.error);
}

template <class IO, class Topology>
void TopologyFields(IO& io, Topology& t) {
    io.Vec(t.positions, 3 * kMaxElements);
    io.Vec(t.loop_verts, kMaxElements);
    io.Vec(t.poly_sizes, kMaxElements);
    io.Vec(t.edges, 2 * kMaxElements);
    io.Vec(t.loop_normals, 3 * kMaxElements);
    io.Vec(t.poly_material_ids, kMaxElements);
    io.Vec(t.quad_split, kMaxElements);
    io.Vec(t.poly_first_loop, kMaxElements + 1);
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

// Null when the record was read whole, else why it was refused.
template <class Source>
const char* ReadRecord(Source& src, uint64_t available, bool& okOut, MeshAsset& assetOut) {
    char magic[sizeof(kMagic)];
    uint64_t total = 0;
    if (!src.Get(magic, sizeof(magic))) return "the record ends early";
    if (std::memcmp(magic, kMagic, sizeof(kMagic)) != 0) return "it does not start as a record of this program";
    if (!src.Get(&total, sizeof(total))) return "the record ends early";
    if (total < kHeader + 1 + sizeof(kMagic)) return "its length is too short for a record";
    if (total > available) return "its length is more than the reader may take";
    Reader<Source> r{src, total - kHeader - sizeof(kMagic)};
    uint8_t ok = 0;
    r.Pod(ok);
    auto t = std::make_shared<MeshTopology3D>();
    TopologyFields(r, *t);
    MeshAsset asset;
    AssetFields(r, asset);
    if (!r.good) return r.why;
    if (r.left != 0) return "its fields end before its length says";
    if (!src.Get(magic, sizeof(magic))) return "the record ends early";
    if (std::memcmp(magic, kMagic, sizeof(kMagic)) != 0) return "its end mark is missing";
    // The record carries the derived arrays as the child sealed them.
    asset.mesh.SetTopology(std::move(t));
    okOut = ok != 0;
    assetOut = std::move(asset);
    return nullptr;
}

// Whatever the reading throws (no memory for an array, above all) is a
// refused record too: nothing of it escapes to the caller.
template <class Source>
bool ReadRecordCaught(Source& src, uint64_t available, bool& okOut, MeshAsset& assetOut, std::string* why) {
    const char* fault = nullptr;
    try {
        fault = ReadRecord(src, available, okOut, assetOut);
    } catch (const std::bad_alloc&) {
        fault = "there is not enough memory for it";
    } catch (const std::exception& e) {
        if (why) *why = e.what();
        return false;
    }
    if (fault && why) *why = fault;
    return fault == nullptr;
}

}  // namespace

void SerializeMeshAsset(bool ok, const MeshAsset& asset, std::string& out) {
    const uint64_t total = RecordLength(ok, asset);
    out.reserve(out.size() + total);
    StringSink sink{out};
    WriteRecord(sink, ok, asset, total);
}

bool DeserializeMeshAsset(const std::string& bytes, bool& okOut, MeshAsset& assetOut, std::string* why) {
    StringSource src{bytes};
    bool ok = false;
    MeshAsset asset;
    if (!ReadRecordCaught(src, bytes.size(), ok, asset, why)) return false;
    if (src.pos != bytes.size()) {
        if (why) *why = "bytes follow its end mark";
        return false;
    }
    okOut = ok;
    assetOut = std::move(asset);
    return true;
}

bool WriteMeshAsset(bool ok, const MeshAsset& asset, int fd) {
    FdSink sink{fd};
    WriteRecord(sink, ok, asset, RecordLength(ok, asset));
    return sink.Flush();
}

bool ReadMeshAsset(const ByteReader& read_some, uint64_t max_bytes, bool& okOut, MeshAsset& assetOut,
                   std::string* why) {
    StreamSource src{read_some};
    return ReadRecordCaught(src, max_bytes, okOut, assetOut, why);
}

bool ReadMeshAsset(int fd, uint64_t max_bytes, bool& okOut, MeshAsset& assetOut, std::string* why) {
    const ByteReader read_some = [fd](void* data, size_t len) { return plyra::platform::ReadSome(fd, data, len); };
    return ReadMeshAsset(read_some, max_bytes, okOut, assetOut, why);
}

}  // namespace vesk_uv::io
