// A stand-in for a host-application plug-in on the other end of the live
// link, as a separate process. It opens (or creates) the mapping and the two
// semaphores under the names plug-ins use (with PLYRA_BRIDGE_SUFFIX), holds
// the shared liveness lock, and posts the way plug-ins do: state 4 while it
// writes, the payload, the tables and the texture, then the header counts,
// offsets and flags, a non-zero mesh id, dcc_rev + 1, state 1, and the
// mesh-ready signal. It reads write-backs as plug-ins do: waits for the
// UV-ready signal or state 3 and re-reads offset_objects and the uv_offsets.
//
// Driven line by line on standard input; every command answers one line on
// standard output, "ok key=value ..." or "error <text>":
//   open [size=BYTES]          create or open the three objects
//   post quads=N [objects=K] [uvsets=S] [kind=K] [action=A] [uvs_only=0|1]
//        [host=0|1|2] [zup=0|1] [uvs=0|1] [ignore_uvs=0|1] [seams=0|1]
//        [edges=0|1] [version=5|4] [legacy_default=0|1] [shared_uvs=0|1]
//        [texture=REV] [tex_w=W] [tex_h=H] [bump=0|1] [signal=0|1]
//        [state=S] [mesh_id=ID] [wait_ms=MS] [bad=WHAT]
//        [table_objects=W] [table_sets=N]   counts the table claims
//   header                     every header field
//   set FIELD VALUE            write one header field
//   tset FIELD VALUE           write one field of the version-5 table header
//   orec K FIELD VALUE         write one u32 field of object record K
//   wait_uv MS                 wait for the UV-ready signal
//   drain_uv                   take pending UV-ready signals
//   readback                   sums of the UVs, seams and UV-set blocks
//   table                      the version-5 table as it stands
//   truncate BYTES             shrink (or grow) the shared object
//   crash                      end at once, leaving the objects behind
//   quit                       close, removing the names when last
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/shm_protocol.h"
#include "platform/platform_shm.h"

namespace pf = plyra::platform;

