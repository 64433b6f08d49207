// Taking posts out of the mapping: the per-frame poll, the copy of a full
// mesh or of UVs and seams only, the object and UV-set tables, the texture
// block and the bounds rules.
//
// The plug-in may write the mapping at any moment, so every byte is read
// exactly once, by a guarded bulk copy into private memory (a shrunk object
// then fails the copy instead of ending the process), and every decision is
// made on the private copies. After the torn-read check the copy itself is
// validated: a lying peer gets a clear refusal, never an out-of-range index
// in the solvers.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

#include "bridge/shm_server.h"
#include "core/mesh/mesh_validation.h"
#include "diag/crash_logger.h"
#include "platform/platform_fault_guard.h"

using vesk_uv::diag::CrashLogger;
using vesk_uv::diag::LogLevel;

namespace {

// Turns a post in shared memory into a private SharedMesh, or refuses it with a reason.
// PollIncomingUpdate decides from one header copy whether a post is due and hands that copy to
// ReadPost, which checks bounds, copies the arrays, reads tables and texture, compares the live
// header again and then checks the content. Results reach the caller and the last_* fields only
// after all of that succeeds. A post refused for its bounds or content is remembered by identity
// and mapping size, while a torn or faulted copy is simply tried again on a later poll.
constexpr uint64_t kHeaderBytes = sizeof(PlyraMeshHeader);
constexpr const char* kUnreadableText =
    "Shared memory became unreadable during the copy (the buffer was shrunk or its memory is exhausted).";

// strnlen stops at the field's end, so a 64-byte name without a terminator gives 64 characters
// instead of running into the next field.
std::string BoundedShmString(const char* field, uint64_t max) {
    return std::string(field, strnlen(field, max));
}

// A section of the mapping: at least past the header and within S.
bool Within(uint64_t offset, uint64_t bytes, uint64_t S) {
    // Written with a subtraction so that a huge offset cannot wrap the sum; `bytes <= S` comes
    // first and keeps `S - bytes` from wrapping. With S = 1000 and 200 bytes, 800 is the last
    // offset that can pass.
    return offset >= kHeaderBytes && S >= kHeaderBytes && bytes <= S && offset <= S - bytes;
}

bool AllFinite(const float* p, size_t n) {
    // One pass without early exit vectorises; the exit is rare.
    uint32_t bad = 0;
    // An exponent of all ones (0x7F800000) marks infinity and NaN whatever the sign and mantissa;
    // 1.0f is 0x3F800000 and passes. An empty array counts as finite.
    for (size_t i = 0; i < n; ++i) {
        uint32_t bits;
        std::memcpy(&bits, p + i, 4);
        bad |= static_cast<uint32_t>((bits & 0x7F800000u) == 0x7F800000u);
    }
    return bad == 0;
}

// The mesh's unique edges in first-appearance order, from its polygons.
void BuildEdgesFromPolygons(MeshTopology3D& t) {
    // One polygon side: `k` packs its two vertices, `order` is its place in the walk over the
    // polygons.
    struct Key {
        uint64_t k;
        uint32_t order;
    };
    std::vector<Key> keys;
    keys.reserve(t.loop_verts.size());
    size_t first = 0;
    uint32_t order = 0;
    // Needs poly_sizes that add up to no more than loop_verts, as nothing is bounds-checked here;
    // ReadPost calls this after ValidateMeshTopology has passed. `first` is the polygon's first
    // loop, and the modulo joins its last corner to its first.
    for (int32_t n : t.poly_sizes) {
        for (int32_t c = 0; c < n; ++c) {
            const uint32_t a = static_cast<uint32_t>(t.loop_verts[first + c]);
            const uint32_t b = static_cast<uint32_t>(t.loop_verts[first + (c + 1) % n]);
            // A side from a vertex to itself is no edge.
            if (a == b) continue;
            // The smaller vertex goes into the high half, so 5-2 and 2-5 give the same key and the
            // side shared by two polygons becomes one edge.
            const uint64_t k = (uint64_t{std::min(a, b)} << 32) | std::max(a, b);
            keys.push_back({k, order++});
        }
        first += static_cast<size_t>(n);
    }
    // Equal keys end up side by side with the earliest first, so keeping the head of each run
    // keeps the first appearance. The second sort restores the walk's order. Triangles 0 1 2 and 2
    // 1 3 give six sides and the five edges 0-1, 1-2, 0-2, 1-3, 2-3.
    std::sort(keys.begin(), keys.end(), [](const Key& x, const Key& y) { return x.k != y.k ? x.k < y.k : x.order < y.order; });
    std::vector<Key> unique;
    // Only a capacity guess: in a closed mesh each edge is met twice.
    unique.reserve(keys.size() / 2 + 1);
    for (size_t i = 0; i < keys.size(); ++i)
        if (i == 0 || keys[i].k != keys[i - 1].k) unique.push_back(keys[i]);
    std::sort(unique.begin(), unique.end(), [](const Key& x, const Key& y) { return x.order < y.order; });
    t.edges.resize(2 * unique.size());
    for (size_t i = 0; i < unique.size(); ++i) {
        t.edges[2 * i] = static_cast<int32_t>(unique[i].k >> 32);
        t.edges[2 * i + 1] = static_cast<int32_t>(unique[i].k & 0xFFFFFFFFu);
    }
}

}  // namespace

