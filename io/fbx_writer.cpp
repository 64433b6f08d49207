// FBX export. The program builds the whole scene (welded vertices, faces,
// named UV channels, normals, materials, axis metadata) and Assimp only
// serialises it. Binary output gets its nested-list null records put in
// place, and every file is read back from memory before it is written, so
// a file the reader refuses is reported instead of "Exported".
#include <omp.h>

#include <algorithm>
#include <array>
#include <assimp/Exporter.hpp>
#include <assimp/material.h>
#include <assimp/metadata.h>
#include <assimp/scene.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>

#include "core/mesh/indexed_csr.h"
#include "io/export_prep.h"
#include "io/export_textures.h"
#include "io/fbx_binary.h"
#include "io/fbx_scene.h"
#include "io/mapped_file.h"
#include "platform/platform_atomic_file.h"

namespace fs = std::filesystem;

namespace vesk_uv::io {

namespace {

// Assimp meshes hold at most eight UV channels. This bound sizes the key array of a loop item and
// the set list of an object, so a channel count must be clamped to it before either is filled.
constexpr uint32_t kMaxChannels = 8;
constexpr uint32_t kParallelWeldLoops = 32768;
constexpr uint32_t kParallelWeldVerts = 64;
constexpr uint32_t kSerialFillVerts = 8192;
constexpr int kWeldBuckets = static_cast<int>(vesk_uv::kCSRBuckets);
// Text is cut to kNameLimit - 1 bytes so that the closing zero still fits the fixed buffer of an
// aiString.
constexpr size_t kNameLimit = MAXLEN;  // Assimp text size, the last byte its zero

// One face corner with the keys that decide which corners weld.
struct LoopWedgeItem {
    uint32_t vertex;
    int16_t nx, ny, nz;
    // Only the first 2 * channels entries take part in comparisons; the rest stay zero.
    int32_t uv[2 * kMaxChannels];  // u0, v0, u1, v1, ...
    uint8_t channels;
    // Relative to the object's first loop, so it indexes vertex_of_loop directly; add first_loop
    // to get the mesh-wide loop.
    uint32_t loop;  // position inside the object's loop range

    // Leaves `loop` out on purpose: two corners that differ only there become one exported vertex.
    bool SameKey(const LoopWedgeItem& o) const {
        if (vertex != o.vertex || nx != o.nx || ny != o.ny || nz != o.nz || channels != o.channels) return false;
        for (uint32_t i = 0; i < 2u * channels; ++i)
            if (uv[i] != o.uv[i]) return false;
        return true;
    }
    // The vertex has to be compared first, because SortedItems splits the work by vertex range and
    // relies on that order. The loop comes last as a tie-breaker, which makes the order total: the
    // result does not depend on thread count, and the first item of each run of equal keys is its
    // lowest loop.
    bool operator<(const LoopWedgeItem& o) const {
        if (vertex != o.vertex) return vertex < o.vertex;
        if (nx != o.nx) return nx < o.nx;
        if (ny != o.ny) return ny < o.ny;
        if (nz != o.nz) return nz < o.nz;
        if (channels != o.channels) return channels < o.channels;
        for (uint32_t i = 0; i < 2u * channels; ++i)
            if (uv[i] != o.uv[i]) return uv[i] < o.uv[i];
        return loop < o.loop;
    }
};

// Returns false so that a caller can report and leave in one statement. The "Error: " prefix goes
// only into the message list, not into *error.
bool Fail(const std::string& text, std::vector<std::string>& messages, std::string* error) {
    if (error) *error = text;
    messages.push_back("Error: " + text);
    return false;
}

// At most `limit` bytes, cut at a character boundary.
std::string CutText(const std::string& s, size_t limit) {
    if (s.size() <= limit) return s;
    // s[n] is the first byte that would be dropped. While it is a UTF-8 continuation byte, the cut
    // would split a character, so n moves back. With bytes 61 C3 A9 and limit 2, s[2] is A9, n
    // becomes 1, s[1] is a lead byte, and only "a" is kept.
    size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0u) == 0x80u) --n;
    return s.substr(0, n);
}

aiString Text(const std::string& s) {
    aiString t;
    t.Set(CutText(s, kNameLimit - 1));
    return t;
}

struct Vec3 {
    float x, y, z;
};

// Rotates a quarter turn about x: up (0,0,1) becomes (0,1,0), and (0,1,0) becomes (0,0,-1). It is
// a rotation and not a mirror, so face winding needs no change.
Vec3 Turned(Vec3 v, bool turn) { return turn ? Vec3{v.x, v.z, -v.y} : v; }

// Unit vector, or `fallback` when the squared length is not finite or tiny.
Vec3 Normalised(Vec3 v, Vec3 fallback) {
    const float q = v.x * v.x + v.y * v.y + v.z * v.z;
    // Also catches components so large that the squared sum overflows to infinity. The limit 1e-16
    // on the square means a length of 1e-8.
    if (!std::isfinite(q) || q <= 1e-16f) return fallback;
    const float r = 1.0f / std::sqrt(q);
    return {v.x * r, v.y * r, v.z * r};
}

