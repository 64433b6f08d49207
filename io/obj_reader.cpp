// OBJ reader: the mapped file is cut into line-aligned byte ranges that are
// parsed in parallel and merged in file order with prefix sums, so the mesh
// equals that of a serial read for any split and thread count.
#include <omp.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <unordered_set>

#include "io/import_completion.h"
#include "io/mapped_file.h"
#include "io/mesh_finalize.h"
#include "io/mtl_reader.h"
#include "io/obj_reader.h"
#include "io/parallel_guard.h"
#include "platform/platform_large_buffer.h"
#include "io/text_util.h"
#include "platform/platform_out_of_memory.h"

namespace fs = std::filesystem;

namespace vesk_uv::io {

using plyra::platform::AssignLarge;
using plyra::platform::FirstTouch;
using plyra::platform::ReserveLarge;
using plyra::platform::TouchByTeamIf;

namespace {

// 262143 bytes. The comparison is strict, so one byte more already splits the file, unless the
// caller fixed the range count.
constexpr uint64_t kSingleRangeBytes = 0x3FFFF;  // files up to this size: one range

// A statement that takes effect from a certain polygon on. The name is a view into the mapped
// file, so the mapping must stay open until the events have been used.
struct ObjEvent {
    // Polygons emitted in this range before the statement. It is local to the range, is renumbered
    // when polygons are dropped, and becomes file-wide by adding pre_p.
    int32_t face = 0;
    uint8_t kind = 0;  // 0 object, 1 usemtl, 2 mtllib
    std::string_view name;
};

// What one byte range yields. One thread fills it without knowing how many records the ranges
// before it hold, so whatever depends on those counts is left for ResolveIndicesAndDropBadFaces.
struct ObjChunk {
    std::vector<float> positions, texcoords, normals;
    // The three corner arrays run in step, one entry per corner, zero-based, with -1 for no
    // reference. A polygon's corners lie together, so summing face_sizes finds where it starts.
    std::vector<int32_t> face_sizes, corner_v, corner_vt, corner_vn;
    // Pairs of corner and index for references written as negative numbers. The index counts from
    // the start of this range and is itself negative when it reaches back into an earlier one.
    std::vector<std::pair<int32_t, int32_t>> fixups_v, fixups_vt, fixups_vn;
    std::vector<ObjEvent> events;
    // Statements read with missing or unusable numbers (kept, see below).
    uint64_t bad_v = 0, bad_vt = 0, bad_vn = 0;
    // Faces dropped for fewer than 3 readable corners, and faces cut short
    // at an unreadable index (too long for 32 bits, not a number).
    uint64_t short_faces = 0, cut_faces = 0;
    // The file's last face, skipped because the file ends inside its last
    // corner.
    uint64_t cut_last_faces = 0;
    // After validation: polygons kept and, when some were dropped, the
    // number of kept polygons before each polygon (size polygons + 1).
    std::vector<uint8_t> keep;
    // For polygons kept, dropped, kept this reads 0, 1, 1, 2. Both arrays stay empty when nothing
    // was dropped, so test for that before indexing them.
    std::vector<int32_t> kept_before;
    uint64_t kept_polys = 0, kept_corners = 0, dropped_polys = 0;
};

// One corner as written, still counted from 1 or backwards. The flags record whether a field was
// read, which the check for a cut last face compares between corners.
struct CornerTmp {
    int32_t v = 0, vt = 0, vn = 0;
    uint8_t has_vt = 0, has_vn = 0;
};

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Reads a float as ParseFloatFast does, but also steps over a number that
// lies outside the float range (reported through *bad, value 0) so that the
// following components stay in their places.
const char* ParseComponent(const char* p, const char* end, float& value, bool& bad) {
    while (p < end && IsBlank(*p)) ++p;
    // The line ended early. Later components end up here as well, so "v 1 2" becomes (1, 2, 0) and
    // counts as one bad statement.
    if (p >= end) {
        bad = true;
        value = 0.0f;
        return p;
    }
    float v = 0.0f;
    const auto r = std::from_chars(p, end, v, std::chars_format::general);
    if (r.ec == std::errc()) {
        value = v;
        return r.ptr;
    }
    bad = true;
    value = 0.0f;
    // The pointer lies behind the oversized number here, so "1e50 2 3" reads as 0, 2, 3.
    if (r.ec == std::errc::result_out_of_range) return r.ptr;
    // Text that is no number is not stepped over, so the components after it fail at the same
    // place: "1 x 3" reads as 1, 0, 0.
    return p;
}

// Null when no number starts here or it does not fit 32 bits, as with 3000000000; `out` then keeps
// its old value.
inline const char* ParseIndex(const char* p, const char* end, int32_t& out) {
    if (p >= end) return nullptr;
    const auto r = std::from_chars(p, end, out);
    if (r.ec != std::errc()) return nullptr;
    return r.ptr;
}

// Turns a written index into a zero-based one: 5 is stored as 4, and 0 becomes -1, no reference. A
// negative index counts back from the newest record. With 10 records read in this range, -1 gives
// 9, while -12 gives -2, the second last record before the range; the fixup keeps that number
// until the range's start is known.
inline void StoreIndex(int32_t idx, size_t count_so_far, int32_t corner, std::vector<int32_t>& dst,
                       std::vector<std::pair<int32_t, int32_t>>& fixups) {
    if (idx > 0) {
        dst.push_back(idx - 1);
    } else if (idx < 0) {
        dst.push_back(-1);
        // Both terms are widened to signed 64 bits first; added to a size_t, a negative index
        // would wrap around.
        fixups.emplace_back(corner, static_cast<int32_t>(static_cast<int64_t>(idx) + static_cast<int64_t>(count_so_far)));
    } else {
        dst.push_back(-1);
    }
}

// Appends one entry to each of the three corner arrays, also for absent fields, because a skipped
// push would shift the later corners. The record counts are those at this moment, so a relative
// index counts back from the face statement and not from the end of the range.
void EmitCorner(ObjChunk& c, const CornerTmp& t) {
    const int32_t corner = static_cast<int32_t>(c.corner_v.size());
    StoreIndex(t.v, c.positions.size() / 3, corner, c.corner_v, c.fixups_v);
    StoreIndex(t.has_vt ? t.vt : 0, c.texcoords.size() / 2, corner, c.corner_vt, c.fixups_vt);
    StoreIndex(t.has_vn ? t.vn : 0, c.normals.size() / 3, corner, c.corner_vn, c.fixups_vn);
}

// Parses one range in a single pass. The range must start at a line start and end after a line
// break or at the end of the file. Output goes to `c` alone, which lets the ranges run side by
// side.
void ParseRange(const char* begin, const char* end, bool keep_polygons, ObjChunk& c) {
    const size_t b = static_cast<size_t>(end - begin);
    // Rough guesses at the bytes per record. A bad guess costs memory or regrowth and does not
    // change the result.
    ReserveLarge(c.positions, 3 * (b / 40));
    ReserveLarge(c.texcoords, 2 * (b / 50));
    ReserveLarge(c.normals, 3 * (b / 50));
    ReserveLarge(c.face_sizes, b / 60);
    ReserveLarge(c.corner_v, b / 20);
    ReserveLarge(c.corner_vt, b / 20);
    ReserveLarge(c.corner_vn, b / 20);
    std::vector<CornerTmp> face;
    // A line ends at LF or at a lone CR (files from old Mac tools). Only a
    // range that holds a lone CR pays for looking for both.
    bool lone_cr = false;
    for (const char* q = begin; q < end;) {
        const void* cr = std::memchr(q, '\r', static_cast<size_t>(end - q));
        if (!cr) break;
        const char* c = static_cast<const char*>(cr);
        // A CR that ends the range counts as lone too. LineAlignedBounds may cut between CR and
        // LF; the next range then starts with the LF, which reads as an empty line.
        if (c + 1 >= end || c[1] != '\n') {
            lone_cr = true;
            break;
        }
        q = c + 2;
    }
    const char* p = begin;
    while (p < end) {
        const char* le = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        // Only the file's last line can end without a line break (ranges end
        // after one): there the file may have been cut inside a statement.
        bool unterminated = le == nullptr;
        if (!le) le = end;
        const char* next = le < end ? le + 1 : end;
        if (lone_cr) {
            if (const void* cr = std::memchr(p, '\r', static_cast<size_t>(le - p))) {
                le = static_cast<const char*>(cr);
                // When this CR belongs to a CR LF pair, the next pass starts at the LF and finds
                // an empty line.
                next = le + 1;
                unterminated = false;
            }
        } else if (le > p && le[-1] == '\r') {
            --le;  // CR LF: the CR is not part of the line
        }
        const char* q = p;
        // Moved on before the line is looked at, so every `continue` below goes to the next line.
        p = next;
        while (q < le && IsBlank(*q)) ++q;
        if (q >= le || *q == '#') continue;
        const size_t n = static_cast<size_t>(le - q);
        // Numbers after the third, such as a weight or vertex colours, are ignored.
        if (n >= 2 && q[0] == 'v' && IsBlank(q[1])) {
            float x, y, z;
            bool bad = false;
            const char* r = ParseComponent(q + 2, le, x, bad);
            r = ParseComponent(r, le, y, bad);
            ParseComponent(r, le, z, bad);
            // from_chars also accepts "inf" and "nan". Positions are cleaned here; texture
            // coordinates and normals keep such values until FillLoops and GatherVertexRecords
            // deal with them.
            if (!std::isfinite(x)) { x = 0.0f; bad = true; }
            if (!std::isfinite(y)) { y = 0.0f; bad = true; }
            if (!std::isfinite(z)) { z = 0.0f; bad = true; }
            c.bad_v += bad ? 1 : 0;
            // A bad statement still adds its vertex. Leaving it out would shift the number of each
            // later vertex and bend the faces that use them.
            c.positions.insert(c.positions.end(), {x, y, z});
        } else if (n >= 3 && q[0] == 'v' && q[1] == 't' && IsBlank(q[2])) {
            float u, v;
            bool bad = false;
            const char* r = ParseComponent(q + 3, le, u, bad);
            ParseComponent(r, le, v, bad);
            c.bad_vt += bad ? 1 : 0;
            c.texcoords.insert(c.texcoords.end(), {u, v});
        } else if (n >= 3 && q[0] == 'v' && q[1] == 'n' && IsBlank(q[2])) {
            float x, y, z;
            bool bad = false;
            const char* r = ParseComponent(q + 3, le, x, bad);
            r = ParseComponent(r, le, y, bad);
            ParseComponent(r, le, z, bad);
            c.bad_vn += bad ? 1 : 0;
            c.normals.insert(c.normals.end(), {x, y, z});
        } else if (n == 1 && q[0] == 'f') {
            ++c.short_faces;  // a face statement without corners
        } else if (n >= 2 && q[0] == 'f' && IsBlank(q[1])) {
            face.clear();
            const char* r = q + 2;
            bool unreadable = false;
            // Reads corners of the forms 7, 7/3, 7//5 and 7/3/5 until the line or a trailing
            // comment ends it. An unreadable position index stops the face, and the corners before
            // it stay.
            while (true) {
                while (r < le && IsBlank(*r)) ++r;
                if (r >= le || *r == '#') break;
                CornerTmp t;
                const char* s = ParseIndex(r, le, t.v);
                if (!s) {
                    unreadable = true;
                    break;
                }
                r = s;
                if (r < le && *r == '/') {
                    ++r;
                    // A second slash right away, as in 7//5, means that the texture index was left
                    // out.
                    if (r < le && !IsBlank(*r) && *r != '/') {
                        if (const char* s2 = ParseIndex(r, le, t.vt)) {
                            r = s2;
                            t.has_vt = 1;
                        }
                    }
                    if (r < le && *r == '/') {
                        ++r;
                        if (r < le && !IsBlank(*r)) {
                            if (const char* s3 = ParseIndex(r, le, t.vn)) {
                                r = s3;
                                t.has_vn = 1;
                            }
                        }
                    }
                }
                while (r < le && !IsBlank(*r)) ++r;
                // Whatever stood between the last index read and the next blank has been passed
                // over, so an odd tail does not become a corner of its own.
                face.push_back(t);
            }
            const size_t fc = face.size();
            // Tested before the cut checks, so a face with too few corners counts as short even
            // where it also broke off.
            if (fc < 3) {
                ++c.short_faces;
                continue;
            }
            // A last face cut inside its final corner: the corner lost the
            // fields its siblings have (or ends in a bare '/'), so it would
            // read as another corner. Such a face is skipped, and said so.
            if (unterminated) {
                // Looks past trailing blanks for a bare slash at the end, as in "f 1/1 2/2 3/".
                const char* tail = le;
                while (tail > q && IsBlank(tail[-1])) --tail;
                const bool dangling = tail > q && tail[-1] == '/';
                // The first corner stands for its siblings: in "f 1/1/1 2/2/2 3/3" the last corner
                // has no normal where the first has one, so the face is skipped.
                const bool lostFields =
                    face.back().has_vt != face.front().has_vt || face.back().has_vn != face.front().has_vn;
                if (dangling || lostFields || unreadable) {
                    ++c.cut_last_faces;
                    continue;
                }
            }
            // The face is still used with the corners before the break, of which there are at
            // least three.
            if (unreadable) ++c.cut_faces;
            if (keep_polygons) {
                c.face_sizes.push_back(static_cast<int32_t>(fc));
                for (const CornerTmp& t : face) EmitCorner(c, t);
            } else {
                // A fan around the first corner: five corners give the triangles 0 1 2, 0 2 3 and
                // 0 3 4. Each triangle counts as a polygon of its own from here on, in the event
                // positions too.
                for (size_t k = 1; k + 1 < fc; ++k) {
                    c.face_sizes.push_back(3);
                    EmitCorner(c, face[0]);
                    EmitCorner(c, face[k]);
                    EmitCorner(c, face[k + 1]);
                }
            }
        } else {
            // 255 stands for a statement this reader does not use, such as g or s; it is passed
            // over without a message.
            uint8_t kind = 255;
            size_t kw = 0;
            if (n >= 2 && q[0] == 'o' && IsBlank(q[1])) {
                kind = 0;
                kw = 1;
            } else if (n >= 8 && std::memcmp(q, "usemtl", 6) == 0 && IsBlank(q[6])) {
                kind = 1;
                kw = 6;
            } else if (n >= 8 && std::memcmp(q, "mtllib", 6) == 0 && IsBlank(q[6])) {
                kind = 2;
                kw = 6;
            }
            if (kind != 255) {
                ObjEvent e;
                // The number of the next polygon to be emitted, hence the first one the statement
                // applies to. It equals the polygon count when no face follows in this range.
                e.face = static_cast<int32_t>(c.face_sizes.size());
                e.kind = kind;
                e.name = TrimSv(std::string_view(q + kw + 1, n - kw - 1));
                c.events.push_back(e);
            }
        }
    }
}

// A run of polygons, end_face not included, in the file-wide numbering of kept polygons.
struct ObjectRange {
    std::string name;
    uint32_t first_face = 0, end_face = 0, material = 0;
};

// The ranges of one file after parsing, with prefix sums over the ranges of
// what each holds: vertex records (positions, texture coordinates, normals)
// as read, and polygons and corners kept after index checking.
struct ObjRanges {
    // The prefix arrays have n + 1 entries: entry i is where range i starts and entry n is the
    // total. Ranges with 4, 0 and 6 vertices give 0, 4, 4, 10.
    int n = 1;
    std::vector<ObjChunk> chunks;
    std::vector<uint64_t> pre_v, pre_vt, pre_vn;
    std::vector<uint64_t> pre_p, pre_c;
    // Usable only after SumKeptFaces has filled pre_p and pre_c.
    uint64_t P() const { return pre_p[n]; }
    uint64_t L() const { return pre_c[n]; }
};

// Per-loop data of the file-wide arrays, before the objects are cut.
struct ObjLoops {
    std::vector<float> positions;
    std::vector<float> uvs;
    // One byte per loop and not vector<bool>, whose packed bits would make threads that write
    // neighbouring loops race.
    std::vector<uint8_t> has_normal;
    // Set once a corner refers to an existing texture coordinate, even when that coordinate is not
    // finite.
    bool any_uv = false;
    bool any_missing_normal = false;
};

// The error_code form does not throw on a failed query; a path whose status cannot be read counts
// as absent.
bool PathExists(const fs::path& p) {
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    return !ec && fs::exists(st);
}

// Cuts the file into n byte ranges that each end after a line break.
std::vector<uint64_t> LineAlignedBounds(const char* text, uint64_t size, int n) {
    std::vector<uint64_t> bounds(static_cast<size_t>(n) + 1, 0);
    bounds[n] = size;
    for (int i = 1; i < n; ++i) {
        // Starts at an even share of the file but not before the previous cut. With 100 bytes and
        // 4 ranges the first target is 25; if the next line break is at 60, the first cut is 61,
        // and the search for the second starts at 61 instead of 50. Long lines can thus leave
        // ranges empty, which parse to nothing.
        uint64_t b = std::max<uint64_t>(bounds[i - 1], static_cast<uint64_t>(i) * size / static_cast<uint64_t>(n));
        while (b < size && text[b] != '\n' && text[b] != '\r') ++b;
        bounds[i] = b < size ? b + 1 : size;
    }
    return bounds;
}

void ParseRanges(const char* text, const std::vector<uint64_t>& bounds, bool keep, ObjRanges& r) {
    // Sized before the team starts, because growing the vector inside the loop would move the
    // chunks that other threads fill.
    r.chunks.resize(static_cast<size_t>(r.n));
    ParallelErrorGuard guard;
    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(dynamic, 1) if (r.n > 1)
    // An exception must not leave an OpenMP loop, so failures are held inside it and raised after
    // the join. The dynamic schedule evens out ranges that differ in cost.
    for (int i = 0; i < r.n; ++i) outOfMemory.Run([&] {
        try {
            ParseRange(text + bounds[i], text + bounds[i + 1], keep, r.chunks[i]);
        } catch (...) {
            guard.Capture();
        }
    });
    outOfMemory.ThrowIfRanOut();
    guard.RethrowIfAny();
}

// Prefix sums of positions, texture coordinates and normals; indices are
// 32-bit, so totals beyond that fail cleanly.
bool SumVertexRecords(const fs::path& path, ObjRanges& r, MeshAsset& asset) {
    // Runs before the indices are resolved, which needs both these starts and the certainty that
    // the totals fit 32 bits.
    const int n = r.n;
    r.pre_v.assign(n + 1, 0);
    r.pre_vt.assign(n + 1, 0);
    r.pre_vn.assign(n + 1, 0);
    for (int i = 0; i < n; ++i) {
        r.pre_v[i + 1] = r.pre_v[i] + r.chunks[i].positions.size() / 3;
        r.pre_vt[i + 1] = r.pre_vt[i] + r.chunks[i].texcoords.size() / 2;
        r.pre_vn[i + 1] = r.pre_vn[i] + r.chunks[i].normals.size() / 3;
    }
    // Counts from before the index check, thus upper bounds for what is kept later.
    uint64_t raw_polys = 0, raw_corners = 0;
    for (const ObjChunk& c : r.chunks) {
        raw_polys += c.face_sizes.size();
        raw_corners += c.corner_v.size();
    }
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    if (r.pre_v[n] > kMax || r.pre_vt[n] > kMax || r.pre_vn[n] > kMax || raw_corners > kMax || raw_polys > kMax) {
        asset.error = "OBJ file is too large: more than 2147483647 vertices or face corners: " + PathToUtf8(path);
        return false;
    }
    // A file of points alone, or of faces without vertices, stops here; a file whose faces all
    // turn out bad is caught in SumKeptFaces.
    if (r.pre_v[n] == 0 || raw_polys == 0 || raw_corners == 0) {
        asset.error = "Loaded OBJ file contained no valid polygon geometry.";
        return false;
    }
    return true;
}

// Relative indices made absolute, then every polygon whose position index
// does not name a vertex (0, before the first vertex, or past the last) is
// dropped: mapping them to some vertex would make spikes and false fans.
void ResolveIndicesAndDropBadFaces(ObjRanges& r) {
    // Needs pre_v, pre_vt and pre_vn from SumVertexRecords. Each pass changes its own chunk and
    // reads nothing from the others, so the outcome does not depend on the thread count.
    const int n = r.n;
    const int64_t Vt = static_cast<int64_t>(r.pre_v[n]);
    ParallelErrorGuard guard;
    plyra::platform::TeamAllocationFailure outOfMemory2;
#pragma omp parallel for schedule(static) if (n > 1)
    for (int i = 0; i < n; ++i) outOfMemory2.Run([&] {
        ObjChunk& c = r.chunks[i];
        // If 100 vertices precede this range, a stored -2 becomes 98 and a stored 9 becomes 109. A
        // result below 0 points before the first record: it drops the polygon for a position and
        // reads as no reference for a texture coordinate or normal.
        for (auto [corner, rel] : c.fixups_v) c.corner_v[corner] = static_cast<int32_t>(static_cast<int64_t>(r.pre_v[i]) + rel);
        for (auto [corner, rel] : c.fixups_vt) c.corner_vt[corner] = static_cast<int32_t>(static_cast<int64_t>(r.pre_vt[i]) + rel);
        for (auto [corner, rel] : c.fixups_vn) c.corner_vn[corner] = static_cast<int32_t>(static_cast<int64_t>(r.pre_vn[i]) + rel);
        const size_t np = c.face_sizes.size();
        size_t k = 0;
        uint64_t kept = 0, kept_c = 0;
        bool any_drop = false, failed = false;
        for (size_t f = 0; f < np; ++f) {
            const size_t fs_ = static_cast<size_t>(c.face_sizes[f]);
            bool ok = true;
            for (size_t j = 0; j < fs_; ++j) {
                // Positions alone decide whether the polygon stays; a bad texture or normal index
                // is dealt with per corner in FillLoops.
                const int32_t v = c.corner_v[k + j];
                if (v < 0 || v >= Vt) {
                    ok = false;
                    break;
                }
            }
            // The two lists are made at the first bad polygon, so a range without one needs no
            // memory for them. The polygons before it were all kept, hence kept_before[g] = g up
            // to and including f.
            if (!ok && !any_drop) {
                any_drop = true;
                try {
                    c.keep.assign(np, 1);
                    c.kept_before.resize(np + 1);
                } catch (...) {
                    guard.Capture();
                    // Leaves the polygon loop through a flag, as the counts are incomplete and
                    // must not be stored.
                    failed = true;
                    break;
                }
                for (size_t g = 0; g <= f; ++g) c.kept_before[g] = static_cast<int32_t>(g);
            }
            if (any_drop) {
                c.keep[f] = ok ? 1 : 0;
                c.kept_before[f + 1] = c.kept_before[f] + (ok ? 1 : 0);
            }
            if (ok) {
                ++kept;
                kept_c += fs_;
            }
            // Moves on for dropped polygons too, because their corners stay in the arrays.
            k += fs_;
        }
        if (failed) return;  // raised again after the loop
        c.kept_polys = kept;
        c.kept_corners = kept_c;
        c.dropped_polys = np - kept;
        // Events move to the kept numbering: with polygon 2 dropped, a statement before polygon 5
        // now stands before polygon 4. A statement behind the last polygon has face equal to np,
        // the reason for the extra entry.
        if (any_drop)
            for (ObjEvent& e : c.events) e.face = c.kept_before[static_cast<size_t>(e.face)];
    });
    outOfMemory2.ThrowIfRanOut();
    guard.RethrowIfAny();
}

// Prefix sums of the kept polygons and corners, and the warnings for what
// the parse and the index check set aside.
bool SumKeptFaces(ObjRanges& r, MeshAsset& asset) {
    // Works on the counts that ResolveIndicesAndDropBadFaces left in the chunks. FillLoops later
    // takes its output places from these sums.
    const int n = r.n;
    r.pre_p.assign(n + 1, 0);
    r.pre_c.assign(n + 1, 0);
    uint64_t dropped = 0, bad_v = 0, bad_vt = 0, bad_vn = 0, short_faces = 0, cut_faces = 0, cut_last = 0;
    for (int i = 0; i < n; ++i) {
        const ObjChunk& c = r.chunks[i];
        short_faces += c.short_faces;
        cut_last += c.cut_last_faces;
        cut_faces += c.cut_faces;
        r.pre_p[i + 1] = r.pre_p[i] + c.kept_polys;
        r.pre_c[i + 1] = r.pre_c[i] + c.kept_corners;
        dropped += c.dropped_polys;
        bad_v += c.bad_v;
        bad_vt += c.bad_vt;
        bad_vn += c.bad_vn;
    }
    if (bad_v || bad_vt || bad_vn)
        asset.messages.push_back("Warning: " + std::to_string(bad_v + bad_vt + bad_vn) +
                                 " vertex statement(s) with missing or unreadable numbers (v: " +
                                 std::to_string(bad_v) + ", vt: " + std::to_string(bad_vt) + ", vn: " +
                                 std::to_string(bad_vn) + "); the missing values were read as 0");
    if (dropped)
        asset.messages.push_back("Warning: Skipped " + std::to_string(dropped) +
                                 " face(s) with invalid vertex indices");
    if (short_faces)
        asset.messages.push_back("Warning: Skipped " + std::to_string(short_faces) +
                                 " face(s) with fewer than 3 readable corners");
    if (cut_faces)
        asset.messages.push_back("Warning: " + std::to_string(cut_faces) +
                                 " face(s) cut short at an unreadable corner index");
    if (cut_last)
        asset.messages.push_back("Warning: Skipped the last face: the file ends inside its last corner");
    // Possible although polygons were read, when each one had a bad position index.
    if (r.P() == 0 || r.L() == 0) {
        asset.error = "Loaded OBJ file contained no valid polygon geometry.";
        return false;
    }
    return true;
}

// Materials from the MTL libraries, in statement order. The textures they
// name are only collected here; they are resolved after the mesh passed.
void ReadMaterialLibraries(const fs::path& folder, const ObjRanges& r, MeshAsset& asset,
                           std::unordered_map<std::string, uint32_t>& name_to_index,
                           std::vector<TextureLoadSlot>& slots) {
    asset.materials.clear();
    // Names already met (one line may list very many).
    std::unordered_set<std::string> seen;
    // Shared by all libraries of the import, so a normal map in a later library finds the slot an
    // earlier one made for the same material.
    NormalMapSlots normal_slots;
    // Tries the path as written below the model's folder, then its bare file name there:
    // "maps/lib.mtl" falls back to "lib.mtl". An empty path means neither exists.
    auto locate = [&](const std::string& name) -> fs::path {
        fs::path cand = folder / Utf8TextToPath(name);
        if (!PathExists(cand)) cand = folder / Utf8TextToPath(name).filename();
        return PathExists(cand) ? cand : fs::path();
    };
    auto load_lib = [&](const std::string& name) {
        // A library is read once however often it is named. The name is recorded even when loading
        // fails, so its warning appears once as well.
        if (!seen.insert(name).second) return;
        const fs::path lib = locate(name);
        if (lib.empty()) {
            asset.messages.push_back("Warning: Material library not found: " + name);
            return;
        }
        // Something of that name that gives no materials is said so too.
        std::error_code ec;
        const fs::file_status st = fs::status(lib, ec);
        if (!ec && fs::is_directory(st)) {
            asset.messages.push_back("Warning: Material library is a folder, not a file: " + name);
            return;
        }
        if (ec || !fs::is_regular_file(st)) {
            asset.messages.push_back("Warning: Material library is not a regular file: " + name);
            return;
        }
        // Opened just to find out whether a warning is due, since ParseMtlFile returns silently on
        // such files. It is closed again before the parser maps the file itself.
        ScopedMappedFile probe;
        std::string why;
        if (!probe.Open(lib, &why)) {
            asset.messages.push_back("Warning: Material library could not be read: " + name);
            return;
        }
        if (probe.data == nullptr || probe.size == 0) {
            asset.messages.push_back("Warning: Material library is empty: " + name);
            return;
        }
        probe.Close();
        ParseMtlFile(lib, asset.materials, name_to_index, slots, normal_slots);
    };
    // Serial and in file order, so the material numbers do not depend on how the file was split.
    for (const ObjChunk& c : r.chunks) {
        for (const ObjEvent& e : c.events) {
            if (e.kind != 2 || e.name.empty()) continue;
            const std::string whole(e.name);
            if (seen.count(whole) != 0) continue;
            // The whole rest of the line first (names with blanks); when no
            // such file exists, a list of several library names.
            if (!locate(whole).empty() || whole.find_first_of(" \t") == std::string::npos) {
                // A missing name without blanks comes here too, so that load_lib reports it.
                load_lib(whole);
                continue;
            }
            // Recorded only now: done before load_lib(whole) above, it would make that call return
            // without loading. From here it keeps a repeat of the same list from being split
            // again.
            seen.insert(whole);
            size_t s = 0;
            while (s < whole.size()) {
                while (s < whole.size() && IsBlank(whole[s])) ++s;
                size_t t = s;
                while (t < whole.size() && !IsBlank(whole[t])) ++t;
                if (t > s) load_lib(whole.substr(s, t - s));
                s = t;
            }
        }
    }
    // At least one material exists from here on. Polygons ahead of the first usemtl get material
    // 0, and the object builders fall back to it.
    if (asset.materials.empty()) {
        MaterialAsset m;
        m.name = "DefaultMaterial";
        asset.materials.push_back(std::move(m));
        name_to_index.emplace("DefaultMaterial", 0u);
    }
}

// The file's conventions: Y up, +Z front, centimetres. Returns the scale.
float SetObjConventions(const ImportOptions& options, MeshAsset& asset) {
    // Axes are numbered X 0, Y 1, Z 2. These fields describe the file as written and stay the same
    // when the mesh is turned to Z up; converted_to_z_up records the turn.
    asset.up_axis = 1;
    asset.up_axis_sign = 1;
    asset.front_axis = 2;
    asset.front_axis_sign = 1;
    asset.right_axis = 0;
    asset.right_axis_sign = 1;
    asset.unit_scale_factor = 1.0f;
    asset.converted_to_z_up = options.convert_to_z_up;
    // A zero, negative or NaN scale counts as 1, since NaN fails the comparison too.
    const float s = options.scale > 0.0f ? options.scale : 1.0f;
    asset.applied_scale = s;
    return s;
}

// File-wide arrays: scaled and turned positions, texture coordinates, and
// unit normals (unusable ones point along +Z).
void GatherVertexRecords(const ObjRanges& r, float s, bool zup, std::vector<float>& positions,
                         std::vector<float>& texcoords, std::vector<float>& normals) {
    const int n = r.n;
    // Filled by the team below: the team writes the fresh pages first too.
    const FirstTouch touch = TouchByTeamIf(n > 1);
    // Sized for the whole file at once, so that each range can write its own slice at the offset
    // from the prefix sums without a lock.
    AssignLarge(positions, 3 * r.pre_v[n], 0.0f, touch);
    AssignLarge(texcoords, 2 * r.pre_vt[n], 0.0f, touch);
    AssignLarge(normals, 3 * r.pre_vn[n], 0.0f, touch);
#pragma omp parallel for schedule(static) if (n > 1)
    for (int i = 0; i < n; ++i) {
        const ObjChunk& c = r.chunks[i];
        float* dp = positions.data() + 3 * r.pre_v[i];
        const size_t nv = c.positions.size() / 3;
        for (size_t k = 0; k < nv; ++k) {
            // Scaled first, then turned a quarter about X: (x, y, z) becomes (x, -z, y). Up (0, 1,
            // 0) turns into (0, 0, 1) and front (0, 0, 1) into (0, -1, 0); handedness is kept, so
            // the winding of the faces still holds.
            const float x = c.positions[3 * k] * s, y = c.positions[3 * k + 1] * s, z = c.positions[3 * k + 2] * s;
            dp[3 * k] = x;
            dp[3 * k + 1] = zup ? -z : y;
            dp[3 * k + 2] = zup ? y : z;
        }
        std::copy(c.texcoords.begin(), c.texcoords.end(), texcoords.begin() + 2 * r.pre_vt[i]);
        float* dn = normals.data() + 3 * r.pre_vn[i];
        const size_t nn = c.normals.size() / 3;
        for (size_t k = 0; k < nn; ++k) {
            const float x = c.normals[3 * k], y = c.normals[3 * k + 1], z = c.normals[3 * k + 2];
            const float l2 = x * x + y * y + z * z;
            // Written as a negated comparison so that NaN is caught together with overflow to
            // infinity. The other half catches lengths up to about 1e-8, where the division would
            // blow up noise.
            if (!(l2 <= std::numeric_limits<float>::max()) || l2 <= 1e-16f) {
                dn[3 * k] = 0.0f;
                dn[3 * k + 1] = 0.0f;
                dn[3 * k + 2] = 1.0f;
                continue;
            }
            const float l = std::sqrt(l2);
            // The same turn as for positions. The scale is left out, as a uniform positive scale
            // does not change directions.
            dn[3 * k] = x / l;
            dn[3 * k + 1] = zup ? -z / l : y / l;
            dn[3 * k + 2] = zup ? y / l : z / l;
        }
    }
}

// Materials and objects per polygon, in one serial walk over the usemtl and
// object statements. A usemtl name no library defines becomes a material.
std::vector<ObjectRange> AssignMaterialsAndObjects(const fs::path& path, const ObjRanges& r,
                                                   std::unordered_map<std::string, uint32_t>& name_to_index,
                                                   std::vector<uint32_t>& poly_mat, MeshAsset& asset) {
    const uint64_t P = r.P();
    AssignLarge(poly_mat, P, 0u, TouchByTeamIf(r.n > 1));
    std::vector<ObjectRange> ranges;
    // `cur` starts at 0, so polygons before the first usemtl take the first material. Later it
    // carries over from one object to the next until another usemtl comes.
    uint32_t cur = 0, run_start = 0, obj_start = 0;
    // The name for polygons ahead of the first object statement.
    std::string obj_name = PathToUtf8(path.stem());
    if (obj_name.empty()) obj_name = "Mesh_0";
    for (int i = 0; i < r.n; ++i) {
        for (const ObjEvent& e : r.chunks[i].events) {
            // From the position within the range to the file-wide number of kept polygons.
            const uint32_t f = static_cast<uint32_t>(r.pre_p[i] + static_cast<uint64_t>(e.face));
            if (e.kind == 1) {
                // A usemtl line closes the run before it: polygons run_start to f - 1 get the
                // material in force until now. Two such lines in a row give an empty run.
                std::fill(poly_mat.begin() + run_start, poly_mat.begin() + f, cur);
                const std::string name(e.name);
                auto it = name_to_index.find(name);
                if (it != name_to_index.end()) {
                    cur = it->second;
                } else if (!name.empty()) {
                    // Appended behind the library materials and entered in the map, so later uses
                    // of the name get the same index. An empty name leaves `cur` as it is.
                    MaterialAsset m;
                    m.name = name;
                    cur = static_cast<uint32_t>(asset.materials.size());
                    name_to_index.emplace(name, cur);
                    asset.materials.push_back(std::move(m));
                }
                run_start = f;
            } else if (e.kind == 0) {
                // An object statement without polygons since the previous one leaves no range; its
                // name is replaced by the next.
                if (obj_start < f) ranges.push_back({obj_name, obj_start, f, cur});
                obj_name = e.name.empty() ? "Mesh_" + std::to_string(ranges.size()) : std::string(e.name);
                obj_start = f;
            }
        }
    }
    // No statement closes the last run and the last object, so both are finished here.
    std::fill(poly_mat.begin() + run_start, poly_mat.end(), cur);
    if (obj_start < P) ranges.push_back({obj_name, obj_start, static_cast<uint32_t>(P), poly_mat[obj_start]});
    return ranges;
}

// Polygon sizes, loop vertices, normals and UVs of the kept polygons, in
// file order; warns of corners whose references the file does not define.
void FillLoops(const ObjRanges& r, const std::vector<float>& texcoords, const std::vector<float>& normals,
               MeshTopology3D& topo, ObjLoops& out, MeshAsset& asset) {
    const int n = r.n;
    // Totals after dropping, so the arrays have no gaps where bad polygons stood.
    const uint64_t P = r.P(), L = r.L();
    // Filled by the team below: the team writes the fresh pages first too.
    const FirstTouch touch = TouchByTeamIf(n > 1);
    AssignLarge(topo.poly_sizes, P, 0, touch);
    AssignLarge(topo.loop_verts, L, 0, touch);
    AssignLarge(topo.loop_normals, 3 * L, 0.0f, touch);
    AssignLarge(out.uvs, 2 * L, 0.0f, touch);
    AssignLarge(out.has_normal, L, uint8_t{0}, touch);
    // Locals for the reduction: each thread counts on its own copy, and the copies are joined
    // after the loop.
    bool any_uv = false, any_missing_normal = false;
    uint64_t missing_refs = 0, nonfinite_uvs = 0;
    const int64_t Vt = static_cast<int64_t>(r.pre_v[n]);
    const int64_t VTt = static_cast<int64_t>(r.pre_vt[n]), VNt = static_cast<int64_t>(r.pre_vn[n]);
    MeshTopology3D* t = &topo;
    std::vector<float>& loop_uvs = out.uvs;
    std::vector<uint8_t>& has_normal = out.has_normal;
#pragma omp parallel for schedule(static) if (n > 1) reduction(|| : any_uv, any_missing_normal) reduction(+ : missing_refs, nonfinite_uvs)
    for (int i = 0; i < n; ++i) {
        const ObjChunk& c = r.chunks[i];
        // q and l are the places to write, file-wide and counting kept polygons; k is the place to
        // read in the chunk, where dropped polygons still take up room. Mixing them up shifts the
        // corners behind the first dropped polygon.
        uint64_t q = r.pre_p[i], l = r.pre_c[i];
        size_t k = 0;
        const size_t np = c.face_sizes.size();
        for (size_t f = 0; f < np; ++f) {
            const int32_t fs_ = c.face_sizes[f];
            if (!c.keep.empty() && !c.keep[f]) {
                k += static_cast<size_t>(fs_);
                continue;
            }
            t->poly_sizes[q++] = fs_;
            for (int32_t j = 0; j < fs_; ++j, ++k, ++l) {
                const int32_t v = c.corner_v[k];
                // Kept polygons already passed this test in ResolveIndicesAndDropBadFaces, so the
                // 0 is a mere backstop.
                t->loop_verts[l] = (v < 0 || v >= Vt) ? 0 : v;
                const int32_t vt = c.corner_vt[k];
                // A negative index means no reference: the corner keeps the (0, 0) of the initial
                // fill and is not reported, unlike an index past the last record.
                if (vt >= 0 && vt < VTt) {
                    const float u = texcoords[2 * static_cast<size_t>(vt)], w = texcoords[2 * static_cast<size_t>(vt) + 1];
                    if (std::isfinite(u) && std::isfinite(w)) {
                        loop_uvs[2 * l] = u;
                        loop_uvs[2 * l + 1] = w;
                    } else {
                        ++nonfinite_uvs;
                    }
                    any_uv = true;
                } else if (vt >= 0) {
                    ++missing_refs;
                }
                const int32_t vn = c.corner_vn[k];
                if (vn >= 0 && vn < VNt) {
                    std::copy_n(normals.data() + 3 * static_cast<size_t>(vn), 3, t->loop_normals.data() + 3 * l);
                    // Marks the normal as coming from the file, so that FillMissingNormals leaves
                    // it alone.
                    has_normal[l] = 1;
                } else {
                    if (vn >= 0) ++missing_refs;
                    any_missing_normal = true;
                }
            }
        }
    }
    out.any_uv = any_uv;
    out.any_missing_normal = any_missing_normal;
    if (nonfinite_uvs)
        asset.messages.push_back("Warning: " + std::to_string(nonfinite_uvs) +
                                 " face corner(s) with a non-finite texture coordinate; their UV was set to (0, 0)");
    if (missing_refs)
        asset.messages.push_back("Warning: " + std::to_string(missing_refs) +
                                 " face corner(s) refer to texture coordinates or normals that the file "
                                 "does not define; they get no UV or the face normal");
}

// Face normals (of the first three corners) for loops without one.
void FillMissingNormals(const std::vector<float>& positions, const std::vector<uint8_t>& has_normal,
                        MeshTopology3D& topo) {
    // Must run while loop_verts still refers to the file-wide positions, so before the object
    // builders move or renumber them. Those positions are already scaled and turned, so the
    // normals come out in the final orientation.
    const uint64_t P = topo.poly_sizes.size();
    // The first loop of each polygon, plus the total at the end: sizes 3, 4, 3 give 0, 3, 7, 10.
    // With it the threads can start at any polygon.
    std::vector<uint64_t> first(P + 1, 0);
    for (uint64_t f = 0; f < P; ++f) first[f + 1] = first[f] + static_cast<uint64_t>(topo.poly_sizes[f]);
    const int64_t np = static_cast<int64_t>(P);
    MeshTopology3D* t = &topo;
#pragma omp parallel for schedule(static) if (np >= 4096)
    for (int64_t f = 0; f < np; ++f) {
        const uint64_t a = first[f], e = first[f + 1];
        if (e - a < 3) continue;
        // Skips the cross product for polygons whose loops all have a normal from the file.
        bool need = false;
        for (uint64_t l = a; l < e; ++l) need = need || !has_normal[l];
        if (!need) continue;
        const float* p0 = positions.data() + 3 * static_cast<size_t>(t->loop_verts[a]);
        const float* p1 = positions.data() + 3 * static_cast<size_t>(t->loop_verts[a + 1]);
        const float* p2 = positions.data() + 3 * static_cast<size_t>(t->loop_verts[a + 2]);
        const float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        const float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        // The cross product of the two edges from the first corner. Counter-clockwise corners give
        // a normal towards the viewer.
        float nx = e1[1] * e2[2] - e1[2] * e2[1], ny = e1[2] * e2[0] - e1[0] * e2[2], nz = e1[0] * e2[1] - e1[1] * e2[0];
        const float l2 = nx * nx + ny * ny + nz * nz;
        // Fails when the three corners lie on a line or coincide, or when the product overflowed;
        // +Z stands in then, as for unusable normals of the file.
        if (std::isfinite(l2) && l2 > 1e-16f) {
            const float len = std::sqrt(l2);
            nx /= len;
            ny /= len;
            nz /= len;
        } else {
            nx = 0.0f;
            ny = 0.0f;
            nz = 1.0f;
        }
        for (uint64_t l = a; l < e; ++l) {
            // A polygon may mix both kinds; normals given by the file are kept and the gaps
            // filled.
            if (has_normal[l]) continue;
            t->loop_normals[3 * l] = nx;
            t->loop_normals[3 * l + 1] = ny;
            t->loop_normals[3 * l + 2] = nz;
        }
    }
}

// The one UV set an OBJ object gets. Its own uvs start empty: BuildObjectsWithOwnVertices copies
// the object's part into them, while BuildSingleObject leaves them empty and gives the whole array
// to the mesh.
UVChannelData RenderSet() {
    UVChannelData set;
    set.name = "UV0";
    set.is_render_set = 1;
    return set;
}

// One object over the whole file: vertices, loops and UVs as they are.
void BuildSingleObject(const ObjectRange& range, MeshTopology3D* topo, ObjLoops& loops, MeshAsset& asset) {
    SharedMesh& mesh = asset.mesh;
    // Moved and not copied, as the loop indices already fit. Vertices that no polygon uses stay in
    // the mesh here, whereas several objects take along only the ones they use.
    topo->positions = std::move(loops.positions);
    MeshObjectSlice o;
    o.id = 0;
    o.name = range.name;
    // ReadMaterialLibraries made sure that material 0 exists.
    o.material_index = range.material < asset.materials.size() ? range.material : 0u;
    o.material_name = asset.materials[o.material_index].name;
    o.vert_first = 0;
    o.vert_count = static_cast<uint32_t>(topo->positions.size() / 3);
    o.loop_first = 0;
    o.loop_count = static_cast<uint32_t>(topo->loop_verts.size());
    o.poly_first = 0;
    o.poly_count = static_cast<uint32_t>(topo->poly_sizes.size());
    o.color = {0.28f, 0.72f, 0.88f, 1.0f};
    o.uv_sets.push_back(RenderSet());
    // Called once the positions are in place and before the edge pass gets the mesh, because
    // moving in a vector replaces the storage that earlier views were bound to.
    mesh.RebindTopologyViews();
    uint32_t added = 0;
    // Reads loops.uvs, so it has to come before the move of that array into the mesh below.
    ExtractEdgesAndSeamsParallel(mesh, 0, o.vert_count, 0, o.poly_count, 0, o.loop_count, loops.uvs, topo->edges,
                                 mesh.seams, added);
    o.edge_first = 0;
    o.edge_count = added;
    mesh.uvs = std::move(loops.uvs);
    mesh.objects.push_back(std::move(o));
}

// Several objects: each gets its own copy of the vertices its polygons use,
// in the order they are first met; a stamp per vertex avoids clearing a
// file-wide map for every object.
void BuildObjectsWithOwnVertices(const std::vector<ObjectRange>& ranges, MeshTopology3D* topo, ObjLoops& loops,
                                 MeshAsset& asset) {
    SharedMesh& mesh = asset.mesh;
    const std::vector<float>& positions = loops.positions;
    const size_t Vt = positions.size() / 3;
    const uint64_t P = topo->poly_sizes.size();
    // remap[v] counts only while stamp[v] equals the current object's number; otherwise it is left
    // over from an earlier object.
    std::vector<int32_t> remap(Vt, 0);
    std::vector<uint32_t> stamp(Vt, 0);
    std::vector<uint64_t> first(P + 1, 0);
    for (uint64_t f = 0; f < P; ++f) first[f + 1] = first[f] + static_cast<uint64_t>(topo->poly_sizes[f]);
    std::vector<float>& out_pos = topo->positions;
    out_pos.clear();
    // A starting size: a vertex used by two objects is copied for both, so the result can grow
    // beyond the file's own count.
    out_pos.reserve(positions.size());
    uint32_t obj_index = 0;
    for (const ObjectRange& r : ranges) {
        const uint64_t lf = first[r.first_face], le = first[r.end_face];
        if (r.end_face <= r.first_face || le <= lf) continue;
        // Numbers start at 1, as 0 in the stamps means not used yet.
        const uint32_t stamp_value = ++obj_index;
        const uint32_t vfirst = static_cast<uint32_t>(out_pos.size() / 3);
        uint32_t next = vfirst;
        // With vfirst 10 and loops 7, 2, 7 the first loop copies vertex 7 to 10, the second copies
        // 2 to 11 and the third reuses 10, giving 10, 11, 10.
        for (uint64_t l = lf; l < le; ++l) {
            const int32_t v = topo->loop_verts[l];
            if (stamp[v] != stamp_value) {
                stamp[v] = stamp_value;
                remap[v] = static_cast<int32_t>(next++);
                out_pos.insert(out_pos.end(), positions.begin() + 3 * static_cast<size_t>(v),
                               positions.begin() + 3 * static_cast<size_t>(v) + 3);
            }
            // Rewritten in place. The object ranges do not overlap, so a loop is not translated
            // twice.
            topo->loop_verts[l] = remap[v];
        }
        MeshObjectSlice o;
        o.id = static_cast<uint32_t>(mesh.objects.size());
        o.name = r.name;
        o.material_index = r.material < asset.materials.size() ? r.material : 0u;
        o.material_name = asset.materials[o.material_index].name;
        o.vert_first = vfirst;
        o.vert_count = next - vfirst;
        o.loop_first = static_cast<uint32_t>(lf);
        o.loop_count = static_cast<uint32_t>(le - lf);
        // Polygons and loops keep their file order, so each object is a plain slice of the shared
        // arrays and only the vertices are regrouped.
        o.poly_first = r.first_face;
        o.poly_count = r.end_face - r.first_face;
        SharedMesh::AssignDistinctPastelColor(o.id, o.color.data());
        UVChannelData set = RenderSet();
        set.uvs.assign(loops.uvs.begin() + 2 * lf, loops.uvs.begin() + 2 * le);
        o.uv_sets.push_back(std::move(set));
        mesh.objects.push_back(std::move(o));
    }
    // The swap gives the memory back at once; clear() would keep the capacity.
    std::vector<float>().swap(loops.positions);
    mesh.RebindTopologyViews();
    // A second walk, because out_pos may move while objects are still being added; the views are
    // bound once, when it is complete.
    for (MeshObjectSlice& o : mesh.objects) {
        uint32_t added = 0;
        // Edges take two entries each and are appended object by object, so the present length
        // halved is where this object's edges begin.
        o.edge_first = static_cast<uint32_t>(topo->edges.size() / 2);
        ExtractEdgesAndSeamsParallel(mesh, o.vert_first, o.vert_count, o.poly_first, o.poly_count, o.loop_first,
                                     o.loop_count, o.uv_sets[0].uvs, topo->edges, mesh.seams, added);
        o.edge_count = added;
    }
}

}  // namespace

bool LoadObjNative(const fs::path& path, const ImportOptions& options, MeshAsset& asset, uint32_t mesh_id) {
    // 0 leaves the number of ranges to the reader, which goes by file size and thread count.
    return LoadObjNativeInRanges(path, options, asset, mesh_id, 0);
}

bool LoadObjNativeInRanges(const fs::path& path, const ImportOptions& options, MeshAsset& asset, uint32_t mesh_id,
                           int range_count) {
    // Stays open until the events have been used, since their names point into this mapping; names
    // that end up in the asset are copied into strings.
    ScopedMappedFile file;
    if (!OpenModelFile(path, "OBJ", file, asset)) return false;
    const char* text = reinterpret_cast<const char*>(file.data);
    const uint64_t size = file.size;

    ObjRanges r;
    // A given count is followed even for small files, up to 64. Otherwise larger files get two
    // ranges per thread, so that a thread done early finds more work.
    if (range_count > 0) r.n = std::min(range_count, 64);
    else if (size > kSingleRangeBytes) r.n = std::min(64, 2 * std::max(1, omp_get_max_threads()));
    // The order of these four steps is fixed: parsing gives the counts, their sums give the start
    // of each range, the starts make relative indices absolute, and only then is it known which
    // polygons stay.
    ParseRanges(text, LineAlignedBounds(text, size, r.n), options.keep_polygons != 0, r);
    if (!SumVertexRecords(path, r, asset)) return false;
    ResolveIndicesAndDropBadFaces(r);
    if (!SumKeptFaces(r, asset)) return false;

    const fs::path folder = ModelFolder(path);
    std::unordered_map<std::string, uint32_t> name_to_index;
    std::vector<TextureLoadSlot> slots;
    // Comes before the usemtl statements are applied, so that their names find the library
    // materials instead of adding bare ones.
    ReadMaterialLibraries(folder, r, asset, name_to_index, slots);
    const float s = SetObjConventions(options, asset);

    ObjLoops loops;
    std::vector<float> texcoords, normals;
    GatherVertexRecords(r, s, options.convert_to_z_up != 0, loops.positions, texcoords, normals);
    std::vector<uint32_t> poly_mat;
    const std::vector<ObjectRange> ranges = AssignMaterialsAndObjects(path, r, name_to_index, poly_mat, asset);

    // Starts from an empty mesh, so nothing of an earlier load in the same asset remains.
    asset.mesh = SharedMesh();
    SharedMesh& mesh = asset.mesh;
    mesh.mesh_id = mesh_id;
    MeshTopology3D* topo = mesh.EditTopology();
    topo->poly_material_ids = std::move(poly_mat);
    FillLoops(r, texcoords, normals, *topo, loops, asset);
    // The per-range buffers and the file-wide texture coordinates and
    // normals are done with; give their memory back before the edge pass.
    std::vector<ObjChunk>().swap(r.chunks);
    std::vector<float>().swap(texcoords);
    std::vector<float>().swap(normals);
    if (loops.any_missing_normal) FillMissingNormals(loops.positions, loops.has_normal, *topo);

    // At least one range exists, because SumKeptFaces refused a file without polygons.
    if (ranges.size() == 1) BuildSingleObject(ranges[0], topo, loops, asset);
    else BuildObjectsWithOwnVertices(ranges, topo, loops, asset);
    // Follows the object builders, as it reads the finished slices.
    for (const MeshObjectSlice& o : mesh.objects) asset.sub_mesh_nodes.push_back(NodeRecordOf(o));

    mesh.has_uvs = loops.any_uv ? 1 : 0;
    // Comes after the last change to the topology, the edges appended by the object builders.
    mesh.SealTopology();
    asset.messages.push_back("Native OBJ loaded '" + PathToUtf8(path) + "' (" + std::to_string(mesh.objects.size()) +
                             " object(s), " + std::to_string(asset.materials.size()) + " material(s))");
    file.Close();
    // The texture slots go along here, so no texture is looked for when the mesh itself was
    // refused above.
    return CompleteImport(path, options, slots, asset);
}

}  // namespace vesk_uv::io
