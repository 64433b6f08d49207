// The Unwrap operation: choose the target polygons, flatten every target
// island anew (GPU batch or CPU for high-poly islands, the rest in parallel),
// rescale and place the islands, post-relax them with SLIM, rebuild the
// selection's islands and, for a full unwrap, draft-pack them.

#include <omp.h>

#include <algorithm>
#include <limits>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "core/compute/compute_backend_manager.h"
#include "core/base/carried_job.h"
#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/history/uv_constraint_manager.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"
#include "core/packing/uv_packer.h"
#include "core/selection/selection_state.h"
#include "core/solvers/unwrap/conformal_unwrap_internal.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "core/solvers/unwrap/crowded_openings.h"
#include "core/solvers/unwrap/curved_island_parts.h"
#include "core/solvers/unwrap/island_lanes.h"
#include "core/solvers/unwrap/fill_cuts.h"
#include "core/solvers/unwrap/island_guarantee.h"
#include "core/solvers/unwrap/lone_far_triangles.h"
#include "core/solvers/unwrap/island_patch_smoothing.h"
#include "core/solvers/unwrap/island_team_split.h"
#include "core/solvers/unwrap/crushed_anew.h"
#include "core/solvers/unwrap/crushed_cuts.h"
#include "core/solvers/unwrap/crushed_relax.h"
#include "core/solvers/unwrap/distorted_relax.h"
#include "core/solvers/unwrap/relax_bar_span.h"
#include "core/solvers/unwrap/relax_in_turn.h"
#include "core/solvers/unwrap/turned_cone_slits.h"
#include "core/solvers/unwrap/flattening_parted.h"
#include "core/solvers/unwrap/folded_past_reach.h"
#include "core/solvers/unwrap/layout_quality.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "diag/crash_logger.h"
#include "platform/platform_heap.h"
#include "platform/platform_large_buffer.h"
#include "platform/platform_out_of_memory.h"


