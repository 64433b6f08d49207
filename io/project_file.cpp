/*
 * Saves a SharedMesh as one binary stream and reads it back. WriteProject sends the header,
 * geometry, objects, UV channels, materials and an optional table of names through a
 * VkuvBufferedWriter that ends in a file or a string. ProjectLoader walks the same sections in the
 * same order with one Cursor, so a change of layout has to be made on both sides. What it reads is
 * checked and gathered in a mesh of its own before the caller's mesh is replaced. The load
 * functions and the save to a file turn failures, lack of memory included, into an error text.
 */
#include "io/project_file.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <cstring>
#include <memory>
#include <new>

#include "core/mesh/mesh_validation.h"
#include "io/mapped_file.h"
#include "io/parallel_memcpy.h"
#include "platform/platform_atomic_file.h"
#include "platform/platform_io.h"

namespace fs = std::filesystem;

namespace vesk_uv::io {

namespace {

constexpr size_t kNameField = 64;
constexpr uint64_t kChannelHeader = 72;
constexpr uint32_t kFlagRender = 1u;
// Set on a channel whose UVs are not in the file; the loader then falls back on the UVs read with
// the geometry. Below version 4 it expects UVs in every channel and ignores the bit.
constexpr uint32_t kFlagNoUVs = 2u;
constexpr int64_t kSerialBelow = 16384;
// The most the UV sets of one loaded project may take, whatever its size.
constexpr uint64_t kMaxLoadBytes = uint64_t(8) << 30;
constexpr const char* kNoMemory = "not enough memory to load the project";

// Names longer than the field are cut at a character boundary so that the
// stored text stays valid UTF-8 when it was.
size_t CutNameLength(const std::string& s) {
    // One byte is kept for the closing zero, so at most 63 remain. With 62 ASCII letters and a
    // three-byte character, n starts at 63, s[63] is a continuation byte, n falls to 62 where the
    // lead byte stands, and the whole character is dropped.
    size_t n = std::min(s.size(), kNameField - 1);
    if (n < s.size()) {
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0u) == 0x80u) --n;
    }
    const size_t zero = s.find('\0');
    return zero < n ? zero : n;
}

// --- writing ---------------------------------------------------------------

class ProjectWriter {
public:
    explicit ProjectWriter(VkuvBufferedWriter& out) : out_(out) {}

    bool U32(uint32_t v) { return out_.Write(v); }
    bool F32(float v) { return out_.Write(&v, 4); }
    bool Bytes(const void* p, uint64_t n) { return out_.Write(p, n); }

    // `need` bytes from an array that holds `have`: a mesh whose arrays are
    // shorter than its counts is written with zeros in place of the missing
    // part, so the file always matches its header.
    bool Padded(const void* p, uint64_t have, uint64_t need) {
        // An array longer than its count is cut, a shorter one filled up: with have 20 and need
        // 48, 20 bytes come from p and 28 from zeros. p may be null when have is 0, because it is
        // not read then.
        const uint64_t take = std::min(have, need);
        if (take > 0 && !Bytes(p, take)) return false;
        static const uint8_t zeros[4096] = {};
        for (uint64_t left = need - take; left > 0;) {
            const uint64_t n = std::min<uint64_t>(left, sizeof(zeros));
            if (!Bytes(zeros, n)) return false;
            left -= n;
        }
        return true;
    }
    bool Name(const std::string& s) {
        // Zeroed first, so that the bytes behind the name are defined and the last one always ends
        // it.
        char field[kNameField] = {};
        std::memcpy(field, s.data(), CutNameLength(s));
        return Bytes(field, kNameField);
    }

private:
    VkuvBufferedWriter& out_;
};

template <class T>
uint64_t ByteSize(const std::vector<T>* v) {
    return v ? uint64_t(v->size()) * sizeof(T) : 0;
}
template <class T>
const void* DataOf(const std::vector<T>* v) {
    return v && !v->empty() ? static_cast<const void*>(v->data()) : nullptr;
}

