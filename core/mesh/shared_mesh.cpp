#include "core/mesh/shared_mesh.h"

#include <atomic>
#include <utility>

#include "core/mesh/poly_first_loops.h"
#include "core/mesh/quad_split.h"
#include "platform/platform_large_buffer.h"

namespace {

// Computes the canonical quad-split flags of a topology record in place.
void RecomputeQuadSplits(MeshTopology3D& t) {
    vesk_uv::ComputeCanonicalQuadSplits(t.positions, t.loop_verts, t.poly_sizes, t.edges, t.quad_split);
}

bool QuadSplitCountStale(const MeshTopology3D& t) { return t.quad_split.size() != t.poly_sizes.size(); }

// The derived arrays of a record that no longer match its geometry; the fresh
// polygon first loops are left in `first_loops` when they differ.
bool DerivedStale(const MeshTopology3D& t, std::vector<uint32_t>& first_loops) {
    vesk_uv::ComputePolyFirstLoops(t.poly_sizes, t.loop_verts.size(), first_loops);
    return QuadSplitCountStale(t) || first_loops != t.poly_first_loop;
}

// Brings the derived arrays of a record nobody else reads up to date.
void RefreshDerived(MeshTopology3D& t, std::vector<uint32_t>&& first_loops) {
    if (QuadSplitCountStale(t)) RecomputeQuadSplits(t);
    t.poly_first_loop = std::move(first_loops);
}

}  // namespace

const SharedMesh::TopologyPtr& SharedMesh::EmptyTopology() {
    // Function-local static: created once under the runtime's initialisation
    // guard, released at process exit. Nothing ever writes into it.
    static const TopologyPtr s_empty = std::make_shared<MeshTopology3D>();
    return s_empty;
}

void SharedMesh::PointViewsAt(const MeshTopology3D& t) {
    positions = &t.positions;
    loop_verts = &t.loop_verts;
    poly_sizes = &t.poly_sizes;
    edges = &t.edges;
    loop_normals = &t.loop_normals;
    poly_material_ids = &t.poly_material_ids;
    quad_split = &t.quad_split;
    poly_first_loop = &t.poly_first_loop;
}

void SharedMesh::RebindTopologyViews() {
    if (!topology) topology = EmptyTopology();
    PointViewsAt(*topology);
    BumpTopologyRevision();
}

void SharedMesh::BumpTopologyRevision() {
    static std::atomic<uint64_t> s_next{1};
    topology_revision = s_next.fetch_add(1, std::memory_order_relaxed);
}

SharedMesh::SharedMesh() : topology(EmptyTopology()) { PointViewsAt(*topology); }

SharedMesh::SharedMesh(const SharedMesh& o) : SharedMesh(o, true) {}

SharedMesh SharedMesh::CopyWithoutUVs(const SharedMesh& o) { return SharedMesh(o, false); }

SharedMesh::SharedMesh(const SharedMesh& o, bool withUVs)
    : topology(o.topology ? o.topology : EmptyTopology()),
      edit_topology(),
      mesh_id(o.mesh_id),
      V(o.V),
      L(o.L),
      P(o.P),
      E(o.E),
      topology_revision(o.topology_revision),
      uvs(withUVs ? o.uvs : std::vector<float>(o.uvs.size(), 0.0f)),
      tangents(o.tangents),
      seams(o.seams),
      pins(o.pins),
      has_uvs(o.has_uvs),
      ignore_uvs(o.ignore_uvs),
      objects(o.objects),
      active_object(o.active_object),
      all_objects_visible(o.all_objects_visible),
      object_ranges_monotonic(o.object_ranges_monotonic),
      uv_channels(o.uv_channels),
      active_uv_channel(o.active_uv_channel),
      render_uv_channel(o.render_uv_channel),
      uv_set_revision(o.uv_set_revision),
      bridge_texture_revision(o.bridge_texture_revision),
      bridge_texture_width(o.bridge_texture_width),
      bridge_texture_height(o.bridge_texture_height),
      bridge_texture_name(o.bridge_texture_name),
      bridge_texture_rgba(o.bridge_texture_rgba) {
    PointViewsAt(*topology);
}

SharedMesh::SharedMesh(SharedMesh&& o) noexcept : SharedMesh() { *this = std::move(o); }

SharedMesh& SharedMesh::operator=(const SharedMesh& o) {
    if (this == &o) return *this;
    // Build the copy first so a failed allocation leaves this mesh unchanged.
    SharedMesh tmp(o);
    *this = std::move(tmp);
    return *this;
}

SharedMesh& SharedMesh::operator=(SharedMesh&& o) noexcept {
    if (this == &o) return *this;
    topology = o.topology ? std::move(o.topology) : EmptyTopology();
    edit_topology = std::move(o.edit_topology);
    mesh_id = o.mesh_id;
    V = o.V;
    L = o.L;
    P = o.P;
    E = o.E;
    topology_revision = o.topology_revision;
    uvs = std::move(o.uvs);
    tangents = std::move(o.tangents);
    seams = std::move(o.seams);
    pins = std::move(o.pins);
    has_uvs = o.has_uvs;
    ignore_uvs = o.ignore_uvs;
    objects = std::move(o.objects);
    active_object = o.active_object;
    all_objects_visible = o.all_objects_visible;
    object_ranges_monotonic = o.object_ranges_monotonic;
    uv_channels = std::move(o.uv_channels);
    active_uv_channel = o.active_uv_channel;
    render_uv_channel = o.render_uv_channel;
    uv_set_revision = o.uv_set_revision;
    bridge_texture_revision = o.bridge_texture_revision;
    bridge_texture_width = o.bridge_texture_width;
    bridge_texture_height = o.bridge_texture_height;
    bridge_texture_name = std::move(o.bridge_texture_name);
    bridge_texture_rgba = std::move(o.bridge_texture_rgba);

    // The source is left a valid empty mesh. Its counts are zeroed as well:
    // a moved-from mesh whose counts still claimed geometry would send any
    // reader that trusts them past the ends of the empty views.
    o.topology = EmptyTopology();
    o.edit_topology.reset();
    o.V = o.L = o.P = o.E = 0;
    o.uvs.clear();
    o.tangents.clear();
    o.seams.clear();
    o.pins.clear();
    o.objects.clear();
    o.uv_channels.clear();
    o.bridge_texture_name.clear();
    o.bridge_texture_rgba.clear();
    o.PointViewsAt(*o.topology);

    PointViewsAt(*topology);
    return *this;
}