int32_t UVKey(float c) {
    if (!std::isfinite(c)) return 0;
    const double k = std::nearbyint(double(c) * 100000.0);
    return int32_t(std::clamp(k, double(std::numeric_limits<int32_t>::min()),
                              double(std::numeric_limits<int32_t>::max())));
}

// Expects a component from Normalised, so it is finite. Keys lie in -2000..2000 and fit 16 bits;
// 0.7071 gives 1414.
int16_t NormalKey(float c) { return int16_t(std::lround(std::clamp(c, -1.0f, 1.0f) * 2000.0f)); }

// The exported UV channels of one object and how a loop finds its UV.
struct ObjectChannels {
    // Both pointers are borrowed, so the mesh and the object slice must outlive this struct.
    const SharedMesh* mesh = nullptr;
    const MeshObjectSlice* object = nullptr;
    uint32_t count = 0;
    uint32_t set[kMaxChannels] = {};
    bool active_only = false;  // an object without sets: the live UVs

    // UV of global loop `g` (position `j` inside the object) for channel c.
    void UV(uint32_t c, uint64_t g, uint64_t j, float& u, float& v) const {
        const std::vector<float>& act = mesh->uvs;
        // The live UVs in mesh->uvs are indexed by the mesh-wide loop g, while stored sets are
        // indexed by the position j in the object. For an object starting at loop 100, loop 103
        // reads floats 206 and 207 of the live array but 6 and 7 of a stored set.
        const bool in_act = 2 * g + 1 < act.size();
        const uint32_t s = set[c];
        if (!active_only) {
            // The active set prefers the live array over its stored copy. If the live array is too
            // short for this loop, the stored copy is tried next.
            const bool active = s == object->active_uv_set;
            if (active && in_act) {
                u = act[2 * g], v = act[2 * g + 1];
                return;
            }
            if (s < object->uv_sets.size() && 2 * j + 1 < object->uv_sets[s].uvs.size()) {
                u = object->uv_sets[s].uvs[2 * j], v = object->uv_sets[s].uvs[2 * j + 1];
                return;
            }
        }
        // Last resort for objects without sets and for stored sets that are too short: the live UV
        // if there is one, otherwise zero, so u and v are set on every path.
        if (in_act) {
            u = act[2 * g], v = act[2 * g + 1];
        } else {
            u = 0.0f, v = 0.0f;
        }
    }

    std::string Name(uint32_t c) const {
        // Channels without a usable set name are named by their exported position, such as "UV0".
        if (!active_only && set[c] < object->uv_sets.size() && !object->uv_sets[set[c]].name.empty())
            return object->uv_sets[set[c]].name;
        return "UV" + std::to_string(c);
    }
};

ObjectChannels PickChannels(const SharedMesh& mesh, const MeshObjectSlice& o, const ExportOptions& options) {
    ObjectChannels ch;
    ch.mesh = &mesh;
    ch.object = &o;
    const uint32_t S = uint32_t(std::min<size_t>(o.uv_sets.size(), 0xFFFFFFFFu));
    if (S == 0) {
        // An object without sets still gets one channel when the live array covers every loop of
        // the mesh. Otherwise count stays 0 and its meshes have no UVs.
        if (mesh.uvs.size() >= 2ull * mesh.L) {
            ch.count = 1;
            ch.active_only = true;
        }
        return ch;
    }
    if (options.all_uv_channels) {
        // Sets after the eighth are not exported.
        ch.count = std::min(S, kMaxChannels);
        for (uint32_t c = 0; c < ch.count; ++c) ch.set[c] = c;
    } else {
        // The mesh-wide channel index names a channel; each object gives
        // its own set of that name (its active set when it has none).
        ch.count = 1;
        // The clamp keeps the index inside this object's sets; S is at least 1 here.
        ch.set[0] = std::min(ChosenUVSet(mesh, o, options), S - 1);
    }
    return ch;
}

// The loops one exported mesh welds: a plain range of the object, or the
// loops of chosen polygons.
struct LoopList {
    uint32_t first = 0, count = 0;
    // When set, it replaces first and count. The vector is borrowed and must outlive the LoopList.
    const std::vector<uint32_t>* list = nullptr;
    uint32_t size() const { return list ? uint32_t(list->size()) : count; }
    uint32_t at(uint32_t k) const { return list ? (*list)[k] : first + k; }
};

// Inputs shared by all MakeItem calls of one mesh. It is only read, so the parallel loops can use
// one instance.
struct WeldContext {
    const SharedMesh* mesh;
    const ObjectChannels* channels;
    bool normals;
    bool turn;
    uint32_t first_loop;
};