bool ShmServer::ValidateSection(uint64_t offset, uint64_t size) const { return Within(offset, size, mapped_size); }

bool ShmServer::ValidateHeaderBounds(const PlyraMeshHeader& h, bool geometry, std::string& error) const {
    const uint64_t S = mapped_size;
    // Widened to 64 bits so the byte sizes below cannot wrap: 536870912 loops need 4 GiB of UVs,
    // which 32-bit arithmetic would turn into 0.
    const uint64_t L = h.loop_count, E = h.edge_count, V = h.vertex_count, P = h.poly_count;
    // A zero count or a zero offset means the section is absent, which is allowed. ReadPost then
    // fills UVs and seams with zeros and leaves geometry arrays empty.
    auto buffer_ok = [&](uint64_t count, uint64_t offset, uint64_t bytes) {
        return count == 0 || offset == 0 || Within(offset, bytes, S);
    };
    // Must come first: the subtractions of kHeaderBytes below would wrap for a smaller mapping.
    if (S < kHeaderBytes) {
        error = "Shared memory mapping size is invalid.";
        return false;
    }
    if (h.total_payload_bytes != 0 && h.total_payload_bytes > S) {
        error = "Shared memory total_payload_bytes exceeds mapped buffer size.";
        return false;
    }
    // Applies even to absent sections, because ReadPost still allocates zeroed UV and seam arrays
    // from these counts. Without it a tiny buffer with a zero offset could ask for gigabytes.
    if (std::max(8 * L, E) > S - kHeaderBytes) {
        error = "Shared memory loop_count or edge_count exceeds mapped buffer capacity.";
        return false;
    }
    // The same condition as in ReadPost: the offset is checked exactly when it will be used, and a
    // stale offset does no harm when UVs are ignored.
    const bool uvs_read = (h.flags & kPlyraFlagHasUvs) && !(h.flags & kPlyraFlagIgnoreUvs);
    if (uvs_read && !buffer_ok(L, h.offset_uvs, 8 * L)) {
        error = "Shared memory UV buffer out of bounds.";
        return false;
    }
    if (!buffer_ok(E, h.offset_seams, E)) {
        error = "Shared memory seam buffer out of bounds.";
        return false;
    }
    if (!geometry) return true;
    // The same capacity rule for the geometry: 12 bytes a vertex, 4 a loop index, 4 a polygon size
    // and 8 an edge.
    if (std::max(12 * V, 4 * L) > S - kHeaderBytes || std::max(4 * P, 8 * E) > S - kHeaderBytes) {
        error = "Shared memory geometry element counts exceed mapped buffer capacity.";
        return false;
    }
    if (!buffer_ok(V, h.offset_verts, 12 * V)) {
        error = "Shared memory vertex buffer out of bounds.";
        return false;
    }
    if (!buffer_ok(L, h.offset_loop_v_idx, 4 * L)) {
        error = "Shared memory loop_v_idx buffer out of bounds.";
        return false;
    }
    if (!buffer_ok(P, h.offset_poly_sizes, 4 * P)) {
        error = "Shared memory poly_sizes buffer out of bounds.";
        return false;
    }
    if (!buffer_ok(E, h.offset_edge_verts, 8 * E)) {
        error = "Shared memory edge_verts buffer out of bounds.";
        return false;
    }
    return true;
}

// ---- objects and UV sets ------------------------------------------------------

namespace {

// What a table would make the host build, checked before anything is built:
// the counts against the fixed caps, each object's UV-set records a slice of
// its own, and all sets together (and the default set of every object
// without sets) at most kPlyraMaxUvSetsPerLoop times the mesh's UVs and no
// more than the mapping holds. Empty when the table may be read.
struct SetSlice {
    // The record indices from `first` up to, but not including, `first + count`.
    uint64_t first, count;
};

std::string CheckTableShape(std::vector<SetSlice> slices, uint64_t uv_bytes, uint64_t mesh_loops, uint64_t S) {
    // Once sorted by start, any overlap also shows between two neighbours, so one pass is enough.
    // Slices {0, 2} and {2, 1} pass; {0, 3} and {2, 1} do not, since 2 lies before 3.
    std::sort(slices.begin(), slices.end(), [](const SetSlice& a, const SetSlice& b) { return a.first < b.first; });
    for (size_t i = 1; i < slices.size(); ++i)
        if (slices[i].first < slices[i - 1].first + slices[i - 1].count) return "objects share UV-set records";
    // Ranges may overlap, so a small table can ask for much memory: ten objects that each claim
    // all 1000 loops with one set need 80000 bytes against the mesh's own 8000.
    if (uv_bytes > 8 * mesh_loops * kPlyraMaxUvSetsPerLoop || uv_bytes > S)
        return "its UV sets would hold more than " + std::to_string(kPlyraMaxUvSetsPerLoop) + " times the mesh's UVs";
    return {};
}

}  // namespace

