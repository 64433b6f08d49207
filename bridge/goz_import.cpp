// Posted SubTools into one mesh: each file becomes an object; seams come
// from UV discontinuities or, on request and without UV seams, from
// PolyGroup borders. Each mesh passes the shared topology check before it
// replaces the caller's.

#include <atomic>
#include <cmath>
#include <unordered_map>

#include "bridge/goz_bridge.h"
#include "core/mesh/mesh_validation.h"
#include "core/mesh/quad_split.h"
#include "core/mesh/shared_mesh.h"

namespace vesk_uv::io {

namespace {

// Merges parsed GoZ SubTools into one SharedMesh and chooses the seam edges of each.
// ImportFromFiles parses the paths in order, then appends each result to common arrays, shifting
// its indices by what is already there. BuildSubToolEdgesAndSeams gives a SubTool its own
// deduplicated edge list, reading the UVs appended just before the call. Mesh and records are
// built in locals and move to the caller and to records_ only after validation, so a failed import
// leaves both as they were.
std::atomic<uint32_t> s_next_goz_mesh_id{900000};

// One undirected edge of a SubTool, filled from the first face that uses it and compared with
// later faces. Corner numbers are local to the SubTool, and index counts edges in order of first
// appearance.
struct EdgeInfo {
    uint32_t index = 0;
    uint32_t corner_lo = 0;  // corner at the smaller vertex in the first face
    uint32_t corner_hi = 0;
    uint32_t face = 0;
    // The two seam causes stay apart because PolyGroup borders count only if the whole SubTool
    // turns out to have no UV seam.
    bool uv_seam = false;
    bool group_seam = false;
};

// Appends the SubTool's edges (vertex indices offset by `vo`, corners by
// `lo`) to the topology and their seam flags to `seams`; returns the count.
uint32_t BuildSubToolEdgesAndSeams(const ParsedGoZSubTool& s, uint32_t vo, uint32_t lo, const std::vector<float>& uvs,
                                   const GoZImportOptions& options, std::vector<int32_t>& edges,
                                   std::vector<uint8_t>& seams) {
    // PolyGroups are usable only with one entry per face; a list of another length is ignored
    // rather than treated as an error.
    const bool groupsPerFace = s.polygroups.size() == s.face_count;
    bool groupsMayCut = options.polygroups_to_seams && groupsPerFace && s.face_count > 1;
    if (groupsMayCut) {
        bool allSame = true;
        for (uint16_t g : s.polygroups) allSame = allSame && g == s.polygroups[0];
        groupsMayCut = !allSame;
    }
    std::unordered_map<uint64_t, EdgeInfo> map;
    map.reserve(2 * static_cast<size_t>(s.face_count));
    // Pointers into the map stay valid while it grows, since unordered_map does not move its
    // elements on a rehash.
    std::vector<EdgeInfo*> order;
    const size_t seamBase = seams.size();
    uint32_t uvSeams = 0, corner = 0;
    for (uint32_t f = 0; f < s.face_count; ++f) {
        const uint32_t n = s.face_sizes[f];
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t ca = corner + k, cb = corner + (k + 1) % n;
            const uint32_t a = s.corner_vertices[ca] + vo, b = s.corner_vertices[cb] + vo;
            // A side that repeats a vertex yields no edge.
            if (a == b) continue;
            const uint32_t vlo = a < b ? a : b, vhi = a < b ? b : a;
            // Corners are swapped along with their vertices so that the same vertex is compared on
            // both sides. With faces (0,1,2,3) and (1,4,2), edge 1-2 first has corners 1 and 2;
            // the second face walks it from 2 to 1, and its corners 6 and 4 become clo 4 and chi
            // 6.
            const uint32_t clo = a < b ? ca : cb, chi = a < b ? cb : ca;
            const uint64_t key = (static_cast<uint64_t>(vlo) << 32) | vhi;
            auto [it, fresh] = map.try_emplace(key);
            EdgeInfo& e = it->second;
            if (fresh) {
                e.index = static_cast<uint32_t>(order.size());
                e.corner_lo = clo;
                e.corner_hi = chi;
                e.face = f;
                order.push_back(&e);
                edges.push_back(static_cast<int32_t>(vlo));
                edges.push_back(static_cast<int32_t>(vhi));
                // The placeholder keeps seams parallel to edges; an edge seen by a single face
                // keeps this 0, having nothing to compare with.
                seams.push_back(0);
                continue;
            }
            // Testing the flag first makes uvSeams count edges, not face pairs. A third face on an
            // edge is compared with the first face only.
            if (s.has_uvs && !e.uv_seam) {
                auto differs = [&](uint32_t c1, uint32_t c2) {
                    const float* p = uvs.data() + 2 * static_cast<size_t>(lo + c1);
                    const float* q = uvs.data() + 2 * static_cast<size_t>(lo + c2);
                    return std::fabs(p[0] - q[0]) > 0.0001f || std::fabs(p[1] - q[1]) > 0.0001f;
                };
                if (differs(clo, e.corner_lo) || differs(chi, e.corner_hi)) {
                    e.uv_seam = true;
                    ++uvSeams;
                }
            }
            if (groupsPerFace && !e.group_seam && s.polygroups[f] != s.polygroups[e.face]) e.group_seam = true;
        }
        corner += n;
    }
    // One UV seam anywhere in the SubTool switches PolyGroup borders off for all of it.
    const bool useGroups = groupsMayCut && (!s.has_uvs || uvSeams == 0);
    for (const EdgeInfo* e : order) {
        const bool seam = useGroups ? (e->uv_seam || e->group_seam) : e->uv_seam;
        seams[seamBase + e->index] = seam ? 1 : 0;
    }
    return static_cast<uint32_t>(order.size());
}

}  // namespace