LoopWedgeItem MakeItem(const WeldContext& cx, uint32_t g) {
    const SharedMesh& m = *cx.mesh;
    // Zero initialisation matters: with normals off, nx, ny and nz stay equal for all corners and
    // cannot split a vertex.
    LoopWedgeItem it{};
    const int32_t v = g < m.loop_verts->size() ? (*m.loop_verts)[g] : -1;
    // Corners with a missing, negative or too large vertex index fall back to vertex 0. BuildMesh
    // applies the same fallback when it reads positions, so key and position agree.
    it.vertex = v < 0 || uint32_t(v) >= m.V ? 0u : uint32_t(v);
    // Requires three floats for every loop of the mesh; BuildFbxScene checks that before it turns
    // normals on.
    if (cx.normals) {
        const float* n = m.loop_normals->data() + 3ull * g;
        // The key is built from the turned and normalised vector, the same one BuildMesh exports,
        // so corners weld by what ends up in the file.
        const Vec3 u = Normalised(Turned({n[0], n[1], n[2]}, cx.turn), {0, 0, 1});
        it.nx = NormalKey(u.x), it.ny = NormalKey(u.y), it.nz = NormalKey(u.z);
    }
    it.channels = uint8_t(cx.channels->count);
    for (uint32_t c = 0; c < cx.channels->count; ++c) {
        float u, w;
        cx.channels->UV(c, g, g - cx.first_loop, u, w);
        it.uv[2 * c] = UVKey(u), it.uv[2 * c + 1] = UVKey(w);
    }
    it.loop = g - cx.first_loop;
    return it;
}

// Sorted items of the loops. Large objects distribute the items into 64
// buckets of vertex ranges and sort the buckets in parallel; since the
// buckets follow the vertex order the result equals one whole sort.
std::vector<LoopWedgeItem> SortedItems(const WeldContext& cx, const LoopList& loops, const MeshObjectSlice& o) {
    const uint32_t n = loops.size();
    std::vector<LoopWedgeItem> items(n);
    // Small inputs, or too few vertices to spread over the buckets, are sorted on one thread. Both
    // paths give the same order.
    if (n < kParallelWeldLoops || o.vert_count < kParallelWeldVerts) {
        for (uint32_t k = 0; k < n; ++k) items[k] = MakeItem(cx, loops.at(k));
        std::sort(items.begin(), items.end());
        return items;
    }
    const uint64_t span = std::max<uint32_t>(o.vert_count, 1);
    // Must never decrease as the vertex grows, or the joined buckets would not be in sorted order.
    // Vertices before the object's range, such as the fallback 0, go to the first bucket and those
    // past it to the last. With vert_first 1000 and 640 vertices, vertex 1320 lands in bucket 320
    // * 64 / 640 = 32. The product is taken in 64 bits so it cannot wrap.
    auto bucket_of = [&](uint32_t vertex) -> uint32_t {
        if (vertex < o.vert_first) return 0;
        return uint32_t(std::min<uint64_t>(uint64_t(vertex - o.vert_first) * kWeldBuckets / span, kWeldBuckets - 1));
    };
#pragma omp parallel for schedule(static)
    for (int c = 0; c < kWeldBuckets; ++c) {
        // Cuts the n items into consecutive chunks without gaps or overlap, so each pass writes
        // only its own slots. The scatter below uses the same formula.
        const uint64_t lo = uint64_t(n) * c / kWeldBuckets, hi = uint64_t(n) * (c + 1) / kWeldBuckets;
        for (uint64_t k = lo; k < hi; ++k) items[k] = MakeItem(cx, loops.at(uint32_t(k)));
    }
    std::array<uint32_t, kWeldBuckets + 1> start{};
    std::vector<LoopWedgeItem> sorted(n);
    // Moves every item into the slot range of its bucket. Afterwards bucket b occupies start[b] up
    // to, but not including, start[b + 1] in `sorted`.
    vesk_uv::ScatterIntoBuckets<LoopWedgeItem>(
        [&](uint32_t c, auto&& sink) {
            const uint64_t lo = uint64_t(n) * c / kWeldBuckets, hi = uint64_t(n) * (c + 1) / kWeldBuckets;
            for (uint64_t k = lo; k < hi; ++k) sink(bucket_of(items[k].vertex), items[k]);
        },
        [&](uint32_t) { return sorted.data(); }, start);
    // Swapping with an empty vector gives the memory back now; the item copies are large and no
    // longer needed while the buckets are sorted.
    std::vector<LoopWedgeItem>().swap(items);
#pragma omp parallel for schedule(dynamic, 1)
    // Buckets can differ widely in size, hence the dynamic schedule. Their ranges do not overlap,
    // so the sorts need no locking.
    for (int b = 0; b < kWeldBuckets; ++b)
        std::sort(sorted.begin() + int64_t(start[b]), sorted.begin() + int64_t(start[b + 1]));
    return sorted;
}

