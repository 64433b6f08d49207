// Streaming OBJ and MTL export. Each section (positions, texture
// coordinates, normals, each object's faces) is formatted into text chunks
// in parallel and the chunks are written in their fixed order, so the bytes
// never depend on the thread count. Texture coordinates and normals are
// written once per distinct value and faces index into those lists.
#include <omp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/mesh/indexed_csr.h"
#include "io/export_prep.h"
#include "io/export_textures.h"
#include "io/mapped_file.h"
#include "platform/platform_atomic_file.h"
#include "platform/platform_out_of_memory.h"

namespace fs = std::filesystem;

namespace vesk_uv::io {

namespace {

// Blocks of at least this size bypass the queue in Write, and smaller ones are gathered up to it.
constexpr uint64_t kBufferCapacity = uint64_t(8) << 20;
// Item counts below which a step runs on one thread. kSerialDedup does more than that: it also
// picks the numbering order in NumberDistinct, so changing it reorders the vt and vn lines of
// meshes between the old and new limit.
constexpr uint32_t kSerialVertices = 16384;
constexpr uint32_t kSerialLoops = 16384;
constexpr uint32_t kSerialDedup = 32768;
constexpr uint32_t kSerialPolygons = 8192;
constexpr int kChunks = 32;
// Bucket() keeps the top 6 bits of a 64-bit hash, giving 0 to 63, so there must be a bucket for
// each of those values.
constexpr int kBuckets = static_cast<int>(vesk_uv::kCSRBuckets);

// Output through an 8 MiB queue into a temporary file that replaces the
// target only when Close succeeds; any other end removes it.
class BufferedFileWriter {
public:
    bool Open(const fs::path& path) {
        buffer_.reserve(kBufferCapacity);
        return file_.Open(path.native(), nullptr);
    }
    // True means accepted, not yet on disk, since a failure may only show at a later Write or at
    // Close. Callers stop at the first false and do not call Close after it.
    bool Write(const char* data, uint64_t size) {
        if (size == 0) return true;
        // The queue has to go out first, or this block would land in the file ahead of text that
        // was written earlier.
        if (size >= kBufferCapacity) return Flush() && file_.Write(data, size, nullptr);
        if (buffer_.size() + size > kBufferCapacity && !Flush()) return false;
        buffer_.insert(buffer_.end(), data, data + size);
        return true;
    }
    bool Write(const std::string& s) { return Write(s.data(), s.size()); }
    bool Close() {
        const bool flushed = Flush();
        // Commit is reached only when the last queued bytes went out, so a partly written file
        // never replaces the target.
        if (!flushed) {
            file_.Abandon();
            return false;
        }
        return file_.Commit(nullptr);
    }

private:
    bool Flush() {
        const bool ok = buffer_.empty() || file_.Write(buffer_.data(), buffer_.size(), nullptr);
        // Cleared on failure too, so the queue does not keep the bytes of a failed write for
        // another attempt.
        buffer_.clear();
        return ok;
    }
    plyra::platform::AtomicFileWriter file_;
    std::vector<char> buffer_;
};

// Zero of either sign, infinities and NaN are written as "0".
uint32_t CanonicalBits(float x) {
    // The same test as in AppendFloat, so two values get equal bits exactly when they print the
    // same text. Without it 0.0 and -0.0, whose bits differ, would become two entries that both
    // read "0".
    if (!std::isfinite(x) || x == 0.0f) return 0;
    uint32_t b;
    std::memcpy(&b, &x, 4);
    return b;
}

}  // namespace

// Shortest text that reads back as the same float.
void AppendFloat(std::string& text, float x) {
    if (!std::isfinite(x) || x == 0.0f) {
        text += '0';
        return;
    }
    char buf[32];
    // to_chars ignores the locale, so the decimal mark is always a point, and it adds no
    // terminator; the length comes from r.ptr.
    const auto r = std::to_chars(buf, buf + sizeof(buf), x);
    if (r.ec != std::errc()) {
        text += '0';
        return;
    }
    text.append(buf, r.ptr);
}

// A uint32_t has at most 10 digits, so the buffer cannot be too small and the result code needs no
// check.
void AppendUInt(std::string& text, uint32_t n) {
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof(buf), n);
    text.append(buf, r.ptr);
}