bool WriteProject(const SharedMesh& m, const ProjectMaterialNames& names, VkuvBufferedWriter& sink) {
    ProjectWriter w(sink);
    const uint64_t V = m.V, L = m.L, P = m.P, E = m.E;
    if (!w.U32(kProjectMagic) || !w.U32(kProjectVersion) || !w.U32(m.V) || !w.U32(m.L) || !w.U32(m.P) ||
        !w.U32(m.E))
        return false;
    if (!w.Padded(DataOf(m.positions), ByteSize(m.positions), 12 * V)) return false;
    if (!w.Padded(DataOf(m.loop_verts), ByteSize(m.loop_verts), 4 * L)) return false;
    if (!w.Padded(DataOf(m.poly_sizes), ByteSize(m.poly_sizes), 4 * P)) return false;
    if (!w.Padded(m.uvs.data(), ByteSize(&m.uvs), 8 * L)) return false;
    if (E > 0) {
        if (!w.Padded(m.seams.data(), m.seams.size(), E)) return false;
        if (!w.Padded(DataOf(m.edges), ByteSize(m.edges), 8 * E)) return false;
    }

    if (!w.U32(uint32_t(m.objects.size()))) return false;
    for (const MeshObjectSlice& o : m.objects) {
        if (!w.Name(o.name) || !w.Name(o.material_name)) return false;
        // The loader reads these ten numbers as eight and then two, since records below version 3
        // lack the two set numbers.
        const uint32_t r[10] = {o.vert_first, o.vert_count, o.loop_first,    o.loop_count,    o.poly_first,
                                o.poly_count, o.edge_first, o.edge_count,    o.active_uv_set, o.render_uv_set};
        if (!w.Bytes(r, sizeof(r))) return false;
        if (!w.U32(o.visible ? 1u : 0u) || !w.U32(o.locked ? 1u : 0u)) return false;
        if (!w.Bytes(o.color.data(), 16)) return false;
    }

    if (!w.U32(uint32_t(m.uv_channels.size())) || !w.U32(m.active_uv_channel) || !w.U32(m.render_uv_channel))
        return false;
    std::vector<float> composed;
    for (size_t c = 0; c < m.uv_channels.size(); ++c) {
        const UVChannelData& ch = m.uv_channels[c];
        uint32_t flags = ch.is_render_set ? kFlagRender : 0u;
        // The live UVs are the newest state of every object's active set,
        // which the channel cache may not have caught up with yet: the
        // channel is written with them in those objects' ranges.
        const float* data = ch.uvs.data();
        if (L != 0 && ch.uvs.size() >= 2 * L && m.uvs.size() >= 2 * L) {
            bool live = false;
            for (const MeshObjectSlice& o : m.objects) live |= o.active_uv_set == c;
            if (live) {
                composed.assign(ch.uvs.begin(), ch.uvs.begin() + 2 * L);
                for (const MeshObjectSlice& o : m.objects) {
                    // An object that starts at or past L is left out, so end is never below
                    // loop_first and the byte count cannot wrap. With L 100, loop_first 90 and
                    // loop_count 20, end is 100 and 80 bytes are copied, from float 180 on.
                    if (o.active_uv_set != c || o.loop_first >= L) continue;
                    const uint64_t end = std::min<uint64_t>(L, uint64_t(o.loop_first) + o.loop_count);
                    std::memcpy(composed.data() + 2 * size_t(o.loop_first), m.uvs.data() + 2 * size_t(o.loop_first),
                                8 * (end - o.loop_first));
                }
                data = composed.data();
            }
        }
        bool store = true;
        // The loader takes exactly 8 * L bytes from a channel without the flag, so one with too
        // few UVs is marked as having none rather than written short.
        if (L == 0 || ch.uvs.size() < 2 * L) {
            // With several objects m.uvs can mix different sets, so this shortcut is kept to at
            // most one object. The comparison goes by bytes: 0.0 and -0.0 differ, and the channel
            // is then stored with its exact values.
            store = false;
        } else if (c == m.active_uv_channel && m.objects.size() <= 1 && m.uvs.size() >= 2 * L &&
                   std::memcmp(data, m.uvs.data(), 8 * L) == 0) {
            store = false;  // the active UVs above already hold it
        }
        if (!store) flags |= kFlagNoUVs;
        if (!w.Name(ch.name) || !w.U32(ch.texture_resolution) || !w.U32(flags)) return false;
        if (store && !w.Bytes(data, 8 * L)) return false;
    }

    const bool ids = m.poly_material_ids && m.poly_material_ids->size() == P;
    if (!w.U32(ids ? m.P : 0u)) return false;
    if (ids && P > 0 && !w.Bytes(m.poly_material_ids->data(), 4 * P)) return false;
    for (const MeshObjectSlice& o : m.objects)
        if (!w.U32(o.material_index)) return false;
    if (!names.empty()) {
        // Cut to the most that ReadMaterialNames accepts, since it refuses a longer table as a
        // whole.
        const uint32_t K = uint32_t(std::min<size_t>(names.size(), kProjectMaxMaterialNames));
        if (!w.U32(kProjectMaterialNamesTag) || !w.U32(K)) return false;
        for (uint32_t i = 0; i < K; ++i)
            if (!w.Name(names[i])) return false;
    }
    return sink.Flush();
}