// One exported mesh: the material and, for an object whose polygons use
// several materials, the polygons of one of them.
struct MeshPart {
    uint32_t material = 0;
    // Since empty means the whole range, a part made for one material must hold at least one
    // polygon. BuildFbxScene ensures this by taking its materials from the polygons themselves.
    std::vector<uint32_t> polys;  // empty: the object's whole polygon range
    std::vector<uint32_t> loops;  // the loops of `polys`
};

// Half-open, mesh-wide ranges of polygons and loops, already clamped to the mesh's totals.
struct ObjectRanges {
    uint32_t first, end, first_loop, end_loop;
};

// Builds the Assimp mesh of one part, or null when it has no face.
aiMesh* BuildMesh(const SharedMesh& mesh, const ExportPrep& prep, const ExportOptions& options,
                  const MeshObjectSlice& o, const ObjectRanges& r, const ObjectChannels& ch, const MeshPart& part,
                  bool normals, std::vector<uint32_t>& vertex_of_loop) {
    // The caller owns the returned mesh. vertex_of_loop must have one entry per loop of the object
    // and is reused between parts: entries of loops outside this part may be left from an earlier
    // one, but the faces below read only loops that this part has welded.
    const uint32_t L = mesh.L;
    const bool turn = prep.z_up_to_y_up;
    const WeldContext cx{&mesh, &ch, normals, turn, r.first_loop};
    LoopList loops;
    if (part.polys.empty()) {
        loops.first = r.first_loop, loops.count = r.end_loop - r.first_loop;
    } else {
        loops.list = &part.loops;
    }
    std::vector<LoopWedgeItem> items = SortedItems(cx, loops, o);
    std::vector<uint32_t> reps;  // representative global loop per exported vertex
    for (size_t k = 0; k < items.size(); ++k) {
        // Equal keys are neighbours after the sort, so each run of them yields one exported
        // vertex, represented by its lowest loop. If sorted loops 4, 7 and 2 have keys A, A and B,
        // then reps gets 4 and 2 (plus first_loop), and loops 4, 7 and 2 map to vertices 0, 0 and
        // 1.
        if (k == 0 || !items[k].SameKey(items[k - 1])) reps.push_back(items[k].loop + r.first_loop);
        vertex_of_loop[items[k].loop] = uint32_t(reps.size() - 1);
    }
    std::vector<LoopWedgeItem>().swap(items);

    // Faces.
    auto poly_loops = [&](uint32_t p, uint32_t& s0, uint32_t& e) {
        s0 = prep.poly_starts[p];
        e = std::min(prep.poly_starts[p + 1], std::min(r.end_loop, L));
        return s0 >= r.first_loop && e > s0 && e - s0 >= 3;
    };
    const uint32_t npolys = part.polys.empty() ? r.end - r.first : uint32_t(part.polys.size());
    auto poly_at = [&](uint32_t i) { return part.polys.empty() ? r.first + i : part.polys[i]; };
    // This count sizes the face array, so it must follow the same tests as the fill loop below. A
    // quad counts 1 when polygons are kept and 4 - 2 = 2 when they are triangulated. It is 64-bit
    // so that the limit check sees the true total.
    uint64_t faces = 0;
    for (uint32_t i = 0; i < npolys; ++i) {
        uint32_t s0, e;
        if (poly_loops(poly_at(i), s0, e)) faces += options.preserve_polygons ? 1 : e - s0 - 2;
    }
    if (faces == 0 || reps.empty() || faces > std::numeric_limits<unsigned>::max()) return nullptr;

    // Held by a unique_ptr until the end, so an exception during the fill frees the partly built
    // mesh.
    std::unique_ptr<aiMesh> out(new aiMesh());
    out->mNumFaces = unsigned(faces);
    out->mFaces = new aiFace[faces];
    uint64_t f = 0;
    auto corner = [&](uint32_t g) { return vertex_of_loop[g - r.first_loop]; };
    for (uint32_t i = 0; i < npolys; ++i) {
        uint32_t s0, e;
        if (!poly_loops(poly_at(i), s0, e)) continue;
        if (options.preserve_polygons) {
            aiFace& face = out->mFaces[f++];
            face.mNumIndices = e - s0;
            face.mIndices = new unsigned[e - s0];
            for (uint32_t c = s0; c < e; ++c) face.mIndices[c - s0] = corner(c);
            // The flags are combined, so a mesh of triangles and quads carries both.
            out->mPrimitiveTypes |= e - s0 == 3 ? aiPrimitiveType_TRIANGLE : aiPrimitiveType_POLYGON;
        } else {
            // Fans the polygon out from its first corner: loops 10 to 13 give (10, 11, 12) and
            // (10, 12, 13). The winding of the polygon is kept.
            for (uint32_t c = s0 + 1; c + 1 < e; ++c) {
                aiFace& face = out->mFaces[f++];
                face.mNumIndices = 3;
                face.mIndices = new unsigned[3]{corner(s0), corner(c), corner(c + 1)};
            }
            out->mPrimitiveTypes |= aiPrimitiveType_TRIANGLE;
        }
    }

    // Vertex data from each vertex's representative loop.
    const uint32_t nv = uint32_t(reps.size());
    out->mNumVertices = nv;
    out->mVertices = new aiVector3D[nv];
    if (normals) out->mNormals = new aiVector3D[nv];
    for (uint32_t c = 0; c < ch.count; ++c) {
        out->mTextureCoords[c] = new aiVector3D[nv];
        out->mNumUVComponents[c] = 2;
        out->SetTextureCoordsName(c, Text(ch.Name(c)));
    }
    const float s = prep.position_scale;
    const float* pos = mesh.positions->data();
    const uint64_t have_pos = mesh.positions->size() / 3;
    aiMesh* m = out.get();
    const int64_t nvi = nv;
#pragma omp parallel for schedule(static) if (nv >= kSerialFillVerts)
    for (int64_t k = 0; k < nvi; ++k) {
        const uint32_t g = reps[size_t(k)];
        const int32_t lv = g < mesh.loop_verts->size() ? (*mesh.loop_verts)[g] : -1;
        const uint64_t v = lv < 0 || uint32_t(lv) >= mesh.V || uint32_t(lv) >= have_pos ? 0 : uint64_t(lv);
        Vec3 p{0, 0, 0};
        // v can only fail this test when there are no positions at all; the vertex then stays at
        // the origin.
        if (v < have_pos) p = {pos[3 * v] * s, pos[3 * v + 1] * s, pos[3 * v + 2] * s};
        p = Turned(p, turn);
        m->mVertices[k] = aiVector3D(p.x, p.y, p.z);
        if (normals) {
            const float* n = mesh.loop_normals->data() + 3ull * g;
            // The exported normal and UV are the representative's unrounded values; the rounded
            // keys decide only what welds. Other corners of the vertex can differ from it by less
            // than about one key step.
            const Vec3 u = Normalised(Turned({n[0], n[1], n[2]}, turn), {0, 0, 1});
            m->mNormals[k] = aiVector3D(u.x, u.y, u.z);
        }
        for (uint32_t c = 0; c < ch.count; ++c) {
            float tu, tv;
            ch.UV(c, g, g - r.first_loop, tu, tv);
            m->mTextureCoords[c][k] = aiVector3D(tu, tv, 0.0f);
        }
    }
    return out.release();
}

