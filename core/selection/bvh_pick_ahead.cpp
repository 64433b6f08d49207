// The 3D pick hierarchy built on a helper thread when a mesh arrives, so
// that the first pick in the 3D view (a press, a hover snap) finds it made:
// built then, on the UI thread, it held that frame for over a hundred
// milliseconds at a million polygons. The helper reads only the geometry,
// which it holds by its shared record: an edit meanwhile copies the record
// and leaves the helper's as it was. The tree is the one EnsureValid would
// build (the same at any thread count); a build of geometry the mesh no
// longer has is let go when it is asked for.

#include <memory>
#include <new>
#include <utility>

#include "core/base/width_thread.h"
#include "core/selection/pick_caches.h"

namespace plyra_selection_detail {

namespace {

// Below this many polygons the build costs a frame nothing worth a thread.
constexpr uint32_t kAheadMinPolys = 65536;

struct AheadBuild3D {
    // The geometry's key as the live mesh has it (the helper's own view of
    // the shared record gets a revision of its own).
    uint32_t mesh_id = 0, P = 0, L = 0, V = 0;
    uint64_t topology_revision = 0;
    const MeshTopology3D* record = nullptr;
    SpatialCache3D cache;  // the helper's until it is joined
    bool built = false;
    vesk_uv::WidthThread worker;
    bool running = false;

    void Join() {
        if (!running) return;
        // The job keeps its failures (an allocation) to itself.
        worker.Join();
        running = false;
    }
    bool Of(const SharedMesh& mesh) const {
        return mesh_id == mesh.mesh_id && P == mesh.P && L == mesh.L && V == mesh.V &&
               topology_revision == mesh.topology_revision && record == mesh.topology.get();
    }
};

AheadBuild3D& Ahead() {
    // Left to the end of the process: its destructor waits for the helper.
    static AheadBuild3D ahead;
    return ahead;
}

}  // namespace

void BuildBVHPickCacheAhead(const SharedMesh& mesh, int threads) {
    if (mesh.P < kAheadMinPolys || !mesh.topology || mesh.edit_topology || !mesh.positions ||
        mesh.positions->empty() || !mesh.poly_sizes || mesh.poly_sizes->size() < mesh.P)
        return;
    AheadBuild3D& a = Ahead();
    if (a.Of(mesh) && (a.running || a.built)) return;
    if (BVHPickCache().Holds(mesh, HashPositionSamples(*mesh.positions))) return;
    // A build of another mesh still running is waited for: imports follow
    // each other seconds apart at the least.
    a.Join();
    a.cache = SpatialCache3D{};
    a.built = false;
    a.mesh_id = mesh.mesh_id;
    a.P = mesh.P;
    a.L = mesh.L;
    a.V = mesh.V;
    a.topology_revision = mesh.topology_revision;
    a.record = mesh.topology.get();
    // The helper's mesh: the counts and the shared geometry, nothing else.
    auto view = std::make_shared<SharedMesh>();
    view->mesh_id = mesh.mesh_id;
    view->V = mesh.V;
    view->L = mesh.L;
    view->P = mesh.P;
    view->E = mesh.E;
    view->SetTopology(mesh.topology);
    const uint64_t revision = mesh.topology_revision;
    a.running = a.worker.Start(threads, [&a, view, revision] {
        try {
            a.cache.EnsureValid(*view);
            a.cache.topology_revision = revision;
            a.built = true;
        } catch (const std::bad_alloc&) {
            a.cache = SpatialCache3D{};
        }
    });
}

bool TakeBVHBuiltAhead(const SharedMesh& mesh, uint64_t hash, SpatialCache3D& cache) {
    AheadBuild3D& a = Ahead();
    if (!a.running && !a.built) return false;
    a.Join();
    const bool fits = a.built && a.Of(mesh) && a.cache.Holds(mesh, hash);
    if (fits) {
        const uint64_t builds = cache.build_count;
        const uint32_t serialMax = cache.serial_build_max;
        std::swap(cache, a.cache);
        cache.build_count = builds;
        cache.serial_build_max = serialMax;
    }
    a.cache = SpatialCache3D{};
    a.built = false;
    a.record = nullptr;
    return fits;
}

bool BVHBuildAheadRunning() { return Ahead().running; }

}  // namespace plyra_selection_detail
