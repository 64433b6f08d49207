// FBX reader on Assimp. Assimp parses; everything after parsing is ours:
// the file's axes converted by our own basis change, node transforms baked
// in, positions welded bit-exactly per node, polygons kept or fanned, UV
// sets, normals through the normal matrix, materials and embedded textures.
//
// What Assimp gives differently from the file's own layout:
// - it splits every mesh by material, so a node's polygons come grouped by
//   material (in material order), not in the file's polygon order;
// - it de-indexes vertices (one per face corner); the per-node welding
//   rebuilds shared vertices from bit-identical positions, so control points
//   no polygon uses are dropped and welded numbering follows the corners;
// - at most 8 UV sets per mesh;
// - files older than FBX 7.1 and a UnitScaleFactor of 0 are rejected;
// - it parses on one thread (no thread-pool hooks);
// - materials no mesh uses are not read (see the property below);
// - it does not return the names of UV sets, so they are "UV0", "UV1", ...
#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/metadata.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "io/fbx_reader.h"
#include "io/import_completion.h"
#include "io/mapped_file.h"
#include "io/mesh_finalize.h"
#include "io/texture_resolve.h"

namespace fs = std::filesystem;

namespace vesk_uv::io {

namespace {

using Mat3 = std::array<double, 9>;  // row-major

struct PosDedupItem {
    uint32_t x, y, z;
    uint32_t index;
};
inline bool ItemLess(const PosDedupItem& a, const PosDedupItem& b) {
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    if (a.z != b.z) return a.z < b.z;
    return a.index < b.index;
}
inline bool SameKey(const PosDedupItem& a, const PosDedupItem& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

inline uint32_t CanonBits(float f) {
    if (f == 0.0f || !std::isfinite(f)) return 0u;  // +-0, inf and NaN weld as +0
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

bool MetaNumber(const aiMetadata* md, const char* key, double& out) {
    if (!md) return false;
    for (unsigned i = 0; i < md->mNumProperties; ++i) {
        if (std::strcmp(md->mKeys[i].C_Str(), key) != 0) continue;
        const aiMetadataEntry& e = md->mValues[i];
        if (!e.mData) return false;
        switch (e.mType) {
            case AI_BOOL: out = *static_cast<const bool*>(e.mData) ? 1.0 : 0.0; return true;
            case AI_INT32: out = *static_cast<const int32_t*>(e.mData); return true;
            case AI_UINT64: out = static_cast<double>(*static_cast<const uint64_t*>(e.mData)); return true;
            case AI_FLOAT: out = *static_cast<const float*>(e.mData); return true;
            case AI_DOUBLE: out = *static_cast<const double*>(e.mData); return true;
#if defined(AI_INT64)
            case AI_INT64: out = static_cast<double>(*static_cast<const int64_t*>(e.mData)); return true;
#endif
#if defined(AI_UINT32)
            case AI_UINT32: out = *static_cast<const uint32_t*>(e.mData); return true;
#endif
            default: return false;
        }
    }
    return false;
}

// Axis of the file's settings: index 0 X, 1 Y, 2 Z with a sign; unknown
// gives Y, +1 and reports false.
bool DecodeAssimpAxis(const aiMetadata* md, const char* axis_key, const char* sign_key, int32_t& axis, int32_t& sign) {
    double a = 0.0, s = 1.0;
    axis = 1;
    sign = 1;
    if (!MetaNumber(md, axis_key, a)) return false;
    if (!(a == 0.0 || a == 1.0 || a == 2.0)) return false;
    if (!MetaNumber(md, sign_key, s)) s = 1.0;
    axis = static_cast<int32_t>(a);
    sign = s > 0.0 ? 1 : -1;
    return true;
}

Mat3 Mul3(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    return r;
}
double Det3(const Mat3& m) {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}
Mat3 Cofactor3(const Mat3& m) {
    return {m[4] * m[8] - m[5] * m[7], m[5] * m[6] - m[3] * m[8], m[3] * m[7] - m[4] * m[6],
            m[2] * m[7] - m[1] * m[8], m[0] * m[8] - m[2] * m[6], m[1] * m[6] - m[0] * m[7],
            m[1] * m[5] - m[2] * m[4], m[2] * m[3] - m[0] * m[5], m[0] * m[4] - m[1] * m[3]};
}

// 4x4 affine as row-major doubles.
struct Affine {
    Mat3 m{1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::array<double, 3> t{0, 0, 0};
};
Affine FromAi(const aiMatrix4x4& a) {
    Affine r;
    r.m = {a.a1, a.a2, a.a3, a.b1, a.b2, a.b3, a.c1, a.c2, a.c3};
    r.t = {a.a4, a.b4, a.c4};
    return r;
}
Affine Compose(const Affine& a, const Affine& b) {  // a * b
    Affine r;
    r.m = Mul3(a.m, b.m);
    for (int i = 0; i < 3; ++i) r.t[i] = a.m[3 * i] * b.t[0] + a.m[3 * i + 1] * b.t[1] + a.m[3 * i + 2] * b.t[2] + a.t[i];
    return r;
}

struct MeshNode {
    const aiNode* node;
    Affine world;
};

void CollectMeshNodes(const aiScene* scene, const aiNode* node, const Affine& parent, std::vector<MeshNode>& out) {
    if (!node) return;
    const Affine world = Compose(parent, FromAi(node->mTransformation));
    bool has_geometry = false;
    for (unsigned k = 0; k < node->mNumMeshes; ++k) {
        const unsigned mi = node->mMeshes[k];
        if (mi < scene->mNumMeshes && scene->mMeshes[mi] && scene->mMeshes[mi]->mNumFaces > 0 &&
            scene->mMeshes[mi]->mNumVertices > 0)
            has_geometry = true;
    }
    if (has_geometry) out.push_back({node, world});
    for (unsigned c = 0; c < node->mNumChildren; ++c) CollectMeshNodes(scene, node->mChildren[c], world, out);
}

float Clamp01(float v, float fallback) {
    if (std::isnan(v)) return fallback;
    return std::clamp(v, 0.0f, 1.0f);
}

bool CollectTextureSlot(const aiScene* scene, const aiMaterial* mat, aiTextureType type, uint64_t material_index,
                        bool is_normal, TextureColorSpace cs, bool load_textures, std::vector<TextureLoadSlot>& slots) {
    if (mat->GetTextureCount(type) == 0) return false;
    aiString p;
    if (mat->GetTexture(type, 0, &p) != aiReturn_SUCCESS) return false;
    TextureLoadSlot s;
    s.material_index = material_index;
    s.is_normal_map = is_normal;
    s.path = p.C_Str();
    s.color_space = cs;
    if (load_textures && !s.path.empty()) {
        const aiTexture* tex = scene->GetEmbeddedTexture(p.C_Str());
        // Only compressed (file-format) blobs can be decoded; Assimp marks
        // them with a height of 0 and the byte count in the width.
        if (tex && tex->mHeight == 0 && tex->mWidth > 0 && tex->pcData) {
            s.embedded_data = reinterpret_cast<const uint8_t*>(tex->pcData);
            s.embedded_size = tex->mWidth;
        }
    }
    if (s.path.empty() && s.embedded_data == nullptr) return false;
    s.name = PathToUtf8(Utf8TextToPath(NormalizeSlashes(s.path)).filename());
    if (s.name.empty() && s.embedded_data) {
        const aiTexture* tex = scene->GetEmbeddedTexture(p.C_Str());
        if (tex) s.name = tex->mFilename.C_Str();
    }
    slots.push_back(std::move(s));
    return true;
}


// Assimp's parse of the mapped file: it generates missing normals, but does
// no triangulation and no vertex joining (fans and welding are ours).
const aiScene* ParseScene(Assimp::Importer& importer, const ScopedMappedFile& file, const ImportOptions& options,
                          const std::string& path_text, MeshAsset& asset) {
    importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_READ_ANIMATIONS, false);
    importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_READ_CAMERAS, false);
    importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_READ_LIGHTS, false);
    importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_READ_WEIGHTS, false);
    importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_READ_MATERIALS, true);
    // Reading unused materials too would keep the file's full material
    // list, but this Assimp version then rejects valid files (its own ASCII
    // exports among them); only materials that meshes use are read.
    importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_READ_ALL_MATERIALS, false);
    importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_READ_TEXTURES, options.load_textures != 0);
    importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
    const aiScene* scene = importer.ReadFileFromMemory(file.data, static_cast<size_t>(file.size),
                                                       aiProcess_GenSmoothNormals, "fbx");
    if (!scene) {
        std::string why = importer.GetErrorString();
        if (why.size() > 511) why.resize(511);
        asset.error = "Assimp failed to load '" + path_text + "': " + why;
    }
    return scene;
}