bool ShmServer::ReadObjectsAndSetsFromShm(const PlyraMeshHeader& h, const uint8_t* base, SharedMesh& mesh) {
    namespace pf = plyra::platform;
    const uint64_t S = mapped_size;
    // The mesh's counts and its UVs must already be filled in: the ranges are checked against V,
    // L, P and E, and sets without a block of their own copy from mesh.uvs. No usable table is no
    // failure; the mesh then gets its default object and the result is true.
    mesh.objects.clear();
    mesh.active_object = 0;
    std::string refusal;
    // Does not test the offset itself; the uses below first check that the bytes lie within S.
    auto copy = [&](void* dst, uint64_t offset, uint64_t bytes) {
        return pf::GuardedCopy(dst, base + offset, bytes, base, S);
    };
    // The UVs of one entry: from its own block, else from the mesh's range.
    auto entry_uvs = [&](UVChannelData& set, uint32_t uv_offset, uint64_t a, uint64_t l) {
        // Keeps the allocation for one set within the size of the mapping; the set's UVs stay
        // empty otherwise.
        if (8 * l > S) return;
        set.uvs.assign(2 * l, 0.0f);
        const bool mesh_uvs = (h.flags & kPlyraFlagHasUvs) && !(h.flags & kPlyraFlagIgnoreUvs);
        if (mesh_uvs && uv_offset != 0 && Within(uv_offset, 8 * l, S)) {
            // A failed copy may have written a part, so the whole set goes back to zeros.
            if (!copy(set.uvs.data(), uv_offset, 8 * l)) std::fill(set.uvs.begin(), set.uvs.end(), 0.0f);
        } else if (mesh.uvs.size() >= 2 * (a + l)) {
            // Two floats a loop: an object of 50 loops starting at loop 100 takes floats 200 to
            // 299, hence the test for at least 300. If neither source fits, the zeros stay.
            std::copy_n(mesh.uvs.begin() + static_cast<ptrdiff_t>(2 * a), 2 * l, set.uvs.begin());
        }
    };
    // The sums are made in 64 bits, where a first index near the 32-bit limit cannot wrap round to
    // a small one. A record that does not fit is skipped, and the others are still used.
    auto ranges_fit = [&](const auto& r) {
        return uint64_t{r.first_vertex} + r.vertex_count <= mesh.V && uint64_t{r.first_loop} + r.loop_count <= mesh.L &&
               uint64_t{r.first_poly} + r.poly_count <= mesh.P && uint64_t{r.first_edge} + r.edge_count <= mesh.E;
    };
    auto make_object = [&](const auto& r) {
        MeshObjectSlice o;
        // The id is the index the object is about to get, so skipped records leave no gap. The
        // caller must append the object before making another.
        o.id = static_cast<uint32_t>(mesh.objects.size());
        o.name = BoundedShmString(r.name, 64);
        if (o.name.empty()) o.name = "Object";
        o.material_name = BoundedShmString(r.material, 64);
        o.material_index = 0;
        o.vert_first = r.first_vertex;
        o.vert_count = r.vertex_count;
        o.loop_first = r.first_loop;
        o.loop_count = r.loop_count;
        o.poly_first = r.first_poly;
        o.poly_count = r.poly_count;
        o.edge_first = r.first_edge;
        o.edge_count = r.edge_count;
        o.visible = r.visible != 0;
        o.locked = r.locked != 0;
        // A colour counts only with a positive alpha and four finite values; otherwise one is
        // chosen from the id.
        if (r.color[3] > 0.0f && std::isfinite(r.color[0]) && std::isfinite(r.color[1]) && std::isfinite(r.color[2]) &&
            std::isfinite(r.color[3])) {
            o.color = {r.color[0], r.color[1], r.color[2], r.color[3]};
        } else {
            SharedMesh::AssignDistinctPastelColor(o.id, o.color.data());
        }
        o.active_uv_set = r.active_uv_set;
        o.render_uv_set = r.render_uv_set;
        return o;
    };
    // The sets one record gets (its first `n` entries) and the UV bytes the
    // object will hold, its default set included.
    auto object_uv_bytes = [](uint64_t l, uint64_t n, bool shares_main) { return shares_main ? 0 : 8 * l * std::max<uint64_t>(n, 1); };

    uint64_t t = h.offset_objects;
    bool table_found = true;
    if (t != 0) {
        // The size test comes before `S - 32`, which could wrap otherwise; at least 32 bytes must
        // remain for the table's head.
        if (!(S >= kHeaderBytes && t >= kHeaderBytes && t <= S - 32)) table_found = false;
    } else if (h.version == kPlyraLegacyProtocolVersion && S >= 32 && S - 32 >= kPlyraLegacyTableDefaultOffset) {
        // A legacy header may give no table offset, so the fixed place is tried. Whether a table
        // is really there is settled by its magic below.
        t = kPlyraLegacyTableDefaultOffset;
    } else {
        table_found = false;
    }

    bool read_v5 = false;
    if (table_found) {
        ShmObjectTableHeader th{};
        if (copy(&th, t, sizeof(th))) {
            const uint64_t W = th.object_count, N = th.uv_set_count;
            // False for another magic, no objects or records outside the mapping; the legacy
            // layout is then tried at the same offset. The counts are 64-bit here, so the products
            // with the record sizes of 208 and 80 bytes cannot wrap.
            read_v5 = th.magic == kPlyraObjectTableMagic && W != 0 && Within(th.offset_object_records, W * 208, S) &&
                      (N == 0 || Within(th.offset_uv_set_records, N * 80, S));
            // Tested before the records are allocated. Too many refuses the whole table rather
            // than cutting it short.
            if (read_v5 && W > kPlyraMaxObjects)
                refusal = std::to_string(W) + " objects, more than " + std::to_string(kPlyraMaxObjects);
            else if (read_v5 && N > kPlyraMaxUvSetRecords)
                refusal = std::to_string(N) + " UV-set records, more than " + std::to_string(kPlyraMaxUvSetRecords);
            if (read_v5 && refusal.empty()) {
                // Each record is copied once; only the copies are used. The
                // UV-set records are copied per object, only those it names.
                std::vector<ShmObjectRecord> recs(W);
                // Without records both loops below do nothing, and the mesh falls back to its
                // default object without a refusal.
                if (!copy(recs.data(), th.offset_object_records, W * 208)) recs.clear();
                // A sole object with a single set gets no UV copy here: its set's array stays
                // empty and costs nothing in the sum.
                const bool single = W == 1;
                auto sets_of = [&](const ShmObjectRecord& r) -> SetSlice {
                    // Cuts the count to the records that exist: with N = 10, first 8 and count 5
                    // give 2, and first 12 gives 0 instead of a wrapped difference.
                    const uint64_t f = r.first_uv_set;
                    return {f, f <= N ? std::min<uint64_t>(r.uv_set_count, N - f) : 0};
                };
                std::vector<SetSlice> slices;
                uint64_t uv_bytes = 0;
                // A pass that only adds up the cost. It uses the same ranges_fit and sets_of as
                // the building pass below, so what is checked is what gets built; a change to one
                // must be made in both.
                for (const ShmObjectRecord& r : recs) {
                    if (!ranges_fit(r)) continue;
                    const SetSlice sl = sets_of(r);
                    if (sl.count) slices.push_back(sl);
                    uv_bytes += object_uv_bytes(r.loop_count, sl.count, single && sl.count == 1);
                }
                refusal = CheckTableShape(std::move(slices), uv_bytes, mesh.L, S);
                if (!refusal.empty()) recs.clear();
                for (const ShmObjectRecord& r : recs) {
                    if (!ranges_fit(r)) continue;
                    MeshObjectSlice o = make_object(r);
                    const SetSlice sl = sets_of(r);
                    std::vector<ShmUvSetRecord> sets(sl.count);
                    // If this copy fails the object is kept, but without sets of its own from the
                    // table.
                    if (sl.count && !copy(sets.data(), th.offset_uv_set_records + sl.first * 80, sl.count * 80)) sets.clear();
                    for (uint64_t k = 0; k < sets.size(); ++k) {
                        const ShmUvSetRecord& u = sets[k];
                        UVChannelData set;
                        set.name = BoundedShmString(u.name, 64);
                        if (set.name.empty()) set.name = "UVMap";
                        // render_uv_set counts within the object's own slice, not the whole table;
                        // a value past the slice marks none.
                        set.is_render_set = (k == r.render_uv_set) ? 1 : 0;
                        set.texture_resolution = 2048;
                        if (!(single && sl.count == 1)) entry_uvs(set, u.uv_offset, r.first_loop, r.loop_count);
                        o.uv_sets.push_back(std::move(set));
                    }
                    mesh.objects.push_back(std::move(o));
                }
            }
        }
        // The legacy table is one fixed-size block, so all of it must fit, however few objects it
        // holds.
        if (!read_v5 && S >= sizeof(ShmLegacyObjectTable) && t <= S - sizeof(ShmLegacyObjectTable)) {
            auto legacy = std::make_unique<ShmLegacyObjectTable>();
            if (copy(legacy.get(), t, sizeof(ShmLegacyObjectTable)) && legacy->magic == kPlyraLegacyTableMagic &&
                legacy->object_count >= 1 && legacy->object_count <= kPlyraLegacyMaxObjects) {
                // The table alone gives the plug-in away, even when the header carries the current
                // version.
                RecordOutdatedBridgeWarningIfNeeded(kPlyraLegacyProtocolVersion);
                const bool single = legacy->object_count == 1;
                // The fixed table caps its counts; its objects' ranges may
                // still each claim the whole mesh.
                uint64_t uv_bytes = 0;
                for (uint32_t i = 0; i < legacy->object_count; ++i) {
                    const ShmLegacyObjectRecord& r = legacy->records[i];
                    // Cut to the fixed number of slots, since `n` bounds the index into the
                    // record's name and offset arrays.
                    const uint32_t n = std::min(r.uv_set_count, kPlyraLegacyMaxUvSets);
                    if (ranges_fit(r)) uv_bytes += object_uv_bytes(r.loop_count, n, single && n == 1);
                }
                // No slices to compare: legacy sets sit inside each object's record and cannot be
                // shared, so only the memory limit applies.
                refusal = CheckTableShape({}, uv_bytes, mesh.L, S);
                for (uint32_t i = 0; refusal.empty() && i < legacy->object_count; ++i) {
                    const ShmLegacyObjectRecord& r = legacy->records[i];
                    if (!ranges_fit(r)) continue;
                    MeshObjectSlice o = make_object(r);
                    const uint32_t n = std::min(r.uv_set_count, kPlyraLegacyMaxUvSets);
                    for (uint32_t k = 0; k < n; ++k) {
                        UVChannelData set;
                        set.name = BoundedShmString(r.uv_set_names[k], 64);
                        if (set.name.empty()) set.name = "UVMap";
                        set.is_render_set = (k == r.render_uv_set) ? 1 : 0;
                        set.texture_resolution = 2048;
                        if (!(single && n == 1)) entry_uvs(set, r.uv_offsets[k], r.first_loop, r.loop_count);
                        o.uv_sets.push_back(std::move(set));
                    }
                    mesh.objects.push_back(std::move(o));
                }
            }
        }
    }
    // Stored on success too, so that an old refusal does not outlive the table it concerned.
    table_refusal_ = refusal;
    if (!refusal.empty()) {
        mesh.objects.clear();
        last_error = "Shared memory object table refused: " + refusal + "; the mesh was taken with one default object.";
        CrashLogger::Log(LogLevel::Error, "SHM", "%s", last_error.c_str());
    }

    // Run on every path, with or without a table, so that what follows can rely on the object list
    // being set up.
    mesh.EnsureDefaultObjectInitialized();
    mesh.EnsurePerObjectUVSetsInitialized();
    mesh.all_objects_visible = 1;
    // Stays 1 while each object starts at or after the end of the one before, in all four ranges;
    // gaps are allowed. After vertices 0 to 99, a start at 100 keeps it and 99 clears it.
    mesh.object_ranges_monotonic = 1;
    for (size_t i = 0; i < mesh.objects.size(); ++i) {
        const MeshObjectSlice& o = mesh.objects[i];
        if (!o.visible) mesh.all_objects_visible = 0;
        if (i == 0) continue;
        const MeshObjectSlice& p = mesh.objects[i - 1];
        if (o.vert_first < uint64_t{p.vert_first} + p.vert_count || o.loop_first < uint64_t{p.loop_first} + p.loop_count ||
            o.poly_first < uint64_t{p.poly_first} + p.poly_count || o.edge_first < uint64_t{p.edge_first} + p.edge_count)
            mesh.object_ranges_monotonic = 0;
    }
    return refusal.empty();
}

