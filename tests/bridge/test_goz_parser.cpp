// The GoZ parser on small generated files: header regions, the chunk walk,
// face and UV decoding, name rules, and hostile files (truncated, bad
// sizes, huge counts, bad indices): each gives its one sentence, none
// crashes. A mutation sweep checks that no corruption of a valid file can
// make the parser read outside the buffer.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bridge/goz_format.h"
#include "tests/bridge/goz_test_files.h"

using namespace goz_test;
using vesk_uv::io::GoZImportOptions;
using vesk_uv::io::ParsedGoZSubTool;
using vesk_uv::io::ParseGoZBytes;

namespace {

struct Outcome {
    bool ok = false;
    std::string error;
    ParsedGoZSubTool out;
};

Outcome Parse(const Bytes& b, const char* path = "/sub/Body.GoZ", bool convert = true) {
    Outcome o;
    GoZImportOptions opt;
    opt.convert_axes = convert;
    o.ok = ParseGoZBytes(b.data(), b.size(), path, opt, o.out, &o.error);
    return o;
}

const Bytes kVerts = Chunk(10001, Counted(3, {1, 2, 3, 0, 0, 0, 0, 1, 0}));
const Bytes kTri = Chunk(20001, Faces({0, 1, 2, -1}));

}  // namespace

TEST(GoZParser, RefusesWithOneSentence) {
    Bytes badMagic = QuadAndTriangle();
    badMagic[3] = 'X';
    Bytes size7 = Join({Header(), kVerts, End()});
    size7[32 + 4] = 7;
    const Bytes minimal = Join({Header(), End()});
    Bytes pastEnd = Join({Header(), Chunk(0xBEEF, Bytes(3, 1))});
    pastEnd[36] = 200;
    ASSERT_EQ(minimal.size(), 40u);
    struct Case { const char* what; Bytes file; std::string error; };
    const std::vector<Case> cases = {
        {"empty", {}, "GoZ file is empty: /sub/Body.GoZ"},
        {"short", Header(39), "GoZ file too small to contain valid header: /sub/Body.GoZ"},
        {"magic", badMagic, "Invalid GoZ binary magic header in: /sub/Body.GoZ"},
        {"40-byte file", minimal, "GoZ file missing vertices or faces: /sub/Body.GoZ"},
        {"size 7", size7, "Invalid GoZ chunk size (7) for tag 0x2711 in /sub/Body.GoZ"},
        {"size past the end", pastEnd, "Invalid GoZ chunk size (200) for tag 0xbeef in /sub/Body.GoZ"},
        {"tag without size", Join({Header(), kVerts, kTri, Bytes{7, 0, 0, 0, 1}}),
         "Truncated GoZ chunk header in: /sub/Body.GoZ"},
        {"vertex payload 4", Join({Header(), Chunk(10001, Bytes(4, 0)), End()}), "Truncated GoZ vertex chunk."},
        {"vertex count beyond payload", Join({Header(), Chunk(10001, Counted(4, {1, 2, 3})), End()}),
         "GoZ vertex count exceeds chunk payload bounds."},
        {"vertex count huge", Join({Header(), Chunk(10001, Counted(100000001, {})), End()}),
         "GoZ vertex count exceeds chunk payload bounds."},
        {"face payload 0", Join({Header(), kVerts, Chunk(20001, {}), End()}), "Truncated GoZ face chunk."},
        {"face count beyond payload", Join({Header(), kVerts, Chunk(20001, Counted(2, {0, 0, 0, 0})), End()}),
         "GoZ face count exceeds chunk payload bounds."},
        {"uv payload 2", Join({Header(), kVerts, kTri, Chunk(25001, Bytes(2, 0)), End()}), "Truncated GoZ UV chunk."},
        {"uv count huge", Join({Header(), kVerts, kTri, Chunk(25001, Counted(~0ull, {})), End()}),
         "GoZ UV count exceeds chunk payload bounds."},
        {"no faces", Join({Header(), kVerts, End()}), "GoZ file missing vertices or faces: /sub/Body.GoZ"},
        {"zero vertices", Join({Header(), Chunk(10001, Counted(0, {})), kTri, End()}),
         "GoZ file missing vertices or faces: /sub/Body.GoZ"},
        {"-1 first index", Join({Header(), kVerts, Chunk(20001, Faces({-1, 1, 2, -1})), End()}),
         "GoZ face vertex index out of bounds in: /sub/Body.GoZ"},
        {"index = V", Join({Header(), kVerts, Chunk(20001, Faces({0, 1, 3, -1})), End()}),
         "GoZ face vertex index out of bounds in: /sub/Body.GoZ"},
        {"second face chunk", Join({Header(), kVerts, kTri, kTri, End()}),
         "GoZ file has more than one face chunk: /sub/Body.GoZ"},
    };
    for (const Case& c : cases) {
        const Outcome o = Parse(c.file);
        EXPECT_FALSE(o.ok) << c.what;
        EXPECT_EQ(o.error, c.error) << c.what;
    }
}