// --- reading ---------------------------------------------------------------

class Cursor {
public:
    Cursor(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
    uint64_t remaining() const { return size_ - pos_; }
    uint64_t offset() const { return pos_; }
    const uint8_t* here() const { return data_ + pos_; }
    void Skip(uint64_t n) { pos_ += std::min(n, remaining()); }

    bool Read(void* dst, uint64_t n) {
        if (n == 0) return true;
        // A read that does not fit leaves both the position and dst as they were. Several callers
        // ignore the result because they have compared remaining() with the whole record
        // beforehand; a new field has to be added to that check too.
        if (remaining() < n) return false;
        VkuvParallelMemcpy(dst, data_ + pos_, n);
        pos_ += n;
        return true;
    }
    bool U32(uint32_t& v) { return Read(&v, 4); }

private:
    const uint8_t* data_;
    uint64_t size_;
    uint64_t pos_ = 0;
};

struct MappedUVChan {
    std::string name;
    uint32_t resolution = 2048;
    uint8_t render = 0;
    // Valid only as long as the caller's buffer. It stays a byte pointer because the E seam bytes
    // can leave what follows at an odd address, so the UVs are copied out and not read as floats
    // in place.
    const uint8_t* uvs = nullptr;  // 8L bytes inside the file's bytes, or none
};

std::string TakeName(const char (&field)[kNameField]) {
    char copy[kNameField];
    std::memcpy(copy, field, kNameField);
    // A file may fill all 64 bytes; the forced zero keeps the string constructor inside the copy.
    copy[kNameField - 1] = '\0';
    return std::string(copy);
}

class ProjectLoader {
public:
    ProjectLoader(const uint8_t* data, uint64_t size) : c_(data, size), file_size_(size) {}

    bool Load(SharedMesh& out, ProjectMaterialNames* names);
    const std::string& error() const { return error_; }

private:
    bool Fail(const std::string& why) {
        error_ = why;
        return false;
    }
    bool Short(const char* section) {
        return Fail(std::string("cut short in the ") + section + " section at byte " + std::to_string(c_.offset()));
    }
    bool ReadHeaderAndGeometry(SharedMesh& m);
    bool ReadObjects(SharedMesh& m);
    bool ReadChannels(std::vector<MappedUVChan>& chans, bool& present);
    bool InstallSets(SharedMesh& m, const std::vector<MappedUVChan>& chans, bool present);
    bool ReadMaterials(SharedMesh& m);
    ProjectMaterialNames ReadMaterialNames();