namespace {

constexpr uint32_t kHighPolyWedges = 8192;
// In lanes, the high-poly islands of at most this many wedges are solved one
// island a thread. A lane's coarse start, past its coarsening (on all of the
// lane's threads), runs on one of its threads and the solve from the island
// itself on the others beside it, dropped where the
// coarse start holds: on a million-triangle body it held on every island of
// 10,000 to 28,000 wedges, and failed on three of the four above 56,000.
constexpr uint32_t kOneAThreadWedges = 30000;
// An island whose crushed part holds more than this share of the surface is
// relaxed further (crushed_relax.h).
constexpr double kCrushedRelaxShare = 1e-3;
// An island the relax leaves crushed past this share of the surface is cut
// open (crushed_cuts.h): a layout is crushed past the report's line at
// half a percent, and that much is often spread over a few islands of a
// tenth of it each. Islands of more wedges were opened before their
// flattening where they crowd.
constexpr double kCrushedCutShare = 2e-4;
constexpr uint32_t kCrushedCutMaxWedges = 8 * kUntangleMaxWedges;
// An island is slit for stretch when more than this share of all triangles
// lie in it at a symmetric Dirichlet energy above this.
constexpr double kStretchCutShare = 2e-3, kStretchCutEnergy = 8.0;
constexpr int kStretchCutRounds = 2;
// Islands of any size are looked at for stretch: one that a subdivision
// took over the crushed cuts' bound would otherwise keep the stretch its
// coarser self was slit for (a character subdivided twice: one island of
// 101,711 wedges, half its triangles above the energy, mean 5.74 against
// 4.10 before the subdivision). Above the crushed cuts' bound an island is
// a big one (crushed_cuts.h), whose slit relaxes the whole island several
// times: past four times that bound (the largest islands of a 4M-triangle
// mesh, 400k-500k wedges) one slit cost more than the rest of the pipeline
// (a 3.8M-triangle mesh: 48 s without, 81 s with), so there the stretched
// grounds are parted off instead, which costs by the grounds and one pass
// over the island. Turned away whole by that bound, the same body kept a
// p99 of 16 at 3.8M triangles where its 955k version came to 5.6: its two
// largest islands (514k and 424k wedges, 7.5 % and 23 % stretched) were
// never tried.
constexpr uint32_t kStretchCutMaxWedges = 4 * kCrushedCutMaxWedges;
// The relax's iterations grow by the largest island up to this many times.
constexpr size_t kRelaxIterationSteps = 3;
// Passes past the requested ones that an island the relax solves on the
// multigrid may take while each takes a twentieth off its triangles above
// its worst percent (SlimHyperparameters::tailPasses). The requested
// passes end on the energy by area, where a tail of small triangles by
// count may still be falling fast: a million-triangle body's 107k-vertex
// island took eight more, its worst percent 6.3 -> 5.3 and the layout's
// 5.56 -> 5.39, within 1.05 times its unsubdivided self's. Islands
// whose worst triangles stay put (the stretched grounds that the cuts
// below take) or hardly lie off isometric take none, nor those above the
// stretch cuts' bound, whose stretched grounds the cuts part off: at 3.8M
// triangles two such passes of a 424k-vertex island lowered the layout's
// p99 from 5.21 to 5.06 but cost 2.5 s (a sixth more relax).
constexpr int kRelaxTailPasses = 16;
// The most multigrid steps of a border guard correction in the relax
// (SlimHyperparameters::guardCorrectionMostSteps): a 1.66M-triangle
// character's relax took 9.8-10.4 s where 32 steps took 10.9-11.7 s (three
// pairs at 8 threads), its layout no worse (p99 6.10 against 6.39, mean
// 4.084 against 4.086); the other meshes of the size ladders kept their
// bits.
constexpr int32_t kRelaxGuardCorrectionSteps = 16;
// The islands whose passes near isometric solve to a looser tolerance
// (SlimHyperparameters::looseTailSolveVertices): those above a step of the
// pass count (RelaxIterationsForLargestIsland), whose passes end unconverged
// and are most of them the solve; the smaller islands of every mesh keep
// their bits.
constexpr uint32_t kLooseTailSolveVertices = kStretchCutMaxWedges;
// A large island is slit open where its convex embedding gives a triangle
// less than this share of its area per 3D area (a linear shrink of about
// three hundred).
constexpr double kCrowdedShare = 1e-5;
// Islands of more wedges than this are looked at for crowding. One the
// untangler could take that crowds so is no better off there: it crushes
// what the embedding crowds, fails at about a second a try and the check
// cuts it after all, each part failing the same way. The embedding of an
// island this size costs a few milliseconds.
constexpr uint32_t kCrowdedMinWedges = 1024;
// Looks at the islands a slit opened, at most.
constexpr int kCrowdedRounds = 3;
// Energy above the isometric floor, per unit area, below which a layout is
// not relaxed: the relax's own floor for what float UVs hold.
constexpr double kIsometricRelaxFloor = 1e-7;

// The progress schedule, in percent of the unwrap's span, after the time
// each phase takes on a dense mesh (a million triangles: the flattening a
// quarter, the relax a sixth, the check and mending of every island the
// rest). The steps reported to the caller mark the phases; inside them
// the work done reaches the thread's span (compute_progress.h). The
// islands' further relaxes and cuts after the check have a span of their
// own: cut off above a size they take a moment at a million triangles, but
// most of the unwrap's time on a mesh of a hundred thousand (19 of 23 s).
constexpr int kStarted = 2, kHalfEdgesBuilt = 6, kHighPolyFrom = 8, kHighPolyTo = 30, kFlattened = 32,
              kRelaxing = 33, kRelaxFrom = 35, kRelaxTo = 52, kChecking = 53, kCheckedAll = 70, kTriedAll = 95,
              kChecked = 96, kVerdict = 99, kPacked = 100;
// Where the check ends on the bar when the relax ran in batches: a mesh of
// that size is one where the relaxes and cuts after the check, cut off above
// an island size, take a moment (a million triangles: 1.3 s of a 15.7 s
// unwrap, where the relax took 7.6 s), so the relax and the check take most
// of their span.
constexpr int kCheckedAllInBatches = 90;
// Parts of the span of the relaxes and cuts after the check, as shares of
// it, after their time on meshes where they run long (a hundred thousand
// triangles: the stretch cuts' first round two thirds of it, the distorted
// relax a fifth; the second round looks only at islands the first slit).
constexpr double kCrushedRelaxFrom = 0.05, kCrushedCutsFrom = 0.15, kStretchCutsFrom = 0.25, kStretchAgainFrom = 0.65,
                 kStretchTailFrom = 0.68, kMendAgainFrom = 0.7, kFillCutsFrom = 0.75, kLargeTailFrom = 0.77,
                 kDistortedRelaxFrom = 0.8, kLargeRelaxFrom = 0.9;

double Share(int percent) { return double(percent) / 100.0; }

// A half-edge build of the unwrap's mesh moves the calling thread's span
// between its steps and stops on the job's cancel: on millions of faces it
// takes about a second. Its islands' floods come after its last step (half
// a second at four million faces), so its end is reported too: the steps
// after it start from there.
bool BuildReporting(HalfEdgeMesh& hem, const SharedMesh& mesh, const std::vector<uint32_t>& polys) {
    return hem.Build(mesh, polys, false, 0.001f, [](double done) { return vesk_uv::compute::ReportWorkDone(done); }) &&
           vesk_uv::compute::ReportWorkDone(1.0);
}

// Each pass over the whole structure again after new seams, counted with
// its time: their number is what grows where a finer mesh of the same
// surface takes more cuts, each pass a whole mesh's worth of work.
class WholeRebuildClock {
public:
    explicit WholeRebuildClock(UnwrapReport* outcome) : outcome_(outcome), start_(std::chrono::steady_clock::now()) {}
    ~WholeRebuildClock() {
        if (outcome_ == nullptr) return;
        ++outcome_->wholeRebuilds;
        outcome_->wholeRebuildMs +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
    }
    WholeRebuildClock(const WholeRebuildClock&) = delete;
    WholeRebuildClock& operator=(const WholeRebuildClock&) = delete;

private:
    UnwrapReport* outcome_;
    std::chrono::steady_clock::time_point start_;
};

// The half-edges again after cuts that only set seams on the mesh's own
// edges: the polygons, the edges and the targets are those of the build, so
// its rows and twins hold and only the welds, wedges and islands change.
// Those are made again where the seams changed alone, the rest renumbered
// (a few hundred cut edges on a million triangles changed a pass over every
// half-edge, vertex and island into one over the records that move).
// A whole build freed the half-edge tables and wrote them again on fresh
// pages, rows and twins included.
bool RebuildReportingAfterSeams(HalfEdgeMesh& hem, const SharedMesh& mesh, UnwrapReport* outcome) {
    const WholeRebuildClock clock(outcome);
    const bool local =
        hem.RebuildAfterSeams(mesh, [](double done) { return vesk_uv::compute::ReportWorkDone(done); });
    if (local && outcome) ++outcome->localRebuilds;
    return hem.islandCount != 0 && vesk_uv::compute::ReportWorkDone(1.0);
}

// The same build after the check, which reports and goes on: its callers
// look for the cancel themselves once it is built.
bool BuildMoving(HalfEdgeMesh& hem, const SharedMesh& mesh, const std::vector<uint32_t>& polys,
                 UnwrapReport* outcome) {
    const WholeRebuildClock clock(outcome);
    return hem.Build(mesh, polys, false, 0.001f, [](double done) {
        (void)vesk_uv::compute::ReportWorkDone(done);
        return true;
    });
}

// Whether a structure was built over this mesh as it is now: its polygons,
// corners and vertices (the steps after the flattening set seams on the
// mesh's own edges and add none). Its rows and twins then hold, and new
// seams need only its welds, wedges and islands made again.
bool BuiltOverTheMesh(const HalfEdgeMesh& hem, const SharedMesh& mesh) {
    return hem.islandCount > 0 && hem.faces.size() == mesh.P && hem.halfEdges.size() == mesh.L &&
           hem.vertexHalfEdgeOffsets.size() == size_t(mesh.V) + 1 && hem.edgeFlags.size() >= mesh.E;
}

// The structure again after new seams, in place where it was built over the
// mesh as it is (the same bits as a build): a whole build beside it would
// hold two structures of the mesh at once, 0.6 GB at four million
// triangles. Reports and goes on, as BuildMoving.
bool RebuildMovingAfterSeams(HalfEdgeMesh& hem, const SharedMesh& mesh, UnwrapReport* outcome) {
    const WholeRebuildClock clock(outcome);
    const bool local = hem.RebuildAfterSeams(mesh, [](double done) {
        (void)vesk_uv::compute::ReportWorkDone(done);
        return true;
    });
    if (local && outcome) ++outcome->localRebuilds;
    return hem.islandCount != 0;
}

// The faces of each island of a list, as the weights of its tally.
std::vector<double> FaceWeights(const HalfEdgeMesh& hem, const std::vector<uint32_t>& islands) {
    std::vector<double> w;
    w.reserve(islands.size());
    for (uint32_t id : islands) w.push_back(double(hem.GetIslandFaces(id).size()));
    return w;
}

// True when every UV of the islands' corners is finite: the last word before
// an unwrap reports success, whatever path wrote them.
bool IslandUVsFinite(const SharedMesh& mesh, const HalfEdgeMesh& hem) {
    // One look at every corner, side by side on a large mesh: the corners
    // lie scattered through the UVs, and one thread waited on them alone.
    const int64_t W = int64_t(hem.wedges.size());
    int broken = 0;
#pragma omp parallel for schedule(static) reduction(| : broken) if (W >= 65536 && !omp_in_parallel())
    for (int64_t w = 0; w < W; ++w) {
        const HalfEdgeMesh::Wedge& wd = hem.wedges[size_t(w)];
        for (uint32_t c = 0; c < wd.cornerCount && !broken; ++c) {
            const uint64_t ci = uint64_t(wd.firstCorner) + c;
            if (ci >= hem.wedgeCorners.size()) break;
            const uint64_t l = hem.wedgeCorners[ci];
            if (2 * l + 1 >= mesh.uvs.size()) continue;
            if (!std::isfinite(mesh.uvs[2 * l]) || !std::isfinite(mesh.uvs[2 * l + 1])) broken = 1;
        }
    }
    return broken == 0;
}

// A copy of the UVs into a block whose pages the team clears first: on a
// sheet of a million triangles the kernel's clearing of 16 MB of new pages,
// on the copying thread alone, cost more than the copy.
void CopyIntoFresh(std::vector<float>& dst, const std::vector<float>& src) {
    plyra::platform::ReserveFreshLargeFitted(dst, src.size(), plyra::platform::FirstTouch::Team);
    dst.assign(src.begin(), src.end());
}

// The UVs a mesh came with, given back bit for bit when the unwrap stops or
// fails. A layout with every corner at one point (a mesh never laid out:
// all at the origin) is kept as that point and the count, not as a copy of
// 8 B a corner that would live through every stage of the unwrap.
class UVsAsTheyCame {
public:
    explicit UVsAsTheyCame(const std::vector<float>& uvs) : count_(uvs.size()) {
        if (count_ >= 2 && count_ % 2 == 0) {
            std::memcpy(point_, uvs.data(), sizeof(point_));
            onePoint_ = true;
            for (size_t i = 2; i < count_ && onePoint_; i += 2) onePoint_ = std::memcmp(&uvs[i], point_, sizeof(point_)) == 0;
        }
        if (!onePoint_) CopyIntoFresh(copy_, uvs);
    }
    void GiveBack(std::vector<float>& uvs) {
        if (!onePoint_) {
            uvs.swap(copy_);
            return;
        }
        uvs.resize(count_);
        for (size_t i = 0; i < count_; i += 2) std::memcpy(&uvs[i], point_, sizeof(point_));
    }

private:
    size_t count_ = 0;
    bool onePoint_ = false;
    uint32_t point_[2] = {0, 0};  // the bits of u and v
    std::vector<float> copy_;
};

// The flattened layout, kept through the relax for the islands the check
// gives it back to. The flattening lays out wedges: where every corner of a
// wedge holds its wedge's UV bit for bit, one UV a wedge is kept instead of
// one a corner (a sixth of the bytes on a closed triangle mesh: 22 MB at
// 955k triangles, 88 MB at 3.8M, beside the relax's own tables), and the
// corners' copy is made again when the check starts, after the relax has let
// go of its tables. Where some wedge's corners differ, or a corner of an
// island lies in no wedge, the corners are kept as they are.
class FlattenedLayout {
public:
    void Take(const std::vector<float>& uvs, const HalfEdgeMesh& hem) {
        const int64_t W = int64_t(hem.wedges.size());
        bool byWedge = uvs.size() >= 2 * hem.halfEdges.size();
        // Every corner of an island's faces lies in one wedge: the wedges'
        // corners are all of them.
        uint64_t corners = 0;
        for (uint32_t i = 0; i < hem.islandCount && byWedge; ++i)
            for (uint32_t f : hem.GetIslandFaces(i)) corners += hem.faces[f].halfEdgeCount;
        byWedge = byWedge && corners == hem.wedgeCorners.size();
        if (byWedge) {
            plyra::platform::ReserveFreshLargeFitted(wedgeUVs_, size_t(2 * W), plyra::platform::FirstTouch::Team);
            wedgeUVs_.resize(size_t(2 * W));
            int differ = 0;
#pragma omp parallel for schedule(static) reduction(| : differ) if (W >= 16384)
            for (int64_t w = 0; w < W; ++w) {
                const HalfEdgeMesh::Wedge& wedge = hem.wedges[size_t(w)];
                const uint32_t* first = hem.wedgeCorners.data() + wedge.firstCorner;
                const float* at = wedge.cornerCount > 0 && first[0] < hem.halfEdges.size() ? &uvs[2ull * first[0]] : nullptr;
                if (at == nullptr) {
                    differ = 1;
                    continue;
                }
                for (uint32_t k = 1; k < wedge.cornerCount; ++k)
                    if (first[k] >= hem.halfEdges.size() || std::memcmp(&uvs[2ull * first[k]], at, 2 * sizeof(float)) != 0)
                        differ = 1;
                wedgeUVs_[2 * size_t(w)] = at[0];
                wedgeUVs_[2 * size_t(w) + 1] = at[1];
            }
            byWedge = differ == 0;
        }
        byWedge_ = byWedge;
        if (!byWedge) {
            std::vector<float>().swap(wedgeUVs_);
            CopyIntoFresh(cornerUVs_, uvs);
        }
    }
    // The layout taken, one UV a corner; corners outside the islands hold
    // `uvs` as they are now (the check reads only the islands' corners).
    std::vector<float> PerCorner(const std::vector<float>& uvs, const HalfEdgeMesh& hem) {
        if (!byWedge_) return std::move(cornerUVs_);
        std::vector<float> out;
        CopyIntoFresh(out, uvs);
        if (out.size() < 2 * hem.halfEdges.size()) return {};
        const int64_t W = int64_t(hem.wedges.size());
#pragma omp parallel for schedule(static) if (W >= 16384)
        for (int64_t w = 0; w < W; ++w) {
            const HalfEdgeMesh::Wedge& wedge = hem.wedges[size_t(w)];
            const uint32_t* first = hem.wedgeCorners.data() + wedge.firstCorner;
            for (uint32_t k = 0; k < wedge.cornerCount; ++k) {
                out[2ull * first[k]] = wedgeUVs_[2 * size_t(w)];
                out[2ull * first[k] + 1] = wedgeUVs_[2 * size_t(w) + 1];
            }
        }
        std::vector<float>().swap(wedgeUVs_);
        byWedge_ = false;
        return out;
    }

private:
    bool byWedge_ = false;
    std::vector<float> wedgeUVs_;   // u, v of each wedge
    std::vector<float> cornerUVs_;  // u, v of each corner, where wedges would not do
};

double MsBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

bool Cancelled(const std::atomic<bool>* cancel) {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// Unwraps `islands` side by side, one island per thread of a team of up to
// `team`, each thread with its own scratch; true when any island flattened.
// Island k reports through the tally's item `first + k`.
// With `noSoundStart`, as UnwrapIslandsInLanes sets it.
bool UnwrapIslandsSideBySide(SharedMesh& mesh, const HalfEdgeMesh& hem, const std::vector<uint32_t>& islands,
                             size_t team, const std::atomic<bool>* cancel, vesk_uv::compute::WorkTally& tally,
                             size_t first, std::vector<uint8_t>* noSoundStart = nullptr) {
    const int threads = int(std::min<size_t>(islands.size(), std::max<size_t>(team, 1)));
    int anyOk = 0;
    const int64_t count = int64_t(islands.size());
    // The solves look for the job's cancel through their thread's job.
    plyra::platform::TeamAllocationFailure outOfMemory2;
    vesk_uv::JobParallel(threads, threads > 1, [&] {
        IslandWedgeScratch local;
        int ok = 0;
#pragma omp for schedule(dynamic, 1)
        for (int64_t k = 0; k < count; ++k) outOfMemory2.Run([&] {
            if (Cancelled(cancel)) return;
            const vesk_uv::compute::ScopedWorkSpan item(tally.Item(first + size_t(k)));
            const uint32_t id = islands[size_t(k)];
            bool unsound = false;
            const bool flags = noSoundStart != nullptr && id < noSoundStart->size();
            if (UnwrapIslandFromHalfEdge(mesh, hem, id, local, nullptr, false, true,
                                         {.noSoundStart = flags ? &unsound : nullptr}))
                ok = 1;
            if (unsound) (*noSoundStart)[id] = 1;
            tally.Done(first + size_t(k));
        });
#pragma omp atomic
        anyOk |= ok;
    });
    outOfMemory2.ThrowIfRanOut();
    return anyOk != 0;
}

struct Targets {
    std::vector<uint32_t> list;  // empty: every polygon
    bool partial = false;
    bool filtered = false;
    std::vector<uint8_t> exclusion;  // one byte per polygon, or empty
    std::vector<uint32_t> polyObject;
};

// Returns false when a filtered list comes out empty.
bool ChooseTargets(const SharedMesh& mesh, const SelectionState& sel, Targets& t) {
    const uint32_t P = mesh.P;
    const bool hasHidden = sel.hidden_poly_count != 0 && !sel.poly_hidden.empty();
    const bool allVisible = mesh.all_objects_visible != 0;
    if (hasHidden || !allVisible) {
        t.exclusion.assign(P, 0);
        const size_t n = std::min<size_t>(sel.poly_hidden.size(), P);
        for (size_t p = 0; p < n; ++p) t.exclusion[p] = sel.poly_hidden[p] ? 1 : 0;
        if (!allVisible)
            for (const MeshObjectSlice& o : mesh.objects) {
                if (o.visible) continue;
                const uint64_t end = std::min<uint64_t>(uint64_t(o.poly_first) + o.poly_count, P);
                for (uint64_t p = o.poly_first; p < end; ++p) t.exclusion[p] = 1;
            }
    }
    bool anyLocked = false;
    if (!mesh.objects.empty()) {
        t.polyObject.assign(P, 0);
        for (size_t i = 0; i < mesh.objects.size(); ++i) {
            const MeshObjectSlice& o = mesh.objects[i];
            if (o.locked) anyLocked = true;
            const uint64_t end = std::min<uint64_t>(uint64_t(o.poly_first) + o.poly_count, P);
            for (uint64_t p = o.poly_first; p < end; ++p) t.polyObject[p] = uint32_t(i);
        }
    }
    auto eligible = [&](uint32_t p) {
        if (!t.exclusion.empty() && t.exclusion[p]) return false;
        if (!t.polyObject.empty() && mesh.objects[t.polyObject[p]].locked) return false;
        return true;
    };
    if (sel.selected_poly_count > 0 && sel.selected_poly_count < P) {
        t.partial = true;
        t.filtered = true;
        for (uint32_t p = 0; p < P; ++p)
            if (p < sel.poly_selected.size() && sel.poly_selected[p] && eligible(p)) t.list.push_back(p);
        return !t.list.empty();
    }
    if (t.exclusion.empty() && !anyLocked) return true;
    t.filtered = true;
    for (uint32_t p = 0; p < P; ++p)
        if (eligible(p)) t.list.push_back(p);
    return !t.list.empty();
}

// Before the large islands' openings and flattenings on the team: the free
// heap the stages before left (the seams' tables, freed below live blocks)
// is given back. The team's threads draw on both of the program's heaps and
// the free blocks of one serve only its own threads, so the flattenings
// grew the other heap beside hundreds of megabytes held free and unused: at
// a million triangles and 8 threads the job's peak spread 873-942 MiB run to
// run with the free blocks kept, 826-869 MiB with them given back (the
// seams' or the relax's peak then). The price: a trim of 40-50 ms, and the
// pages the relax takes again are cleared anew, 1.3-1.9 s more of the
// kernel's time over the team. On one thread every block comes from one
// heap and serves.
bool HasLargeIsland(const HalfEdgeMesh& hem) {
    bool large = false;
    for (uint32_t i = 0; i < hem.islandCount && !large; ++i) large = hem.GetIslandWedges(i).size() > kHighPolyWedges;
    return large;
}

void GiveBackFreeHeapBeforeTeams(bool largeIslands) {
    if (!largeIslands || omp_get_max_threads() < 2 || omp_in_parallel()) return;
    (void)plyra::platform::GiveBackFreeHeapAbove(plyra::platform::kHeldFreeHeapMinBytes);
}

}  // namespace

std::vector<uint8_t> ConformalUnwrapper::TargetPolygonMask(const SharedMesh& mesh, const SelectionState& selection) {
    Targets targets;
    if (!ChooseTargets(mesh, selection, targets)) return std::vector<uint8_t>(mesh.P, 0);
    if (!targets.filtered) return std::vector<uint8_t>(mesh.P, 1);
    std::vector<uint8_t> mask(mesh.P, 0);
    for (uint32_t p : targets.list) mask[p] = 1;
    return mask;
}

void ConformalUnwrapper::PackIslandsSmartBleed(SharedMesh& mesh, const SelectionState& selection,
                                               const SmartBleedConfig& config) {
    PackIslandsSmartBleed(mesh, selection, config, {});
}

namespace {

vesk_uv::packing::PackSettings SmartBleedPackSettings(const SmartBleedConfig& config) {
    vesk_uv::packing::PackSettings s;
    s.resolutionX = std::max(config.textureWidth, 64u);
    s.resolutionY = std::max(config.textureHeight, 64u);
    s.paddingPx = std::max(config.paddingPx, 1u);
    s.timeLimitSec = 10.0f;
    s.rotationMode = vesk_uv::packing::kRotation90;
    s.allowHoles = config.allowHoles;
    s.selectionOnly = false;
    s.packSelectedToOthers = false;
    s.preAlignObb = true;
    s.enableSqueeze = true;
    s.maximizeFill = true;
    s.stackOverlappingIslands = true;
    s.targetTexelDensity = 5.12f;
    // An unwrap gives every island one texel density; enlarging the islands
    // that have room is left to an explicit pack, as its settings ask.
    s.individualScaling = false;
    s.maxIndividualScale = 1.0f;
    s.normalizeTexelDensity = true;
    s.multiUdim = false;
    return s;
}

vesk_uv::packing::PackResult DraftPack(SharedMesh& mesh, const SelectionState& selection,
                                       const vesk_uv::packing::PackSettings& s,
                                       const std::vector<uint32_t>& lockedIslands) {
    if (selection.island_polys.empty() || mesh.uvs.empty()) return {};
    const std::unordered_set<uint32_t> locked(lockedIslands.begin(), lockedIslands.end());
    return vesk_uv::packing::UVPacker::DraftPack(mesh, selection, {}, locked, s, nullptr);
}

}  // namespace

void ConformalUnwrapper::PackIslandsSmartBleed(SharedMesh& mesh, const SelectionState& selection,
                                               const SmartBleedConfig& config,
                                               const std::vector<uint32_t>& lockedIslands) {
    (void)DraftPack(mesh, selection, SmartBleedPackSettings(config), lockedIslands);
}

void ConformalUnwrapper::PackIslands(SharedMesh& mesh, const SelectionState& selection,
                                     float margin, bool allowHoles) {
    if (selection.island_polys.empty() || mesh.uvs.empty()) return;
    SmartBleedConfig c;
    c.textureWidth = c.textureHeight = 2048;
    long px = std::lround(std::min(0.2f, std::max(0.0005f, margin)) * 2048.0f);
    c.paddingPx = px < 1 ? 1u : uint32_t(px);
    c.allowHoles = allowHoles;
    PackIslandsSmartBleed(mesh, selection, c);
}

double UnwrapRelaxBarEnd(double beforeSec, double firstIterationSec, int iterations, double checkedAll) {
    const double from = Share(kRelaxFrom), to = std::clamp(checkedAll, from + 0.07, Share(kTriedAll));
    const double relax = std::max(firstIterationSec, 0.0) * std::max(iterations, 1);
    const double check = (std::max(beforeSec, 0.0) + relax) / 6.0;
    const double share = relax + check > 0.0 ? relax / (relax + check) : 0.0;
    return std::clamp(from + (to - from) * share, from + 0.02, to - 0.05);
}

const char* UnwrapStageName(int percent) {
    return percent <= kFlattened ? "Flattening" : percent <= kRelaxTo ? "Relaxing" : percent < kChecked ? "Checking"
                                                                                                            : "Packing";
}

bool ConformalUnwrapper::Unwrap(SharedMesh& mesh, SelectionState& selection, int slimIters,
                                const SmartBleedConfig& config,
                                const UVConstraintManager* constraints, SlimOptimizer* optimizer,
                                const std::atomic<bool>* cancel, UnwrapProgressFn progress,
                                bool* usedGpu, UnwrapReport* outcome, HalfEdgeMesh* halfEdges) {
    if (usedGpu) *usedGpu = false;
    if (outcome) *outcome = UnwrapReport{};
    if (Cancelled(cancel)) return false;
    if (progress && !progress(kStarted, 100, 0.0f)) return false;
    if (Cancelled(cancel)) return false;
    if (mesh.V == 0 || mesh.P == 0 || mesh.L == 0) return false;
    // The solves inside look for the cancel through the thread's scope
    // between their iterations: a caller that passed its flag without
    // raising it as the scope gets it raised here.
    std::optional<vesk_uv::compute::ScopedComputeCancel> cancelScope;
    if (cancel != nullptr && vesk_uv::compute::CurrentComputeCancelFlag() != cancel) cancelScope.emplace(cancel);
    const auto startTime = std::chrono::steady_clock::now();
    vesk_uv::diag::CrashLogger::RecordBreadcrumb("UNWRAP",
                                                 "ConformalUnwrap start V=%u P=%u L=%u slim_iters=%d",
                                                 mesh.V, mesh.P, mesh.L, slimIters);
    // A stopped or failed unwrap gives the mesh its UVs back, so that no
    // caller ever sees a half-rewritten layout.
    struct RestoreOnFailure {
        SharedMesh& mesh;
        UVsAsTheyCame uvs;
        std::vector<uint8_t> seams;  // kept once the unwrap sets seams of its own
        bool seamsKept = false;
        bool keep = false;
        ~RestoreOnFailure() {
            if (keep) return;
            uvs.GiveBack(mesh.uvs);
            if (seamsKept) mesh.seams.swap(seams);
        }
    } restore{mesh, UVsAsTheyCame(mesh.uvs), {}};
    if (mesh.uvs.size() < 2ull * mesh.L) mesh.uvs.assign(2ull * mesh.L, 0.0f);

    auto report = [&](int percent, float value) {
        if (Cancelled(cancel)) return false;
        if (progress && !progress(percent, 100, value)) return false;
        return !Cancelled(cancel);
    };

    Targets targets;
    if (!ChooseTargets(mesh, selection, targets)) return false;
    // Half-edges the caller built over the same targets and seams are taken
    // over: a build costs about a third of a solve on a large island.
    HalfEdgeMesh hem;
    if (halfEdges != nullptr && halfEdges->islandCount > 0) {
        hem = std::move(*halfEdges);
    } else {
        const vesk_uv::compute::ScopedWorkSpan building(Share(kStarted), Share(kHalfEdgesBuilt));
        if (!BuildReporting(hem, mesh, targets.list)) return false;
    }
    if (Cancelled(cancel)) return false;
    if (progress && !progress(kHalfEdgesBuilt, 100, 0.0f)) return false;
    if (Cancelled(cancel)) return false;
    if (hem.islandCount == 0) return false;
    const bool largeIslands = HasLargeIsland(hem);
    GiveBackFreeHeapBeforeTeams(largeIslands);

    // Large islands that every flattening crowds somewhere (a closed tip, a
    // finger) are slit open first, so that the flattening and the relax
    // below see them open; the rest of the unwrap then runs on the new
    // islands.
    // A closed island is parted in two first. An island crowds where it
    // has a limb, a head, a tail: each crowded ground gets its slit, and an
    // island with more grounds than one round slits is looked at again once
    // its half-edges know the slits, a few rounds at most.
    vesk_uv::CrowdedOpenings opened;
    // The corners' angles, worked out once for every look below at how
    // much an island turns.
    vesk_uv::CornerAnglesData angles;
    const auto openingsStart = std::chrono::steady_clock::now();
    if (outcome) outcome->halfEdgesMs = MsBetween(startTime, openingsStart);
    {
        restore.seams = mesh.seams;
        restore.seamsKept = true;
        const vesk_uv::compute::ScopedWorkSpan phase(Share(kHalfEdgesBuilt), Share(kHighPolyFrom));
        {
            // The closed islands' floods take the first tenth of the phase,
            // with the holed islands' paths; the rebuild after them the next.
            const vesk_uv::compute::ScopedWorkSpan part(0.0, 0.1);
            opened = vesk_uv::OpenClosedIslands(mesh, hem, kUntangleMaxWedges);
            (void)vesk_uv::compute::ReportWorkDone(0.3);
            vesk_uv::CrowdedOpenings holes;
            {
                const vesk_uv::compute::ScopedWorkSpan holed(0.3, 1.0);
                holes = vesk_uv::OpenHoledIslands(mesh, hem, kUntangleMaxWedges, &angles);
            }
            opened.islands += holes.islands;
            opened.edges += holes.edges;
        }
        if (Cancelled(cancel)) return false;
        if (opened.edges > 0) {
            const vesk_uv::compute::ScopedWorkSpan part(0.1, 0.2);
            if (!RebuildReportingAfterSeams(hem, mesh, outcome)) return false;
            if (Cancelled(cancel)) return false;
        }
        std::vector<uint32_t> again;
        for (int round = 0; round < kCrowdedRounds; ++round) {
            // Each round takes half of what is left of the phase: its
            // embeddings and slits three fifths, the rebuild the rest.
            const double from = 1.0 - 0.8 * std::ldexp(1.0, -round), to = 1.0 - 0.8 * std::ldexp(1.0, -round - 1);
            const double rebuildFrom = from + 0.6 * (to - from);
            vesk_uv::CrowdedOpenings o;
            {
                const vesk_uv::compute::ScopedWorkSpan part(from, rebuildFrom);
                o = vesk_uv::OpenCrowdedIslands(mesh, hem, kCrowdedMinWedges, kCrowdedShare, again, &angles);
            }
            if (Cancelled(cancel)) return false;
            if (o.edges == 0) break;
            const bool more = !o.slitFaces.empty();
            opened.islands += o.islands;
            opened.edges += o.edges;
            again = std::move(o.slitFaces);
            const vesk_uv::compute::ScopedWorkSpan part(rebuildFrom, to);
            if (!RebuildReportingAfterSeams(hem, mesh, outcome)) return false;
            if (Cancelled(cancel)) return false;
            if (!more) break;
        }
        // An island curved too far to lay out whole without crush is parted
        // into pieces before its flattening, and each piece's sharp cones
        // next to its border are slit (curved_island_parts.h): found after
        // the relax, the check halved such islands and laid them out again.
        // The last tenth of the phase, which the rounds above leave.
        vesk_uv::CurvedIslandParts parted;
        {
            const vesk_uv::compute::ScopedWorkSpan part(0.9, 0.95);
            parted = vesk_uv::PartCurvedIslands(mesh, hem, kUntangleMaxWedges, vesk_uv::kLeastPieceFaces, &angles);
        }
        if (Cancelled(cancel)) return false;
        if (parted.edges > 0) {
            opened.islands += parted.islands;
            opened.edges += parted.edges;
            {
                const vesk_uv::compute::ScopedWorkSpan part(0.95, 0.97);
                if (!RebuildReportingAfterSeams(hem, mesh, outcome)) return false;
            }
            if (Cancelled(cancel)) return false;
            vesk_uv::CurvedIslandParts slit;
            {
                const vesk_uv::compute::ScopedWorkSpan part(0.97, 0.99);
                slit = vesk_uv::SlitConesBesideBorders(mesh, hem, parted.partedFace);
            }
            if (Cancelled(cancel)) return false;
            if (slit.edges > 0) {
                opened.edges += slit.edges;
                const vesk_uv::compute::ScopedWorkSpan part(0.99, 1.0);
                if (!RebuildReportingAfterSeams(hem, mesh, outcome)) return false;
                if (Cancelled(cancel)) return false;
            }
        }
    }

    if (outcome) outcome->openingsMs = MsBetween(openingsStart, std::chrono::steady_clock::now());

    UnwrapFootprints footprints;
    MeasureIslandFootprints(mesh, hem, targets.partial, targets.list, targets.exclusion,
                            targets.polyObject, footprints);
    // A pass over every face: a good part of a second at four million.
    (void)vesk_uv::compute::ReportWorkDone(Share(kHighPolyFrom));

    SlimOptimizer localOptimizer;
    SlimOptimizer& opt = optimizer ? *optimizer : localOptimizer;
    const SlimHyperparameters saved = opt.params;
    const bool gpuOn =
        saved.gpuTier3Enabled && vesk_uv::compute::ComputeBackendManager::Instance().IsGpuReady();
    const bool overlapGuard = saved.strictInjectivity;

    std::vector<uint32_t> gpuList, cpuHighList, regularList;
    for (uint32_t i = 0; i < hem.islandCount; ++i) {
        if (hem.GetIslandWedges(i).size() > kHighPolyWedges)
            (gpuOn ? gpuList : cpuHighList).push_back(i);
        else
            regularList.push_back(i);
    }
    auto bySize = [&](uint32_t a, uint32_t b) {
        const size_t fa = hem.GetIslandFaces(a).size(), fb = hem.GetIslandFaces(b).size();
        return fa != fb ? fa > fb : a < b;
    };
    std::sort(gpuList.begin(), gpuList.end(), bySize);
    std::sort(cpuHighList.begin(), cpuHighList.end(), bySize);
    std::sort(regularList.begin(), regularList.end(), bySize);

    const auto islandsStart = std::chrono::steady_clock::now();
    bool anyFlattened = false;
    // Where the islands past the coarse reach are parted after the
    // flattening (below), one with no sound start is parted instead of
    // solved from itself first (folded_past_reach.h).
    const bool partsPastReach = slimIters >= 1 && !targets.partial;
    std::vector<uint8_t> noSoundStart(partsPastReach ? hem.islandCount : 0, 0);
    std::vector<uint8_t>* const noSound = partsPastReach ? &noSoundStart : nullptr;
    bool gpuBatchUsed = false;
    IslandWedgeScratch scratch;
    if (!gpuList.empty()) {
        if (!report(kHighPolyFrom, 0.0f)) return false;
        const vesk_uv::compute::ScopedWorkSpan phase(Share(kHighPolyFrom), Share(kHighPolyTo));
        vesk_uv::compute::IUVComputeSession* session = opt.AcquireExternalCudaSession();
        std::vector<uint32_t> wedgeMap(hem.wedges.size(), 0xFFFFFFFFu);
        if (session != nullptr &&
            UnwrapHighPolyIslandsBatchedGpu(mesh, hem, gpuList, wedgeMap, session, saved)) {
            anyFlattened = true;
            gpuBatchUsed = true;
        } else {
            for (uint32_t id : gpuList) {
                // The batch also stops on the calling job's own flag.
                if (Cancelled(cancel) || vesk_uv::compute::ComputeCancelRequested()) return false;
                anyFlattened |= UnwrapIslandFromHalfEdge(mesh, hem, id, scratch, session, true, true);
            }
        }
        if (!report(kHighPolyTo, 0.0f)) return false;
    }
    if (!cpuHighList.empty()) {
        // Every island of the phase reports its share of the phase, by
        // faces, whichever thread or lane solves it.
        const vesk_uv::compute::ScopedWorkSpan phase(Share(kHighPolyFrom), Share(kHighPolyTo));
        vesk_uv::compute::WorkTally tally(FaceWeights(hem, cpuHighList));
        // The largest islands are solved on the whole team, one at a time
        // (or in lanes of part of it), the others side by side, one island
        // per thread. Every solve gives the same bits on any team, so the
        // split only decides the speed.
        const int team = std::max(1, omp_get_max_threads());
        std::vector<uint64_t> sizes;
        sizes.reserve(cpuHighList.size());
        for (uint32_t id : cpuHighList) sizes.push_back(hem.GetIslandFaces(id).size());
        const size_t onTeam = IslandsSolvedOnTheTeam(sizes, team);
        // Inside another parallel region the islands keep to its thread: a
        // lane would open teams of its own beside it.
        const int lanes = omp_in_parallel() ? 1 : IslandLanes(onTeam, team);
        if (lanes > 1) {
            // Several islands worth a team each: lanes of a share of the
            // threads each take them largest first, and the smaller islands
            // fill the lanes' last stretch instead of a phase of their own.
            // The regular islands join that stretch too: the lanes that end
            // first stood idle while the largest island's lane finished
            // (60 ms of 8 threads on a million-face body, whose 69 regular
            // islands then took as long side by side).
            size_t oneAThreadFrom = cpuHighList.size();
            while (oneAThreadFrom > 0 && hem.GetIslandWedges(cpuHighList[oneAThreadFrom - 1]).size() <= kOneAThreadWedges)
                --oneAThreadFrom;
            std::vector<uint32_t> inLanes = cpuHighList;
            inLanes.insert(inLanes.end(), regularList.begin(), regularList.end());
            vesk_uv::compute::WorkTally laneTally(FaceWeights(hem, inLanes));
            const bool anyOk = UnwrapIslandsInLanes(mesh, hem, inLanes, LaneWidths(team, lanes), cancel, &laneTally,
                                                    oneAThreadFrom, noSound);
            if (Cancelled(cancel)) return false;
            anyFlattened |= anyOk;
            const bool regularDone = !regularList.empty();
            regularList.clear();
            if (!report(regularDone ? kFlattened : kHighPolyTo, 0.0f)) return false;
        }
        const size_t laneless = lanes > 1 ? 0 : cpuHighList.size();
        const std::vector<uint32_t> alone(cpuHighList.begin(), cpuHighList.begin() + std::min(onTeam, laneless));
        const std::vector<uint32_t> sideBySide(cpuHighList.begin() + std::min(onTeam, laneless),
                                               cpuHighList.begin() + laneless);
        const size_t nHigh = cpuHighList.size();
        size_t done = 0;
        for (uint32_t id : alone) {
            if (Cancelled(cancel)) return false;
            {
                const vesk_uv::compute::ScopedWorkSpan item(tally.Item(done));
                bool unsound = false;
                anyFlattened |= UnwrapIslandFromHalfEdge(mesh, hem, id, scratch, nullptr, false, true,
                                                         {.noSoundStart = noSound ? &unsound : nullptr});
                if (unsound) noSoundStart[id] = 1;
            }
            tally.Done(done);
            ++done;
            if (!report(int(kHighPolyFrom + (kHighPolyTo - kHighPolyFrom) * done / nHigh), 0.0f)) return false;
        }
        if (!sideBySide.empty()) {
            const bool anyOk =
                UnwrapIslandsSideBySide(mesh, hem, sideBySide, size_t(team), cancel, tally, alone.size(), noSound);
            if (Cancelled(cancel)) return false;
            anyFlattened |= anyOk;
            if (!report(kHighPolyTo, 0.0f)) return false;
        }
    }
    if (!regularList.empty()) {
        const vesk_uv::compute::ScopedWorkSpan phase(Share(kHighPolyTo), Share(kFlattened));
        vesk_uv::compute::WorkTally tally(FaceWeights(hem, regularList));
        if (regularList.size() == 1) {
            if (Cancelled(cancel)) return false;
            anyFlattened |= UnwrapIslandFromHalfEdge(mesh, hem, regularList[0], scratch, nullptr, false, true);
        } else {
            const bool anyOk = UnwrapIslandsSideBySide(mesh, hem, regularList, size_t(std::max(1, omp_get_max_threads())),
                                                       cancel, tally, 0);
            if (Cancelled(cancel)) return false;
            anyFlattened |= anyOk;
        }
        if (!report(kFlattened, 0.0f)) return false;
    }
    const auto islandsEnd = std::chrono::steady_clock::now();
    if (outcome) outcome->islandsMs = MsBetween(islandsStart, islandsEnd);
    if (Cancelled(cancel)) return false;
    if (!anyFlattened) return false;
    // A large island past the coarse reach that had no sound start, or that
    // came out folded, is parted by its turn, and its pieces laid out anew on
    // the whole team, one after another, before any island is placed
    // (folded_past_reach.h).
    if (partsPastReach) {
        const vesk_uv::FoldedPastReachParts refolded =
            vesk_uv::PartFoldedFlatteningsPastTheReach(mesh, hem, &noSoundStart);
        if (Cancelled(cancel)) return false;
        // One the parting left whole is solved from itself after all, on the
        // islands as they were.
        for (uint32_t id : refolded.leftWhole) {
            if (Cancelled(cancel)) return false;
            (void)UnwrapIslandFromHalfEdge(mesh, hem, id, scratch, nullptr, false, true);
        }
        if (refolded.edges > 0) {
            opened.islands += refolded.islands;
            opened.edges += refolded.edges;
            if (!RebuildReportingAfterSeams(hem, mesh, outcome)) return false;
            const vesk_uv::CurvedIslandParts slit = vesk_uv::SlitConesBesideBorders(mesh, hem, refolded.partedFace);
            if (Cancelled(cancel)) return false;
            if (slit.edges > 0) {
                opened.edges += slit.edges;
                if (!RebuildReportingAfterSeams(hem, mesh, outcome)) return false;
            }
            std::vector<uint32_t> pieces;
            for (uint32_t i = 0; i < hem.islandCount; ++i) {
                const std::vector<uint32_t>& faces = hem.GetIslandFaces(i);
                if (!faces.empty() && faces.front() < refolded.partedFace.size() && refolded.partedFace[faces.front()])
                    pieces.push_back(i);
            }
            std::sort(pieces.begin(), pieces.end(), bySize);
            // The pieces are laid out side by side in lanes of two threads or
            // more: a piece's coarse start runs mostly on one thread, and in
            // turn on the whole team a CAD part's four pieces took 1.2-1.3 s
            // where lanes of two took 0.8-0.9 s (the same bits: every island
            // gives them on any team).
            const int team = std::max(1, omp_get_max_threads());
            const int lanes = std::min<int>(int(pieces.size()), team / 2);
            if (lanes > 1 && !omp_in_parallel()) {
                (void)UnwrapIslandsInLanes(mesh, hem, pieces, LaneWidths(team, lanes), cancel);
            } else {
                for (uint32_t id : pieces) {
                    if (Cancelled(cancel)) return false;
                    (void)UnwrapIslandFromHalfEdge(mesh, hem, id, scratch, nullptr, false, true);
                }
            }
            if (Cancelled(cancel)) return false;
            footprints = UnwrapFootprints{};
            MeasureIslandFootprints(mesh, hem, targets.partial, targets.list, targets.exclusion, targets.polyObject,
                                    footprints);
        }
    }

    // The placement takes half of the span before the relax; the passes
    // over every island after it (the checks, the straightening, the
    // isometry test, the flattened layout's copy: each a good part of a
    // second on millions of faces on a busy machine) move the bar in turn.
    const auto placed = [](double share) {
        (void)vesk_uv::compute::ReportWorkDone(Share(kFlattened) + (Share(kRelaxing) - Share(kFlattened)) * share);
    };
    {
        const vesk_uv::compute::ScopedWorkSpan phase(Share(kFlattened),
                                                     Share(kFlattened) + (Share(kRelaxing) - Share(kFlattened)) * 0.5);
        RescaleAndPlaceIslands(mesh, hem, footprints, targets.partial, config);
    }
    if (!IslandUVsFinite(mesh, hem)) return false;
    placed(0.6);
    // Quads the flattening laid out bent are straightened where they lie
    // before the relax, which then keeps every quad it finds convex.
    {
        // The largest islands first: each is one thread's item, and one
        // taken last held the walk's end alone. An island's straightening
        // moves only its own corners, whoever takes it.
        std::vector<uint32_t> order(hem.islandCount);
        for (uint32_t i = 0; i < hem.islandCount; ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), bySize);
        const int64_t I = int64_t(order.size());
        plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(dynamic, 1) if (I > 1)
        for (int64_t k = 0; k < I; ++k) outOfMemory.Run([&] {
            (void)vesk_uv::StraightenQuadsWhereTheyLie(mesh, hem, order[size_t(k)]);
        });
        outOfMemory.ThrowIfRanOut();
    }
    placed(0.7);
    if (Cancelled(cancel)) return false;
    // A large island the floats turn over beside a crushed cone gets its
    // slit to that cone and its new flattening now, so that the relax below
    // opens the cone (turned_cone_slits.h).
    if (slimIters >= 1 && !targets.partial) {
        vesk_uv::CrushedCutReport slits;
        {
            const vesk_uv::compute::ScopedWorkSpan part(
                Share(kFlattened) + (Share(kRelaxing) - Share(kFlattened)) * 0.7,
                Share(kFlattened) + (Share(kRelaxing) - Share(kFlattened)) * 0.75);
            slits = vesk_uv::SlitTurnedCones(mesh, hem, scratch, kUntangleMaxWedges);
        }
        if (Cancelled(cancel)) return false;
        if (slits.seamsChanged()) {
            const vesk_uv::compute::ScopedWorkSpan part(
                Share(kFlattened) + (Share(kRelaxing) - Share(kFlattened)) * 0.75,
                Share(kFlattened) + (Share(kRelaxing) - Share(kFlattened)) * 0.8);
            if (!RebuildReportingAfterSeams(hem, mesh, outcome) || !IslandUVsFinite(mesh, hem)) return false;
            opened.islands += slits.islands;
            opened.edges += slits.edges;
        }
    }
    placed(0.8);
    // Large islands whose flattening lies crushed or folded are parted now,
    // as the guarantee would part them after the relax, so that the relax
    // runs over their pieces once (flattening_parted.h).
    if (slimIters >= 1 && !targets.partial) {
        vesk_uv::CrushedCutReport parted;
        {
            const vesk_uv::compute::ScopedWorkSpan part(
                Share(kFlattened) + (Share(kRelaxing) - Share(kFlattened)) * 0.8,
                Share(kFlattened) + (Share(kRelaxing) - Share(kFlattened)) * 0.83);
            parted = vesk_uv::PartCrushedFlattenings(mesh, hem, vesk_uv::IslandGuaranteeOptions{}.largeIslandWedges,
                                                     cancel);
        }
        if (Cancelled(cancel)) return false;
        if (parted.seamsChanged()) {
            if (!RebuildReportingAfterSeams(hem, mesh, outcome) || !IslandUVsFinite(mesh, hem)) return false;
            opened.islands += parted.islands;
            opened.edges += parted.edges;
        }
    }
    const auto flattenedTime = std::chrono::steady_clock::now();
    if (outcome) {
        outcome->flattenMs = MsBetween(startTime, flattenedTime);
        outcome->placingMs = MsBetween(islandsEnd, flattenedTime);
    }