namespace {

// Sort item for one loop's texture coordinate: the bits of u in the high half of key, those of v
// in the low half. Ordering is by bit pattern, not by numeric value, which is enough to bring
// equal pairs together. The loop breaks ties, so the first item of an equal run has the lowest
// loop.
struct UVItem {
    uint64_t key;
    uint32_t loop;
    bool operator<(const UVItem& o) const { return key != o.key ? key < o.key : loop < o.loop; }
    bool SameKey(const UVItem& o) const { return key == o.key; }
    // Multiplicative hash. Equal keys always land in the same bucket, which is what lets each
    // bucket be numbered without looking at the others.
    uint32_t Bucket() const { return uint32_t((key * 0x9E3779B97F4A7C15ull) >> 58); }
};

// The same scheme for normals, whose three 32-bit components do not fit one 64-bit key. The loop
// takes part in the ordering but not in SameKey.
struct NormKey {
    uint32_t x, y, z, loop;
    bool operator<(const NormKey& o) const {
        if (x != o.x) return x < o.x;
        if (y != o.y) return y < o.y;
        if (z != o.z) return z < o.z;
        return loop < o.loop;
    }
    bool SameKey(const NormKey& o) const { return x == o.x && y == o.y && z == o.z; }
    uint32_t Bucket() const {
        // Each component has its own multiplier so that swapping components generally changes the
        // hash. Different normals may still share a bucket; the sort inside the bucket compares
        // full keys and keeps them apart.
        return uint32_t(((uint64_t(x) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(y) * 0xBF58476D1CE4E5B9ull) ^
                         (uint64_t(z) * 0x94D049BB133111EBull)) >>
                        58);
    }
};

// Numbers the distinct keys of the per-loop items: `index` gets each loop's
// 1-based number, `reps` the first loop of each distinct key in number
// order. Small inputs are sorted whole; large ones are split into 64 hash
// buckets (stable by loop), each sorted on its own, numbered bucket by
// bucket.
template <class Item, class MakeItem>
void NumberDistinct(uint32_t L, MakeItem make, std::vector<uint32_t>& index, std::vector<uint32_t>& reps) {
    index.assign(L, 0);
    reps.clear();
    if (L < kSerialDedup) {
        std::vector<Item> items(L);
        for (uint32_t i = 0; i < L; ++i) items[i] = make(i);
        std::sort(items.begin(), items.end());
        for (uint32_t k = 0; k < L; ++k) {
            // For keys A, B, A on loops 0, 1, 2 with A < B, the sorted order is (A,0), (A,2),
            // (B,1). That gives reps {0, 1} and index {1, 2, 1}.
            if (k == 0 || !items[k].SameKey(items[k - 1])) reps.push_back(items[k].loop);
            // Taken after the push, so the size is already the 1-based number that OBJ faces use.
            index[items[k].loop] = uint32_t(reps.size());
        }
        return;
    }
    std::vector<Item> items(L), sorted(L);
#pragma omp parallel for schedule(static)
    for (int c = 0; c < kBuckets; ++c) {
        // Consecutive slices meet exactly, so each loop is made once. The product is formed in 64
        // bits because L * 64 can exceed 32 bits. With L = 100000, slice 0 is 0 to 1561 and slice
        // 1 starts at 1562.
        const uint64_t lo = uint64_t(L) * c / kBuckets, hi = uint64_t(L) * (c + 1) / kBuckets;
        for (uint64_t i = lo; i < hi; ++i) items[i] = make(uint32_t(i));
    }
    std::array<uint32_t, kBuckets + 1> bucket_start{};
    // Regroups the items by hash. Afterwards bucket b occupies sorted from bucket_start[b] up to,
    // but not including, bucket_start[b + 1], which is how the loops below read it.
    vesk_uv::ScatterIntoBuckets<Item>(
        [&](uint32_t c, auto&& sink) {
            const uint64_t lo = uint64_t(L) * c / kBuckets, hi = uint64_t(L) * (c + 1) / kBuckets;
            for (uint64_t i = lo; i < hi; ++i) sink(items[i].Bucket(), items[i]);
        },
        [&](uint32_t) { return sorted.data(); }, bucket_start);
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity during
    // the sorting.
    std::vector<Item>().swap(items);
    std::vector<std::vector<uint32_t>> bucket_reps(kBuckets);
    std::vector<uint32_t> local(L);
    // push_back can throw, and an exception must not leave the body of an OpenMP loop. Each body
    // therefore goes through Run, and ThrowIfRanOut is called once the team has finished.
    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(dynamic, 1)
    // A thread touches only its own bucket's part of sorted and local and its own bucket_reps
    // entry, so no locking is needed. Scheduling is dynamic because bucket sizes can differ
    // widely.
    for (int b = 0; b < kBuckets; ++b) outOfMemory.Run([&] {
        auto first = sorted.begin() + int64_t(bucket_start[b]);
        auto last = sorted.begin() + int64_t(bucket_start[b + 1]);
        std::sort(first, last);
        for (uint64_t k = bucket_start[b]; k < bucket_start[b + 1]; ++k) {
            if (k == bucket_start[b] || !sorted[k].SameKey(sorted[k - 1])) bucket_reps[b].push_back(sorted[k].loop);
            // Numbers start at 1 within each bucket; the bucket's base is added once all the
            // counts are known.
            local[k] = uint32_t(bucket_reps[b].size());
        }
    });
    outOfMemory.ThrowIfRanOut();
    // Running sum of the distinct counts. Buckets with 3, 0 and 2 distinct keys get bases 0, 3 and
    // 3, so local number 2 in the third bucket becomes 5. Appending the reps in the same bucket
    // order keeps reps[n - 1] matched to number n.
    std::vector<uint32_t> base(kBuckets, 0);
    uint32_t total = 0;
    for (int b = 0; b < kBuckets; ++b) {
        base[b] = total;
        total += uint32_t(bucket_reps[b].size());
        reps.insert(reps.end(), bucket_reps[b].begin(), bucket_reps[b].end());
    }
#pragma omp parallel for schedule(static)
    // Each loop occurs once in sorted, so the threads write different entries of index.
    for (int b = 0; b < kBuckets; ++b)
        for (uint64_t k = bucket_start[b]; k < bucket_start[b + 1]; ++k) index[sorted[k].loop] = base[b] + local[k];
}

// Formats `count` items into `chunks` strings (one when serial) and writes
// them in order.
template <class Format>
bool WriteChunked(BufferedFileWriter& out, uint64_t count, bool parallel, int chunks, size_t reserve_per_item,
                  Format format) {
    if (count == 0) return true;
    // The chunk count changes only how the work is divided. The joined text is the same for one
    // chunk or many, provided format depends on nothing but the item number.
    if (!parallel) chunks = 1;
    // The text of the whole section is held in memory until every chunk is formatted; writing
    // starts after that, on the calling thread.
    std::vector<std::string> text(static_cast<size_t>(chunks));
    plyra::platform::TeamAllocationFailure outOfMemory2;
#pragma omp parallel for schedule(dynamic, 1) if (parallel)
    for (int c = 0; c < chunks; ++c) outOfMemory2.Run([&] {
        const uint64_t lo = count * uint64_t(c) / uint64_t(chunks), hi = count * uint64_t(c + 1) / uint64_t(chunks);
        // An estimate to avoid regrowth, not a limit; longer lines simply make the string grow.
        text[size_t(c)].reserve(size_t(hi - lo) * reserve_per_item);
        for (uint64_t i = lo; i < hi; ++i) format(text[size_t(c)], i);
    });
    outOfMemory2.ThrowIfRanOut();
    for (const std::string& t : text)
        if (!out.Write(t)) return false;
    return true;
}

// A line break inside a name would end the statement and turn the rest into a new one. Material
// names also lose spaces and tabs so that each stays a single token, while object names keep
// theirs. All the replaced characters are ASCII, so multi-byte UTF-8 characters stay whole.
std::string Sanitized(std::string s, bool spaces_too) {
    for (char& c : s) {
        if (c == '\r' || c == '\n' || c == '\0' || (spaces_too && (c == ' ' || c == '\t'))) c = '_';
    }
    return s;
}

// Always returns false so that a caller can report and leave in one statement. `error` may be
// null; messages gets the text either way.
bool Fail(const std::string& text, std::vector<std::string>& messages, std::string* error) {
    if (error) *error = text;
    messages.push_back("Error: " + text);
    return false;
}

// Builds and writes the material library; false (quietly) when it could
// not be written.
bool WriteMtl(const fs::path& folder, const std::string& stem, const MeshAsset& asset, const ExportOptions& options,
              std::vector<std::string>& names, std::vector<std::string>& messages) {
    std::string lib = "# Plyra Material Library\n";
    // names must end up with one entry per material, in order, because faces look names up by
    // material index. An asset without materials still gets one entry, so index 0 is valid.
    if (asset.materials.empty()) {
        names.push_back("DefaultMaterial");
        lib += "\nnewmtl DefaultMaterial\nKd 0.8 0.8 0.8\n";
    }
    for (size_t i = 0; i < asset.materials.size(); ++i) {
        const MaterialAsset& m = asset.materials[i];
        std::string name = m.name.empty() ? "Material_" + std::to_string(i) : m.name;
        name = Sanitized(name, true);
        names.push_back(name);
        lib += "\nnewmtl " + name + "\nKd ";
        AppendFloat(lib, m.base_color[0]);
        lib += ' ';
        AppendFloat(lib, m.base_color[1]);
        lib += ' ';
        AppendFloat(lib, m.base_color[2]);
        lib += "\nPr ";
        AppendFloat(lib, m.roughness);
        lib += "\nPm ";
        AppendFloat(lib, m.metallic);
        lib += '\n';
        // The material index is part of the base name, which keeps the texture names of different
        // materials apart even if the materials share a name.
        const std::string base = stem + "_mat" + std::to_string(i);
        // A flag, pixels in memory or a path is each enough to ask for a reference. An empty
        // answer means no map line is written, and the material keeps its plain colour.
        if (m.has_albedo_map || IsValidImage(m.albedo) || !m.albedo_path.empty()) {
            const std::string ref = MakeExportTextureRef(m.albedo, m.albedo_path, folder, base + "_albedo",
                                                         options.write_textures, messages);
            if (!ref.empty()) lib += "map_Kd " + ref + "\n";
        }
        if (m.has_normal_map || IsValidImage(m.normal_map) || !m.normal_map_path.empty()) {
            const std::string ref = MakeExportTextureRef(m.normal_map, m.normal_map_path, folder, base + "_normal",
                                                         options.write_textures, messages);
            if (!ref.empty()) {
                // A bump map is written only as map_Bump. A normal map is written under both
                // keywords, so readers that know just one of them still find it.
                if (!m.normal_map_is_bump) lib += "norm " + ref + "\n";
                lib += "map_Bump " + ref + "\n";
            }
        }
    }
    BufferedFileWriter out;
    const fs::path path = folder / (stem + ".mtl");
    if (!out.Open(path)) return false;
    // Close runs only if Write succeeded, so a library that failed midway is not committed.
    return out.Write(lib) && out.Close();
}

}  // namespace