// ---- texture --------------------------------------------------------------------

bool ShmServer::PollIncomingTexture(SharedMesh& mesh) {
    // Uses the live header, not the one ReadPost decided on. Every false return leaves the mesh as
    // it was.
    PlyraMeshHeader h{};
    if (!ReadHeader(h) || !IsValidHeader(h)) return false;
    const uint64_t S = mapped_size;
    const uint64_t off = h.offset_texture;
    // The block is a 256-byte head followed by the pixels. `S < 256` is tested before the
    // subtraction that depends on it.
    if (off == 0 || off < kHeaderBytes || S < 256 || off > S - 256) return false;
    // The head is copied once; the checks and the pixel copy use the copy.
    ShmTextureBlockHead head{};
    if (!plyra::platform::GuardedCopy(&head, mapping.base() + off, sizeof(head), mapping.base(), S)) return false;
    // Revision 0 counts as no texture, and an equal revision means the mesh already has this one,
    // so the pixels are not copied again.
    if (head.magic != kPlyraTextureMagic || head.revision == 0 || head.revision == mesh.bridge_texture_revision) return false;
    if (head.width < 1 || head.width > kPlyraTextureMaxSide || head.height < 1 || head.height > kPlyraTextureMaxSide)
        return false;
    // The sides are capped above and the product is 64-bit: 1024 by 1024 at four bytes a pixel is
    // 4194304 bytes.
    const uint64_t bytes = 4ull * head.width * head.height;
    // Cannot wrap, because `off` is known to be at most `S - 256`. Tested before the pixel buffer
    // is allocated.
    if (bytes > S - 256 - off) return false;
    std::vector<uint8_t> pixels(bytes);
    if (!plyra::platform::GuardedCopy(pixels.data(), mapping.base() + off + 256, bytes, mapping.base(), S)) return false;
    // The revision changes only once the pixels have arrived; after a failed copy the same texture
    // still counts as new.
    mesh.bridge_texture_revision = head.revision;
    mesh.bridge_texture_width = head.width;
    mesh.bridge_texture_height = head.height;
    mesh.bridge_texture_name = BoundedShmString(head.name, 128);
    mesh.bridge_texture_rgba = std::move(pixels);
    return true;
}