// Source meshes: nodes that share the same mesh list are instances.
void ReportScene(const aiScene* scene, const std::vector<MeshNode>& nodes, const std::string& path_text,
                 MeshAsset& asset) {
    std::vector<unsigned> firsts;
    for (const MeshNode& mn : nodes) firsts.push_back(mn.node->mMeshes[0]);
    std::sort(firsts.begin(), firsts.end());
    const size_t distinct = static_cast<size_t>(std::unique(firsts.begin(), firsts.end()) - firsts.begin());
    asset.messages.push_back("Assimp loaded '" + path_text + "' (" + std::to_string(distinct) + " mesh(es), " +
                             std::to_string(scene->mNumMaterials) + " material(s))");
}

// Axes and unit of the file into the asset; returns the basis change from
// the file's (right, up, front) to right-handed Y-up (+X, +Y, +Z) or Z-up
// (+X, +Z, -Y), identity when the file does not state distinct axes, and
// sets the scale applied to positions.
Mat3 ReadAxesAndUnit(const aiScene* scene, const ImportOptions& options, MeshAsset& asset, float& scale) {
    const aiMetadata* md = scene->mMetaData;
    int32_t ua, us, fa, fsg, ra, rs;
    const bool known_up = DecodeAssimpAxis(md, "UpAxis", "UpAxisSign", ua, us);
    const bool known_front = DecodeAssimpAxis(md, "FrontAxis", "FrontAxisSign", fa, fsg);
    const bool known_right = DecodeAssimpAxis(md, "CoordAxis", "CoordAxisSign", ra, rs);
    asset.up_axis = ua;
    asset.up_axis_sign = us;
    asset.front_axis = fa;
    asset.front_axis_sign = fsg;
    asset.right_axis = ra;
    asset.right_axis_sign = rs;
    double usf = 1.0;
    if (!MetaNumber(md, "UnitScaleFactor", usf)) usf = 1.0;
    double u = usf * 0.01;  // metres per file unit
    if (u > 0.0 && std::isfinite(u)) {
        // Files store the unit as a float; snap to the exact power of ten.
        const double e = std::round(std::log10(u));
        if (e >= -8 && e <= 9) {
            const double p10 = std::pow(10.0, e);
            if (std::fabs(u - p10) <= p10 * (1.0 / 1048576.0)) u = p10;
        }
    }
    float f;
    if (u > 1e-8) {
        f = static_cast<float>(u);
        asset.unit_scale_factor = 100.0f * f;
        if (asset.unit_scale_factor <= 1e-6f) asset.unit_scale_factor = 1.0f;
    } else {
        f = 0.01f;
        asset.unit_scale_factor = 1.0f;
    }
    float s = options.scale > 0.0f ? options.scale : 1.0f;
    if (options.apply_unit_scale) s *= f;
    asset.applied_scale = s;
    asset.converted_to_z_up = options.convert_to_z_up;
    scale = s;

    Mat3 C{1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (known_up && known_front && known_right && ua != fa && ua != ra && fa != ra) {
        const bool zup = options.convert_to_z_up != 0;
        const std::array<double, 3> t_right{1, 0, 0};
        const std::array<double, 3> t_up = zup ? std::array<double, 3>{0, 0, 1} : std::array<double, 3>{0, 1, 0};
        const std::array<double, 3> t_front = zup ? std::array<double, 3>{0, -1, 0} : std::array<double, 3>{0, 0, 1};
        C = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        for (int i = 0; i < 3; ++i) {
            C[3 * i + ra] += rs * t_right[i];
            C[3 * i + ua] += us * t_up[i];
            C[3 * i + fa] += fsg * t_front[i];
        }
    } else if (options.convert_to_z_up) {
        C = {1, 0, 0, 0, 0, -1, 0, 1, 0};  // the Y-up default of the format
    }
    return C;
}

// The scene's materials and the texture slots they name (resolved later).
void ReadMaterials(const aiScene* scene, const ImportOptions& options, MeshAsset& asset,
                   std::vector<TextureLoadSlot>& slots) {
    asset.materials.clear();
    if (scene->mNumMaterials == 0) {
        MaterialAsset m;
        m.name = "DefaultMaterial";
        asset.materials.push_back(std::move(m));
        return;
    }
    slots.reserve(2ull * scene->mNumMaterials);
    for (unsigned k = 0; k < scene->mNumMaterials; ++k) {
        MaterialAsset m;
        const aiMaterial* am = scene->mMaterials[k];
        aiString name;
        if (am && am->Get(AI_MATKEY_NAME, name) == aiReturn_SUCCESS && name.length > 0) m.name = name.C_Str();
        else m.name = "Material_" + std::to_string(k);
        if (am) {
            aiColor4D c4;
            aiColor3D c3;
            if (am->Get(AI_MATKEY_BASE_COLOR, c4) == aiReturn_SUCCESS) {
                m.base_color = {Clamp01(c4.r, 0.8f), Clamp01(c4.g, 0.8f), Clamp01(c4.b, 0.8f), Clamp01(c4.a, 1.0f)};
            } else if (am->Get(AI_MATKEY_COLOR_DIFFUSE, c3) == aiReturn_SUCCESS) {
                m.base_color = {Clamp01(c3.r, 0.8f), Clamp01(c3.g, 0.8f), Clamp01(c3.b, 0.8f), 1.0f};
            }
            float v = 0.0f;
            if (am->Get(AI_MATKEY_ROUGHNESS_FACTOR, v) == aiReturn_SUCCESS) m.roughness = Clamp01(v, m.roughness);
            if (am->Get(AI_MATKEY_METALLIC_FACTOR, v) == aiReturn_SUCCESS) m.metallic = Clamp01(v, m.metallic);
            if (am->Get(AI_MATKEY_BUMPSCALING, v) == aiReturn_SUCCESS && v > 0.0f) m.normal_scale = std::min(v, 5.0f);
            const bool lt = options.load_textures != 0;
            if (CollectTextureSlot(scene, am, aiTextureType_BASE_COLOR, k, false, TextureColorSpace::SRGB, lt, slots) ||
                CollectTextureSlot(scene, am, aiTextureType_DIFFUSE, k, false, TextureColorSpace::SRGB, lt, slots))
                m.has_albedo_map = 1;
            if (CollectTextureSlot(scene, am, aiTextureType_NORMAL_CAMERA, k, true, TextureColorSpace::Linear, lt, slots) ||
                CollectTextureSlot(scene, am, aiTextureType_NORMALS, k, true, TextureColorSpace::Linear, lt, slots)) {
                m.has_normal_map = 1;
            } else if (CollectTextureSlot(scene, am, aiTextureType_HEIGHT, k, true, TextureColorSpace::Linear, lt, slots)) {
                m.has_normal_map = 1;
                m.normal_map_is_bump = 1;
            }
        }
        asset.materials.push_back(std::move(m));
    }
}

// Reserves the topology arrays for all nodes; totals beyond 32-bit indices
// fail cleanly.
bool ReserveTopology(const aiScene* scene, const std::vector<MeshNode>& nodes, const ImportOptions& options,
                     const std::string& path_text, MeshTopology3D* topo, MeshAsset& asset) {
    uint64_t V = 0, P = 0, Lc = 0;
    for (const MeshNode& mn : nodes)
        for (unsigned k = 0; k < mn.node->mNumMeshes; ++k) {
            const unsigned mi = mn.node->mMeshes[k];
            if (mi >= scene->mNumMeshes) continue;
            const aiMesh* am = scene->mMeshes[mi];
            V += am->mNumVertices;
            for (unsigned fi = 0; fi < am->mNumFaces; ++fi) {
                const unsigned c = am->mFaces[fi].mNumIndices;
                if (c < 3) continue;
                P += options.keep_polygons ? 1 : c - 2;
                Lc += options.keep_polygons ? c : 3ull * (c - 2);
            }
        }
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    if (V > kMax || Lc > kMax || P > kMax) {
        asset.error = "FBX file is too large: more than 2147483647 vertices or face corners: " + path_text;
        return false;
    }
    topo->positions.reserve(3 * V);
    topo->loop_verts.reserve(Lc);
    topo->loop_normals.reserve(3 * Lc);
    topo->poly_sizes.reserve(P);
    topo->poly_material_ids.reserve(P);
    return true;
}

// A node's meshes, concatenated: the meshes and their first vertices.
struct NodeMeshes {
    std::vector<const aiMesh*> meshes;
    std::vector<uint32_t> vbase;  // meshes + 1
    uint32_t Vertices() const { return vbase.back(); }
};

NodeMeshes GatherNodeMeshes(const aiScene* scene, const aiNode* node) {
    NodeMeshes nm;
    for (unsigned k = 0; k < node->mNumMeshes; ++k) {
        const unsigned mi = node->mMeshes[k];
        if (mi < scene->mNumMeshes && scene->mMeshes[mi]) nm.meshes.push_back(scene->mMeshes[mi]);
    }
    nm.vbase.assign(nm.meshes.size() + 1, 0);
    for (size_t k = 0; k < nm.meshes.size(); ++k) nm.vbase[k + 1] = nm.vbase[k] + nm.meshes[k]->mNumVertices;
    return nm;
}

// Position matrix of a node: the basis change after the node's world
// transform, or the basis change alone.
Affine NodeMatrix(const Mat3& C, const MeshNode& mn, const ImportOptions& options) {
    Affine M;
    if (options.apply_node_transforms) {
        M.m = Mul3(C, mn.world.m);
        for (int i = 0; i < 3; ++i)
            M.t[i] = C[3 * i] * mn.world.t[0] + C[3 * i + 1] * mn.world.t[1] + C[3 * i + 2] * mn.world.t[2];
    }
    return M;
}

// Transformed, scaled positions of the node's vertices; returns the number
// of non-finite components, which are read as 0.
uint64_t TransformPositions(const NodeMeshes& nm, const Affine& M, float s, std::vector<float>& tpos) {
    tpos.assign(3ull * nm.Vertices(), 0.0f);
    uint64_t nonfinite = 0;
    for (size_t k = 0; k < nm.meshes.size(); ++k) {
        const aiMesh* am = nm.meshes[k];
        const int64_t nv = am->mNumVertices;
        const uint32_t base = nm.vbase[k];
        uint64_t bad = 0;
#pragma omp parallel for schedule(static) if (nv > 8191) reduction(+ : bad)
        for (int64_t i = 0; i < nv; ++i) {
            const aiVector3D& p = am->mVertices[i];
            const double x = p.x, y = p.y, z = p.z;
            float* o = &tpos[3ull * (base + i)];
            for (int r = 0; r < 3; ++r) {
                o[r] = static_cast<float>(M.m[3 * r] * x + M.m[3 * r + 1] * y + M.m[3 * r + 2] * z + M.t[r]) * s;
                // Nothing non-finite may reach the solvers: such a
                // component (in the file, or after transform and scale)
                // is read as 0 and reported.
                if (!std::isfinite(o[r])) {
                    o[r] = 0.0f;
                    ++bad;
                }
            }
        }
        nonfinite += bad;
    }
    return nonfinite;
}

// Welding by bit-identical positions: weld[i] is the welded index of source
// vertex i, `welded` the positions in sorted key order. Large inputs are
// bucketed by a hash of the key and each bucket sorted on its own.
void WeldPositions(const std::vector<float>& tpos, uint32_t nsrc, std::vector<uint32_t>& weld,
                   std::vector<float>& welded) {
    weld.assign(nsrc, 0);
    welded.clear();
    std::vector<PosDedupItem> items(nsrc);
    for (uint32_t i = 0; i < nsrc; ++i)
        items[i] = {CanonBits(tpos[3ull * i]), CanonBits(tpos[3ull * i + 1]), CanonBits(tpos[3ull * i + 2]), i};
    if (nsrc <= 32767) {
        std::sort(items.begin(), items.end(), ItemLess);
        uint32_t next = 0;
        for (size_t a = 0; a < items.size();) {
            size_t b = a + 1;
            while (b < items.size() && SameKey(items[a], items[b])) ++b;
            const uint32_t rep = items[a].index;
            welded.insert(welded.end(), {tpos[3ull * rep], tpos[3ull * rep + 1], tpos[3ull * rep + 2]});
            for (size_t k = a; k < b; ++k) weld[items[k].index] = next;
            ++next;
            a = b;
        }
        return;
    }
    auto bucket_of = [](const PosDedupItem& it) {
        const uint64_t h = (static_cast<uint64_t>(it.x) * 0x9E3779B97F4A7C15ull) ^
                           (static_cast<uint64_t>(it.y) * 0xBF58476D1CE4E5B9ull) ^
                           (static_cast<uint64_t>(it.z) * 0x94D049BB133111EBull);
        return static_cast<int>(h >> 58);
    };
    const size_t n = nsrc;
    auto chunk_begin = [n](int c) { return static_cast<size_t>((static_cast<uint64_t>(n) * c) / 64); };
    std::vector<std::array<uint32_t, 64>> counts(64);
#pragma omp parallel for schedule(static)
    for (int c = 0; c < 64; ++c) {
        counts[c].fill(0);
        for (size_t i = chunk_begin(c); i < chunk_begin(c + 1); ++i) ++counts[c][bucket_of(items[i])];
    }
    std::vector<std::array<uint32_t, 64>> pos(64);
    std::array<uint32_t, 65> bstart{};
    uint32_t total = 0;
    for (int b = 0; b < 64; ++b) {
        bstart[b] = total;
        for (int c = 0; c < 64; ++c) {
            pos[c][b] = total;
            total += counts[c][b];
        }
    }
    bstart[64] = total;
    std::vector<PosDedupItem> sorted(n);
#pragma omp parallel for schedule(static)
    for (int c = 0; c < 64; ++c) {
        std::array<uint32_t, 64> cur = pos[c];
        for (size_t i = chunk_begin(c); i < chunk_begin(c + 1); ++i) sorted[cur[bucket_of(items[i])]++] = items[i];
    }
    std::vector<uint32_t> runs(64, 0);
#pragma omp parallel for schedule(dynamic, 1)
    for (int b = 0; b < 64; ++b) {
        PosDedupItem* first = sorted.data() + bstart[b];
        PosDedupItem* last = sorted.data() + bstart[b + 1];
        std::sort(first, last, ItemLess);
        uint32_t r = 0;
        for (PosDedupItem* a = first; a < last;) {
            PosDedupItem* e = a + 1;
            while (e < last && SameKey(*a, *e)) ++e;
            for (PosDedupItem* k = a; k < e; ++k) weld[k->index] = r;
            ++r;
            a = e;
        }
        runs[b] = r;
    }
    std::vector<uint32_t> rfirst(65, 0);
    for (int b = 0; b < 64; ++b) rfirst[b + 1] = rfirst[b] + runs[b];
    welded.resize(3ull * rfirst[64]);
#pragma omp parallel for schedule(dynamic, 1)
    for (int b = 0; b < 64; ++b) {
        PosDedupItem* first = sorted.data() + bstart[b];
        PosDedupItem* last = sorted.data() + bstart[b + 1];
        for (PosDedupItem* a = first; a < last;) {
            PosDedupItem* e = a + 1;
            while (e < last && SameKey(*a, *e)) ++e;
            const uint32_t w = rfirst[b] + weld[a->index];
            std::copy_n(&tpos[3ull * a->index], 3, &welded[3ull * w]);
            for (PosDedupItem* k = a; k < e; ++k) weld[k->index] = w;
            a = e;
        }
    }
}

// Face prefixes over the node's concatenated faces: polygons and loops each
// face gives (one polygon or a fan, none below three corners).
struct NodeFaces {
    std::vector<std::pair<uint32_t, uint32_t>> faces;  // (mesh, face)
    std::vector<uint32_t> fpoly, floop;                // faces + 1
    uint32_t Polygons() const { return fpoly.back(); }
    uint32_t Loops() const { return floop.back(); }
};

NodeFaces CountNodeFaces(const NodeMeshes& nm, bool keep) {
    NodeFaces nf;
    for (size_t k = 0; k < nm.meshes.size(); ++k)
        for (unsigned fi = 0; fi < nm.meshes[k]->mNumFaces; ++fi) nf.faces.emplace_back(static_cast<uint32_t>(k), fi);
    const size_t n = nf.faces.size();
    nf.fpoly.assign(n + 1, 0);
    nf.floop.assign(n + 1, 0);
    for (size_t i = 0; i < n; ++i) {
        const aiFace& face = nm.meshes[nf.faces[i].first]->mFaces[nf.faces[i].second];
        const uint32_t c = face.mNumIndices;
        uint32_t dp = 0, dl = 0;
        if (c >= 3 && face.mIndices) {
            dp = keep ? 1 : c - 2;
            dl = keep ? c : 3 * (c - 2);
        }
        nf.fpoly[i + 1] = nf.fpoly[i] + dp;
        nf.floop[i + 1] = nf.floop[i] + dl;
    }
    return nf;
}

// The node's object: name, material and colour.
MeshObjectSlice NewNodeObject(const aiNode* node, const NodeMeshes& nm, uint32_t id, const MeshAsset& asset) {
    MeshObjectSlice o;
    o.id = id;
    if (node->mName.length > 0) o.name = node->mName.C_Str();
    else if (!nm.meshes.empty() && nm.meshes[0]->mName.length > 0) o.name = nm.meshes[0]->mName.C_Str();
    else o.name = "Mesh_" + std::to_string(o.id);
    o.material_index = nm.meshes.empty() ? 0 : nm.meshes[0]->mMaterialIndex;
    if (o.material_index >= asset.materials.size()) o.material_index = 0;
    o.material_name = asset.materials.empty() ? "DefaultMaterial" : asset.materials[o.material_index].name;
    SharedMesh::AssignDistinctPastelColor(o.id, o.color.data());
    return o;
}

// The object's UV sets (at least one, zero-filled for `loops` loops);
// returns how many are read from the file.
uint32_t AddUvSets(const NodeMeshes& nm, const ImportOptions& options, uint32_t loops, MeshObjectSlice& o) {
    uint32_t file_sets = 0;
    for (const aiMesh* am : nm.meshes) file_sets = std::max(file_sets, am->GetNumUVChannels());
    uint32_t w = file_sets;
    if (options.max_uv_sets != 0) w = std::min(w, options.max_uv_sets);
    const uint32_t nsets = std::max<uint32_t>(w, 1);
    o.uv_sets.resize(nsets);
    for (uint32_t i = 0; i < nsets; ++i) {
        UVChannelData& set = o.uv_sets[i];
        set.name = "UV" + std::to_string(i);
        if (i < w)
            for (const aiMesh* am : nm.meshes)
                if (am->HasTextureCoords(i) && am->HasTextureCoordsName(i) && am->GetTextureCoordsName(i)->length > 0) {
                    set.name = am->GetTextureCoordsName(i)->C_Str();
                    break;
                }
        set.is_render_set = i == 0 ? 1 : 0;
        set.uvs.assign(2ull * loops, 0.0f);
    }
    return w;
}

// Where a node's loops and polygons go, and how its corners are read.
struct NodeTarget {
    uint32_t vb = 0, lb = 0, pb = 0;  // first vertex, loop and polygon
    Mat3 N{};                          // normal matrix
    bool reverse = false;              // mirrored transform: winding reversed
    uint32_t uv_sets = 0;              // UV sets read from the file
};

// Polygons (kept or fanned), loop vertices, normals through the normal
// matrix and UVs of the node, in face order.
void FillNodeLoops(const NodeMeshes& nm, const NodeFaces& nf, const std::vector<uint32_t>& weld,
                   const NodeTarget& at, bool keep, uint32_t nmat, MeshTopology3D* topo, MeshObjectSlice& o,
                   std::atomic<uint64_t>& nonfinite_uvs) {
    const std::vector<const aiMesh*>& meshes = nm.meshes;
    const Mat3& N = at.N;
    const bool reverse = at.reverse;
    const uint32_t w = at.uv_sets, vb = at.vb, lb = at.lb, pb = at.pb;
    const int64_t nfi = static_cast<int64_t>(nf.faces.size());
#pragma omp parallel for schedule(static) if (nfi > 4095)
    for (int64_t i = 0; i < nfi; ++i) {
        if (nf.fpoly[i + 1] == nf.fpoly[i]) continue;
        const uint32_t mk = nf.faces[i].first;
        const aiMesh* am = meshes[mk];
        const aiFace& face = am->mFaces[nf.faces[i].second];
        const uint32_t n = face.mNumIndices;
        const uint32_t mat = am->mMaterialIndex < nmat ? am->mMaterialIndex : o.material_index;
        uint32_t q = pb + nf.fpoly[i];
        uint32_t t = nf.floop[i];
        auto corner = [&](uint32_t c) { return reverse && c != 0 ? n - c : c; };
        auto emit = [&](uint32_t c) {
            const uint32_t src = face.mIndices[c];
            const uint32_t j = t++;
            const size_t l = static_cast<size_t>(lb) + j;
            topo->loop_verts[l] = static_cast<int32_t>(vb + (src < am->mNumVertices ? weld[nm.vbase[mk] + src] : 0));
            float nx = 0.0f, ny = 0.0f, nz = 1.0f;
            if (am->mNormals && src < am->mNumVertices) {
                const aiVector3D& an = am->mNormals[src];
                const double x = an.x, y = an.y, z = an.z;
                const float tx = static_cast<float>(N[0] * x + N[1] * y + N[2] * z);
                const float ty = static_cast<float>(N[3] * x + N[4] * y + N[5] * z);
                const float tz = static_cast<float>(N[6] * x + N[7] * y + N[8] * z);
                const float l2 = tx * tx + ty * ty + tz * tz;
                if (std::isfinite(l2) && l2 > 1e-16f) {
                    const float len = std::sqrt(l2);
                    nx = tx / len;
                    ny = ty / len;
                    nz = tz / len;
                }
            }
            topo->loop_normals[3 * l] = nx;
            topo->loop_normals[3 * l + 1] = ny;
            topo->loop_normals[3 * l + 2] = nz;
            for (uint32_t si = 0; si < w; ++si) {
                if (!am->HasTextureCoords(si) || src >= am->mNumVertices) continue;
                const aiVector3D& uv = am->mTextureCoords[si][src];
                if (std::isfinite(uv.x) && std::isfinite(uv.y)) {
                    o.uv_sets[si].uvs[2ull * j] = uv.x;
                    o.uv_sets[si].uvs[2ull * j + 1] = uv.y;
                } else {
                    nonfinite_uvs.fetch_add(1, std::memory_order_relaxed);
                }
            }
        };
        if (keep) {
            topo->poly_sizes[q] = static_cast<int32_t>(n);
            topo->poly_material_ids[q] = mat;
            for (uint32_t c = 0; c < n; ++c) emit(corner(c));
        } else {
            // Fan from the first corner; reversed winding walks the
            // other corners backwards.
            for (uint32_t k = 0; k + 2 < n; ++k, ++q) {
                topo->poly_sizes[q] = 3;
                topo->poly_material_ids[q] = mat;
                emit(0);
                emit(reverse ? n - 1 - k : k + 1);
                emit(reverse ? n - 2 - k : k + 2);
            }
        }
    }
}

// The object's record with the node's own mesh name and its transform.
SubMeshNodeInfo NodeRecord(const aiNode* node, const MeshObjectSlice& o, const Affine& M) {
    SubMeshNodeInfo info = NodeRecordOf(o);
    if (node->mName.length > 0) info.mesh_name = node->mName.C_Str();
    info.transform = {static_cast<float>(M.m[0]), static_cast<float>(M.m[1]), static_cast<float>(M.m[2]), static_cast<float>(M.t[0]),
                      static_cast<float>(M.m[3]), static_cast<float>(M.m[4]), static_cast<float>(M.m[5]), static_cast<float>(M.t[1]),
                      static_cast<float>(M.m[6]), static_cast<float>(M.m[7]), static_cast<float>(M.m[8]), static_cast<float>(M.t[2]),
                      0.0f, 0.0f, 0.0f, 1.0f};
    return info;
}

// Counters of what a read set right, for its warnings.
struct FbxReadCounts {
    uint64_t nonfinite_positions = 0;
    std::atomic<uint64_t> nonfinite_uvs{0};
    bool any_uv_set = false;
};

// Appends one node as one object: welded vertices, loops, polygons, edges
// with seams and its node record. A node that keeps no polygon adds nothing.
void AppendNode(const aiScene* scene, const MeshNode& mn, const Mat3& C, float s, const ImportOptions& options,
                MeshTopology3D* topo, FbxReadCounts& counts, MeshAsset& asset) {
    SharedMesh& mesh = asset.mesh;
    const aiNode* node = mn.node;
    NodeTarget at;
    at.vb = static_cast<uint32_t>(topo->positions.size() / 3);
    at.lb = static_cast<uint32_t>(topo->loop_verts.size());
    at.pb = static_cast<uint32_t>(topo->poly_sizes.size());
    const uint32_t eb = static_cast<uint32_t>(topo->edges.size() / 2);

    // Position and normal matrices.
    const Affine M = NodeMatrix(C, mn, options);
    const double det = Det3(M.m);
    at.reverse = det < 0.0;
    at.N = Cofactor3(M.m);
    if (det < 0.0)
        for (double& x : at.N) x = -x;

    const NodeMeshes nm = GatherNodeMeshes(scene, node);
    std::vector<float> tpos;
    counts.nonfinite_positions += TransformPositions(nm, M, s, tpos);
    std::vector<uint32_t> weld;
    std::vector<float> welded;
    WeldPositions(tpos, nm.Vertices(), weld, welded);
    const uint32_t nwelded = static_cast<uint32_t>(welded.size() / 3);

    const bool keep = options.keep_polygons != 0;
    const NodeFaces nf = CountNodeFaces(nm, keep);
    const uint32_t Pn = nf.Polygons(), Ln = nf.Loops();
    if (Pn == 0 || Ln == 0) return;  // nothing of this node is kept
    topo->positions.insert(topo->positions.end(), welded.begin(), welded.end());

    MeshObjectSlice o = NewNodeObject(node, nm, static_cast<uint32_t>(mesh.objects.size()), asset);
    at.uv_sets = AddUvSets(nm, options, Ln, o);
    if (at.uv_sets > 0) counts.any_uv_set = true;

    topo->loop_verts.resize(static_cast<size_t>(at.lb) + Ln);
    topo->loop_normals.resize(3ull * (static_cast<size_t>(at.lb) + Ln));
    topo->poly_sizes.resize(static_cast<size_t>(at.pb) + Pn);
    topo->poly_material_ids.resize(static_cast<size_t>(at.pb) + Pn);
    FillNodeLoops(nm, nf, weld, at, keep, static_cast<uint32_t>(asset.materials.size()), topo, o, counts.nonfinite_uvs);
    mesh.RebindTopologyViews();
    uint32_t added = 0;
    ExtractEdgesAndSeamsParallel(mesh, at.vb, nwelded, at.pb, Pn, at.lb, Ln, o.uv_sets[0].uvs, topo->edges,
                                 mesh.seams, added);
    o.vert_first = at.vb;
    o.vert_count = nwelded;
    o.loop_first = at.lb;
    o.loop_count = Ln;
    o.poly_first = at.pb;
    o.poly_count = Pn;
    o.edge_first = eb;
    o.edge_count = added;
    asset.sub_mesh_nodes.push_back(NodeRecord(node, o, M));
    mesh.objects.push_back(std::move(o));
}

}  // namespace

