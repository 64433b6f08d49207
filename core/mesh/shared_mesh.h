#pragma once
// The one mesh record of the program.
//
// Geometry lives in a MeshTopology3D that copies of a mesh share through a
// reference-counted pointer and that nobody writes while it is shared. A copy
// that changes geometry asks for a private record with EditTopology(), writes
// it, and seals it again with SealTopology(). Per-copy editing data (UVs,
// seams, pins, objects and their UV sets) is copied with the mesh.
//
// Readers use the counts and the views directly: the views are plain pointers
// to the vectors of the current topology, re-pointed at every change of it.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct MeshTopology3D {
    std::vector<float> positions;            // 3 per vertex
    std::vector<int32_t> loop_verts;         // vertex of each loop (face corner)
    std::vector<int32_t> poly_sizes;         // corner count of each polygon
    std::vector<int32_t> edges;              // 2 vertex indices per edge
    std::vector<float> loop_normals;         // 3 per loop, or empty
    std::vector<uint32_t> poly_material_ids; // 1 per polygon, or empty
    std::vector<uint8_t> quad_split;         // canonical quad-split flag per polygon
    // First loop of each polygon, then the loop total (polygons + 1 entries).
    // Derived on seal like the quad-split flags, so that no reader sums the
    // polygon sizes again; see core/mesh/poly_first_loops.h.
    std::vector<uint32_t> poly_first_loop;

    MeshTopology3D() = default;
    MeshTopology3D(const MeshTopology3D&) = default;
    MeshTopology3D(MeshTopology3D&&) noexcept = default;
    MeshTopology3D& operator=(const MeshTopology3D&) = default;
    MeshTopology3D& operator=(MeshTopology3D&&) noexcept = default;
};

struct UVChannelData {
    std::string name = "UVMap";
    std::vector<float> uvs;   // u, v per loop of the owning object (or of the mesh)
    uint8_t is_render_set = 0;
    uint32_t texture_resolution = 2048;
};

struct MeshObjectSlice {
    uint32_t id = 0;
    std::string name = "Object";
    std::string material_name = "Material";
    uint32_t material_index = 0;
    uint32_t vert_first = 0;
    uint32_t vert_count = 0;
    uint32_t loop_first = 0;
    uint32_t loop_count = 0;
    uint32_t poly_first = 0;
    uint32_t poly_count = 0;
    uint32_t edge_first = 0;
    uint32_t edge_count = 0;
    uint8_t visible = 1;
    uint8_t locked = 0;
    std::array<float, 4> color{0.35f, 0.65f, 0.95f, 1.0f};
    uint32_t active_uv_set = 0;
    uint32_t render_uv_set = 0;
    std::vector<UVChannelData> uv_sets;
};

class SharedMesh {
public:
    using TopologyPtr = std::shared_ptr<MeshTopology3D>;