// ---- copying a post --------------------------------------------------------------

bool ShmServer::ReadMeshFromShm(SharedMesh& out) { return ReadPost(out, true); }

// Like ReadMeshFromShm, passes no decided header, so ReadPost takes its own copy. Neither call
// marks the post consumed or moves last_dcc_rev; only the poll does that.
bool ShmServer::ReadUVsAndSeamsFromShm(SharedMesh& out) { return ReadPost(out, false); }

void ShmServer::RefusePost(const PlyraMeshHeader& h, const std::string& problem) {
    // The mapping size belongs to the identity because a post refused for its bounds may fit once
    // the buffer is resized. Torn reads and faults do not come here, as trying again can succeed.
    refused_ = {true, h.mesh_id, h.dcc_rev, mapped_size};
    intake_problem = "Post from " + std::string(BridgeHostName(PlyraHostKindFromFlags(h.flags))) + " refused: " + problem;
}

bool ShmServer::IsRefusedPost(const PlyraMeshHeader& h) const {
    return refused_.set && refused_.mesh_id == h.mesh_id && refused_.dcc_rev == h.dcc_rev &&
           refused_.mapped_size == mapped_size;
}

bool ShmServer::ReadPost(SharedMesh& out, bool geometry, const PlyraMeshHeader* decided) {
    namespace pf = plyra::platform;
    // Everything is gathered in a local mesh that moves into `out` at the very end, so a failed
    // read leaves the caller's mesh untouched.
    const char* fn = geometry ? "ReadMeshFromShm" : "ReadUVsAndSeamsFromShm";
    if (!header || mapped_size < kHeaderBytes) {
        last_error = "Shared memory view is not initialized.";
        return false;
    }
    const uint8_t* base = mapping.base();
    const uint64_t S = mapped_size;
    // Every decision below, and the torn-read check, uses one header copy:
    // the poll's own when it decided on it.
    PlyraMeshHeader h{};
    if (decided) {
        h = *decided;
    } else if (!ReadHeader(h)) {
        last_error = kUnreadableText;
        intake_problem = kUnreadableText;
        CrashLogger::Log(LogLevel::Error, "SHM", "%s: %s", fn, kUnreadableText);
        return false;
    }
    const uint64_t rev0 = h.dcc_rev;
    const uint32_t id0 = h.mesh_id;
    // The state from the deciding copy: if a post was already being written then, the torn-read
    // check rejects the copy even when the live header looks settled.
    const uint32_t state0 = h.state;
    if (h.magic != kPlyraHeaderMagic || (h.version != kPlyraProtocolVersion && h.version != kPlyraLegacyProtocolVersion)) {
        last_error = "Invalid shared memory header magic or version.";
        CrashLogger::Log(LogLevel::Error, "SHM", "%s rejected invalid header (magic=0x%08X ver=%u)", fn, h.magic, h.version);
        return false;
    }
    std::string err;
    if (!ValidateHeaderBounds(h, geometry, err)) {
        last_error = err;
        RefusePost(h, err);
        if (geometry)
            CrashLogger::Log(LogLevel::Error, "SHM",
                             "ReadMeshFromShm rejected out-of-bounds header: %s (verts=%u loops=%u polys=%u edges=%u)",
                             err.c_str(), h.vertex_count, h.loop_count, h.poly_count, h.edge_count);
        else
            CrashLogger::Log(LogLevel::Error, "SHM", "ReadUVsAndSeamsFromShm rejected out-of-bounds header: %s", err.c_str());
        return false;
    }
    if (copy_stage_hook) copy_stage_hook(0);

    const uint64_t V = h.vertex_count, L = h.loop_count, P = h.poly_count, E = h.edge_count;
    SharedMesh mesh;
    mesh.mesh_id = h.mesh_id;
    mesh.V = h.vertex_count;
    mesh.L = h.loop_count;
    mesh.P = h.poly_count;
    mesh.E = h.edge_count;
    mesh.has_uvs = (h.flags & kPlyraFlagHasUvs) ? 1 : 0;
    mesh.ignore_uvs = (h.flags & kPlyraFlagIgnoreUvs) ? 1 : 0;
    bool ok = true;
    // The first failure sticks and the remaining copies are skipped, so one test of `ok` after the
    // last section is enough.
    auto copy = [&](void* dst, uint64_t offset, uint64_t bytes) {
        ok = ok && pf::GuardedCopy(dst, base + offset, bytes, base, S);
    };
    auto topo = std::make_shared<MeshTopology3D>();
    if (geometry) {
        if (V && h.offset_verts) {
            topo->positions.resize(3 * V);
            copy(topo->positions.data(), h.offset_verts, 12 * V);
            // A Z-up host's (x, y, z) is (x, -z, y) in our Y-up frame.
            if (ok && (h.flags & kPlyraFlagZUp)) {
                float* p = topo->positions.data();
                for (uint64_t i = 0; i < V; ++i, p += 3) {
                    // Both values are saved first, because p[1] is overwritten before y is needed:
                    // (1, 2, 3) becomes (1, -3, 2).
                    const float y = p[1], z = p[2];
                    p[1] = -z;
                    p[2] = y;
                }
            }
        }
        if (L && h.offset_loop_v_idx) {
            topo->loop_verts.resize(L);
            copy(topo->loop_verts.data(), h.offset_loop_v_idx, 4 * L);
        }
        if (P && h.offset_poly_sizes) {
            topo->poly_sizes.resize(P);
            copy(topo->poly_sizes.data(), h.offset_poly_sizes, 4 * P);
        }
        if (E && h.offset_edge_verts) {
            topo->edges.resize(2 * E);
            copy(topo->edges.data(), h.offset_edge_verts, 8 * E);
        }
    }
    // True only with UVs present and not ignored, the same rule under which ValidateHeaderBounds
    // checked the offset. In the other cases zeros keep the array at two floats a loop.
    if ((h.flags & (kPlyraFlagHasUvs | kPlyraFlagIgnoreUvs)) == kPlyraFlagHasUvs && h.offset_uvs && L) {
        mesh.uvs.resize(2 * L);
        copy(mesh.uvs.data(), h.offset_uvs, 8 * L);
    } else if (L) {
        mesh.uvs.assign(2 * L, 0.0f);
    }
    if (h.offset_seams && E) {
        mesh.seams.resize(E);
        copy(mesh.seams.data(), h.offset_seams, E);
    } else if (E) {
        mesh.seams.assign(E, 0);
    }
    std::string table_refusal;
    // Has to follow the UV copy, because sets without a block of their own take their values from
    // mesh.uvs. A refused table does not fail the post; the reason goes into intake_problem at the
    // end.
    if (ok && !ReadObjectsAndSetsFromShm(h, base, mesh)) table_refusal = table_refusal_;
    // The result is ignored: a missing or unusable texture does not hold back the mesh.
    if (ok && geometry) PollIncomingTexture(mesh);
    if (copy_stage_hook) copy_stage_hook(1);
    if (!ok) {
        last_error = kUnreadableText;
        intake_problem = kUnreadableText;
        CrashLogger::Log(LogLevel::Error, "SHM", "%s: %s", fn, kUnreadableText);
        return false;
    }

    // Torn read: the header moved under the copy, or the plug-in was (or is
    // again) in the middle of writing a post.
    PlyraMeshHeader live{};
    if (!ReadHeader(live)) {
        last_error = kUnreadableText;
        intake_problem = kUnreadableText;
        CrashLogger::Log(LogLevel::Error, "SHM", "%s: %s", fn, kUnreadableText);
        return false;
    }
    // Catches a change only because a writer moves the revision, the mesh id or the state. The
    // post is not remembered as refused and last_dcc_rev stays behind, so the next poll can try it
    // again.
    if (live.magic != kPlyraHeaderMagic || live.version != h.version || live.mesh_id != id0 || live.dcc_rev != rev0 ||
        state0 == kPlyraStateWriting || live.state == kPlyraStateWriting) {
        last_error = geometry ? "Detected concurrent SHM write during mesh copy (torn read rejected)."
                              : "Detected concurrent SHM write during UV/seam copy (torn read rejected).";
        CrashLogger::Log(LogLevel::Warn, "SHM", "%s rejected torn read (mesh_id %u->%u, dcc_rev %llu->%llu)", fn, id0,
                         live.mesh_id, static_cast<unsigned long long>(rev0), static_cast<unsigned long long>(live.dcc_rev));
        return false;
    }

    // Content checks on the private copy.
    std::string reason;
    // Done after the torn-read check on purpose: values from a half-written post would otherwise
    // be taken for bad content, and the post remembered as refused.
    bool finite = AllFinite(mesh.uvs.data(), mesh.uvs.size());
    for (const MeshObjectSlice& o : mesh.objects)
        for (const UVChannelData& s : o.uv_sets) finite = finite && AllFinite(s.uvs.data(), s.uvs.size());
    if (!finite) reason = "Invalid mesh: non-finite UV coordinates";
    if (geometry && reason.empty()) {
        if (!AllFinite(topo->positions.data(), topo->positions.size())) reason = "Invalid mesh: non-finite vertex positions";
        // The validator receives only the mesh, so the topology and its views must be attached
        // first.
        mesh.topology = topo;
        mesh.RebindTopologyViews();
        if (reason.empty()) {
            const vesk_uv::MeshValidationResult v = vesk_uv::ValidateMeshTopology(mesh);
            if (!v.ok) reason = v.error;
        }
        // A post without edges gets the edges of its polygons.
        if (reason.empty() && E == 0 && P > 0) {
            // Only after validation, since the builder indexes the arrays unchecked. It resizes
            // the edge array after the views were bound, and the SetTopology call further down
            // attaches the finished topology again.
            BuildEdgesFromPolygons(*topo);
            mesh.E = static_cast<uint32_t>(topo->edges.size() / 2);
            // Seams hold one entry an edge, so they must grow with the new edges; none is marked.
            mesh.seams.assign(mesh.E, 0);
            // A sole object can take the whole new edge range. With several objects their counts
            // stay as they were.
            for (MeshObjectSlice& o : mesh.objects)
                if (o.edge_count == 0 && mesh.objects.size() == 1) o.edge_count = mesh.E;
        }
    } else if (reason.empty()) {
        if (mesh.uvs.size() != 2 * L || mesh.seams.size() != E) reason = "Invalid mesh: UV or seam arrays do not match the counts";
    }
    if (!reason.empty()) {
        last_error = "Shared memory post rejected: " + reason + ".";
        // Remembered: the same post is not copied and checked again.
        RefusePost(h, reason + ".");
        CrashLogger::Log(LogLevel::Error, "SHM", "%s rejected post dcc_rev %llu: %s", fn,
                         static_cast<unsigned long long>(rev0), reason.c_str());
        return false;
    }
    if (geometry) mesh.SetTopology(std::move(topo));

    // Connection state changes only after a post has passed every check. The host kind is set
    // before the warning call, whose text names the host.
    connected = true;
    host_kind = PlyraHostKindFromFlags(h.flags);
    RecordOutdatedBridgeWarningIfNeeded(h.version);
    if (table_refusal.empty())
        intake_problem.clear();
    else
        intake_problem = "Post from " + std::string(BridgeHostName(host_kind)) +
                         " taken with one default object: its object table was refused (" + table_refusal + ").";
    out = std::move(mesh);
    return true;
}