bool LoadFbxWithAssimp(const fs::path& path, const ImportOptions& options, MeshAsset& asset, uint32_t mesh_id) {
    ScopedMappedFile file;
    if (!OpenModelFile(path, "FBX", file, asset)) return false;
    const std::string path_text = PathToUtf8(path);

    Assimp::Importer importer;
    const aiScene* scene = ParseScene(importer, file, options, path_text, asset);
    if (!scene) return false;

    std::vector<MeshNode> nodes;
    CollectMeshNodes(scene, scene->mRootNode, Affine{}, nodes);
    ReportScene(scene, nodes, path_text, asset);
    float s = 1.0f;
    const Mat3 C = ReadAxesAndUnit(scene, options, asset, s);
    std::vector<TextureLoadSlot> slots;
    ReadMaterials(scene, options, asset, slots);
    if (nodes.empty()) {
        asset.error = "FBX scene contains no mesh geometry.";
        return false;
    }

    asset.mesh = SharedMesh();
    SharedMesh& mesh = asset.mesh;
    mesh.mesh_id = mesh_id;
    MeshTopology3D* topo = mesh.EditTopology();
    if (!ReserveTopology(scene, nodes, options, path_text, topo, asset)) return false;
    FbxReadCounts counts;
    for (const MeshNode& mn : nodes) AppendNode(scene, mn, C, s, options, topo, counts, asset);

    if (counts.nonfinite_positions)
        asset.messages.push_back("Warning: " + std::to_string(counts.nonfinite_positions) +
                                 " non-finite vertex coordinate(s) (in the file or after its transforms) were read as 0");
    if (const uint64_t n = counts.nonfinite_uvs.load())
        asset.messages.push_back("Warning: " + std::to_string(n) +
                                 " face corner(s) with a non-finite texture coordinate; their UV was set to (0, 0)");
    mesh.has_uvs = counts.any_uv_set ? 1 : 0;
    mesh.SealTopology();
    if (mesh.poly_sizes->empty() || mesh.loop_verts->empty() || mesh.positions->empty()) {
        asset.error = "Loaded FBX file contained no valid polygon geometry.";
        return false;
    }
    // The scene still holds the embedded textures the slots point into.
    return CompleteImport(path, options, slots, asset);
}

}  // namespace vesk_uv::io