    Cursor c_;
    std::string error_;
    uint32_t version_ = 0;
    uint32_t active_chan_ = 0;
    uint32_t render_chan_ = 0;
    uint64_t loops_ = 0;
    uint64_t file_size_ = 0;
};

bool ProjectLoader::ReadHeaderAndGeometry(SharedMesh& m) {
    if (c_.remaining() < 24) return Fail("shorter than the 24-byte header (" + std::to_string(c_.remaining()) + " bytes)");
    uint32_t magic = 0, V = 0, L = 0, P = 0, E = 0;
    c_.U32(magic);
    c_.U32(version_);
    if (magic != kProjectMagic && magic != kProjectLegacyMagic) return Fail("not a project file (unknown magic)");
    if (version_ < 1 || version_ > 5) return Fail("unsupported project version " + std::to_string(version_));
    c_.U32(V);
    c_.U32(L);
    c_.U32(P);
    c_.U32(E);
    // Each loop has 4 bytes of vertex index and 8 of UV, each edge 1 of seam and 8 for its two
    // indices. A cube with V=8, L=24, P=6, E=12 needs 96 + 288 + 24 + 108 = 516 bytes. Four 32-bit
    // counts cannot overflow this 64-bit sum, and because it is checked before the arrays are
    // sized, false counts cannot force a large allocation.
    const uint64_t need = 12ull * V + 12ull * L + 4ull * P + 9ull * E;
    if (c_.remaining() < need)
        return Fail("the counts (V=" + std::to_string(V) + " L=" + std::to_string(L) + " P=" + std::to_string(P) +
                    " E=" + std::to_string(E) + ") need " + std::to_string(need) + " bytes behind the header, the file has " +
                    std::to_string(c_.remaining()));
    if (V == 0 && L > 0) return Fail("loops without vertices");

    auto topo = std::make_shared<MeshTopology3D>();
    topo->positions.resize(size_t(V) * 3);
    topo->loop_verts.resize(L);
    topo->poly_sizes.resize(P);
    topo->edges.resize(size_t(E) * 2);
    m.uvs.resize(size_t(L) * 2);
    m.seams.resize(E);
    // The size check above covers every array, so these cannot run short.
    c_.Read(topo->positions.data(), 12ull * V);
    c_.Read(topo->loop_verts.data(), 4ull * L);
    c_.Read(topo->poly_sizes.data(), 4ull * P);
    c_.Read(m.uvs.data(), 8ull * L);
    c_.Read(m.seams.data(), E);
    c_.Read(topo->edges.data(), 8ull * E);

    const int32_t* lv = topo->loop_verts.data();
    const int32_t* ps = topo->poly_sizes.data();
    const int32_t* ed = topo->edges.data();
    const int64_t nl = L, np = P, ne = int64_t(E) * 2;
    const int64_t iv = V;
    // The loops only collect flags, merged by the reductions, and errors are raised after them,
    // because a return may not leave a parallel region. sum skips negative sizes, so they cannot
    // hide an excess in the others.
    int bad_loop = 0, bad_size = 0, bad_edge = 0;
    int64_t sum = 0;
#pragma omp parallel for reduction(| : bad_loop) if (nl >= kSerialBelow)
    for (int64_t i = 0; i < nl; ++i) bad_loop |= (lv[i] < 0 || lv[i] >= iv) ? 1 : 0;
#pragma omp parallel for reduction(| : bad_size) reduction(+ : sum) if (np >= kSerialBelow)
    for (int64_t i = 0; i < np; ++i) {
        bad_size |= ps[i] < 0 ? 1 : 0;
        sum += ps[i] < 0 ? 0 : ps[i];
    }
#pragma omp parallel for reduction(| : bad_edge) if (ne >= 2 * kSerialBelow)
    for (int64_t i = 0; i < ne; ++i) bad_edge |= (ed[i] < 0 || ed[i] >= iv) ? 1 : 0;
    if (bad_loop) return Fail("a loop names a vertex outside 0.." + std::to_string(iv));
    if (bad_size) return Fail("a polygon has a negative size");
    if (sum > nl) return Fail("the polygon sizes add up to " + std::to_string(sum) + ", more than the " + std::to_string(nl) + " loops");
    if (bad_edge) return Fail("an edge names a vertex outside 0.." + std::to_string(iv));

    m.V = V;
    m.L = L;
    m.P = P;
    m.E = E;
    m.SetTopology(std::move(topo));
    m.objects.clear();
    return true;
}

bool ProjectLoader::ReadObjects(SharedMesh& m) {
    // Two 64-byte names, eight range numbers, two flags and 16 bytes of color make 184; version 3
    // adds the two set numbers.
    const uint64_t rec = version_ < 3 ? 184 : 192;
    uint32_t n = 0;
    if (c_.remaining() > 0 && c_.remaining() < 4) return Short("object");
    if (c_.remaining() >= 4) {
        c_.U32(n);
        // Fitting the records into the rest of the file bounds n, and with it the reserve and the
        // unchecked reads in the loop.
        if (uint64_t(n) * rec > c_.remaining())
            return Fail(std::to_string(n) + " object records do not fit; cut short in the object section at byte " +
                        std::to_string(c_.offset()));
    }
    uint64_t loops_total = 0;
    m.objects.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        MeshObjectSlice o;
        char name[kNameField], mat[kNameField];
        uint32_t r[8];
        uint32_t sets[2] = {0, 0};
        uint32_t vis = 1, lock = 0;
        c_.Read(name, kNameField);
        c_.Read(mat, kNameField);
        c_.Read(r, sizeof(r));
        if (version_ >= 3) c_.Read(sets, sizeof(sets));
        c_.U32(vis);
        c_.U32(lock);
        c_.Read(o.color.data(), 16);
        o.id = i;
        o.name = TakeName(name);
        o.material_name = TakeName(mat);
        o.vert_first = r[0], o.vert_count = r[1], o.loop_first = r[2], o.loop_count = r[3];
        o.poly_first = r[4], o.poly_count = r[5], o.edge_first = r[6], o.edge_count = r[7];
        o.active_uv_set = sets[0];
        o.render_uv_set = sets[1];
        o.visible = vis != 0;
        o.locked = lock != 0;
        o.material_index = 0;
        const uint64_t totals[4] = {m.V, m.L, m.P, m.E};
        const char* what[4] = {"vertex", "loop", "polygon", "edge"};
        for (int k = 0; k < 4; ++k) {
            // Added in 64 bits: first 4294967295 with count 2 gives 4294967297 and is refused,
            // where a 32-bit sum would wrap to 1 and pass.
            if (uint64_t(r[2 * k]) + r[2 * k + 1] > totals[k])
                return Fail("object " + std::to_string(i) + " has a " + what[k] + " range beyond the mesh");
        }
        // Every object receives a copy of each channel's UVs over its loops,
        // so overlapping ranges would let a small file ask for any amount.
        loops_total += o.loop_count;
        if (loops_total > m.L) return Fail("the objects' loop ranges overlap (they cover more than the mesh's loops)");
        m.objects.push_back(std::move(o));
    }
    // A mesh without object records becomes one object over all of it, which can then own the UV
    // sets; an empty mesh gets none here.
    if (n == 0 && (m.V != 0 || m.L != 0)) {
        MeshObjectSlice o;
        o.id = 0;
        o.name = "Mesh";
        o.material_name = "DefaultMaterial";
        o.vert_count = m.V, o.loop_count = m.L, o.poly_count = m.P, o.edge_count = m.E;
        o.color = {0.28f, 0.72f, 0.88f, 1.0f};
        m.objects.push_back(std::move(o));
    }
    return true;
}