SharedMesh::~SharedMesh() = default;

MeshTopology3D* SharedMesh::EditTopology() {
    if (edit_topology && edit_topology == topology && topology.use_count() <= 2) {
        // Pairs with the release of a reference dropped on another thread, so
        // that its last reads of the record happen before our writes.
        std::atomic_thread_fence(std::memory_order_acquire);
        BumpTopologyRevision();
        return edit_topology.get();
    }
    TopologyPtr fresh;
    if (topology && topology != EmptyTopology()) {
        fresh = std::make_shared<MeshTopology3D>(*topology);
    } else {
        fresh = std::make_shared<MeshTopology3D>();
    }
    edit_topology = fresh;
    topology = std::move(fresh);
    PointViewsAt(*topology);
    BumpTopologyRevision();
    return edit_topology.get();
}

void SharedMesh::SealTopology() {
    if (!edit_topology) return;
    BumpTopologyRevision();
    // A caller that assigned `topology` itself during the edit (the shell and
    // the headless modes do) has replaced the geometry: keep what it
    // assigned and only end the edit.
    if (edit_topology != topology) {
        edit_topology.reset();
        return;
    }
    std::vector<uint32_t> first_loops;
    if (DerivedStale(*edit_topology, first_loops)) {
        if (edit_topology == topology && topology.use_count() <= 2) {
            RefreshDerived(*edit_topology, std::move(first_loops));
        } else {
            // A copy taken during the edit shares this record and may be read
            // on another thread: never write into it. Recompute on a private
            // copy instead; the sharer keeps its stale flags and falls back to
            // the geometric rule.
            auto fresh = std::make_shared<MeshTopology3D>(*edit_topology);
            RefreshDerived(*fresh, std::move(first_loops));
            topology = std::move(fresh);
            PointViewsAt(*topology);
        }
    }
    edit_topology.reset();
}

void SharedMesh::SetTopology(TopologyPtr t) {
    std::vector<uint32_t> first_loops;
    if (t && DerivedStale(*t, first_loops)) {
        // Only the caller holds t: recompute in place. Otherwise recompute on
        // a private copy so that no other holder sees its record change.
        if (t.use_count() == 1) {
            RefreshDerived(*t, std::move(first_loops));
        } else {
            auto fresh = std::make_shared<MeshTopology3D>(*t);
            RefreshDerived(*fresh, std::move(first_loops));
            t = std::move(fresh);
        }
    }
    edit_topology.reset();
    if (t) {
        topology = std::move(t);
    } else {
        topology = EmptyTopology();
    }
    PointViewsAt(*topology);
    BumpTopologyRevision();
}

SharedMesh SharedMesh::MakePackSnapshot() const {
    SharedMesh s;
    s.mesh_id = mesh_id;
    s.V = V;
    s.L = L;
    s.P = P;
    s.E = E;
    s.topology = topology ? topology : EmptyTopology();
    s.PointViewsAt(*s.topology);
    s.topology_revision = topology_revision;
    // On the team, into blocks whose pages the team clears first: for the UVs
    // of millions of corners the kernel's clearing of new pages, on the
    // copying thread alone, cost more than the copy.
    plyra::platform::CopyIntoLarge(s.uvs, uvs);
    plyra::platform::CopyIntoLarge(s.seams, seams);
    plyra::platform::CopyIntoLarge(s.pins, pins);
    s.has_uvs = has_uvs;
    s.active_object = active_object;
    s.objects.reserve(objects.size());
    for (const MeshObjectSlice& src : objects) {
        MeshObjectSlice o;
        o.id = src.id;
        o.vert_first = src.vert_first;
        o.vert_count = src.vert_count;
        o.loop_first = src.loop_first;
        o.loop_count = src.loop_count;
        o.poly_first = src.poly_first;
        o.poly_count = src.poly_count;
        o.edge_first = src.edge_first;
        o.edge_count = src.edge_count;
        o.visible = src.visible;
        o.locked = src.locked;
        s.objects.push_back(std::move(o));
    }
    s.RefreshObjectCache();
    return s;
}

bool SharedMesh::ChooseCanonicalQuadSplit(uint32_t poly, uint32_t first_loop) const {
    if (quad_split && poly < quad_split->size()) return (*quad_split)[poly] != 0;
    if (static_cast<uint64_t>(first_loop) + 3 >= L) return false;
    if (!loop_verts || static_cast<uint64_t>(first_loop) + 3 >= loop_verts->size()) return false;
    const int32_t* lv = loop_verts->data() + first_loop;
    const float* pos = positions ? positions->data() : nullptr;
    const uint64_t count = positions ? positions->size() : 0;
    return vesk_uv::ShouldSplitQuad13ByGeometry(pos, count, lv[0], lv[1], lv[2], lv[3]);
}