bool GoZBridge::ImportFromFiles(const std::vector<std::filesystem::path>& paths, SharedMesh& mesh,
                                const GoZImportOptions& options, std::string* error) {
    if (paths.empty()) {
        if (error) *error = "No GoZ files provided.";
        return false;
    }
    std::vector<ParsedGoZSubTool> parsed(paths.size());
    uint64_t V = 0, L = 0, P = 0;
    bool anyUVs = false;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (!ParseSingleGoZFile(paths[i], options, parsed[i], error)) return false;
        V += parsed[i].vertex_count;
        L += parsed[i].corner_count;
        P += parsed[i].face_count;
        anyUVs = anyUVs || parsed[i].has_uvs;
    }
    // The merged indices are stored as int32_t, so each total must fit; the 64-bit sums keep the
    // totals exact up to this test.
    if (V > 0x7FFFFFFF || L > 0x7FFFFFFF || P > 0x7FFFFFFF) {
        if (error) *error = "GoZ SubTools together exceed the mesh size limit.";
        return false;
    }

    SharedMesh fresh;
    MeshTopology3D* t = fresh.EditTopology();
    t->positions.reserve(3 * V);
    t->loop_verts.reserve(L);
    t->poly_sizes.reserve(P);
    fresh.uvs.reserve(2 * L);
    std::vector<GoZSubToolRecord> records;
    records.reserve(parsed.size());
    for (size_t i = 0; i < parsed.size(); ++i) {
        ParsedGoZSubTool& s = parsed[i];
        // Offsets are taken before anything is appended. After a first SubTool with 5 vertices, 7
        // corners, 2 faces and 6 edges, the second starts at vo 5, lo 7, po 2 and eo 6.
        const uint32_t vo = static_cast<uint32_t>(t->positions.size() / 3);
        const uint32_t lo = static_cast<uint32_t>(t->loop_verts.size());
        const uint32_t po = static_cast<uint32_t>(t->poly_sizes.size());
        const uint32_t eo = static_cast<uint32_t>(t->edges.size() / 2);
        t->positions.insert(t->positions.end(), s.positions.begin(), s.positions.end());
        for (uint32_t c : s.corner_vertices) t->loop_verts.push_back(static_cast<int32_t>(c + vo));
        for (uint32_t n : s.face_sizes) t->poly_sizes.push_back(static_cast<int32_t>(n));
        // UVs must be in place before the seam pass reads them at lo. Files without UVs contribute
        // zeros, which keeps two floats per corner throughout.
        fresh.uvs.insert(fresh.uvs.end(), s.corner_uvs.begin(), s.corner_uvs.end());
        const uint32_t edgeCount = BuildSubToolEdgesAndSeams(s, vo, lo, fresh.uvs, options, t->edges, fresh.seams);

        MeshObjectSlice o;
        o.id = static_cast<uint32_t>(i);
        // Copied, not moved, because the record below still takes the same string.
        o.name = s.name;
        o.material_name = "ZBrush_GoZ";
        o.material_index = 0;
        o.vert_first = vo;
        o.vert_count = s.vertex_count;
        o.loop_first = lo;
        o.loop_count = s.corner_count;
        o.poly_first = po;
        o.poly_count = s.face_count;
        o.edge_first = eo;
        o.edge_count = edgeCount;
        SharedMesh::AssignDistinctPastelColor(i, o.color.data());
        o.color[3] = 1.0f;
        fresh.objects.push_back(std::move(o));

        GoZSubToolRecord r;
        r.path = std::move(s.path);
        r.name = std::move(s.name);
        r.vertex_count = s.vertex_count;
        r.face_count = s.face_count;
        r.corner_count = s.corner_count;
        r.face_is_quad = std::move(s.face_is_quad);
        r.header_bytes = std::move(s.header_bytes);
        r.chunks = std::move(s.chunks);
        r.trailer_bytes = std::move(s.trailer_bytes);
        r.has_uvs = s.has_uvs;
        r.layout_certain = s.layout_certain;
        r.file_size = s.file_size;
        r.file_mtime_ns = s.file_mtime_ns;
        records.push_back(std::move(r));
        ParsedGoZSubTool().positions.swap(s.positions);  // free the geometry early
    }
    ComputeCanonicalQuadSplits(t->positions, t->loop_verts, t->poly_sizes, t->edges, t->quad_split);
    fresh.V = static_cast<uint32_t>(V);
    fresh.L = static_cast<uint32_t>(L);
    fresh.P = static_cast<uint32_t>(P);
    fresh.E = static_cast<uint32_t>(t->edges.size() / 2);
    fresh.SealTopology();
    fresh.pins.assign(L, 0);
    fresh.has_uvs = anyUVs ? 1 : 0;
    fresh.ignore_uvs = 0;
    fresh.active_object = 0;
    fresh.EnsurePerObjectUVSetsInitialized();
    fresh.SaveActiveUVsToActiveSets(false);
    fresh.RefreshObjectCache();

    const MeshValidationResult check = ValidateMeshTopology(fresh);
    if (!check.ok) {
        if (error) *error = "GoZ SubTools do not form a valid mesh: " + check.error;
        return false;
    }
    fresh.mesh_id = s_next_goz_mesh_id.fetch_add(1);
    mesh = std::move(fresh);
    records_ = std::move(records);
    // The post just imported is handled: the watcher must not report it.
    SyncWatcherBaseline();
    return true;
}

}  // namespace vesk_uv::io