bool ProjectLoader::ReadChannels(std::vector<MappedUVChan>& chans, bool& present) {
    present = false;
    if (c_.remaining() == 0) return true;
    if (c_.remaining() < 4) return Short("channel");
    present = true;
    uint32_t count = 0;
    c_.U32(count);
    if (uint64_t(count) * kChannelHeader > c_.remaining())
        return Fail(std::to_string(count) + " channel records do not fit; cut short in the channel section at byte " +
                    std::to_string(c_.offset()));
    if (count > 0) {
        if (c_.remaining() < 8) return Short("channel");
        c_.U32(active_chan_);
        c_.U32(render_chan_);
    } else if (c_.remaining() >= 8) {
        // WriteProject puts the active and render numbers behind a zero count as well; they are
        // stepped over so that the cursor stands at the material section.
        c_.Skip(8);
    } else if (c_.remaining() > 0) {
        return Short("channel");
    }
    chans.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (c_.remaining() < kChannelHeader) return Short("channel");
        MappedUVChan ch;
        char name[kNameField];
        uint32_t flags = 0;
        c_.Read(name, kNameField);
        c_.U32(ch.resolution);
        c_.U32(flags);
        ch.name = TakeName(name);
        if (ch.name.empty()) ch.name = "UV" + std::to_string(i);
        ch.render = (flags & kFlagRender) ? 1 : 0;
        if (version_ < 4 || (flags & kFlagNoUVs) == 0) {
            // Compared before the pointer is kept, so a non-null uvs has a full 8 * loops_ bytes
            // behind it, which the copies in InstallSets rely on. Load must have set loops_ by
            // now.
            const uint64_t bytes = 8ull * loops_;
            if (c_.remaining() < bytes) return Short("channel");
            if (loops_ > 0) ch.uvs = c_.here();
            c_.Skip(bytes);
        }
        chans.push_back(std::move(ch));
    }
    return true;
}