namespace {

// Open fills these three and the rest of the program shares them. While base() is null, main
// answers "error not open" to everything except open and quit.
pf::SharedMemoryObject g_map;
pf::NamedSemaphore g_mesh_ready, g_uv_ready;
std::string g_suffix;

// The header lies at offset 0 of the mapping. The pointer is meaningful only after a successful
// open.
PlyraMeshHeader* H() { return reinterpret_cast<PlyraMeshHeader*>(g_map.base()); }

// Header fields are shared with another process, so an access that must be ordered goes through
// this view of the mapped field itself; a local copy would not be seen by the other side.
template <class T>
std::atomic_ref<T> A(T& v) {
    return std::atomic_ref<T>(v);
}

// The monotonic clock does not jump when the wall clock is set. Only differences between two
// readings mean anything.
double NowMs() {
    struct timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

using Args = std::map<std::string, std::string>;

// Base 0 lets a value be decimal, hex or octal: size=0x1000 gives 4096 and size=010 gives 8. The
// default applies only when the key is absent; text that is no number gives 0.
uint64_t Arg(const Args& a, const char* k, uint64_t def) {
    const auto it = a.find(k);
    return it == a.end() ? def : std::strtoull(it->second.c_str(), nullptr, 0);
}

std::string ArgS(const Args& a, const char* k) {
    const auto it = a.find(k);
    return it == a.end() ? std::string() : it->second;
}

// The flush in std::endl matters: on a pipe, output would otherwise stay buffered while the driver
// waits for its one-line answer.
void Reply(const std::string& s) {
    std::cout << s << std::endl;
}

// Field table: name, offset, width.
struct FieldDesc {
    const char* name;
    size_t offset;
    int width;
};
// Takes name, offset and width from the same member, so the names printed by header are exactly
// those that set accepts.
#define PLYRA_FIELD(f) FieldDesc{#f, offsetof(PlyraMeshHeader, f), int(sizeof(PlyraMeshHeader::f))}
const FieldDesc kFields[] = {
    PLYRA_FIELD(magic),          PLYRA_FIELD(version),           PLYRA_FIELD(mesh_id),
    PLYRA_FIELD(state),          PLYRA_FIELD(heartbeat),         PLYRA_FIELD(vertex_count),
    PLYRA_FIELD(loop_count),     PLYRA_FIELD(poly_count),        PLYRA_FIELD(edge_count),
    PLYRA_FIELD(offset_verts),   PLYRA_FIELD(offset_loop_v_idx), PLYRA_FIELD(offset_poly_sizes),
    PLYRA_FIELD(offset_uvs),     PLYRA_FIELD(offset_seams),      PLYRA_FIELD(offset_edge_verts),
    PLYRA_FIELD(total_payload_bytes), PLYRA_FIELD(flags),        PLYRA_FIELD(offset_objects),
    PLYRA_FIELD(offset_texture), PLYRA_FIELD(auto_sync),         PLYRA_FIELD(host_rev),
    PLYRA_FIELD(dcc_rev),        PLYRA_FIELD(source_id),         PLYRA_FIELD(action),
    PLYRA_FIELD(uvs_only),       PLYRA_FIELD(update_kind),       PLYRA_FIELD(pref_flags),
};

// The acquire load pairs with release stores by the other side: whatever was written before the
// value became visible can be read after it. A width other than 8 is treated as 32 bits.
uint64_t LoadField(const FieldDesc& f) {
    uint8_t* p = g_map.base() + f.offset;
    if (f.width == 8) return A(*reinterpret_cast<uint64_t*>(p)).load(std::memory_order_acquire);
    return A(*reinterpret_cast<uint32_t*>(p)).load(std::memory_order_acquire);
}

// For a 32-bit field the upper half of v is dropped, so 0x100000001 stores 1.
void StoreField(const FieldDesc& f, uint64_t v) {
    uint8_t* p = g_map.base() + f.offset;
    if (f.width == 8)
        A(*reinterpret_cast<uint64_t*>(p)).store(v, std::memory_order_release);
    else
        A(*reinterpret_cast<uint32_t*>(p)).store(static_cast<uint32_t>(v), std::memory_order_release);
}

// Returns null for an unknown name, which main turns into an error reply; StoreField must not be
// reached in that case.
const FieldDesc* FindField(const std::string& n) {
    for (const FieldDesc& f : kFields)
        if (n == f.name) return &f;
    return nullptr;
}

std::string HeaderLine() {
    std::ostringstream o;
    o << "ok";
    for (const FieldDesc& f : kFields) o << " " << f.name << "=" << LoadField(f);
    return o.str();
}

// ---- posting ---------------------------------------------------------------

struct Cursor {
    // Payload blocks start at byte 256, leaving the front of the mapping to the header.
    uint64_t at = 256;
    // Rounds the start up to a multiple of 16, then reserves the bytes: with at = 324, Take(32)
    // returns 336 and leaves at = 368. It knows nothing of the mapping size, so comparing at with
    // that size is left to the caller.
    uint64_t Take(uint64_t bytes) {
        const uint64_t a = (at + 15) & ~uint64_t{15};
        at = a + bytes;
        return a;
    }
};

// Clears the whole field first, so no stack bytes reach the mapping, and copies at most cap - 1
// characters, so the name stays zero-terminated. A 64-byte field keeps 63 characters. cap must be
// at least 1.
void PutName(char* dst, size_t cap, const std::string& s) {
    std::memset(dst, 0, cap);
    std::memcpy(dst, s.data(), std::min(s.size(), cap - 1));
}

// A flat sheet of cols by rows quads. For 3 by 2: V = 4 * 3 = 12, Q = 6, and E = 3 * 3 horizontal
// + 2 * 4 vertical = 17.
struct Grid {
    uint32_t cols = 0, rows = 0;
    uint32_t V() const { return (cols + 1) * (rows + 1); }
    uint32_t Q() const { return cols * rows; }
    uint32_t E() const { return cols * (rows + 1) + rows * (cols + 1); }
};

// Picks a nearly square grid with at least the requested number of quads, counting 0 as 1. For 5:
// cols = ceil(2.24) = 3 and rows = (5 + 2) / 3 = 2, which makes 6 quads.
Grid GridFor(uint64_t quads) {
    Grid g;
    g.cols = static_cast<uint32_t>(std::ceil(std::sqrt(static_cast<double>(std::max<uint64_t>(quads, 1)))));
    g.rows = static_cast<uint32_t>((std::max<uint64_t>(quads, 1) + g.cols - 1) / g.cols);
    return g;
}

// Lays out and writes one complete post, then returns the reply line. The error returns all come
// before the header counts, offsets and dcc_rev are touched, so a post that does not fit leaves
// those as they were.
std::string Post(const Args& a) {
    if (!g_map.base()) return "error not open";
    PlyraMeshHeader* h = H();
    const uint64_t S = g_map.mapped_size();
    // The floor of 1 also protects the division by K below.
    const uint32_t K = static_cast<uint32_t>(std::max<uint64_t>(1, Arg(a, "objects", 1)));
    const uint32_t sets = static_cast<uint32_t>(Arg(a, "uvsets", 1));
    const uint64_t quads = Arg(a, "quads", 1);
    const uint32_t version = static_cast<uint32_t>(Arg(a, "version", 5));
    const bool want_uvs = Arg(a, "uvs", 1) != 0;
    const bool want_seams = Arg(a, "seams", 1) != 0;
    const bool want_edges = Arg(a, "edges", 1) != 0;
    const std::string bad = ArgS(a, "bad");
    const double t0 = NowMs();

    // Plug-in rule: state 4 while the post is written.
    A(h->state).store(kPlyraStateWriting, std::memory_order_release);

    // All objects get the same grid, and both the division and GridFor round. quads=10 objects=3
    // gives 3 quads each, hence 2 by 2 grids and 12 quads in all; the reply's P tells the real
    // count.
    std::vector<Grid> grids(K, GridFor(std::max<uint64_t>(1, quads / K)));
    uint64_t V = 0, P = 0, E = 0;
    for (const Grid& g : grids) {
        V += g.V();
        P += g.Q();
        E += g.E();
    }
    const uint64_t L = 4 * P;
    Cursor c;
    // The blocks are taken in this order, since declarators in one declaration are evaluated left
    // to right. For a single quad (V = 4, L = 4, E = 4) they start at 256, 304, 320, 336, 368 and
    // 384, and the cursor ends at 416.
    const uint64_t off_v = c.Take(12 * V), off_l = c.Take(4 * L), off_p = c.Take(4 * P), off_uv = c.Take(8 * L),
                   off_s = c.Take(E), off_e = c.Take(8 * E);
    // Must come before the fill loops, which write through the pointers below without further
    // checks.
    if (c.at > S) return "error mesh does not fit the mapping";
    float* pos = reinterpret_cast<float*>(g_map.base() + off_v);
    uint32_t* loops = reinterpret_cast<uint32_t*>(g_map.base() + off_l);
    uint32_t* sizes = reinterpret_cast<uint32_t*>(g_map.base() + off_p);
    float* uvs = reinterpret_cast<float*>(g_map.base() + off_uv);
    uint8_t* seams = g_map.base() + off_s;
    uint32_t* edges = reinterpret_cast<uint32_t*>(g_map.base() + off_e);
    const bool zup = Arg(a, "zup", 0) != 0;
    // First index and count of one object's vertices, loops, polygons and edges within the
    // mesh-wide arrays. The object tables are filled from these.
    struct Range {
        uint64_t v, l, p, e, vn, ln, pn, en;
    };
    std::vector<Range> ranges;
    uint64_t v0 = 0, l0 = 0, p0 = 0, e0 = 0;
    for (uint32_t k = 0; k < K; ++k) {
        const Grid& g = grids[k];
        Range r{v0, l0, p0, e0, g.V(), 4ull * g.Q(), g.Q(), g.E()};
        for (uint32_t y = 0; y <= g.rows; ++y)
            for (uint32_t x = 0; x <= g.cols; ++x) {
                float* p = pos + 3 * (v0 + y * (g.cols + 1) + x);
                // Each object starts two grid widths after the one before, leaving a gap one width
                // wide. With cols = 3, object 0 spans x = 0 to 3 and object 1 spans 6 to 9.
                const float px = static_cast<float>(x) + 2.0f * static_cast<float>(k) * static_cast<float>(g.cols);
                const float py = static_cast<float>(y);
                // A Z-up host sends (x, y_up, z) as (x, -z, y) would read back.
                if (zup) {
                    p[0] = px;
                    p[1] = 0.0f;
                    // The grid's height goes into the third component, so the sheet still stands
                    // upright for a Z-up host.
                    p[2] = py;
                } else {
                    p[0] = px;
                    p[1] = py;
                    p[2] = 0.0f;
                }
            }
        uint64_t li = l0;
        for (uint32_t y = 0; y < g.rows; ++y)
            for (uint32_t x = 0; x < g.cols; ++x) {
                // Lower left corner of the quad. v0 is included, so indices count over the whole
                // mesh and not per object.
                const uint32_t b = static_cast<uint32_t>(v0) + y * (g.cols + 1) + x;
                // Counter-clockwise in the grid's own x and y. For the first quad with cols = 3
                // this gives 0, 1, 5, 4.
                const uint32_t corner[4] = {b, b + 1, b + g.cols + 2, b + g.cols + 1};
                // These two arrays follow the corner order above; reordering one without the
                // others would twist the UVs.
                const float cu[4] = {float(x), float(x + 1), float(x + 1), float(x)};
                const float cv[4] = {float(y), float(y), float(y + 1), float(y + 1)};
                for (int q = 0; q < 4; ++q, ++li) {
                    loops[li] = corner[q];
                    // Dividing by the grid size makes each object fill the whole 0 to 1 square, so
                    // the objects of one post overlap in UV space.
                    uvs[2 * li] = cu[q] / float(g.cols);
                    uvs[2 * li + 1] = cv[q] / float(g.rows);
                }
                sizes[p0 + y * g.cols + x] = 4;
            }
        // Horizontal edges come first, then vertical ones. Together they number g.E(), so ei ends
        // exactly where the next object's edges begin.
        uint64_t ei = e0;
        for (uint32_t y = 0; y <= g.rows; ++y)
            for (uint32_t x = 0; x < g.cols; ++x, ++ei) {
                const uint32_t b = static_cast<uint32_t>(v0) + y * (g.cols + 1) + x;
                edges[2 * ei] = b;
                edges[2 * ei + 1] = b + 1;
                seams[ei] = 0;
            }
        for (uint32_t y = 0; y < g.rows; ++y)
            for (uint32_t x = 0; x <= g.cols; ++x, ++ei) {
                const uint32_t b = static_cast<uint32_t>(v0) + y * (g.cols + 1) + x;
                edges[2 * ei] = b;
                edges[2 * ei + 1] = b + g.cols + 1;
                // Marks one vertical line of edges as the seam, which gives one seam edge per row:
                // x = 1 for cols = 3, x = 0 for cols = 1. An untouched post thus reads back as
                // seam_count = objects * rows.
                seams[ei] = (x == g.cols / 2) ? 1 : 0;
            }
        ranges.push_back(r);
        v0 += r.vn;
        l0 += r.ln;
        p0 += r.pn;
        e0 += r.en;
    }
    // Hostile content for the host's checks.
    if (bad == "loop_index") loops[L / 2] = static_cast<uint32_t>(V + 7);
    // A polygon of two corners; the sizes also no longer add up to loop_count.
    if (bad == "poly_size") sizes[0] = 2;
    // V is the first index past the last vertex, the smallest value that is out of range.
    if (bad == "edge_index") edges[1] = static_cast<uint32_t>(V);
    // Element 4 is the second component of vertex 1. Every grid has at least four vertices, so it
    // exists.
    if (bad == "nan_position") pos[4] = std::nanf("");
    // Element 3 is the second UV component of loop 1. Being set before the tables are built, it is
    // also copied into the first object's UV-set blocks.
    if (bad == "inf_uv") uvs[3] = INFINITY;

    // Object table.
    uint64_t off_objects = 0;
    // table=0 posts version 5 without a table, and a version other than 4 or 5 gets none either;
    // offset_objects is then 0.
    if (version == 5 && K >= 1 && Arg(a, "table", 1)) {
        const uint64_t t = c.Take(sizeof(ShmObjectTableHeader));
        const uint64_t recs = c.Take(sizeof(ShmObjectRecord) * K);
        const uint64_t setrecs = sets ? c.Take(sizeof(ShmUvSetRecord) * K * sets) : 0;
        if (c.at > S) return "error table does not fit";
        ShmObjectTableHeader th{};
        th.magic = kPlyraObjectTableMagic;
        th.object_count = K;
        // Offsets in the table count from the start of the mapping, not from the table.
        th.offset_object_records = static_cast<uint32_t>(recs);
        th.uv_set_count = K * sets;
        th.offset_uv_set_records = static_cast<uint32_t>(setrecs);
        // Recognisable marks. The table command prints both words, so a change made to them by the
        // other side shows up there.
        th.plugin_word0 = 0xA1A1A1A1u;
        th.plugin_word1 = 0xB2B2B2B2u;
        // A table may claim more records than it wrote (the rest read as
        // whatever the mapping holds there).
        th.object_count = static_cast<uint32_t>(Arg(a, "table_objects", th.object_count));
        th.uv_set_count = static_cast<uint32_t>(Arg(a, "table_sets", th.uv_set_count));
        std::memcpy(g_map.base() + t, &th, sizeof(th));
        for (uint32_t k = 0; k < K; ++k) {
            ShmObjectRecord r{};
            PutName(r.name, sizeof(r.name), "Grid" + std::to_string(k));
            PutName(r.material, sizeof(r.material), "Mat" + std::to_string(k));
            r.first_vertex = uint32_t(ranges[k].v);
            r.vertex_count = uint32_t(ranges[k].vn);
            r.first_loop = uint32_t(ranges[k].l);
            r.loop_count = uint32_t(ranges[k].ln);
            r.first_poly = uint32_t(ranges[k].p);
            r.poly_count = uint32_t(ranges[k].pn);
            r.first_edge = uint32_t(ranges[k].e);
            r.edge_count = uint32_t(ranges[k].en);
            r.visible = 1;
            // Odd objects get 1 and even ones 0, so a post with two or more objects carries both
            // values.
            r.color[3] = (k % 2) ? 1.0f : 0.0f;
            r.color[0] = 0.5f;
            // Set records are grouped by object: with sets = 3, object 1 owns records 3 to 5. The
            // address used when the set record is written further down must follow the same
            // formula.
            r.first_uv_set = k * sets;
            r.uv_set_count = sets;
            // Hostile tables: every object claims every UV-set record, or
            // every object claims the whole mesh with sets of its own.
            if (bad == "uv_set_overlap") {
                // With 3 objects of 2 sets, each object claims records 0 to 5, so 18 claims fall
                // on 6 records.
                r.first_uv_set = 0;
                r.uv_set_count = K * sets;
            }
            // The record now claims all L loops, while the UV blocks taken below still hold only
            // this object's own share.
            if (bad == "uv_set_budget") {
                r.first_vertex = r.first_loop = r.first_poly = r.first_edge = 0;
                r.vertex_count = uint32_t(V);
                r.loop_count = uint32_t(L);
                r.poly_count = uint32_t(P);
                r.edge_count = uint32_t(E);
            }
            std::memcpy(g_map.base() + recs + k * sizeof(ShmObjectRecord), &r, sizeof(r));
            for (uint32_t s = 0; s < sets; ++s) {
                ShmUvSetRecord u{};
                PutName(u.name, sizeof(u.name), "UVSet" + std::to_string(s));
                const uint64_t bytes = 8 * ranges[k].ln;
                // Points the first set at the main UV array instead of a copy. This is limited to
                // a single object, whose loops start at 0 and cover that whole array.
                if (Arg(a, "shared_uvs", 0) && K == 1 && s == 0) {
                    u.uv_offset = static_cast<uint32_t>(off_uv);
                } else {
                    const uint64_t blk = c.Take(bytes);
                    // The cursor moves with every set, so the limit is tested again before each
                    // copy.
                    if (c.at > S) return "error UV sets do not fit";
                    std::memcpy(g_map.base() + blk, uvs + 2 * ranges[k].l, bytes);
                    // Later sets differ from the first: shifted by the set index.
                    float* f = reinterpret_cast<float*>(g_map.base() + blk);
                    // Both components are shifted, which makes the sets distinguishable by their
                    // sums. For one quad the first set sums to 4 and the second to 4 + 8 * 1 = 12.
                    for (uint64_t i = 0; i < 2 * ranges[k].ln; ++i) f[i] += float(s);
                    u.uv_offset = static_cast<uint32_t>(blk);
                }
                std::memcpy(g_map.base() + setrecs + (k * sets + s) * sizeof(ShmUvSetRecord), &u, sizeof(u));
            }
        }
        off_objects = t;
    } else if (version == 4) {
        uint64_t t = 0;
        const bool at_default = Arg(a, "legacy_default", 0) != 0;
        // At the default offset the header's offset_objects stays 0, so a reader has to look for
        // the table at the fixed place; otherwise the header names its position.
        if (at_default) {
            t = kPlyraLegacyTableDefaultOffset;
            if (t + sizeof(ShmLegacyObjectTable) > S) return "error legacy table does not fit";
        } else {
            t = c.Take(sizeof(ShmLegacyObjectTable));
        }
        // Built in zeroed memory and copied out once at the end, because the UV offsets become
        // known only as the blocks are taken. Unused records stay zero.
        std::vector<uint8_t> tbl(sizeof(ShmLegacyObjectTable), 0);
        ShmLegacyObjectTable* lt = reinterpret_cast<ShmLegacyObjectTable*>(tbl.data());
        lt->magic = kPlyraLegacyTableMagic;
        // The table lists at most 64 objects. The geometry of further objects is still in the
        // arrays, but no record describes it.
        lt->object_count = std::min<uint32_t>(K, 64);
        for (uint32_t k = 0; k < lt->object_count; ++k) {
            ShmLegacyObjectRecord& r = lt->records[k];
            PutName(r.name, sizeof(r.name), "Legacy" + std::to_string(k));
            r.first_vertex = uint32_t(ranges[k].v);
            r.vertex_count = uint32_t(ranges[k].vn);
            r.first_loop = uint32_t(ranges[k].l);
            r.loop_count = uint32_t(ranges[k].ln);
            r.first_poly = uint32_t(ranges[k].p);
            r.poly_count = uint32_t(ranges[k].pn);
            r.first_edge = uint32_t(ranges[k].e);
            r.edge_count = uint32_t(ranges[k].en);
            r.visible = 1;
            // Carries the requested number even above 8, while only the first eight sets get a
            // name and a block: uvsets=10 writes a count of 10 and eight offsets.
            r.uv_set_count = sets;
            for (uint32_t s = 0; s < std::min<uint32_t>(sets, 8); ++s) {
                PutName(r.uv_set_names[s], 64, "Legacy" + std::to_string(s));
                const uint64_t blk = c.Take(8 * ranges[k].ln);
                if (c.at > S) return "error UV sets do not fit";
                // Unlike the version-5 sets these copies are not shifted, so all sets of an object
                // hold the same values.
                std::memcpy(g_map.base() + blk, uvs + 2 * ranges[k].l, 8 * ranges[k].ln);
                r.uv_offsets[s] = static_cast<uint32_t>(blk);
            }
        }
        std::memcpy(g_map.base() + t, tbl.data(), tbl.size());
        off_objects = at_default ? 0 : t;
    }

    uint64_t off_texture = 0;
    // The revision doubles as the switch: texture=0, or no texture argument, posts none.
    if (const uint64_t rev = Arg(a, "texture", 0)) {
        const uint32_t w = static_cast<uint32_t>(Arg(a, "tex_w", 4)), ht = static_cast<uint32_t>(Arg(a, "tex_h", 4));
        const uint64_t pix = 4ull * w * ht;
        // A 256-byte head followed by four bytes per pixel. From 1 GiB up only the head is
        // reserved, so an oversized claim can be posted without its pixels: 4 by 4 takes 256 + 64
        // bytes, while 16384 by 16384 is exactly 1 GiB and takes 256.
        off_texture = c.Take(256 + (pix < (1ull << 30) ? pix : 0));
        if (c.at > S) return "error texture does not fit";
        ShmTextureBlockHead th{};
        th.magic = kPlyraTextureMagic;
        th.revision = static_cast<uint32_t>(rev);
        th.width = w;
        th.height = ht;
        PutName(th.name, sizeof(th.name), "Albedo");
        std::memcpy(g_map.base() + off_texture, &th, sizeof(th));
        // The pattern depends on the revision, so posts with different small revisions differ in
        // content too: revision 1 starts 1, 8, 15.
        if (pix < (1ull << 30))
            for (uint64_t i = 0; i < pix; ++i) g_map.base()[off_texture + 256 + i] = static_cast<uint8_t>(i * 7 + rev);
    }

    uint32_t flags = 0;
    // uvs=0 only leaves this flag out; the UV block is written and offset_uvs set all the same.
    if (want_uvs) flags |= kPlyraFlagHasUvs;
    if (Arg(a, "ignore_uvs", 0)) flags |= kPlyraFlagIgnoreUvs;
    // The mask keeps the host kind to four bits, so a larger number cannot spill into the
    // neighbouring flags: 17 becomes 1.
    flags |= static_cast<uint32_t>(Arg(a, "host", 0) & 0xF) << kPlyraFlagHostKindShift;
    if (zup) flags |= kPlyraFlagZUp;

    // Plain stores are enough here, because the release store of state below makes them visible to
    // a reader that sees the new state with an acquire load.
    h->version = version;
    h->vertex_count = uint32_t(V);
    h->loop_count = uint32_t(L);
    h->poly_count = uint32_t(P);
    // edges=0 clears both count and offset. seams is independent of it, so a seam offset can be
    // posted beside an edge count of 0.
    h->edge_count = want_edges ? uint32_t(E) : 0;
    h->offset_verts = uint32_t(off_v);
    h->offset_loop_v_idx = uint32_t(off_l);
    h->offset_poly_sizes = uint32_t(off_p);
    h->offset_uvs = uint32_t(off_uv);
    h->offset_seams = want_seams ? uint32_t(off_s) : 0;
    h->offset_edge_verts = want_edges ? uint32_t(off_e) : 0;
    // The default is where the cursor ended, padding included; total=N claims another size without
    // moving anything.
    h->total_payload_bytes = static_cast<uint32_t>(Arg(a, "total", c.at));
    h->flags = flags;
    h->offset_objects = uint32_t(off_objects);
    h->offset_texture = uint32_t(off_texture);
    h->source_id = Arg(a, "source", 0x5EED);
    h->action = static_cast<uint32_t>(Arg(a, "action", 0));
    h->uvs_only = static_cast<uint32_t>(Arg(a, "uvs_only", 0));
    h->update_kind = static_cast<uint32_t>(Arg(a, "kind", 1));
    // The counters change only once the payload is complete.
    const uint32_t id = static_cast<uint32_t>(Arg(a, "mesh_id", 1000 + A(h->dcc_rev).load() + 1));
    A(h->mesh_id).store(id, std::memory_order_release);
    if (Arg(a, "bump", 1)) A(h->dcc_rev).fetch_add(1, std::memory_order_acq_rel);
    A(h->state).store(static_cast<uint32_t>(Arg(a, "state", kPlyraStatePosted)), std::memory_order_release);
    // Comes after the state store, so a host woken by the signal finds the finished post. With
    // signal=0 it can learn of the post only by looking at the header.
    if (Arg(a, "signal", 1)) g_mesh_ready.Post();
    const double posted = NowMs();
    std::ostringstream o;
    o << "ok dcc_rev=" << A(h->dcc_rev).load() << " mesh_id=" << id << " V=" << V << " L=" << L << " P=" << P
      << " E=" << E << " payload_bytes=" << c.at << " post_ms=" << (posted - t0);
    if (const uint64_t wait = Arg(a, "wait_ms", 0)) {
        // A signal left from an earlier write-back would end this wait too early; drain_uv before
        // the post clears it.
        const bool got = g_uv_ready.Wait(static_cast<int>(wait));
        o << " uv_ready=" << (got ? 1 : 0) << " roundtrip_ms=" << (NowMs() - posted)
          << " state=" << A(h->state).load(std::memory_order_acquire);
    }
    return o.str();
}

// ---- reading write-backs ------------------------------------------------------

std::string Readback() {
    PlyraMeshHeader* h = H();
    const uint64_t S = g_map.mapped_size();
    double uv_sum = 0;
    // Read from the header as it stands now, so changes by the host or by set count here.
    const uint64_t L = h->loop_count, E = h->edge_count;
    // A block that is absent or reaches past the mapping is skipped and leaves the sum at 0. L is
    // 64 bits wide, so 8 * L cannot wrap for a 32-bit count.
    if (h->offset_uvs && h->offset_uvs + 8 * L <= S) {
        const float* f = reinterpret_cast<const float*>(g_map.base() + h->offset_uvs);
        for (uint64_t i = 0; i < 2 * L; ++i) uv_sum += f[i];
    }
    uint64_t seam_count = 0;
    // Any non-zero byte counts as one seam, whatever its value.
    if (h->offset_seams && h->offset_seams + E <= S)
        for (uint64_t i = 0; i < E; ++i) seam_count += g_map.base()[h->offset_seams + i] != 0;
    std::ostringstream o;
    // 17 significant digits are enough to carry a double through text unchanged.
    o.precision(17);
    o << "ok uv_sum=" << uv_sum << " seam_count=" << seam_count;
    return o.str();
}

// Reports the table found through offset_objects, in stages: without a table the reply ends after
// the two header values, and with implausible counts after the table header.
std::string Table() {
    PlyraMeshHeader* h = H();
    const uint64_t S = g_map.mapped_size();
    const uint64_t t = h->offset_objects;
    std::ostringstream o;
    o.precision(17);
    o << "ok offset_objects=" << t << " total_payload_bytes=" << h->total_payload_bytes;
    if (!t || t + 32 > S) return o.str();
    ShmObjectTableHeader th;
    std::memcpy(&th, g_map.base() + t, sizeof(th));
    o << " magic=" << th.magic << " objects=" << th.object_count << " uvsets=" << th.uv_set_count
      << " records=" << th.offset_object_records << " setrecs=" << th.offset_uv_set_records << " word0=" << th.plugin_word0
      << " word1=" << th.plugin_word1;
    // The claimed counts are still printed, but so many records are not walked.
    if (th.object_count > 100000 || th.uv_set_count > 100000) return o.str();
    std::string offsets, sums, names, firsts;
    for (uint32_t k = 0; k < th.object_count; ++k) {
        ShmObjectRecord r;
        std::memcpy(&r, g_map.base() + th.offset_object_records + k * sizeof(r), sizeof(r));
        // The length limit keeps a name without a terminating zero from running into the next
        // field.
        names += std::string(k ? "," : "") + std::string(r.name, strnlen(r.name, 64));
        // Each object's claim is printed as first:count, so two objects with two sets each give
        // 0:2,2:2.
        firsts += std::string(k ? "," : "") + std::to_string(r.first_uv_set) + ":" + std::to_string(r.uv_set_count);
        // The second condition stops at the claimed end of the set records when an object claims
        // more than there are.
        for (uint32_t s = 0; s < r.uv_set_count && r.first_uv_set + s < th.uv_set_count; ++s) {
            ShmUvSetRecord u;
            std::memcpy(&u, g_map.base() + th.offset_uv_set_records + (r.first_uv_set + s) * sizeof(u), sizeof(u));
            // One flat list over all objects, in step with set_sums; a block that does not fit
            // still gets an entry there, with sum 0.
            offsets.append(offsets.empty() ? "" : ",").append(std::to_string(u.uv_offset));
            double sum = 0;
            if (u.uv_offset && u.uv_offset + 8ull * r.loop_count <= S) {
                const float* f = reinterpret_cast<const float*>(g_map.base() + u.uv_offset);
                for (uint64_t i = 0; i < 2ull * r.loop_count; ++i) sum += f[i];
            }
            // std::to_string would print only six decimals and hide small differences.
            std::ostringstream ss;
            ss.precision(17);
            ss << sum;
            sums.append(sums.empty() ? "" : ",").append(ss.str());
        }
    }
    o << " names=" << names << " sets=" << firsts << " uv_offsets=" << offsets << " set_sums=" << sums;
    return o.str();
}

// Opens the mapping, then the two semaphores, and stops at the first failure with its text. Both
// ends must use the same suffix, since it is part of all three names.
std::string Open(const Args& a) {
    std::string err;
    const std::string name = pf::PerUserIpcName(kPlyraMappingBaseName, g_suffix);
    if (!g_map.Open(name, Arg(a, "size", kPlyraMappingMaxSize), kPlyraMappingMaxSize, 128, &err))
        return std::string("error ").append(err);
    if (!g_mesh_ready.Open(pf::PerUserIpcName(kPlyraMeshReadyBaseName, g_suffix), &err)) return std::string("error ").append(err);
    if (!g_uv_ready.Open(pf::PerUserIpcName(kPlyraUvReadyBaseName, g_suffix), &err)) return std::string("error ").append(err);
    std::ostringstream o;
    o << "ok created=" << (g_map.created() ? 1 : 0) << " size=" << g_map.mapped_size();
    return o.str();
}

// A word without = means 1, so "bump" equals "bump=1". Values run from the first = to the next
// blank, and a repeated key keeps its last value.
Args ParseArgs(std::istringstream& in) {
    Args a;
    std::string tok;
    while (in >> tok) {
        const size_t eq = tok.find('=');
        if (eq == std::string::npos)
            a.insert_or_assign(tok, std::string("1"));
        else
            a[tok.substr(0, eq)] = tok.substr(eq + 1);
    }
    return a;
}

}  // namespace

int main() {
    // Read before the first command, because Open and the removal of the names at the end both
    // build names from it.
    if (const char* s = std::getenv(kPlyraBridgeSuffixVariable)) g_suffix = s;
    std::string line;
    // End of input leaves the loop just as quit does, so a driver that closes the pipe gets the
    // same cleanup.
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        // A blank line is the one input that gets no answer; quit ends the program without one.
        if (cmd.empty()) continue;
        if (cmd == "quit") break;
        if (cmd == "open") {
            Reply(Open(ParseArgs(in)));
            continue;
        }
        // This stands before the remaining commands, so even crash or an unknown word is answered
        // with "error not open" here.
        if (!g_map.base()) {
            Reply("error not open");
            continue;
        }
        if (cmd == "post") {
            Reply(Post(ParseArgs(in)));
        } else if (cmd == "header") {
            Reply(HeaderLine());
        } else if (cmd == "set") {
            std::string f;
            // Read by the stream as decimal, unlike key=value arguments, which also take hex. A
            // missing number stores 0.
            uint64_t v = 0;
            in >> f >> v;
            const FieldDesc* d = FindField(f);
            if (!d) {
                Reply("error no field " + f);
                continue;
            }
            // The value is stored without a range check, so a test can make header fields
            // contradict the payload.
            StoreField(*d, v);
            Reply("ok");
        } else if (cmd == "tset" || cmd == "orec") {
            const uint64_t t = H()->offset_objects;
            uint64_t k = 0, v = 0;
            std::string f;
            // orec has the record number before the field name; from there both commands read
            // alike.
            if (cmd == "orec") in >> k;
            in >> f >> v;
            static const std::map<std::string, size_t> kTable = {
                {"magic", offsetof(ShmObjectTableHeader, magic)},
                {"object_count", offsetof(ShmObjectTableHeader, object_count)},
                {"offset_object_records", offsetof(ShmObjectTableHeader, offset_object_records)},
                {"uv_set_count", offsetof(ShmObjectTableHeader, uv_set_count)},
                {"offset_uv_set_records", offsetof(ShmObjectTableHeader, offset_uv_set_records)}};
            static const std::map<std::string, size_t> kRecord = {
                {"loop_count", offsetof(ShmObjectRecord, loop_count)},
                {"first_uv_set", offsetof(ShmObjectRecord, first_uv_set)},
                {"uv_set_count", offsetof(ShmObjectRecord, uv_set_count)}};
            const auto& fields = cmd == "tset" ? kTable : kRecord;
            const auto it = fields.find(f);
            if (t == 0 || it == fields.end()) {
                Reply("error no table or no field " + f);
                continue;
            }
            uint64_t at = t + it->second;
            if (cmd == "orec") {
                ShmObjectTableHeader th;
                std::memcpy(&th, g_map.base() + t, sizeof(th));
                // Follows the record offset as the table states it now, so an earlier tset of
                // offset_object_records moves where orec writes. k is not compared with
                // object_count.
                at = th.offset_object_records + k * sizeof(ShmObjectRecord) + it->second;
            }
            if (at + 4 > g_map.mapped_size()) {
                Reply("error field outside the mapping");
                continue;
            }
            const uint32_t v32 = static_cast<uint32_t>(v);
            // An altered record offset need not be a multiple of 4, and memcpy works at any
            // address.
            std::memcpy(g_map.base() + at, &v32, 4);
            Reply("ok");
        } else if (cmd == "wait_uv") {
            // Stays 1000 when no number follows the command.
            int ms = 1000;
            in >> ms;
            const bool got = g_uv_ready.Wait(ms);
            Reply(std::string("ok got=") + (got ? "1" : "0") + " state=" + std::to_string(A(H()->state).load()));
        } else if (cmd == "drain_uv") {
            Reply("ok count=" + std::to_string(g_uv_ready.Drain()));
        } else if (cmd == "readback") {
            Reply(Readback());
        } else if (cmd == "table") {
            Reply(Table());
        } else if (cmd == "crash") {
            // Ends without closing or removing anything, as a killed plug-in.
            std::_Exit(3);
        } else if (cmd == "truncate") {
            uint64_t bytes = 0;
            in >> bytes;
            // The mapping itself stays in place. Under POSIX, touching a page wholly past the new
            // end then raises SIGBUS, in this process or in the host.
            Reply(ftruncate(g_map.fd(), static_cast<off_t>(bytes)) == 0 ? "ok" : "error truncate failed");
        } else {
            Reply("error unknown command " + cmd);
        }
    }
    g_mesh_ready.Close();
    g_uv_ready.Close();
    // The result decides about the semaphore names: unless Close reports true they stay, so the
    // other side can still open them.
    if (g_map.Close(true)) {
        pf::UnlinkSemaphore(pf::PerUserIpcName(kPlyraMeshReadyBaseName, g_suffix));
        pf::UnlinkSemaphore(pf::PerUserIpcName(kPlyraUvReadyBaseName, g_suffix));
    }
    return 0;
}