TEST(GoZParser, HeaderRegionsAndChunkWalk) {
    // The first chunk at 36 or 40 when a known tag with a fitting size (or an
    // end tag) stands there and not at 32.
    for (size_t header : {32u, 36u, 40u}) {
        const Outcome o = Parse(Join({Header(header), kVerts, kTri, End()}));
        ASSERT_TRUE(o.ok) << header << ": " << o.error;
        EXPECT_EQ(o.out.header_bytes.size(), header);
        EXPECT_EQ(o.out.chunks.size(), 2u);
    }
    // Nothing qualifies: the walk starts at 32 and keeps an unknown chunk.
    const Bytes unknown = Chunk(0x1234, Bytes(4, 9));
    Outcome o = Parse(Join({Header(), unknown, kVerts, kTri, End()}));
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.out.chunks[0].bytes, unknown);

    // An odd 17-byte chunk is kept verbatim and the next one read at its odd
    // offset; no end tag gives eight zero trailer bytes.
    const Bytes odd = Chunk(0xBEEF, {0xDE, 0xAD, 0xBE, 0xEF, 0x12, 0x34, 0x56, 0x78, 0x9A});
    ASSERT_EQ(odd.size(), 17u);
    o = Parse(Join({Header(), odd, kVerts, kTri}));
    ASSERT_TRUE(o.ok) << o.error;
    ASSERT_EQ(o.out.chunks.size(), 3u);
    EXPECT_EQ(o.out.chunks[0].bytes, odd);
    EXPECT_EQ(o.out.chunks[1].tag, 10001u);
    EXPECT_EQ(o.out.trailer_bytes, Bytes(8, 0));
    // A trailer after the end tag is kept as it is.
    o = Parse(Join({Header(), kVerts, kTri, End(), Bytes{1, 2, 3}}));
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.out.trailer_bytes, Join({End(), Bytes{1, 2, 3}}));
}

// Only a layout read without guessing may be written back: one header length
// leads to a chunk, and the chunks end at their end tag.
TEST(GoZParser, LayoutIsCertainOnlyWithoutGuessing) {
    struct Case {
        const char* what;
        Bytes file;
        bool certain;
    };
    const Bytes unknown = Chunk(0x1234, Bytes(4, 9));
    // A first chunk of 1001 bytes (tag 1) whose size field, read at 36, is a
    // known tag too, followed there by a fitting size: both 32 and 36 could
    // start the chunks.
    Bytes payload(993, 0);
    payload[0] = 8;
    const Bytes twoStarts = Join({Header(), Chunk(1, payload), kVerts, kTri, End()});
    const Case cases[] = {
        {"plain", Join({Header(), kVerts, kTri, End()}), true},
        {"36-byte header", Join({Header(36), kVerts, kTri, End()}), true},
        {"no chunk start found", Join({Header(), unknown, kVerts, kTri, End()}), false},
        {"no end tag", Join({Header(), kVerts, kTri}), false},
        {"two header lengths fit", twoStarts, false},
    };
    for (const Case& c : cases) {
        const Outcome o = Parse(c.file);
        ASSERT_TRUE(o.ok) << c.what << ": " << o.error;
        EXPECT_EQ(o.out.layout_certain, c.certain) << c.what;
    }
}

TEST(GoZParser, FacesAxesUVsAndGroups) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const Bytes file = Join({Header(), Chunk(10001, Counted(5, {1, 2, 3, 0, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 0})),
                             Chunk(20001, Faces({0, 1, 2, 3, 1, 4, 2, 0, 0, 1, 2, -1})),
                             Chunk(25001, Counted(2, {0, 0.9f, nan, inf, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1})),
                             Chunk(40001, Groups({5, 6, 7})), End()});
    Outcome o = Parse(file);
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.out.corner_count, 11u);
    EXPECT_EQ(o.out.face_sizes, (std::vector<uint32_t>{4, 4, 3}));
    EXPECT_EQ(o.out.face_is_quad, (std::vector<uint8_t>{1, 1, 0}));
    EXPECT_EQ(std::vector<float>(o.out.positions.begin(), o.out.positions.begin() + 3), (std::vector<float>{1, -3, 2}));
    EXPECT_TRUE(o.out.has_uvs);
    EXPECT_NEAR(o.out.corner_uvs[1], 0.1f, 1e-6f);
    EXPECT_EQ(o.out.corner_uvs[2], 0.0f) << "NaN u";
    EXPECT_EQ(o.out.corner_uvs[3], 1.0f) << "infinite v";
    // Two UV records for three faces: the triangle's corners stay (0, 0).
    for (int k = 16; k < 22; ++k) EXPECT_EQ(o.out.corner_uvs[k], 0.0f);
    EXPECT_EQ(o.out.polygroups, (std::vector<uint16_t>{5, 6, 7}));
    o = Parse(file, "/x/Body.GoZ", false);
    EXPECT_EQ(std::vector<float>(o.out.positions.begin(), o.out.positions.begin() + 3), (std::vector<float>{1, 2, 3}));
    // A PolyGroup chunk that does not fit is ignored.
    o = Parse(Join({Header(), kVerts, kTri, Chunk(40001, Counted(9, {})), End()}));
    ASSERT_TRUE(o.ok);
    EXPECT_TRUE(o.out.polygroups.empty());
    EXPECT_FALSE(o.out.has_uvs);
}