// Copies 2 * count floats of a channel's UVs starting at loop `first`.
void CopyChannelUVs(const uint8_t* uvs, uint64_t first, uint64_t count, std::vector<float>& out) {
    out.resize(size_t(count) * 2);
    // No range check is needed here: ReadObjects holds first + count to m.L and ReadChannels has
    // seen 8 * m.L bytes. For first 100 and count 50, 400 bytes are copied from byte 800 into 100
    // floats.
    if (count > 0) VkuvParallelMemcpy(out.data(), uvs + first * 8, count * 8);
}

// Gives the objects their UV sets in one of three ways: defaults when there are no channels, a
// short way for one object with one channel, where m.uvs itself takes the UVs, and otherwise a
// copy of each channel for each object.
bool ProjectLoader::InstallSets(SharedMesh& m, const std::vector<MappedUVChan>& chans, bool present) {
    if (!present || chans.empty()) {
        m.EnsureDefaultObjectInitialized();
        m.EnsurePerObjectUVSetsInitialized();
        m.RefreshObjectCache();
        if (m.objects.size() != 1) m.LoadActiveUVsFromActiveSets();
        return true;
    }
    if (m.objects.size() == 1 && chans.size() == 1) {
        MeshObjectSlice& o = m.objects[0];
        UVChannelData set;
        set.name = chans[0].name;
        set.texture_resolution = chans[0].resolution;
        set.is_render_set = 1;
        o.uv_sets.clear();
        o.uv_sets.push_back(std::move(set));
        o.active_uv_set = 0;
        o.render_uv_set = 0;
        // A channel without stored UVs leaves m.uvs as read with the geometry, which is what the
        // writer counts on when it leaves out an identical copy.
        if (chans[0].uvs) VkuvParallelMemcpy(m.uvs.data(), chans[0].uvs, 8ull * m.L);
        m.RefreshObjectCache();
        m.RebuildLegacyUVChannelsCache();
        return true;
    }
    const uint32_t last = uint32_t(chans.size() - 1);
    // chans is not empty here, so last cannot wrap. Numbers past the end fall on the last channel:
    // with 3 channels, 7 becomes 2.
    const uint32_t active = std::min(active_chan_, last);
    const uint32_t render = std::min(render_chan_, last);
    // Channels that store no UVs cost memory without costing file bytes:
    // each object gets a set per channel, and the mesh-wide list rebuilt
    // from them holds every channel over all loops. A file may not ask for
    // far more than its own size, nor for more than a fixed cap.
    uint64_t loops_total = 0;
    for (const MeshObjectSlice& o : m.objects) loops_total += o.loop_count;
    const uint64_t C = chans.size();
    const uint64_t per_set = sizeof(UVChannelData) + kNameField;
    const uint64_t set_bytes = C * loops_total * 8 + C * uint64_t(m.objects.size()) * per_set;
    const uint64_t list_bytes = C * (uint64_t(m.L) * 8 + per_set);
    // A 1 MiB file may use 4 MiB + 1 GiB; the cap takes over at 1.75 GiB of file, where 7 GiB + 1
    // GiB reach 8 GiB.
    const uint64_t budget = std::min<uint64_t>(4 * file_size_ + (uint64_t(1) << 30), kMaxLoadBytes);
    if (set_bytes + list_bytes > budget) return Fail(kNoMemory);
    // Stands in for each channel without UVs of its own. It points into m.uvs, which must not be
    // resized or overwritten until the loop below is done.
    const uint8_t* active_uvs = reinterpret_cast<const uint8_t*>(m.uvs.data());
    for (MeshObjectSlice& o : m.objects) {
        o.uv_sets.clear();
        o.uv_sets.resize(chans.size());
        for (size_t k = 0; k < chans.size(); ++k) {
            UVChannelData& set = o.uv_sets[k];
            set.name = chans[k].name;
            set.texture_resolution = chans[k].resolution;
            set.is_render_set = k == render ? 1 : 0;
            CopyChannelUVs(chans[k].uvs ? chans[k].uvs : active_uvs, o.loop_first, o.loop_count, set.uvs);
        }
        o.active_uv_set = active;
        o.render_uv_set = render;
    }
    m.RefreshObjectCache();
    m.LoadActiveUVsFromActiveSets();
    return true;
}

