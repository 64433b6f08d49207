#pragma once
// Wire format of the live link with the host-application plug-ins: one named
// shared mapping (header, payload arrays, object and UV-set tables, texture
// block) and two named events. Every byte here is fixed by what the plug-ins
// in Blender, Maya and 3ds Max read and write; all integers are little-endian
// and every offset counts from the start of the mapping, 0 meaning "absent".
//
// The records below are images of the bytes: they are copied out of and into
// the mapping whole (never read field by field from live memory, except for
// the header fields the handshake touches atomically).

#include <cstddef>
#include <cstdint>

// ---- Names (the per-user POSIX forms are built in platform/) ---------------
inline constexpr const char* kPlyraMappingBaseName = "PlyraMeshBuffer";
inline constexpr const char* kPlyraMeshReadyBaseName = "Plyra_Event_MeshReady";
inline constexpr const char* kPlyraUvReadyBaseName = "Plyra_Event_UVReady";
// Environment variable a peer reads for the name suffix (tests keep apart).
inline constexpr const char* kPlyraBridgeSuffixVariable = "PLYRA_BRIDGE_SUFFIX";

inline constexpr uint64_t kPlyraMappingMaxSize = 0x80000000ull;  // 2 GiB

// ---- Magic numbers and versions ---------------------------------------------
inline constexpr uint32_t kPlyraHeaderMagic = 0x504C594Fu;     // "PLYO"
inline constexpr uint32_t kPlyraObjectTableMagic = 0x504C5935u;  // "PLY5"
inline constexpr uint32_t kPlyraLegacyTableMagic = 0x504C594Au;  // "PLYJ"
inline constexpr uint32_t kPlyraTextureMagic = 0x504C5954u;      // "PLYT"
inline constexpr uint32_t kPlyraProtocolVersion = 5;
inline constexpr uint32_t kPlyraLegacyProtocolVersion = 4;
// Where a version-4 plug-in's fixed table lies when offset_objects is 0.
inline constexpr uint64_t kPlyraLegacyTableDefaultOffset = 0x73A00000ull;

// ---- Header -----------------------------------------------------------------
inline constexpr uint32_t kPlyraFlagHasUvs = 0x2;
inline constexpr uint32_t kPlyraFlagSeamsWritten = 0x4;
inline constexpr uint32_t kPlyraFlagIgnoreUvs = 0x8;
inline constexpr uint32_t kPlyraFlagHostKindMask = 0xF0;
inline constexpr uint32_t kPlyraFlagHostKindShift = 4;
inline constexpr uint32_t kPlyraFlagZUp = 0x100;

inline constexpr uint32_t kPlyraStateIdle = 0;
inline constexpr uint32_t kPlyraStatePosted = 1;
inline constexpr uint32_t kPlyraStateConsumed = 2;
inline constexpr uint32_t kPlyraStateWrittenBack = 3;
// The plug-in's own value while it writes a post; the host never writes it.
inline constexpr uint32_t kPlyraStateWriting = 4;

inline constexpr uint32_t kPlyraPrefAutoSyncInitialised = 0x1;

struct PlyraMeshHeader {
    uint32_t magic;
    uint32_t version;
    uint32_t mesh_id;
    uint32_t state;
    uint32_t heartbeat;
    uint32_t vertex_count;
    uint32_t loop_count;
    uint32_t poly_count;
    uint32_t edge_count;
    uint32_t offset_verts;
    uint32_t offset_loop_v_idx;
    uint32_t offset_poly_sizes;
    uint32_t offset_uvs;
    uint32_t offset_seams;
    uint32_t offset_edge_verts;
    uint32_t reserved0[2];
    uint32_t total_payload_bytes;
    uint32_t flags;
    uint32_t offset_objects;
    uint32_t offset_texture;
    uint32_t auto_sync;
    uint64_t host_rev;
    uint64_t dcc_rev;
    uint64_t source_id;
    uint32_t action;
    uint32_t uvs_only;
    uint32_t update_kind;
    uint32_t pref_flags;
};