// ---- the poll ----------------------------------------------------------------------

bool ShmServer::PollIncomingUpdate(IncomingBridgeUpdate& update) {
    // Comes before everything else: while suppressed, the size is not followed and the event is
    // not drained either.
    if (suppress_count != 0) return false;
    FollowObjectSize();
    // The event only says that something happened; the header decides what. Draining before the
    // header is read means that a post signalled later leaves its signal for the next poll.
    if (header) mesh_ready_event.Drain();
    // One copy of the header decides, is copied from and is recorded: a post
    // that lands meanwhile fails the copy's torn-read check.
    PlyraMeshHeader h{};
    const bool valid = ReadHeader(h) && IsValidHeader(h);
    if (valid) {
        const uint64_t rev = h.dcc_rev;
        const uint32_t state = h.state;
        bool taken = false, uv_read = false, tried = false;
        // A refused post is left as it is: neither acknowledged nor recorded as seen, and not
        // copied again until its identity or the mapping size changes.
        const bool refused = IsRefusedPost(h);
        // First contact: nothing has been taken yet, so a mesh already marked consumed is taken
        // too, and the auto-sync switch is not asked. This lets a newly started host pick up a
        // mesh that was posted before.
        if (last_mesh_id == 0 && last_dcc_rev == 0 && h.mesh_id != 0 && state != kPlyraStateIdle &&
            state != kPlyraStateWrittenBack && state != kPlyraStateWriting) {
            if (!refused) {
                tried = true;
                if (copy_stage_hook) copy_stage_hook(-1);
                taken = ReadPost(update.mesh, true, &h);
            }
        } else if ((state == kPlyraStatePosted || last_dcc_rev < rev) && state != kPlyraStateWriting) {
            // With automatic sync off, the post is passed over but counted as seen. If
            // last_dcc_rev is 4 and post 5 arrives, it becomes 5, so switching sync on later does
            // not bring post 5 back. The state changes only if it is still posted, which keeps
            // anything the plug-in has written since.
            if (h.action != PLYRA_ACTION_MANUAL_SYNC && h.update_kind != 1 && h.auto_sync == 0) {
                last_dcc_rev = rev;
                if (state == kPlyraStatePosted) CompareStore32(&PlyraMeshHeader::state, kPlyraStatePosted, kPlyraStateConsumed);
                return false;
            }
            if (!refused) {
                tried = true;
                if (copy_stage_hook) copy_stage_hook(-1);
                // UVs alone need a mesh to belong to. When none has been taken yet, for instance
                // because earlier posts were passed over, the whole mesh is read instead.
                if (h.uvs_only == 1 && last_mesh_id != 0) {
                    uv_read = true;
                    taken = ReadPost(update.mesh, false, &h);
                } else {
                    taken = ReadPost(update.mesh, true, &h);
                }
            }
        }
        // The records below move only on success. After a torn or faulted copy they stay behind,
        // so the same revision is still due at the next poll.
        if (tried && taken) {
            update.uvs_only = uv_read ? 1 : 0;
            update.action = h.action;
            update.update_kind = h.update_kind;
            update.dcc_rev = rev;
            update.source_id = h.source_id;
            last_mesh_id = update.mesh.mesh_id;
            last_dcc_rev = rev;
            last_source_id = h.source_id;
            external_source = false;
            // An accepted post ends the memory of an earlier refusal.
            refused_ = {};
            // A send that failed concerned the scene this post replaces.
            writeback_problem.clear();
            // Acknowledged unless the plug-in has moved on meanwhile.
            CompareStore32(&PlyraMeshHeader::state, state, kPlyraStateConsumed);
            last_sync_status = std::string("Synced <- ") + BridgeHostName(host_kind) + ": " + PlyraUpdateKindName(h.update_kind);
            return true;
        }
    }
    // The Blender process path, when automatic sync is on.
    if (valid ? h.auto_sync == 0 : !auto_sync_cached) return false;
    if (TryPollExternalAnchor(update.mesh, true)) {
        update.uvs_only = 0;
        update.action = 0;
        update.update_kind = 4;
        // This path has no plug-in revision of its own, so the update repeats the last one taken.
        update.dcc_rev = last_dcc_rev;
        update.source_id = 0;
        last_sync_status = "Synced <- Blender: DNA Anchor";
        return true;
    }
    return false;
}

// Passes on only the mesh and drops the action, kind and revision. The post is still recorded and
// acknowledged, so a following PollIncomingUpdate will not deliver it again. On false, `out` is
// left unchanged.
bool ShmServer::PollIncomingMesh(SharedMesh& out) {
    IncomingBridgeUpdate update;
    if (!PollIncomingUpdate(update)) return false;
    out = std::move(update.mesh);
    return true;
}