// The section may be missing, or end right behind its count; anything else
// cut short would lose assignments silently.
bool ProjectLoader::ReadMaterials(SharedMesh& m) {
    if (version_ < 5 || c_.remaining() == 0) return true;
    if (c_.remaining() < 4) return Short("material");
    uint32_t count = 0;
    c_.U32(count);
    // Ids are taken when there is one for each polygon. If the file stops right behind a count of
    // 0, the objects keep the material index 0 from ReadObjects.
    if (count != 0 && count == m.P) {
        if (c_.remaining() < 4ull * m.P) return Short("material");
        MeshTopology3D* t = m.EditTopology();
        t->poly_material_ids.resize(m.P);
        c_.Read(t->poly_material_ids.data(), 4ull * m.P);
        m.SealTopology();
    } else if (c_.remaining() == 0) {
        return true;
    }
    if (c_.remaining() < 4ull * m.objects.size()) return Short("material");
    for (MeshObjectSlice& o : m.objects) c_.U32(o.material_index);
    return true;
}

// The table is an addition readers may not know: one that is not there,
// not whole or too long leaves the names out, and the mesh loads as before.
ProjectMaterialNames ProjectLoader::ReadMaterialNames() {
    ProjectMaterialNames names;
    uint32_t tag = 0, count = 0;
    // Load reads nothing after this table, so a cursor left in the middle of it does no harm. The
    // count is held against the limit and the bytes left before anything is reserved.
    if (c_.remaining() < 8 || !c_.U32(tag) || tag != kProjectMaterialNamesTag || !c_.U32(count)) return names;
    if (count > kProjectMaxMaterialNames || c_.remaining() < uint64_t(count) * kNameField) return names;
    names.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        char field[kNameField];
        c_.Read(field, kNameField);
        names.push_back(TakeName(field));
    }
    return names;
}

bool ProjectLoader::Load(SharedMesh& out, ProjectMaterialNames* names) {
    // Everything is built in a local mesh and moved out at the end, so a failure or an exception
    // on the way leaves the caller's mesh and names as they were.
    SharedMesh m;
    if (!ReadHeaderAndGeometry(m)) return false;
    loops_ = m.L;
    if (!ReadObjects(m)) return false;
    // The topology is checked before the UV sets are built from it.
    MeshValidationResult check = ValidateMeshTopology(m);
    if (!check.ok) return Fail(check.error);
    std::vector<MappedUVChan> chans;
    bool present = false;
    if (!ReadChannels(chans, present)) return false;
    if (!InstallSets(m, chans, present)) return false;
    if (!ReadMaterials(m)) return false;
    ProjectMaterialNames read = ReadMaterialNames();
    // Checked again because the UV sets and material ids have been added since the first pass.
    check = ValidateMeshTopology(m);
    if (!check.ok) return Fail(check.error);
    out = std::move(m);
    if (names) *names = std::move(read);
    return true;
}

}  // namespace

bool IsProjectFileExtension(const fs::path& path) {
    std::string ext = path.extension().string();
    // tolower is undefined for negative values other than EOF, which a plain char above 127 may
    // be; hence the cast.
    for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return ext == ".plyra" || ext == ".vkuv" || ext == ".vxu";
}