void AddMaterials(aiScene& scene, const MeshAsset& asset, const ExportOptions& options, const fs::path& folder,
                  const std::string& stem, std::vector<std::string>& messages) {
    // Materials keep the order of the asset, so a polygon's material id is also the index in the
    // scene.
    std::vector<aiMaterial*> made;
    if (options.materials && !asset.materials.empty()) {
        for (size_t i = 0; i < asset.materials.size(); ++i) {
            const MaterialAsset& src = asset.materials[i];
            auto* mat = new aiMaterial();
            made.push_back(mat);
            const aiString name = Text(src.name.empty() ? "Material_" + std::to_string(i) : src.name);
            mat->AddProperty(&name, AI_MATKEY_NAME);
            const aiColor4D base(src.base_color[0], src.base_color[1], src.base_color[2], src.base_color[3]);
            mat->AddProperty(&base, 1, AI_MATKEY_BASE_COLOR);
            const aiColor3D diffuse(src.base_color[0], src.base_color[1], src.base_color[2]);
            mat->AddProperty(&diffuse, 1, AI_MATKEY_COLOR_DIFFUSE);
            mat->AddProperty(&src.roughness, 1, AI_MATKEY_ROUGHNESS_FACTOR);
            mat->AddProperty(&src.metallic, 1, AI_MATKEY_METALLIC_FACTOR);
            // Uses the index and not the material's name, so two materials with the same name
            // still get different texture names.
            const std::string base_name = stem + "_mat" + std::to_string(i);
            if (src.has_albedo_map || IsValidImage(src.albedo) || !src.albedo_path.empty()) {
                const std::string ref = MakeExportTextureRef(src.albedo, src.albedo_path, folder,
                                                             base_name + "_albedo", options.write_textures, messages);
                // An empty reference leaves the texture property out; the material itself is still
                // exported.
                if (!ref.empty()) {
                    const aiString t = Text(ref);
                    // The same file is entered under both the diffuse and the base colour key, as
                    // the colour itself is above, so either way of looking it up finds it.
                    mat->AddProperty(&t, AI_MATKEY_TEXTURE(aiTextureType_DIFFUSE, 0));
                    mat->AddProperty(&t, AI_MATKEY_TEXTURE(aiTextureType_BASE_COLOR, 0));
                }
            }
            if (src.has_normal_map || IsValidImage(src.normal_map) || !src.normal_map_path.empty()) {
                const std::string ref = MakeExportTextureRef(src.normal_map, src.normal_map_path, folder,
                                                             base_name + "_normal", options.write_textures, messages);
                if (!ref.empty()) {
                    const aiString t = Text(ref);
                    mat->AddProperty(&t, AI_MATKEY_TEXTURE(aiTextureType_NORMALS, 0));
                    if (src.normal_map_is_bump) mat->AddProperty(&t, AI_MATKEY_TEXTURE(aiTextureType_HEIGHT, 0));
                }
            }
        }
    } else {
        // A scene gets at least one material, so index 0 is valid as a fallback. With materials
        // switched off it is the only one, and every object then falls back to it.
        auto* mat = new aiMaterial();
        made.push_back(mat);
        const aiString name("DefaultMaterial");
        mat->AddProperty(&name, AI_MATKEY_NAME);
        const aiColor4D base(0.8f, 0.8f, 0.8f, 1.0f);
        mat->AddProperty(&base, 1, AI_MATKEY_BASE_COLOR);
    }
    scene.mNumMaterials = unsigned(made.size());
    // The scene's destructor frees this array and the materials in it, so they have to come from
    // new.
    scene.mMaterials = new aiMaterial*[made.size()];
    std::copy(made.begin(), made.end(), scene.mMaterials);
}