    // SLIM post-relax.
    const uint64_t n = targets.partial ? targets.list.size() : mesh.P;
    int iterations = 0;
    bool runRelax = slimIters >= 1;
    if (runRelax) {
        if (gpuOn) {
            runRelax = n <= 10000000ull;
            iterations = overlapGuard ? kUnwrapRelaxIterations : std::clamp(slimIters, 25, 40);
        } else {
            // Every size is relaxed: the relax costs in proportion to the
            // triangles, and the large islands that lay folded in their
            // plane were flattened from Tutte embeddings, which the
            // flattening's few iterations leave short of open.
            iterations = overlapGuard ? kUnwrapRelaxIterations
                         : n <= 25000   ? slimIters
                         : n <= 100000  ? std::min(slimIters, 12)
                                        : std::min(slimIters, 10);
            // The largest islands start further off (relax_in_turn.h).
            if (n > 100000) {
                size_t largest = 0;
                for (uint32_t i = 0; i < hem.islandCount; ++i)
                    largest = std::max(largest, hem.GetIslandWedges(i).size());
                iterations = vesk_uv::RelaxIterationsForLargestIsland(iterations, largest, kStretchCutMaxWedges,
                                                                      kRelaxIterationSteps);
            }
        }
    }
    // A layout the flattening already laid out isometric (a developable
    // island unrolled) is what the relax would give back: its set-up alone
    // costs about a solve on a large island.
    // The stage still shows, done at once.
    bool isometric = false;
    if (runRelax && LayoutIsIsometric(mesh, hem, kIsometricRelaxFloor)) {
        runRelax = false;
        isometric = true;
        if (!report(kRelaxing, 0.0f) || !report(kRelaxTo, 0.0f)) return false;
    }
    placed(0.85);
    bool slimOnGpu = false;
    bool relaxRefused = false;
    // Where the relax left the bar: the check's span starts there, and ends
    // where the relaxes and cuts after it start.
    double relaxBarEnd = Share(kRelaxTo);
    double checkedAll = Share(kCheckedAll);
    // The flattened layout, so that an island the relax leaves crossed or
    // flipped gets its valid flattening back.
    FlattenedLayout flattened;
    // Where the memory left would not take the whole mesh's relax, or on a
    // large mesh, the islands are relaxed in batches that fit.
    uint64_t triangles = 0;
    if (targets.list.empty())
        triangles = mesh.L > 2ull * mesh.P ? mesh.L - 2ull * mesh.P : 0;
    else
        for (uint32_t p : targets.list) triangles += uint64_t(std::max((*mesh.poly_sizes)[p] - 2, 0));
    // A large mesh is always relaxed in batches set from its size (and the
    // memory left): an island's passes end with those of the islands
    // prepared beside it, so the batches shape the layout. (A selection
    // under half the mesh is prepared on a copy of its own, whose islands a
    // batch would not see as they are.)
    const bool halves = !gpuOn && (targets.list.empty() || 2 * targets.list.size() >= mesh.P);
    // The batches of a large mesh whose size alone sets them, even with the
    // free heap still held: the memory given back could only raise the
    // room, so they are the ones the relax takes either way.
    const uint64_t batchBySize = vesk_uv::RelaxBatchTriangles(triangles, UINT64_MAX);
    const bool sizedBatches = runRelax && halves && triangles > batchBySize &&
                              vesk_uv::RelaxBatchTriangles(triangles) == batchBySize;
    // The relax's set-up and passes run on the team over both heaps too:
    // what the flattenings and the placement freed goes back before them;
    // where the size sets the batches, once the first batch is prepared
    // (below).
    if (runRelax && !sizedBatches) GiveBackFreeHeapBeforeTeams(largeIslands);
    if (runRelax) flattened.Take(mesh.uvs, hem);
    placed(0.95);
    if (runRelax) {
        const SlimHyperparameters kept = opt.params;
        SlimHyperparameters work = kept;
        work.autoUntangle = false;
        work.unmirror = true;
        work.stepSchedule = true;
        work.solveStopOnStall = true;
        work.guardCorrectionMostSteps = kRelaxGuardCorrectionSteps;
        work.looseTailSolveVertices = kLooseTailSolveVertices;
        work.tailPasses = kRelaxTailPasses;
        work.tailMostVertices = kStretchCutMaxWedges;
        // The unwrap's relax keeps the tier it takes below the optimizer's
        // CPU limit at any size: above it, the whole-mesh tier relaxed a
        // 3.8M-triangle mesh in 50 s where this one takes 26 s, and left the
        // check far more to mend (33 s against 13 s).
        work.cpuTier3MinTriangles = std::numeric_limits<uint32_t>::max();
        opt.params = work;
        opt.SetConstraintManager(constraints);
        // The solver's set-up takes no cancel flag and is the longest step
        // without a poll on a large island: a cancel that came during the
        // flattening or the placement must not wait for it.
        if (!report(kRelaxing, 0.0f)) {
            opt.params = kept;
            return false;
        }
        const uint64_t roomTriangles = sizedBatches ? batchBySize
                                       : halves     ? vesk_uv::RelaxBatchTriangles(triangles)
                                                    : vesk_uv::WholeRelaxRoomTriangles();
        const bool inTurn = triangles > roomTriangles;
        const SlimOptimizer::GuardFigures guardBefore = opt.guardFigures;
        const SlimOptimizer::PassSolveFigures solvesBefore = opt.passSolveFigures;
        if (outcome) {
            outcome->relaxedInTurn = inTurn;
            outcome->relaxIterations = iterations;
        }
        if (inTurn) {
            checkedAll = Share(kCheckedAllInBatches);
            vesk_uv::RelaxBarSpan phase(Share(kRelaxing), Share(kRelaxTo));
            const auto relaxStart = std::chrono::steady_clock::now();
            phase.EndByPace(relaxStart, MsBetween(startTime, relaxStart) / 1000.0, checkedAll);
            // Batches set by the size alone: the first one's islands are
            // prepared on the free heap the flattenings left. Their tables,
            // of a few megabytes each, faulted in a new large page apiece
            // inside the allocator, under its lock, one thread at a time,
            // where that heap had been given back (95 ms of the calling
            // thread at a million triangles, its lane and the other lanes
            // waiting). What they leave free goes back before the passes
            // build the solvers' hierarchies.
            const std::function<void()> giveBack = [&] { GiveBackFreeHeapBeforeTeams(largeIslands); };
            relaxRefused = !vesk_uv::RelaxIslandsInTurn(mesh, hem, opt, iterations, roomTriangles,
                                                        sizedBatches ? giveBack : std::function<void()>{});
            relaxBarEnd = phase.End();
        } else {
            const vesk_uv::compute::ScopedWorkSpan phase(Share(kRelaxing), Share(kRelaxFrom));
            opt.Initialize(mesh, targets.list, &hem);
        }
        if (Cancelled(cancel)) {
            opt.params = kept;
            opt.ReleasePreparation();
            return false;
        }
        if (!inTurn && opt.initialized) {
            slimOnGpu = opt.gpuTier3Active && opt.computeSession != nullptr;
            // The relax's length on the bar is the schedule's until its
            // first iteration is timed; the steps reported keep the stage.
            vesk_uv::RelaxBarSpan phase(Share(kRelaxFrom), Share(kRelaxTo));
            const auto iterStart = std::chrono::steady_clock::now();
            SlimOptimizer::ProgressFn fn;
            if (cancel != nullptr || progress) fn = [&](int k, int K, float value) {
                if (k == 1 && K > 1) {
                    const auto now = std::chrono::steady_clock::now();
                    phase.SetEnd(UnwrapRelaxBarEnd(MsBetween(startTime, iterStart) / 1000.0,
                                                   MsBetween(iterStart, now) / 1000.0, K, checkedAll));
                }
                const int pct = K <= 0 ? kRelaxTo : kRelaxFrom + (kRelaxTo - kRelaxFrom) * k / K;
                const bool going = K <= 0 || vesk_uv::compute::ReportWorkDone(double(k) / double(K));
                if (!going || Cancelled(cancel) || (progress && !progress(pct, 100, value)) || Cancelled(cancel)) {
                    relaxRefused = true;
                    return false;
                }
                return true;
            };
            opt.Iterate(mesh, iterations, fn, SlimAxisMode::Both, false);
            relaxBarEnd = phase.End();
            opt.SyncCudaUVsToMesh(mesh);
        }
        opt.params = kept;
        if (outcome) {
            outcome->relaxGuardSteps = opt.guardFigures.steps - guardBefore.steps;
            outcome->relaxGuardSolves = opt.guardFigures.solves - guardBefore.solves;
            outcome->relaxGuardSolveSteps = opt.guardFigures.solveSteps - guardBefore.solveSteps;
            outcome->relaxSolveSteps = opt.passSolveFigures.steps - solvesBefore.steps;
        }
        // The relax's islands, patterns and solver hierarchies (over half a
        // kilobyte a triangle) have no use once the layout is written: the
        // check, the cuts and the pack below would run beside them.
        opt.ReleasePreparation();
        // The check's and the tries' lanes run on both heaps as the
        // flattenings do: what the relax freed is given back first.
        GiveBackFreeHeapBeforeTeams(largeIslands);
        // A refused report counts as a set cancel flag.
        if (Cancelled(cancel) || relaxRefused) return false;
        if (!IslandUVsFinite(mesh, hem)) return false;
    }