VkuvBufferedWriter::VkuvBufferedWriter(plyra::platform::AtomicFileWriter* file) : file_(file) {
    buffer_.reserve(kCapacity);
}
VkuvBufferedWriter::VkuvBufferedWriter(std::string* memory) : memory_(memory) { buffer_.reserve(kCapacity); }

bool VkuvBufferedWriter::Send(const void* data, uint64_t size) {
    if (size == 0) return true;
    if (memory_) {
        memory_->append(static_cast<const char*>(data), size);
        return true;
    }
    if (!file_ || !file_->is_open()) {
        if (error_.empty()) error_ = "No file is open for writing.";
        return false;
    }
    return file_->Write(data, size, &error_);
}

bool VkuvBufferedWriter::Flush() {
    const bool ok = Send(buffer_.data(), buffer_.size());
    // The buffer is emptied even when sending failed, so its bytes are lost then. After a false
    // the output is incomplete and has to be given up, as WriteProject does by returning at once.
    buffer_.clear();
    return ok;
}

bool VkuvBufferedWriter::Write(const void* data, uint64_t size) {
    if (size == 0) return true;
    // Large blocks go past the buffer, but only after what is waiting in it, or the bytes would
    // change order. Smaller ones flush first when they would not fit, so the reserved buffer never
    // has to grow.
    if (size >= kCapacity) return Flush() && Send(data, size);
    if (buffer_.size() + size > kCapacity && !Flush()) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    buffer_.insert(buffer_.end(), p, p + size);
    return true;
}

void WriteUVProjectToMemory(const SharedMesh& mesh, std::string& out, const ProjectMaterialNames& material_names) {
    out.clear();
    VkuvBufferedWriter w(&out);
    // Send does not return false for a string target, so the result is not needed; lack of memory
    // leaves as an exception, which the caller has to expect.
    WriteProject(mesh, material_names, w);
}

bool SaveUVProjectFile(const SharedMesh& mesh, const fs::path& path, std::string* error,
                       const ProjectMaterialNames& material_names) {
    std::string why;
    bool ok = false;
    if (path.empty()) {
        why = "No project file name given.";
    } else {
        try {
            plyra::platform::AtomicFileWriter file;
            VkuvBufferedWriter w(&file);
            if (file.Open(path.native(), &why)) {
                if (WriteProject(mesh, material_names, w)) {
                    // WriteProject ends with a flush, so the buffer has been handed to the file
                    // before Commit is called; after a failed write Commit is not reached.
                    ok = file.Commit(&why);
                } else {
                    why = w.error().empty() ? "Writing the project failed." : w.error();
                }
            }
        } catch (const std::bad_alloc&) {
            why = "Not enough memory to save the project.";
        }
    }
    if (!ok && error) *error = why;
    return ok;
}

bool LoadUVProjectFromMemory(SharedMesh& mesh, const uint8_t* data, size_t size, std::string* error,
                             ProjectMaterialNames* material_names) {
    try {
        // The loader keeps pointers into data, so the buffer must stay valid and unchanged until
        // Load returns. A size of 0 ends in the message about the 24-byte header.
        ProjectLoader loader(data, size);
        if (loader.Load(mesh, material_names)) return true;
        if (error) *error = loader.error();
    } catch (const std::bad_alloc&) {
        if (error) *error = kNoMemory;
    } catch (const std::length_error&) {
        // A vector throws length_error when asked for more than its max_size, which for the user
        // is the same shortage.
        if (error) *error = kNoMemory;
    }
    return false;
}

bool LoadUVProjectFile(SharedMesh& mesh, const fs::path& path, std::string* error,
                       ProjectMaterialNames* material_names) {
    std::vector<uint8_t> bytes;
    std::string why;
    if (path.empty()) {
        if (error) *error = "No project file name given.";
        return false;
    }
    if (!plyra::platform::ReadWholeFile(path.native(), bytes, &why)) {
        if (error) *error = why;
        return false;
    }
    if (LoadUVProjectFromMemory(mesh, bytes.data(), bytes.size(), &why, material_names)) return true;
    if (error) *error = "The project file " + PathToUtf8(path) + " is damaged: " + why;
    return false;
}

}  // namespace vesk_uv::io