void AddMetadata(aiScene& scene) {
    // The size must match the indices set below, 0 to 6.
    scene.mMetaData = aiMetadata::Alloc(7);
    // Axes are numbered x = 0, y = 1, z = 2, so this declares y up, z to the front and x to the
    // side. The values are the same for every export; any turn or scale is already in the vertex
    // data from BuildMesh.
    scene.mMetaData->Set(0, "UpAxis", int32_t(1));
    scene.mMetaData->Set(1, "UpAxisSign", int32_t(1));
    scene.mMetaData->Set(2, "FrontAxis", int32_t(2));
    scene.mMetaData->Set(3, "FrontAxisSign", int32_t(1));
    scene.mMetaData->Set(4, "CoordAxis", int32_t(0));
    scene.mMetaData->Set(5, "CoordAxisSign", int32_t(1));
    scene.mMetaData->Set(6, "UnitScaleFactor", double(1.0));
}

}  // namespace

std::unique_ptr<aiScene> BuildFbxScene(const SharedMesh& mesh, const MeshAsset& asset, const ExportPrep& prep,
                                       const ExportOptions& options, const fs::path& folder, const std::string& stem,
                                       std::vector<std::string>& messages) {
    const uint32_t L = mesh.L, P = mesh.P;
    if (!mesh.positions || !mesh.loop_verts) return nullptr;
    // All or nothing for the whole mesh: a normal array shorter than three floats per loop is
    // ignored, so later reads by loop index stay in range.
    const bool normals = options.normals && mesh.loop_normals && mesh.loop_normals->size() >= 3ull * L;
    std::unique_ptr<aiScene> scene(new aiScene());
    scene->mRootNode = new aiNode("RootNode");
    // Has to run before the meshes are built, because material ids are checked against the scene's
    // count and split meshes take part of their name from these materials.
    AddMaterials(*scene, asset, options, folder, stem, messages);
    const uint32_t material_count = scene->mNumMaterials;

    // Ids are used only when there is exactly one per polygon; otherwise each object's own
    // material applies.
    const std::vector<uint32_t>* ids =
        mesh.poly_material_ids && mesh.poly_material_ids->size() == P ? mesh.poly_material_ids : nullptr;
    std::vector<aiMesh*> meshes;
    std::vector<aiNode*> nodes;
    // Until the hand-over at the end, the scene does not know these meshes and nodes, so its
    // destructor would not free them.
    auto free_built = [&] {
        for (aiMesh* m : meshes) delete m;
        for (aiNode* n : nodes) delete n;
    };
    std::vector<uint32_t> vertex_of_loop;
    for (size_t k = 0; k < prep.objects.size(); ++k) {
        const MeshObjectSlice& o = *prep.objects[k];
        ObjectRanges r;
        r.first = std::min(o.poly_first, P);
        // The sum is taken in 64 bits because first + count could wrap in 32; the result is then
        // cut to the mesh's total. The loop range works the same way.
        r.end = uint32_t(std::min<uint64_t>(uint64_t(r.first) + o.poly_count, P));
        r.first_loop = std::min(o.loop_first, L);
        r.end_loop = uint32_t(std::min<uint64_t>(uint64_t(r.first_loop) + o.loop_count, L));
        if (r.first >= r.end || r.first_loop >= r.end_loop) continue;
        const ObjectChannels ch = PickChannels(mesh, o, options);
        const uint32_t own_material = o.material_index < material_count ? o.material_index : 0;

        // Objects whose polygons carry several materials give one mesh per
        // material under the object's node.
        auto material_of = [&](uint32_t p) { return (*ids)[p] < material_count ? (*ids)[p] : 0u; };
        std::vector<MeshPart> parts;
        bool several = false;
        if (ids && material_count > 1)
            for (uint32_t p = r.first + 1; p < r.end && !several; ++p) several = material_of(p) != material_of(p - 1);
        if (several) {
            std::vector<uint32_t> used;
            for (uint32_t p = r.first; p < r.end; ++p) used.push_back(material_of(p));
            std::sort(used.begin(), used.end());
            used.erase(std::unique(used.begin(), used.end()), used.end());
            // One pass over the object's polygons per material, in ascending material order.
            // Polygon materials 2, 0, 2 give a part for material 0 with the second polygon and one
            // for material 2 with the first and third.
            for (uint32_t m : used) {
                MeshPart part;
                part.material = m;
                for (uint32_t p = r.first; p < r.end; ++p) {
                    if (material_of(p) != m) continue;
                    part.polys.push_back(p);
                    // The loop range must match the one poly_loops computes in BuildMesh, or a
                    // face would refer to a loop that was never welded.
                    const uint32_t s0 = prep.poly_starts[p], e = std::min(prep.poly_starts[p + 1], r.end_loop);
                    if (s0 < r.first_loop) continue;
                    for (uint32_t c = s0; c < e; ++c) part.loops.push_back(c);
                }
                parts.push_back(std::move(part));
            }
        } else {
            MeshPart whole;
            whole.material = own_material;
            parts.push_back(std::move(whole));
        }

        const std::string object_name = o.name.empty() ? "Mesh_" + std::to_string(k) : o.name;
        const std::string name = object_name.size() >= kNameLimit ? std::string() : object_name;
        vertex_of_loop.assign(r.end_loop - r.first_loop, 0);
        std::vector<unsigned> own;
        for (const MeshPart& part : parts) {
            aiMesh* m = BuildMesh(mesh, prep, options, o, r, ch, part, normals, vertex_of_loop);
            // A part whose polygons all have fewer than three corners gives no mesh.
            if (!m) continue;
            m->mMaterialIndex = part.material;
            std::string mesh_name = name;
            if (several && !name.empty()) {
                aiString mat_name;
                scene->mMaterials[part.material]->Get(AI_MATKEY_NAME, mat_name);
                mesh_name = CutText(name + "_" + mat_name.C_Str(), kNameLimit - 1);
            }
            m->mName = Text(mesh_name);
            // Taken before the push, so it is the index the mesh will have in scene->mMeshes.
            own.push_back(unsigned(meshes.size()));
            meshes.push_back(m);
        }
        // Objects without any face get no node either.
        if (own.empty()) continue;
        auto* node = new aiNode(CutText(name, kNameLimit - 1));
        node->mParent = scene->mRootNode;
        node->mNumMeshes = unsigned(own.size());
        node->mMeshes = new unsigned[own.size()];
        std::copy(own.begin(), own.end(), node->mMeshes);
        nodes.push_back(node);
    }
    if (meshes.empty()) {
        free_built();
        return nullptr;
    }
    scene->mNumMeshes = unsigned(meshes.size());
    scene->mMeshes = new aiMesh*[meshes.size()];
    std::copy(meshes.begin(), meshes.end(), scene->mMeshes);
    // The scene owns the meshes from here on; the list is emptied so that nothing can free them a
    // second time.
    meshes.clear();
    scene->mRootNode->mNumChildren = unsigned(nodes.size());
    scene->mRootNode->mChildren = new aiNode*[nodes.size()];
    std::copy(nodes.begin(), nodes.end(), scene->mRootNode->mChildren);
    nodes.clear();
    AddMetadata(*scene);
    return scene;
}