    const auto relaxedTime = std::chrono::steady_clock::now();
    if (outcome) outcome->relaxMs = MsBetween(flattenedTime, relaxedTime);

    if (!report(kChecking, 0.0f)) return false;
    // Every island handed back passes the stored-layout check or is
    // counted. Islands that pass keep their layout bit for bit; the others
    // get their flattened layout back, the untangler, or cuts.
    std::optional<vesk_uv::compute::ScopedWorkSpan> checkPhase(
        std::in_place, std::max(Share(kChecking), relaxBarEnd + 0.01), checkedAll);
    vesk_uv::IslandGuaranteeOptions checkOptions;
    checkOptions.partNotchesBesideLowTriangles = true;
    checkOptions.slitPartsRelaxToStall = true;
    checkOptions.partCrushedIslandsFirst = true;
    const vesk_uv::IslandGuaranteeReport guarantee =
        vesk_uv::EnsureValidIslands(mesh, hem, flattened.PerCorner(mesh.uvs, hem), checkOptions, cancel);
    checkPhase.reset();
    // The further relaxes and cuts report into a span of their own, each a
    // part of it; the islands they work on report their share as they end.
    std::optional<vesk_uv::compute::ScopedWorkSpan> triesPhase(std::in_place, checkedAll, Share(kTriedAll));
    std::optional<vesk_uv::compute::ScopedWorkSpan> triesPart(std::in_place, 0.0, kCrushedRelaxFrom);
    // A step that finds no island to work on moves the bar to its start.
    auto nextPart = [&](double from, double to) {
        // Each step's lanes draw on both heaps again: what the step before
        // freed on one would otherwise lie resident beside the other's
        // growth (at a million triangles the tries' resident memory rose
        // 300 MB above what they held).
        GiveBackFreeHeapBeforeTeams(largeIslands);
        triesPart.reset();
        triesPart.emplace(from, to);
        (void)vesk_uv::compute::ReportWorkDone(0.0);
    };
    if (Cancelled(cancel)) return false;
    const auto guaranteedTime = std::chrono::steady_clock::now();
    if (outcome) {
        outcome->guaranteeMs = MsBetween(relaxedTime, guaranteedTime);
        outcome->checkFailedIslands = guarantee.failedAtFirst;
        outcome->checkFoldedFlattenings = guarantee.foldedAsFlattened;
        outcome->checkCrushedFlattenings = guarantee.crushedAsFlattened;
        outcome->repairedIslands = guarantee.raised + guarantee.restored + guarantee.untangled;
        outcome->cutIslands = guarantee.cutIslands + opened.islands;
        outcome->cutEdges = guarantee.cutEdges + opened.edges;
        outcome->mendCutSteps = guarantee.cutSteps;
        outcome->fallbackIslands = guarantee.fallbacks;
    }