static_assert(sizeof(PlyraMeshHeader) == 128);
static_assert(offsetof(PlyraMeshHeader, magic) == 0);
static_assert(offsetof(PlyraMeshHeader, version) == 4);
static_assert(offsetof(PlyraMeshHeader, mesh_id) == 8);
static_assert(offsetof(PlyraMeshHeader, state) == 12);
static_assert(offsetof(PlyraMeshHeader, heartbeat) == 16);
static_assert(offsetof(PlyraMeshHeader, vertex_count) == 20);
static_assert(offsetof(PlyraMeshHeader, loop_count) == 24);
static_assert(offsetof(PlyraMeshHeader, poly_count) == 28);
static_assert(offsetof(PlyraMeshHeader, edge_count) == 32);
static_assert(offsetof(PlyraMeshHeader, offset_verts) == 36);
static_assert(offsetof(PlyraMeshHeader, offset_loop_v_idx) == 40);
static_assert(offsetof(PlyraMeshHeader, offset_poly_sizes) == 44);
static_assert(offsetof(PlyraMeshHeader, offset_uvs) == 48);
static_assert(offsetof(PlyraMeshHeader, offset_seams) == 52);
static_assert(offsetof(PlyraMeshHeader, offset_edge_verts) == 56);
static_assert(offsetof(PlyraMeshHeader, reserved0) == 60);
static_assert(offsetof(PlyraMeshHeader, total_payload_bytes) == 68);
static_assert(offsetof(PlyraMeshHeader, flags) == 72);
static_assert(offsetof(PlyraMeshHeader, offset_objects) == 76);
static_assert(offsetof(PlyraMeshHeader, offset_texture) == 80);
static_assert(offsetof(PlyraMeshHeader, auto_sync) == 84);
static_assert(offsetof(PlyraMeshHeader, host_rev) == 88);
static_assert(offsetof(PlyraMeshHeader, dcc_rev) == 96);
static_assert(offsetof(PlyraMeshHeader, source_id) == 104);
static_assert(offsetof(PlyraMeshHeader, action) == 112);
static_assert(offsetof(PlyraMeshHeader, uvs_only) == 116);
static_assert(offsetof(PlyraMeshHeader, update_kind) == 120);
static_assert(offsetof(PlyraMeshHeader, pref_flags) == 124);

// ---- Version-5 object and UV-set tables ---------------------------------------
struct ShmObjectTableHeader {
    uint32_t magic;
    uint32_t object_count;
    uint32_t offset_object_records;
    uint32_t uv_set_count;
    uint32_t offset_uv_set_records;
    uint32_t plugin_word0;  // carried over unchanged on a rewrite
    uint32_t plugin_word1;
    uint32_t reserved;
};
static_assert(sizeof(ShmObjectTableHeader) == 32);
static_assert(offsetof(ShmObjectTableHeader, magic) == 0);
static_assert(offsetof(ShmObjectTableHeader, object_count) == 4);
static_assert(offsetof(ShmObjectTableHeader, offset_object_records) == 8);
static_assert(offsetof(ShmObjectTableHeader, uv_set_count) == 12);
static_assert(offsetof(ShmObjectTableHeader, offset_uv_set_records) == 16);
static_assert(offsetof(ShmObjectTableHeader, plugin_word0) == 20);
static_assert(offsetof(ShmObjectTableHeader, plugin_word1) == 24);
static_assert(offsetof(ShmObjectTableHeader, reserved) == 28);

struct ShmObjectRecord {
    char name[64];
    char material[64];
    uint32_t first_vertex;
    uint32_t vertex_count;
    uint32_t first_loop;
    uint32_t loop_count;
    uint32_t first_poly;
    uint32_t poly_count;
    uint32_t first_edge;
    uint32_t edge_count;
    uint32_t active_uv_set;
    uint32_t render_uv_set;
    uint32_t visible;
    uint32_t locked;
    float color[4];
    uint32_t first_uv_set;
    uint32_t uv_set_count;
    uint32_t reserved[2];
};
static_assert(sizeof(ShmObjectRecord) == 208);
static_assert(offsetof(ShmObjectRecord, name) == 0);
static_assert(offsetof(ShmObjectRecord, material) == 64);
static_assert(offsetof(ShmObjectRecord, first_vertex) == 128);
static_assert(offsetof(ShmObjectRecord, vertex_count) == 132);
static_assert(offsetof(ShmObjectRecord, first_loop) == 136);
static_assert(offsetof(ShmObjectRecord, loop_count) == 140);
static_assert(offsetof(ShmObjectRecord, first_poly) == 144);
static_assert(offsetof(ShmObjectRecord, poly_count) == 148);
static_assert(offsetof(ShmObjectRecord, first_edge) == 152);
static_assert(offsetof(ShmObjectRecord, edge_count) == 156);
static_assert(offsetof(ShmObjectRecord, active_uv_set) == 160);
static_assert(offsetof(ShmObjectRecord, render_uv_set) == 164);
static_assert(offsetof(ShmObjectRecord, visible) == 168);
static_assert(offsetof(ShmObjectRecord, locked) == 172);
static_assert(offsetof(ShmObjectRecord, color) == 176);
static_assert(offsetof(ShmObjectRecord, first_uv_set) == 192);
static_assert(offsetof(ShmObjectRecord, uv_set_count) == 196);
static_assert(offsetof(ShmObjectRecord, reserved) == 200);

struct ShmUvSetRecord {
    char name[64];
    uint32_t uv_offset;
    uint32_t reserved[3];
};
static_assert(sizeof(ShmUvSetRecord) == 80);
static_assert(offsetof(ShmUvSetRecord, name) == 0);
static_assert(offsetof(ShmUvSetRecord, uv_offset) == 64);
static_assert(offsetof(ShmUvSetRecord, reserved) == 68);