namespace {

// While alive, the scene's mesh vectors (positions, normals, UV channels)
// hold small whole-number stand-ins, equal exactly where the real values are
// equal, so the serialiser welds and indexes as it would for the real ones
// and its ASCII printer (six fixed decimals, which fails on large values)
// prints nothing that matters. The real vectors come back on destruction.
class StandInVectors {
public:
    // The scene and its arrays must outlive this object and must not be reallocated meanwhile,
    // since the destructor writes through the saved pointers.
    explicit StandInVectors(aiScene& scene) {
        for (unsigned mi = 0; mi < scene.mNumMeshes; ++mi) {
            aiMesh* m = scene.mMeshes[mi];
            Swap(m->mVertices, m->mNumVertices);
            Swap(m->mNormals, m->mNumVertices);
            for (unsigned c = 0; c < AI_MAX_NUMBER_OF_TEXTURECOORDS; ++c) Swap(m->mTextureCoords[c], m->mNumVertices);
        }
    }
    ~StandInVectors() {
        for (Saved& s : saved_) std::copy(s.values.begin(), s.values.end(), s.target);
    }
    // A copy would write the saved values back a second time.
    StandInVectors(const StandInVectors&) = delete;
    StandInVectors& operator=(const StandInVectors&) = delete;

private:
    struct Saved {
        aiVector3D* target;
        std::vector<aiVector3D> values;
    };
    void Swap(aiVector3D* v, unsigned n) {
        // Absent normals and unused UV channels arrive here as null and are skipped.
        if (v == nullptr || n == 0) return;
        saved_.push_back({v, std::vector<aiVector3D>(v, v + n)});
        // Keys compare as the serialiser's == does: +0 and -0 are equal.
        auto bits = [](float x) {
            uint32_t b = 0;
            if (x != 0.0f) std::memcpy(&b, &x, 4);
            return b;
        };
        std::map<std::array<uint32_t, 3>, uint32_t> ids;
        for (unsigned i = 0; i < n; ++i) {
            const std::array<uint32_t, 3> key = {bits(v[i].x), bits(v[i].y), bits(v[i].z)};
            // emplace keeps the number of a vector seen before and otherwise assigns the next one,
            // counting from 0 in each array.
            const uint32_t id = ids.emplace(key, uint32_t(ids.size())).first->second;
            // Split into two 16-bit halves so that each is a whole number a float holds exactly:
            // id 2 becomes (2, 0, 0) and id 65537 becomes (1, 1, 0).
            v[i] = aiVector3D(float(id & 0xFFFFu), float(id >> 16), 0.0f);
        }
    }
    std::vector<Saved> saved_;
};

}  // namespace