    if (usedGpu) *usedGpu = gpuBatchUsed || slimOnGpu;
    // A filtered target list leaves untouched polygons beside the new
    // islands; only a UV-aware rebuild keeps them apart. Otherwise the
    // islands are the seams' own: new islands may lie on one another until
    // the pack, and two that touch with equal UVs across an edge they
    // cannot share (its polygons run the same way along it) stay two.
    HalfEdgeMesh cut;
    bool seamsChanged = guarantee.seamsChanged;
    bool cutBuilt = false;
    if (seamsChanged && BuiltOverTheMesh(hem, mesh)) {
        cut = std::move(hem);
        hem = HalfEdgeMesh{};
        cutBuilt = RebuildMovingAfterSeams(cut, mesh, outcome);
    } else if (seamsChanged) {
        cutBuilt = BuildMoving(cut, mesh, targets.list, outcome);
    }
    if (Cancelled(cancel)) return false;
    // Once the islands are built again from the new seams the unwrap's own
    // structure, over the same polygons, is of no more use; at twelve
    // million triangles it is two gigabytes the steps below would hold
    // beside their own. Where a later build fails the last one built
    // stands in for it, as the unwrap's stood in for that.
    const bool hemReleased = cutBuilt;
    if (hemReleased) hem = HalfEdgeMesh{};
    auto latest = [&]() -> const HalfEdgeMesh& { return cutBuilt || hemReleased ? cut : hem; };
    // Islands the mending left valid but crushed somewhere are relaxed
    // further; border sides such a relax brings closer than the check's
    // margin are parted by the check's short cuts.
    uint32_t invalidAfterMending = guarantee.invalid;
    // Seams a later step set: the islands are built again from them. The
    // steps only set seams and move UVs, so the half-edges of the last
    // structure built over the same polygons hold: only its welds, wedges
    // and islands are made again, in place (a million triangles: a third of
    // a build saved, and no second structure of the whole mesh beside it,
    // which was the draft stage's peak).
    auto rebuildCut = [&] {
        seamsChanged = true;
        HalfEdgeMesh& last = cutBuilt || hemReleased ? cut : hem;
        if (BuiltOverTheMesh(last, mesh)) {
            if (&last != &cut) {
                cut = std::move(last);
                last = HalfEdgeMesh{};
            }
            cutBuilt = RebuildMovingAfterSeams(cut, mesh, outcome);
            return;
        }
        HalfEdgeMesh parts;
        cutBuilt = BuildMoving(parts, mesh, targets.list, outcome);
        if (cutBuilt) cut = std::move(parts);
    };
    // The guarantee once more, over the islands a later step left failing;
    // its cuts count with the first one's. False when cancelled.
    const auto mendAgain = [&] {
        const vesk_uv::IslandGuaranteeReport again =
            vesk_uv::EnsureValidIslands(mesh, latest(), {}, vesk_uv::IslandGuaranteeOptions{}, cancel);
        if (Cancelled(cancel)) return false;
        invalidAfterMending = again.invalid;
        if (outcome) {
            outcome->cutIslands += again.cutIslands;
            outcome->cutEdges += again.cutEdges;
            outcome->mendCutSteps += again.cutSteps;
            outcome->fallbackIslands += again.fallbacks;
        }
        if (again.seamsChanged) rebuildCut();
        return true;
    };
    // An isometric layout the check passed as it was crushes nothing (a
    // triangle ten times off its island's density lies thousands of times
    // above the isometric floor): its crushed relax and cuts would measure
    // every triangle to find so.
    const bool untouchedIsometric = isometric && guarantee.failedAtFirst == 0 && !seamsChanged;
    // A look at the layout's tail once the slits are made (crushed_cuts.h),
    // the cut islands built again after it; false when cancelled.
    // The dense horns the look before the cuts for fill parted off: the
    // largest islands' relax then runs below its least line too
    // (distorted_relax.h).
    uint32_t hornsParted = 0;
    const auto lookAtTail = [&](const vesk_uv::StretchTailLook& look) {
        constexpr double kCutsShare = 0.95;
        std::optional<vesk_uv::compute::ScopedWorkSpan> cutsPart(std::in_place, 0.0, kCutsShare);
        const vesk_uv::CrushedCutReport tailCuts = vesk_uv::CutStretchedIslands(
            mesh, latest(), kStretchCutEnergy, kStretchCutShare, vesk_uv::kStretchSlitsAlways, cancel,
            config.cutForStretch ? std::vector<uint32_t>{} : config.stretchCutPolygons, nullptr, kStretchCutMaxWedges,
            kStretchCutMaxWedges, false, vesk_uv::kStretchNewLayoutMostWedges, &look);
        if (Cancelled(cancel)) return false;
        if (tailCuts.seamsChanged()) {
            cutsPart.reset();
            cutsPart.emplace(kCutsShare, 1.0);
            rebuildCut();
            cutsPart.reset();
            if (outcome) {
                outcome->stretchCutIslands += tailCuts.islands;
                outcome->stretchCutEdges += tailCuts.edges;
            }
            hornsParted += tailCuts.denseHorns;
        }
        return true;
    };
    if ((!seamsChanged || cutBuilt) && !untouchedIsometric) {
        const auto crushedStart = std::chrono::steady_clock::now();
        nextPart(kCrushedRelaxFrom, kCrushedCutsFrom);
        // The crushing the relax leaves is the cuts' own measure of the
        // same islands (a second pass over every triangle saved).
        std::vector<vesk_uv::IslandCrushing> crushing;
        const vesk_uv::CrushedRelaxReport crushed =
            vesk_uv::RelaxCrushedIslands(mesh, latest(), kCrushedRelaxShare, cancel, &crushing);
        if (Cancelled(cancel)) return false;
        // What the relax leaves crushed around a cone or a tunnel is cut
        // open and laid out anew; what a cut cannot help is named in the
        // report.
        nextPart(kCrushedCutsFrom, kStretchCutsFrom);
        const auto crushedCutsStart = std::chrono::steady_clock::now();
        const vesk_uv::CrushedCutReport crushedCuts = vesk_uv::CutCrushedIslands(
            mesh, latest(), kCrushedCutShare, kCrushedCutMaxWedges, cancel, &crushing);
        if (Cancelled(cancel)) return false;
        if (crushedCuts.seamsChanged()) {
            rebuildCut();
            if (outcome) {
                outcome->crushedCutIslands = crushedCuts.islands;
                outcome->crushedCutEdges = crushedCuts.edges;
            }
        }
        // Parts the check kept where they lay, their low spots relaxed with
        // the border free, can stall the relax: what it and the cuts leave
        // crushed is laid out anew (crushed_anew.h), mended and relaxed.
        uint32_t keptTooClose = crushed.keptTooClose;
        if (guarantee.relaxedWhereTheyLie > 0 && (cutBuilt || !seamsChanged)) {
            const vesk_uv::CrushedAnewReport anew =
                vesk_uv::LayCrushedIslandsAnew(mesh, latest(), kCrushedRelaxShare, kUntangleMaxWedges, cancel);
            if (Cancelled(cancel)) return false;
            if (anew.unsound > 0 && !mendAgain()) return false;
            if (anew.laid > 0 && (cutBuilt || !seamsChanged)) {
                keptTooClose += vesk_uv::RelaxCrushedIslands(mesh, latest(), kCrushedRelaxShare, cancel).keptTooClose;
                if (Cancelled(cancel)) return false;
            }
        }
        const auto stretchStart = std::chrono::steady_clock::now();
        if (outcome) outcome->crushedCutMs = MsBetween(crushedCutsStart, stretchStart);
        // Islands stretched one way around a curved patch their seams
        // leave no room get a slit there, for the automatic seams.
        // A slit kept may leave the island stretched elsewhere: a second
        // round looks again at the islands slit (a try that was put back
        // would come out the same). The first round takes that look itself
        // where it can and lists only the islands it left.
        std::vector<uint32_t> slitFaces;
        const bool stretchCuts = config.cutForStretch || !config.stretchCutPolygons.empty();
        for (int round = 0; round < kStretchCutRounds && stretchCuts && !targets.partial &&
                            (cutBuilt || !seamsChanged);
             ++round) {
            std::vector<uint32_t> looked = std::move(slitFaces);
            if (round == 0 && !config.cutForStretch) looked = config.stretchCutPolygons;
            slitFaces.clear();
            static_assert(kStretchCutRounds == 2, "the first round takes the second round's look");
            // No island left to look at: an empty list would look at all.
            if (round > 0 && looked.empty()) break;
            if (round == 0)
                nextPart(kStretchCutsFrom, kStretchAgainFrom);
            else
                nextPart(kStretchAgainFrom, kStretchTailFrom);
            // The islands built again after the cuts (half a second at four
            // million triangles) take the end of the part.
            constexpr double kCutsShare = 0.95;
            std::optional<vesk_uv::compute::ScopedWorkSpan> cutsPart(std::in_place, 0.0, kCutsShare);
            const vesk_uv::CrushedCutReport stretchCuts = vesk_uv::CutStretchedIslands(
                mesh, latest(), kStretchCutEnergy, kStretchCutShare, vesk_uv::kStretchSlitsAlways, cancel, looked,
                &slitFaces, kStretchCutMaxWedges, kStretchCutMaxWedges, round + 1 < kStretchCutRounds,
                vesk_uv::kStretchNewLayoutMostWedges);
            if (Cancelled(cancel)) return false;
            if (!stretchCuts.seamsChanged()) break;
            cutsPart.reset();
            cutsPart.emplace(kCutsShare, 1.0);
            rebuildCut();
            cutsPart.reset();
            if (outcome) {
                outcome->stretchCutIslands += stretchCuts.islands;
                outcome->stretchCutEdges += stretchCuts.edges;
            }
        }
        // The slits move the layout's worst percent: an island that held
        // little of it while the mesh's tail lay in an island slit may hold
        // much of it now, stretched in a few grounds below the count asked
        // of an island (a character's 119k-triangle torso half, 371
        // triangles stretched where 828 are asked, came to hold a sixth of
        // the tail once its head was slit: slit too, the mesh's p99 went
        // 6.79 -> 6.30).
        if (stretchCuts && !targets.partial && (cutBuilt || !seamsChanged)) {
            nextPart(kStretchTailFrom, kMendAgainFrom);
            if (!lookAtTail(vesk_uv::kStretchTailLook)) return false;
        }
        if (outcome) outcome->stretchCutMs = MsBetween(stretchStart, std::chrono::steady_clock::now());
        if (keptTooClose > 0 && (cutBuilt || !seamsChanged)) {
            nextPart(kMendAgainFrom, kFillCutsFrom);
            if (!mendAgain()) return false;
        }
        if (outcome) {
            outcome->crushedRelaxed = crushed.relaxed;
            outcome->crushedRelaxMs = MsBetween(crushedStart, std::chrono::steady_clock::now());
        }
    }
    if (config.cutForFill && !targets.partial && (cutBuilt || !seamsChanged)) {
        // Islands the pack could only lay into a mostly empty tile are cut
        // into parts that fill it; their UVs stay as they are.
        const auto fillStart = std::chrono::steady_clock::now();
        nextPart(kFillCutsFrom, kLargeTailFrom);
        // The cuts, the islands built again, their parts checked and the
        // islands built once more where a cut was given back each report
        // into a part of the step's span (four million triangles: 3 s,
        // 1.4 s, 0.4 s).
        constexpr double kFillRebuildFrom = 0.5, kFillCheckFrom = 0.8, kFillRebuildAgainFrom = 0.85;
        std::optional<vesk_uv::compute::ScopedWorkSpan> fillPart(std::in_place, 0.0, kFillRebuildFrom);
        vesk_uv::FillCutReport fills =
            vesk_uv::CutIslandsForFill(mesh, latest(), vesk_uv::FillCutOptions{}, cancel);
        if (Cancelled(cancel)) return false;
        if (fills.seamsChanged) {
            // The parts are checked in the islands built again, and an
            // island whose part fails is given back whole.
            // (Where they could not be built, every cut is given back.)
            fillPart.reset();
            fillPart.emplace(kFillRebuildFrom, kFillCheckFrom);
            rebuildCut();
            fillPart.reset();
            fillPart.emplace(kFillCheckFrom, kFillRebuildAgainFrom);
            const HalfEdgeMesh unbuilt;
            const bool takenBack = vesk_uv::TakeBackFailedFillCuts(mesh, cutBuilt ? latest() : unbuilt, fills);
            fillPart.reset();
            fillPart.emplace(kFillRebuildAgainFrom, 1.0);
            if (takenBack) rebuildCut();
        }
        fillPart.reset();
        if (fills.seamsChanged) {
            if (outcome) {
                outcome->fillCutIslands = fills.islands;
                outcome->fillCutEdges = fills.seamEdges;
            }
        }
        if (outcome) outcome->fillCutMs = MsBetween(fillStart, std::chrono::steady_clock::now());
    }
    // The large horns' look, once the cuts for fill have chosen from the
    // islands' boxes (crushed_cuts.h).
    if ((config.cutForStretch || !config.stretchCutPolygons.empty()) && !targets.partial &&
        (cutBuilt || !seamsChanged) && !untouchedIsometric) {
        nextPart(kLargeTailFrom, kDistortedRelaxFrom);
        const auto lookStart = std::chrono::steady_clock::now();
        if (!lookAtTail(vesk_uv::kLargeStretchTailLook)) return false;
        if (outcome) outcome->largeTailLookMs = MsBetween(lookStart, std::chrono::steady_clock::now());
    }
    if (!targets.partial && (cutBuilt || !seamsChanged) && !untouchedIsometric) {
        // The islands are now those handed back: one far more distorted
        // than the rest (a part the mending or a cut laid out anew) is
        // relaxed further, the others keep their bits.
        const auto distortedStart = std::chrono::steady_clock::now();
        nextPart(kDistortedRelaxFrom, kLargeRelaxFrom);
        // The second line's measures take the first's where its relaxes left
        // the islands as they were.
        vesk_uv::DistortedMeasures measures;
        const vesk_uv::DistortedRelaxReport distorted = vesk_uv::RelaxDistortedIslands(
            mesh, latest(), vesk_uv::kUnwrapDistortedRelaxLines, cancel, &measures);
        if (Cancelled(cancel)) return false;
        if (outcome) {
            outcome->distortedTried += distorted.tried;
            outcome->distortedRelaxed += distorted.relaxed;
        }
        // Then the largest islands' rests that hold the layout's worst
        // percent (distorted_relax.h); the others keep their bits.
        nextPart(kLargeRelaxFrom, 1.0);
        const auto largeStart = std::chrono::steady_clock::now();
        const vesk_uv::DistortedRelaxReport large = vesk_uv::RelaxDistortedIslands(
            mesh, latest(),
            hornsParted > 0 ? std::span<const vesk_uv::DistortedRelaxLine>(
                                  vesk_uv::kUnwrapLargeTailRelaxLinesBesideAPartedHorn)
                            : std::span<const vesk_uv::DistortedRelaxLine>(vesk_uv::kUnwrapLargeTailRelaxLines),
            cancel, &measures);
        if (Cancelled(cancel)) return false;
        // Then the islands that hold a tenth of the layout's worst percent
        // as the relaxes left it, their tail weighed (distorted_relax.h).
        const vesk_uv::DistortedRelaxReport weighed =
            vesk_uv::RelaxDistortedIslands(mesh, latest(), vesk_uv::kUnwrapTailWeighedLines, cancel, &measures);
        if (Cancelled(cancel)) return false;
        if (outcome) {
            outcome->distortedTried += large.tried + weighed.tried;
            outcome->distortedRelaxed += large.relaxed + weighed.relaxed;
            const auto now = std::chrono::steady_clock::now();
            outcome->distortedRelaxMs = MsBetween(distortedStart, now);
            outcome->largeTailRelaxMs = MsBetween(largeStart, now);
        }
        // Last, the few triangles of a fair island laid out far off
        // (lone_far_triangles.h); the others keep their bits.
        {
            const auto loneStart = std::chrono::steady_clock::now();
            const vesk_uv::LoneFarTrianglesReport lone = vesk_uv::MendLoneFarOffTriangles(
                mesh, latest(), vesk_uv::kLoneFarEnergy, vesk_uv::kLoneFarMostFaces, vesk_uv::kLoneFarLeastShare, cancel,
                &measures);
            if (Cancelled(cancel)) return false;
            if (outcome) {
                outcome->loneFarIslands = lone.islands;
                outcome->loneFarMended = lone.mended;
                outcome->loneFarMs = MsBetween(loneStart, std::chrono::steady_clock::now());
            }
        }
    }
    triesPart.reset();
    (void)vesk_uv::compute::ReportWorkDone(1.0);
    triesPhase.reset();
    if (targets.partial || !targets.list.empty() || (seamsChanged && !cutBuilt))
        selection.RebuildUVIslands(mesh, false);
    else
        selection.RebuildUVIslandsFromHalfEdge(mesh, latest(), true);
    if (!report(kChecked, 0.0f)) return false;
    if (!targets.partial) {
        // Islands of locked objects stay where they are: they are obstacles
        // for the pack, never moved by it.
        std::vector<uint32_t> lockedIslands;
        if (!targets.polyObject.empty()) {
            for (size_t i = 0; i < selection.island_polys.size(); ++i)
                for (uint32_t p : selection.island_polys[i])
                    if (p < targets.polyObject.size() && mesh.objects[targets.polyObject[p]].locked) {
                        lockedIslands.push_back(uint32_t(i));
                        break;
                    }
        }
        const auto packStart = std::chrono::steady_clock::now();
        const vesk_uv::compute::ScopedWorkSpan phase(Share(kChecked), Share(kVerdict));
        // The flattening leaves each new island facing any way (its pins
        // lie along the 3D spread): the pack turns it square to its
        // smallest box, which later packs keep or turn by right angles.
        vesk_uv::packing::PackSettings s = SmartBleedPackSettings(config);
        s.preAlignExactAngle = true;
        const vesk_uv::packing::PackResult packed = DraftPack(mesh, selection, s, lockedIslands);
        opt.Invalidate();
        if (outcome) {
            outcome->draftPackMs = MsBetween(packStart, std::chrono::steady_clock::now());
            outcome->draftGuardedIslands = packed.guardedIslands;
            outcome->draftGuardGrownIslands = packed.guardGrownIslands;
            outcome->draftGuardMostGrow = packed.guardMostGrow;
        }
    }
    // The verdict on what is handed back, after the pack has moved it.
    if (!vesk_uv::compute::ReportWorkDone(Share(kVerdict)) || Cancelled(cancel)) return false;
    {
        // The check and the quality figures of the same islands come from
        // one walk over their triangles.
        uint32_t invalid = 0;
        vesk_uv::LayoutQuality quality;
        if (seamsChanged && !cutBuilt) {
            invalid = invalidAfterMending;
            if (outcome) quality = vesk_uv::MeasureLayoutQuality(mesh, latest());
        } else {
            const vesk_uv::compute::ScopedWorkSpan judging(Share(kVerdict), Share(kPacked));
            const vesk_uv::HandedBackVerdict verdict = vesk_uv::JudgeHandedBackLayout(mesh, latest());
            invalid = verdict.invalidIslands;
            quality = verdict.quality;
        }
        if (outcome) {
            outcome->invalidIslands = invalid;
            outcome->crushedAreaShare = quality.crushedAreaShare;
            outcome->crushedIslands = quality.crushedIslands;
            outcome->bentQuads = quality.bentQuads;
        }
        if (invalid > 0)
            vesk_uv::diag::CrashLogger::RecordBreadcrumb("UNWRAP", "ConformalUnwrap %u island(s) remain invalid", invalid);
    }
    const bool ok = report(kPacked, 0.0f) && IslandUVsFinite(mesh, latest());
    if (outcome) outcome->finishMs = MsBetween(relaxedTime, std::chrono::steady_clock::now());
    restore.keep = ok;
    return ok;
}