// Fixed caps on what one post's tables may make the host build; a table past
// them is refused whole (the mesh keeps one default object). A plug-in's
// records are bytes the host copies, but counts and overlapping ranges would
// otherwise multiply them: objects x sets entries, or sets that each repeat
// the whole mesh's UVs.
inline constexpr uint32_t kPlyraMaxObjects = 65536;
inline constexpr uint32_t kPlyraMaxUvSetRecords = 1u << 20;
// All UV sets of a table together hold at most this many times the mesh's
// own UVs (two floats per loop).
inline constexpr uint32_t kPlyraMaxUvSetsPerLoop = 64;

// ---- Version-4 fixed table ----------------------------------------------------
inline constexpr uint32_t kPlyraLegacyMaxObjects = 64;
inline constexpr uint32_t kPlyraLegacyMaxUvSets = 8;

struct ShmLegacyObjectRecord {
    char name[64];
    char material[64];
    uint32_t first_vertex;
    uint32_t vertex_count;
    uint32_t first_loop;
    uint32_t loop_count;
    uint32_t first_poly;
    uint32_t poly_count;
    uint32_t first_edge;
    uint32_t edge_count;
    uint32_t active_uv_set;
    uint32_t render_uv_set;
    uint32_t visible;
    uint32_t locked;
    float color[4];
    uint32_t uv_set_count;
    char uv_set_names[kPlyraLegacyMaxUvSets][64];
    uint32_t uv_offsets[kPlyraLegacyMaxUvSets];
};
static_assert(sizeof(ShmLegacyObjectRecord) == 740);
static_assert(offsetof(ShmLegacyObjectRecord, name) == 0);
static_assert(offsetof(ShmLegacyObjectRecord, material) == 64);
static_assert(offsetof(ShmLegacyObjectRecord, first_vertex) == 128);
static_assert(offsetof(ShmLegacyObjectRecord, edge_count) == 156);
static_assert(offsetof(ShmLegacyObjectRecord, active_uv_set) == 160);
static_assert(offsetof(ShmLegacyObjectRecord, render_uv_set) == 164);
static_assert(offsetof(ShmLegacyObjectRecord, visible) == 168);
static_assert(offsetof(ShmLegacyObjectRecord, locked) == 172);
static_assert(offsetof(ShmLegacyObjectRecord, color) == 176);
static_assert(offsetof(ShmLegacyObjectRecord, uv_set_count) == 192);
static_assert(offsetof(ShmLegacyObjectRecord, uv_set_names) == 196);
static_assert(offsetof(ShmLegacyObjectRecord, uv_offsets) == 708);

struct ShmLegacyObjectTable {
    uint32_t magic;
    uint32_t object_count;
    ShmLegacyObjectRecord records[kPlyraLegacyMaxObjects];
};
static_assert(sizeof(ShmLegacyObjectTable) == 47368);
static_assert(offsetof(ShmLegacyObjectTable, magic) == 0);
static_assert(offsetof(ShmLegacyObjectTable, object_count) == 4);
static_assert(offsetof(ShmLegacyObjectTable, records) == 8);

// ---- Texture block --------------------------------------------------------------
inline constexpr uint32_t kPlyraTextureMaxSide = 8192;

struct ShmTextureBlockHead {
    uint32_t magic;
    uint32_t revision;
    uint32_t width;
    uint32_t height;
    char name[128];
    uint8_t reserved[112];
};
static_assert(sizeof(ShmTextureBlockHead) == 256);
static_assert(offsetof(ShmTextureBlockHead, magic) == 0);
static_assert(offsetof(ShmTextureBlockHead, revision) == 4);
static_assert(offsetof(ShmTextureBlockHead, width) == 8);
static_assert(offsetof(ShmTextureBlockHead, height) == 12);
static_assert(offsetof(ShmTextureBlockHead, name) == 16);
static_assert(offsetof(ShmTextureBlockHead, reserved) == 144);

// ---- Names shown in texts -------------------------------------------------------
// The plug-in's kind of change (update_kind).
inline const char* PlyraUpdateKindName(uint32_t kind) {
    switch (kind) {
        case 1: return "Manual Send";
        case 2: return "Mark Seam";
        case 3: return "UV Edit";
        case 4: return "Mesh Edit";
        default: return "Mesh Update";
    }
}

// Host-application kind from the header flags; unknown kinds count as Blender.
inline uint32_t PlyraHostKindFromFlags(uint32_t flags) {
    const uint32_t kind = (flags >> kPlyraFlagHostKindShift) & 0xF;
    return kind > 2 ? 0 : kind;
}

inline const char* PlyraHostKindName(uint32_t kind) {
    switch (kind) {
        case 1: return "Maya";
        case 2: return "3ds Max";
        default: return "Blender";
    }
}