TEST(GoZParser, NameRules) {
    auto name1 = [](const std::string& s) {
        Bytes p;
        Pod(p, uint64_t{1});
        Put(p, s.data(), s.size());
        return Chunk(1, p);
    };
    Bytes counted;
    Pod(counted, uint64_t{4});
    Put(counted, "Bodyjunk", 8);
    struct Case { const char* what; Bytes chunk; const char* path; std::string name; };
    const std::vector<Case> cases = {
        {"prefix dropped", name1("GoZMesh_HeroHead"), "/a/B.GoZ", "HeroHead"},
        {"prefix alone stays", name1("GoZMesh_"), "/a/B.GoZ", "GoZMesh_"},
        {"spaces trimmed", name1("  Torso \t "), "/a/B.GoZ", "Torso"},
        {"up to the NUL, printable only", name1(std::string("Ar\x01m\0Leg", 7)), "/a/B.GoZ", "Arm"},
        {"non-printable only gives the stem", name1("\x01\x02"), "/a/Body.GoZ", "Body"},
        {"1001 bare text", Chunk(1001, Name1001("FreshSculpt")), "/a/B.GoZ", "FreshSculpt"},
        {"1001 counted", Chunk(1001, counted), "/a/B.GoZ", "Body"},
        {"no name chunk", {}, "/a/Body.GoZ", "Body"},
        {"no stem either", {}, "/a/.GoZ", ".GoZ"},
    };
    for (const Case& c : cases) {
        const Outcome o = Parse(Join({Header(), c.chunk, kVerts, kTri, End()}), c.path);
        ASSERT_TRUE(o.ok) << c.what << ": " << o.error;
        EXPECT_EQ(o.out.name, c.name) << c.what;
    }
    EXPECT_TRUE(vesk_uv::io::EndsWithGoZExt("/x/a.GoZ"));
    EXPECT_TRUE(vesk_uv::io::EndsWithGoZExt("A.GOZ"));
    EXPECT_FALSE(vesk_uv::io::EndsWithGoZExt(".go"));
    EXPECT_FALSE(vesk_uv::io::EndsWithGoZExt("a.obj"));
}

TEST(GoZParser, EveryTruncationAndByteMutationFailsCleanly) {
    // Truncated at every length, and with single bytes of the size and count
    // fields (and elsewhere) changed: the parser either succeeds or gives a
    // sentence; the sanitizer builds catch any read outside the buffer.
    const Bytes base = QuadAndTriangle();
    for (size_t n = 0; n < base.size(); ++n) {
        const Bytes cut(base.begin(), base.begin() + n);
        const Outcome o = Parse(cut);
        if (!o.ok) {
            EXPECT_FALSE(o.error.empty()) << n;
        }
    }
    uint32_t seed = 7;
    for (int round = 0; round < 4000; ++round) {
        Bytes m = base;
        seed = seed * 1664525u + 1013904223u;
        const size_t at = 26 + (seed >> 8) % (m.size() - 26);
        const uint8_t values[] = {0x00, 0xFF, 0x7F, 0x80, 0x01, static_cast<uint8_t>(seed >> 24)};
        m[at] = values[(seed >> 4) % 6];
        const Outcome o = Parse(m);
        if (o.ok) {
            for (uint32_t v : o.out.corner_vertices) EXPECT_LT(v, o.out.vertex_count);
            EXPECT_EQ(o.out.corner_uvs.size(), 2u * o.out.corner_count);
            for (float f : o.out.corner_uvs) EXPECT_TRUE(std::isfinite(f));
        } else {
            EXPECT_FALSE(o.error.empty());
        }
    }
}