bool ExportFbx(const fs::path& path, const SharedMesh& mesh, const MeshAsset& asset, const ExportPrep& prep,
               const ExportOptions& options, const std::string& exporter_id, std::vector<std::string>& messages,
               std::string* error) {
    std::unique_ptr<aiScene> scene =
        BuildFbxScene(mesh, asset, prep, options, path.parent_path(), PathToUtf8(path.stem()), messages);
    if (!scene) return Fail("No exportable polygons produced.", messages, error);
    const uint32_t material_count = scene->mNumMaterials;
    std::string bytes;
    {
        Assimp::Exporter exporter;
        std::optional<StandInVectors> standIns;
        if (exporter_id == "fbxa") standIns.emplace(*scene);
        const aiExportDataBlob* blob = exporter.ExportToBlob(scene.get(), exporter_id, 0);
        if (!blob || !blob->data) {
            const char* why = exporter.GetErrorString();
            return Fail("Assimp export (" + exporter_id + ") failed: " + (why && *why ? why : "Unknown error"),
                        messages, error);
        }
        // Copied because the blob belongs to the exporter, which is destroyed at the end of this
        // block.
        bytes.assign(static_cast<const char*>(blob->data), blob->size);
    }
    const std::string shown = PathToUtf8(path);
    std::string why;
    if (exporter_id == "fbx" && !RepairFbxNullRecords(bytes, &why))
        return Fail("Assimp export (fbx) failed: " + why, messages, error);
    if (exporter_id == "fbxa") {
        // The ASCII serialiser prints six fixed decimals: the numbers of its
        // arrays are rewritten exactly from a binary form of the same scene.
        std::string binary;
        {
            Assimp::Exporter exporter;
            const aiExportDataBlob* blob = exporter.ExportToBlob(scene.get(), "fbx", 0);
            if (blob && blob->data) binary.assign(static_cast<const char*>(blob->data), blob->size);
        }
        if (binary.empty() || !WriteExactAsciiFbxArrays(bytes, binary, &why))
            return Fail("The ASCII FBX numbers could not be written exactly: " +
                            (why.empty() ? std::string("the binary form failed") : why) + " (nothing was written to " +
                            shown + ")",
                        messages, error);
    }
    // Comes after the repair or the number rewrite, so the bytes tested are exactly the bytes
    // written. A failure up to this point leaves the target path untouched.
    if (!ReadBackFbx(bytes.data(), bytes.size(), &why))
        return Fail("The written FBX (" + exporter_id + ") does not read back: " + why + " (nothing was written to " +
                        shown + ")",
                    messages, error);
    if (!plyra::platform::WriteFileAtomically(path.native(), bytes.data(), bytes.size(), &why))
        return Fail("Failed to write FBX file " + shown + ": " + why, messages, error);
    // A note and not an error: the export still succeeds without tangents.
    if (options.tangents)
        messages.push_back("Tangents were not written: this FBX writer stores no tangent or binormal layers.");
    messages.push_back("Exported '" + shown + "' using format '" + exporter_id + "' (" +
                       std::to_string(scene->mNumMeshes) + " mesh(es), " + std::to_string(material_count) +
                       " material(s))");
    return true;
}

}  // namespace vesk_uv::io