    // 1-2: the shared geometry and, while editing, the private edit handle.
    TopologyPtr topology;
    TopologyPtr edit_topology;
    // 3-7: identity and counts.
    uint32_t mesh_id = 0;
    uint32_t V = 0;
    uint32_t L = 0;
    uint32_t P = 0;
    uint32_t E = 0;
    // Changes with every change of the geometry (EditTopology, SealTopology,
    // SetTopology, RebindTopologyViews): caches keyed by the mesh put it into
    // their keys, because an in-place position edit keeps id and counts.
    // Values come from one process-wide counter, so two different geometries
    // never share one; a copy keeps the value of the geometry it shares.
    uint64_t topology_revision = 0;
    // 8-18: views into the topology and per-copy data.
    const std::vector<float>* positions = nullptr;
    const std::vector<int32_t>* loop_verts = nullptr;
    const std::vector<int32_t>* poly_sizes = nullptr;
    std::vector<float> uvs;                       // 2 per loop (active UVs)
    const std::vector<float>* loop_normals = nullptr;
    std::vector<float> tangents;                  // 4 per loop
    const std::vector<uint32_t>* poly_material_ids = nullptr;
    const std::vector<uint8_t>* quad_split = nullptr;
    std::vector<uint8_t> seams;                   // 1 per edge
    const std::vector<int32_t>* edges = nullptr;
    std::vector<uint8_t> pins;                    // 1 per loop
    // Derived view: the topology's polygon first loops (read it through
    // PolyFirstLoops(), which also covers a topology that was never sealed).
    const std::vector<uint32_t>* poly_first_loop = nullptr;
    // 19-20: UV flags. The effective "ignore UVs" switch for connectivity
    // rebuilds is (has_uvs == 0 || ignore_uvs != 0).
    uint8_t has_uvs = 1;
    uint8_t ignore_uvs = 0;
    // 21-24: objects and their cached flags (see RefreshObjectCache).
    std::vector<MeshObjectSlice> objects;
    uint32_t active_object = 0;
    uint8_t all_objects_visible = 1;
    uint8_t object_ranges_monotonic = 1;
    // 25-28: mesh-wide UV channel list (a cache of the objects' sets).
    std::vector<UVChannelData> uv_channels;
    uint32_t active_uv_channel = 0;
    uint32_t render_uv_channel = 0;
    uint64_t uv_set_revision = 0;
    // 29-33: last texture received from the live bridge.
    uint32_t bridge_texture_revision = 0;
    uint32_t bridge_texture_width = 0;
    uint32_t bridge_texture_height = 0;
    std::string bridge_texture_name;
    std::vector<uint8_t> bridge_texture_rgba;

    SharedMesh();
    SharedMesh(const SharedMesh& other);
    // A copy whose UVs are zeros: for work on one part of the mesh while the
    // other parts' corners may be written (reading them would race).
    static SharedMesh CopyWithoutUVs(const SharedMesh& other);
    SharedMesh(SharedMesh&& other) noexcept;
    SharedMesh& operator=(const SharedMesh& other);
    SharedMesh& operator=(SharedMesh&& other) noexcept;
    ~SharedMesh();

    // The one all-empty topology, alive from first use to process exit.
    static const TopologyPtr& EmptyTopology();

    // --- copy-on-write protocol -------------------------------------------
    // Returns a record no other mesh shares at the moment of return; never the
    // empty topology. Copies the geometry only when it is shared.
    MeshTopology3D* EditTopology();
    // Ends an edit; recomputes the quad-split flags when their count no longer
    // matches the polygon count, and the polygon first loops when they changed.
    void SealTopology();
    // Installs a complete topology (null installs the empty one).
    void SetTopology(TopologyPtr t);
    // Re-points the views after a caller assigned `topology` directly.
    void RebindTopologyViews();
    // Light copy for background work: shared geometry, UVs, seams, pins and
    // reduced objects; no tangents, UV sets or channel list.
    SharedMesh MakePackSnapshot() const;

    // --- quad split -------------------------------------------------------
    // Stored flag of the polygon, or the geometric rule beyond the stored flags.
    bool ChooseCanonicalQuadSplit(uint32_t poly, uint32_t first_loop) const;

    // --- objects and UV sets ----------------------------------------------
    void EnsureDefaultObjectInitialized();
    void EnsurePerObjectUVSetsInitialized();
    void RefreshObjectCache();
    void SaveActiveUVsToActiveSets(bool force);
    void LoadActiveUVsFromActiveSets();
    void DuplicateUVSetByName(const std::string& source_name, const std::string& new_name);
    std::vector<std::string> GetAllUniqueUVSetNames() const;
    std::string GetCurrentActiveUVSetName() const;
    static void AssignDistinctPastelColor(uint64_t key, float* out_rgba);
    bool IsPolyVisible(uint32_t poly) const;
    uint32_t GetObjectForPoly(uint32_t poly) const;
    bool FillHiddenVertMaskFromPolys(const uint8_t* hidden_polys, uint64_t count,
                                     std::vector<uint8_t>& out_hidden_verts) const;

    // --- mesh-wide UV channel list ----------------------------------------
    void RebuildLegacyUVChannelsCache();

private:
    SharedMesh(const SharedMesh& other, bool withUVs);
    void PointViewsAt(const MeshTopology3D& t);
    void BumpTopologyRevision();
    uint32_t FindPolyOwner(uint32_t poly, bool* found) const;
};