// Finds the UV set of one object that matches the requested channel. The match is by name because
// the same channel can sit at a different position in each object: if channel 1 is stored as the
// object's set 0, the result is 0. Without a match the active set is used. The result is not
// checked against uv_sets.size(), so callers must do that.
uint32_t ChosenUVSet(const SharedMesh& mesh, const MeshObjectSlice& o, const ExportOptions& options) {
    if (options.all_uv_channels) return o.active_uv_set;
    if (options.uv_set_index < mesh.uv_channels.size()) {
        const std::string& name = mesh.uv_channels[options.uv_set_index].name;
        for (size_t s = 0; s < o.uv_sets.size(); ++s)
            if (o.uv_sets[s].name == name) return uint32_t(s);
    }
    return o.active_uv_set;
}

bool ExportObjStreaming(const fs::path& path, const SharedMesh& mesh, const MeshAsset& asset, const ExportPrep& prep,
                        const ExportOptions& options, std::vector<std::string>& messages, std::string* error) {
    const uint32_t V = mesh.V, L = mesh.L, P = mesh.P;
    const fs::path folder = path.parent_path();
    const std::string stem = PathToUtf8(path.stem());
    const float s = prep.position_scale;
    const bool turn = prep.z_up_to_y_up;

    std::vector<std::string> names;
    bool mtl = false;
    if (options.materials) {
        mtl = WriteMtl(folder, stem, asset, options, names, messages);
        // A failed library does not fail the export. With mtl false and names empty, neither
        // mtllib nor usemtl is written, so the OBJ does not refer to a file that was not produced.
        if (!mtl) names.clear();
    }

    BufferedFileWriter out;
    if (!out.Open(path)) return Fail("Failed to open OBJ file for writing: " + PathToUtf8(path), messages, error);
    std::string header = "# Plyra Streaming OBJ Exporter\n";
    if (mtl) header += "mtllib " + stem + ".mtl\n";
    if (!out.Write(header)) return Fail("Failed writing OBJ header.", messages, error);

    // Positions.
    const float* pos = mesh.positions ? mesh.positions->data() : nullptr;
    // Vertices beyond the stored positions are written as 0 0 0. There are thus always V position
    // lines, and the vertex numbers in the faces stay right.
    const uint64_t have_pos = mesh.positions ? mesh.positions->size() / 3 : 0;
    if (!WriteChunked(out, V, V >= kSerialVertices, kChunks, 34, [&](std::string& t, uint64_t v) {
            float x = 0, y = 0, z = 0;
            if (v < have_pos) x = s * pos[3 * v], y = s * pos[3 * v + 1], z = s * pos[3 * v + 2];
            // Maps (x, y, z) to (x, z, -y), so the old up axis (0, 0, 1) becomes (0, 1, 0). The
            // normals below need the same turn, or shading would no longer match the surface.
            if (turn) {
                const float ny = z, nz = -y;
                y = ny, z = nz;
            }
            t += "v ";
            AppendFloat(t, x);
            t += ' ';
            AppendFloat(t, y);
            t += ' ';
            AppendFloat(t, z);
            t += '\n';
        }))
        return Fail("Failed writing OBJ vertices.", messages, error);

    // Texture coordinates.
    std::vector<uint32_t> uv_index, uv_reps;
    std::vector<float> U, Vv;
    // The flag alone is enough, even if mesh.uvs is short; loops without any data then get 0 0.
    const bool write_uvs = L > 0 && (mesh.has_uvs != 0 || mesh.uvs.size() >= 2ull * L);
    if (write_uvs) {
        // Loops that belong to no exported object keep this zero, so uv_index has a valid number
        // for every loop.
        U.assign(L, 0.0f);
        Vv.assign(L, 0.0f);
        const std::vector<float>& act = mesh.uvs;
        for (const MeshObjectSlice* o : prep.objects) {
            const uint32_t chosen = ChosenUVSet(mesh, *o, options);
            // `a` is 64 bits wide, so adding loop_count cannot wrap before the clamp to L.
            const uint64_t a = std::min<uint64_t>(o->loop_first, L);
            const uint64_t b = std::min<uint64_t>(L, a + o->loop_count);
            const std::vector<float>* set = chosen < o->uv_sets.size() ? &o->uv_sets[chosen].uvs : nullptr;
            // mesh.uvs is indexed by the loop in the whole mesh, an object's own set by the loop
            // counted from the object's start. In an object starting at loop 100, loop 103 reads
            // act[206] and act[207], or entries 6 and 7 of its set.
            const bool active_first = chosen == o->active_uv_set;
            const int64_t ia = int64_t(a), ib = int64_t(b);
#pragma omp parallel for schedule(static) if (b - a >= kSerialLoops)
            for (int64_t i = ia; i < ib; ++i) {
                const uint64_t j = uint64_t(i - ia);
                const bool in_act = 2 * uint64_t(i) + 1 < act.size();
                const bool in_set = set && 2 * j + 1 < set->size();
                // If the chosen set is the active one, mesh.uvs comes first and the object's own
                // copy is the fallback. For another set the order is reversed. Zero is used when
                // neither reaches this loop.
                if (active_first ? in_act : (!in_set && in_act)) {
                    U[i] = act[2 * i], Vv[i] = act[2 * i + 1];
                } else if (in_set) {
                    U[i] = (*set)[2 * j], Vv[i] = (*set)[2 * j + 1];
                } else {
                    U[i] = 0.0f, Vv[i] = 0.0f;
                }
            }
        }
        NumberDistinct<UVItem>(
            L, [&](uint32_t i) { return UVItem{(uint64_t(CanonicalBits(U[i])) << 32) | CanonicalBits(Vv[i]), i}; },
            uv_index, uv_reps);
        if (!WriteChunked(out, uv_reps.size(), L >= kSerialDedup, kBuckets, 24, [&](std::string& t, uint64_t k) {
                t += "vt ";
                AppendFloat(t, U[uv_reps[k]]);
                t += ' ';
                AppendFloat(t, Vv[uv_reps[k]]);
                t += '\n';
            }))
            return Fail("Failed writing OBJ UVs.", messages, error);
        // Faces need only uv_index from here on, so the coordinates are released before the
        // normals take 3 * L floats.
        std::vector<float>().swap(U);
        std::vector<float>().swap(Vv);
    }

    // Normals.
    std::vector<uint32_t> n_index, n_reps;
    std::vector<float> N;
    // Normals are all or nothing: a buffer shorter than three floats per loop leaves out the whole
    // section, and corner then writes no normal index.
    const bool write_normals =
        options.normals && L > 0 && mesh.loop_normals && mesh.loop_normals->size() >= 3ull * L;
    if (write_normals) {
        N.resize(3ull * L);
        const float* ln = mesh.loop_normals->data();
        const int64_t nl = L;
#pragma omp parallel for schedule(static) if (nl >= kSerialDedup)
        for (int64_t i = 0; i < nl; ++i) {
            float x = ln[3 * i], y = ln[3 * i + 1], z = ln[3 * i + 2];
            if (turn) {
                const float ny = z, nz = -y;
                y = ny, z = nz;
            }
            const float q = std::fma(z, z, std::fma(x, x, y * y));
            // The negated comparison also catches NaN, which compares false with everything, as
            // well as infinity. The second test catches lengths up to about 1e-8, which cannot be
            // normalised reliably. Both give (0, 0, 1), set after the turn and so in output axes.
            if (!(q <= std::numeric_limits<float>::max()) || q <= 1e-16f) {
                x = 0, y = 0, z = 1;
            } else {
                // A normal (0, 3, 4) has q = 25 and r = 0.2 and becomes (0, 0.6, 0.8). Scaling
                // before the numbering lets normals that differ only in length share one vn line.
                const float r = 1.0f / std::sqrt(q);
                x *= r, y *= r, z *= r;
            }
            N[3 * i] = x, N[3 * i + 1] = y, N[3 * i + 2] = z;
        }
        NumberDistinct<NormKey>(
            L,
            [&](uint32_t i) {
                return NormKey{CanonicalBits(N[3ull * i]), CanonicalBits(N[3ull * i + 1]), CanonicalBits(N[3ull * i + 2]),
                               i};
            },
            n_index, n_reps);
        if (!WriteChunked(out, n_reps.size(), L >= kSerialDedup, kBuckets, 34, [&](std::string& t, uint64_t k) {
                const float* n = &N[3ull * n_reps[k]];
                t += "vn ";
                AppendFloat(t, n[0]);
                t += ' ';
                AppendFloat(t, n[1]);
                t += ' ';
                AppendFloat(t, n[2]);
                t += '\n';
            }))
            return Fail("Failed writing OBJ normals.", messages, error);
        std::vector<float>().swap(N);
    }

    // Objects and faces. Objects whose polygons carry several material ids
    // switch materials where the id changes.
    const int32_t* lv = mesh.loop_verts ? mesh.loop_verts->data() : nullptr;
    const uint64_t have_lv = mesh.loop_verts ? mesh.loop_verts->size() : 0;
    // Per-polygon ids count only when there is exactly one for each polygon; otherwise each object
    // uses its own material_index.
    const std::vector<uint32_t>* ids =
        mesh.poly_material_ids && mesh.poly_material_ids->size() == P ? mesh.poly_material_ids : nullptr;
    // Ids past the end of names fall back to material 0. Call it only when ids is set and names is
    // not empty.
    auto material_of = [&](uint32_t p) -> uint32_t { return (*ids)[p] < names.size() ? (*ids)[p] : 0u; };
    // Writes one corner as v, v/vt, v//vn or v/vt/vn, depending on the sections present. k must be
    // below L, which the face loop ensures by clamping the polygon's end.
    auto corner = [&](std::string& t, uint32_t k) {
        const int32_t v = k < have_lv ? lv[k] : -1;
        // A missing or out-of-range vertex is written as vertex 1, since OBJ has no vertex 0 and
        // gives negative numbers a relative meaning.
        AppendUInt(t, v < 0 || uint32_t(v) >= V ? 1u : uint32_t(v) + 1);
        if (write_uvs) {
            t += '/';
            AppendUInt(t, uv_index[k]);
            if (write_normals) {
                t += '/';
                AppendUInt(t, n_index[k]);
            }
        } else if (write_normals) {
            t += "//";
            AppendUInt(t, n_index[k]);
        }
    };
    for (size_t k = 0; k < prep.objects.size(); ++k) {
        const MeshObjectSlice& o = *prep.objects[k];
        const uint32_t a = std::min(o.poly_first, P);
        const uint32_t b = uint32_t(std::min<uint64_t>(P, uint64_t(a) + o.poly_count));
        // An object without polygons in range gets no "o" line. k still advances, so a generated
        // Mesh_ number is the position in prep.objects.
        if (a >= b) continue;
        bool per_polygon = false;
        if (mtl && !names.empty() && ids) {
            // Compares the names' indices after the fallback, so with 3 materials the ids 7 and 9
            // both count as 0 and cause no switch.
            for (uint32_t p = a + 1; p < b && !per_polygon; ++p) per_polygon = material_of(p) != material_of(p - 1);
        }
        std::string head = "o " + (o.name.empty() ? "Mesh_" + std::to_string(k) : Sanitized(o.name, false)) + "\n";
        if (mtl && !names.empty()) {
            const uint32_t m = per_polygon ? material_of(a) : (o.material_index < names.size() ? o.material_index : 0);
            head += "usemtl " + names[m] + "\n";
        }
        if (!out.Write(head)) return Fail("Failed writing OBJ object header.", messages, error);
        const uint32_t n = b - a;
        if (!WriteChunked(out, n, n >= kSerialPolygons, kChunks, 48, [&](std::string& t, uint64_t i) {
                const uint32_t p = a + uint32_t(i);
                // Compares with the previous polygon in the mesh instead of keeping a current
                // material, because a chunk can start at any polygon. It comes before the corner
                // count test so that a skipped polygon still switches the material for those after
                // it.
                if (per_polygon && p > a && material_of(p) != material_of(p - 1))
                    t += "usemtl " + names[material_of(p)] + "\n";
                // poly_starts needs P + 1 entries, as the end of a polygon is the start of the
                // next.
                const uint32_t s0 = prep.poly_starts[p];
                const uint32_t e = std::min(prep.poly_starts[p + 1], L);
                // Polygons with fewer than three corners are left out: start 10 with end 12 is
                // skipped, end 13 is kept. The sum is formed in 64 bits so it cannot wrap.
                if (uint64_t(s0) + 2 >= e) return;
                if (options.preserve_polygons) {
                    t += 'f';
                    for (uint32_t c = s0; c < e; ++c) {
                        t += ' ';
                        corner(t, c);
                    }
                    t += '\n';
                } else {
                    // Fan around the first corner, n - 2 triangles for n corners. Corners 10 to 13
                    // give (10, 11, 12) and (10, 12, 13), which keeps the winding of the polygon.
                    for (uint32_t c = s0 + 2; c < e; ++c) {
                        t += "f ";
                        corner(t, s0);
                        t += ' ';
                        corner(t, c - 1);
                        t += ' ';
                        corner(t, c);
                        t += '\n';
                    }
                }
            }))
            return Fail("Failed writing OBJ faces.", messages, error);
    }
    // Only here does the finished file take the target's place, so the success message has to come
    // after it.
    if (!out.Close()) return Fail("Failed flushing/closing OBJ file: " + PathToUtf8(path), messages, error);
    messages.push_back("Exported '" + PathToUtf8(path) + "' using native streaming OBJ writer (" +
                       std::to_string(prep.objects.size()) + " object(s), " + std::to_string(V) + " welded verts)");
    return true;
}

}  // namespace vesk_uv::io
