// Writing UVs, seams and the object and UV-set tables back into the mapping
// for the plug-in, and the gate through which the UV editor reports its
// committed edits.
//
// Blocks the host allocates are reserved in the object's backing store
// first, so that a full shared-memory file system refuses the block instead
// of faulting on the first write; every write into the mapping is guarded
// against a peer that shrank the object.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "bridge/shm_server.h"
#include "diag/crash_logger.h"
#include "platform/platform_fault_guard.h"

using vesk_uv::diag::CrashLogger;
using vesk_uv::diag::LogLevel;

namespace {

// The smallest offset a block may have: anything below it would overlap the header. Since it is
// above zero, 0 is free to mean "no block" in offsets and in the result of Allocate.
constexpr uint64_t kHeaderBytes = sizeof(PlyraMeshHeader);

// Rounds up to the next multiple of 16 and leaves multiples alone: 0 stays 0, 1 becomes 16, 16
// stays 16, 17 becomes 32.
uint64_t RoundUp16(uint64_t v) { return (v + 15) & ~uint64_t{15}; }

// Offsets and counts come from memory the peer can write, so the test subtracts instead of adding:
// offset + bytes could wrap, while S - bytes cannot once bytes <= S holds. With S = 1000 and bytes
// = 200 the last accepted offset is 800.
bool Within(uint64_t offset, uint64_t bytes, uint64_t S) {
    return offset >= kHeaderBytes && S >= kHeaderBytes && bytes <= S && offset <= S - bytes;
}

// Clears the whole field before copying, so no old bytes remain behind a shorter name and the last
// byte stays a terminator. A longer name is cut to cap - 1 bytes, so cap must be at least 1.
void PutName(char* dst, size_t cap, const std::string& s) {
    std::memset(dst, 0, cap);
    std::memcpy(dst, s.data(), std::min(s.size(), cap - 1));
}

// One write-back's view of the mapping: bounds, guarded writes, the payload
// cursor.
struct Writer {
    plyra::platform::SharedMemoryObject& mapping;
    uint8_t* base;
    // Size of the mapping in bytes, the upper bound for every range check here.
    uint64_t S;
    // End of the used payload. It only moves up, so a new block never lands on one handed out
    // earlier in the same write-back.
    uint64_t cursor;
    // Set when a guarded copy or fill fails and never cleared. A plain range refusal does not set
    // it, which lets callers ignore single results and test this flag once before the header is
    // published.
    bool faulted = false;

    bool Put(uint64_t offset, const void* src, uint64_t bytes) {
        // Empty writes succeed before the range check, so an empty source needs no valid offset.
        if (bytes == 0) return true;
        if (!Within(offset, bytes, S)) return false;
        if (!plyra::platform::GuardedCopy(base + offset, src, bytes, base, S)) {
            faulted = true;
            return false;
        }
        return true;
    }
    // Copies out of the mapping into private memory, so that values are checked and used from the
    // same copy. The destination may be used only when this returns true.
    bool Get(void* dst, uint64_t offset, uint64_t bytes) {
        if (!Within(offset, bytes, S)) return false;
        if (!plyra::platform::GuardedCopy(dst, base + offset, bytes, base, S)) {
            faulted = true;
            return false;
        }
        return true;
    }
    bool Zero(uint64_t offset, uint64_t bytes) {
        if (!Within(offset, bytes, S)) return false;
        if (!plyra::platform::GuardedFill(base + offset, 0, bytes, base, S)) {
            faulted = true;
            return false;
        }
        return true;
    }
    // A new 16-byte aligned block at the payload end; 0 when none fits.
    uint64_t Allocate(uint64_t n) {
        // Both the start and the size are rounded: with cursor = 1000 and n = 40 the block starts
        // at 1008, takes 48 bytes and leaves the cursor at 1056.
        const uint64_t a = RoundUp16(cursor), m = RoundUp16(n);
        // m > S is tested first so that S - m cannot wrap. The start is also capped at the largest
        // 32-bit value, because the header and the records store offsets in 32 bits.
        if (a < kHeaderBytes || m > S || a > std::min<uint64_t>(S - m, 0xFFFFFFFFull)) return 0;
        // The cursor moves only after the reservation succeeds, so a refused block leaves the
        // Writer as it was.
        if (!mapping.Reserve(a, m)) return 0;
        cursor = a + m;
        return a;
    }
};

}  // namespace

// Runs in a fixed order: check the header, write the main UVs and seams, write the object and
// UV-set tables, then publish through the header fields with the state last. The span covers the
// whole mesh with two floats per loop. With a null mesh the tables are left alone and only UVs,
// seams and header change.
bool ShmServer::WriteUVsBack(std::span<const float> uvs, std::span<const uint8_t> seams, const SharedMesh* mesh,
                             uint32_t action, uint32_t uvs_only) {
    // Every refusal and failure below is also the link's standing write-back
    // problem until a write-back succeeds.
    auto fail = [&](std::string text) {
        last_error = std::move(text);
        writeback_problem = std::string("Send to ") + BridgeHostName(host_kind) + " failed: " + last_error;
        return false;
    };
    if (!header) return fail("Shared memory is not mapped.");
    // One copy of the header for every decision below.
    PlyraMeshHeader h{};
    if (!ReadHeader(h)) return fail("Shared memory became unreadable during the write-back.");
    if (!IsValidHeader(h)) return fail("Shared memory header magic or version mismatch.");
    // The counts are widened to 64 bits here so that products such as 8 * L cannot overflow.
    const uint64_t L = h.loop_count, E = h.edge_count, S = mapped_size;
    if (L == 0 || h.offset_uvs == 0) return fail("No active DCC bridge mesh mapped in shared memory.");
    // A longer span is accepted; only its first 2 * L floats go to the main UV block.
    if (uvs.size() < 2 * L) return fail("Provided UV span is smaller than mesh loop_count * 2.");
    // Each loop takes 8 bytes, a pair of 4-byte floats.
    if (!Within(h.offset_uvs, 8 * L, S)) {
        CrashLogger::Log(LogLevel::Error, "SHM", "WriteUVsBack offset_uvs out of bounds (off=%u loops=%u)", h.offset_uvs,
                         h.loop_count);
        return fail("Shared memory offset_uvs exceeds buffer capacity.");
    }
    // The mapping must still hold the mesh these UVs belong to: a post not
    // taken yet would be overwritten, and with it the plug-in's newer work.
    if (h.state == kPlyraStatePosted || h.state == kPlyraStateWriting || h.dcc_rev > last_dcc_rev) {
        CrashLogger::Log(LogLevel::Warn, "SHM", "WriteUVsBack refused: untaken post (state=%u dcc_rev=%llu last=%llu)",
                         h.state, static_cast<unsigned long long>(h.dcc_rev), static_cast<unsigned long long>(last_dcc_rev));
        return fail(std::string("A newer mesh from ") + BridgeHostName(host_kind) +
                    " has not been taken yet; the UVs were not written back.");
    }
    if (external_source)
        return fail("The mesh came from the Blender process, not from the shared memory; the UVs were not written back.");
    // Only a manual sync compares the mesh counts here. For the other actions
    // NotifyBridgeActionCommitted has compared the loop count before calling.
    if (action == PLYRA_ACTION_MANUAL_SYNC && mesh && (mesh->L != h.loop_count || mesh->E != h.edge_count))
        return fail(std::string("The mesh in ") + BridgeHostName(host_kind) +
                    " no longer matches the edited mesh; the UVs were not written back.");
    CrashLogger::RecordBreadcrumb("SHM", "WriteUVsBack -> %s (action=%u, loops=%u)", BridgeHostName(host_kind), action,
                                  h.loop_count);
    std::string notice;

    // New blocks start behind the payload size the plug-in recorded, rounded up to 16.
    Writer w{mapping, mapping.base(), S, RoundUp16(h.total_payload_bytes)};
    {
        // The texture block may reach past the recorded payload end, so the cursor is moved behind
        // it; otherwise the first new block could overwrite pixels. A head of 256 bytes is
        // followed by 4 bytes per pixel: at offset 4096 a 64 by 32 texture ends at 4096 + 256 +
        // 8192 = 12544. If the head is not recognised, only its 256 bytes are kept clear.
        const uint64_t to = h.offset_texture;
        if (to >= kHeaderBytes && S >= 256 && to <= S - 256) {
            uint64_t end = to + 256;
            ShmTextureBlockHead head{};
            if (w.Get(&head, to, sizeof(head)) && head.magic == kPlyraTextureMagic && head.width >= 1 &&
                head.width <= kPlyraTextureMaxSide && head.height >= 1 && head.height <= kPlyraTextureMaxSide)
                end += 4ull * head.width * head.height;
            end = RoundUp16(end);
            // An end beyond the mapping is ignored, since a cursor placed there would make every
            // allocation fail.
            if (end > w.cursor && end <= S) w.cursor = end;
        }
    }

    float* live_uvs = reinterpret_cast<float*>(mapping.base() + h.offset_uvs);
    // A caller may pass the span from GetMappedUVSpan. Its data is already in place, so copying it
    // onto itself is skipped.
    if (uvs.data() != live_uvs) w.Put(h.offset_uvs, uvs.data(), 8 * L);
    if (!seams.empty() && h.offset_seams && E) {
        // Seams take one byte per edge. A longer span is cut to E so that it cannot run into the
        // block behind.
        const uint64_t n = std::min<uint64_t>(seams.size(), E);
        if (h.offset_seams >= kHeaderBytes && Within(h.offset_seams, n, S)) w.Put(h.offset_seams, seams.data(), n);
    }

    // Keeps the old table's offset until a replacement is completely placed, so a table that finds
    // no room leaves the header pointing at the old one.
    uint32_t offset_objects = h.offset_objects;
    if (h.offset_objects != 0 && mesh && !mesh->objects.empty() && !w.faulted) {
        const uint64_t N = mesh->objects.size();
        // Chooses and fills one UV-set block; `remembered` is the plug-in's
        // block for this set with the loop count it was made for.
        auto set_block = [&](const MeshObjectSlice& o, size_t j, bool has_old, uint32_t remembered,
                             uint64_t remembered_loops) -> uint32_t {
            const uint64_t l = o.loop_count, a = o.loop_first;
            uint32_t off = 0;
            if (has_old && remembered != 0 && remembered != h.offset_uvs) {
                // Reused only when the new set fits the block it was made for.
                if (l == 0)
                    return remembered;
                // A block made for 100 loops is reused for a set of 80, while a set of 120 gets a
                // new block, because whatever follows the old one must not be overwritten.
                if (remembered >= kHeaderBytes && Within(remembered, 8 * l, S) && l <= remembered_loops)
                    off = remembered;
                else
                    off = static_cast<uint32_t>(w.Allocate(8 * l));
            } else if (has_old && remembered != 0 && remembered == h.offset_uvs) {
                // The remembered block is the main UV block, which holds the loops of the whole
                // mesh. Sharing it is right only for the active set of a single object starting at
                // loop 0; any other set would overwrite the main UVs and so gets its own block.
                if (N == 1 && j == o.active_uv_set && a == 0)
                    off = remembered;
                else
                    off = l == 0 ? 0 : static_cast<uint32_t>(w.Allocate(8 * l));
            } else {
                off = l == 0 ? 0 : static_cast<uint32_t>(w.Allocate(8 * l));
            }
            // Covers an empty set and a refused allocation: the offset is recorded as it is and
            // nothing is copied.
            if (off == 0 || !Within(off, 8 * l, S)) return off;
            const bool main_range = off == h.offset_uvs && a == 0;
            // The span is indexed by the object's first loop: with a = 30 and l = 12 the copy
            // starts at float 60 and takes 96 bytes, so the span must hold at least 84 floats.
            if (j == o.active_uv_set && uvs.size() >= 2 * (a + l)) {
                if (!(main_range && uvs.data() == live_uvs)) w.Put(off, uvs.data() + 2 * a, 8 * l);
            } else if (j < o.uv_sets.size() && o.uv_sets[j].uvs.size() >= 2 * l) {
                w.Put(off, o.uv_sets[j].uvs.data(), 8 * l);
            }
            return off;
        };

        const uint64_t t = h.offset_objects;
        if (h.version == kPlyraProtocolVersion && S >= kHeaderBytes && t >= kHeaderBytes && t <= S - 32) {
            ShmObjectTableHeader old{};
            // The record ranges are checked with 64-bit products, so a huge claimed count cannot
            // wrap into a small one. With no UV sets the set offset is unused and not checked.
            bool old_valid = w.Get(&old, t, sizeof(old)) && old.magic == kPlyraObjectTableMagic && old.object_count != 0 &&
                             Within(old.offset_object_records, uint64_t{old.object_count} * 208, S) &&
                             (old.uv_set_count == 0 || Within(old.offset_uv_set_records, uint64_t{old.uv_set_count} * 80, S));
            // A table past the caps is the plug-in's lie: it is not reused.
            if (old_valid && (old.object_count > kPlyraMaxObjects || old.uv_set_count > kPlyraMaxUvSetRecords)) {
                old_valid = false;
                // This is a notice, not a failure: the write-back goes on with a new table, and
                // the text ends up in writeback_problem although the call returns true.
                notice = old.object_count > kPlyraMaxObjects
                             ? "The plug-in's object table claims " + std::to_string(old.object_count) + " objects, more than " +
                                   std::to_string(kPlyraMaxObjects) + "; a new table was written."
                             : "The plug-in's object table claims " + std::to_string(old.uv_set_count) +
                                   " UV-set records, more than " + std::to_string(kPlyraMaxUvSetRecords) + "; a new table was written.";
                CrashLogger::Log(LogLevel::Warn, "SHM", "WriteUVsBack: %s", notice.c_str());
            }
            // Offsets of one old object's UV blocks, with the loop count they were sized for.
            // set_block compares that count with the new one to decide on reuse.
            struct OldObject {
                std::vector<uint32_t> offsets;
                uint32_t loop_count = 0;
            };
            // Only what the mesh's own objects can reuse is read: the first
            // N records, and of each only as many set records as the mesh's
            // object has sets.
            std::vector<OldObject> remembered;
            if (old_valid) {
                std::vector<ShmObjectRecord> recs(std::min<uint64_t>(old.object_count, N));
                old_valid = w.Get(recs.data(), old.offset_object_records, recs.size() * 208);
                if (old_valid) {
                    remembered.resize(recs.size());
                    for (size_t i = 0; i < recs.size() && old_valid; ++i) {
                        remembered[i].loop_count = recs[i].loop_count;
                        const uint64_t f = recs[i].first_uv_set;
                        // The test f < uv_set_count keeps the subtraction below from wrapping.
                        // With 10 set records in the table, f = 8, a claimed count of 5 and 3 sets
                        // in the mesh's object, n is min(5, 2, 3) = 2.
                        const uint64_t n = f < old.uv_set_count
                                               ? std::min<uint64_t>({recs[i].uv_set_count, old.uv_set_count - f,
                                                                     mesh->objects[i].uv_sets.size()})
                                               : 0;
                        std::vector<ShmUvSetRecord> sets(n);
                        if (n && !w.Get(sets.data(), old.offset_uv_set_records + f * 80, n * 80)) old_valid = false;
                        for (const ShmUvSetRecord& u : sets) remembered[i].offsets.push_back(u.uv_offset);
                    }
                }
                // One failed read drops everything remembered, so a half-read table is never used
                // for reuse. It also forces a new table below.
                if (!old_valid) remembered.clear();
            }
            uint64_t M = 0;
            for (const MeshObjectSlice& o : mesh->objects) M += o.uv_sets.size();
            uint64_t table = 0, recs_at = 0, sets_at = 0;
            // The old table is rewritten in place when both counts fit. Its counts then become N
            // and M, so a later write-back that needs more records than that allocates a new
            // table.
            if (old_valid && N <= old.object_count && M <= old.uv_set_count) {
                table = t;
                recs_at = old.offset_object_records;
                sets_at = old.offset_uv_set_records;
            } else {
                table = w.Allocate(32);
                recs_at = table ? w.Allocate(N * 208) : 0;
                sets_at = (recs_at && M > 0) ? w.Allocate(M * 80) : 0;
                // All or nothing: if one block is missing, table becomes 0, no record or set block
                // is written, and the old table stays the published one.
                if (!recs_at || (M > 0 && !sets_at)) table = 0;
            }
            // Clearing the records loses nothing even when the old table is reused, because the
            // offsets worth keeping were already copied into remembered.
            if (table && w.Zero(recs_at, N * 208) && (M == 0 || w.Zero(sets_at, M * 80))) {
                uint64_t written_sets = 0;
                for (size_t i = 0; i < N; ++i) {
                    const MeshObjectSlice& o = mesh->objects[i];
                    ShmObjectRecord r{};
                    PutName(r.name, sizeof(r.name), o.name);
                    PutName(r.material, sizeof(r.material), o.material_name);
                    r.first_vertex = o.vert_first;
                    r.vertex_count = o.vert_count;
                    r.first_loop = o.loop_first;
                    r.loop_count = o.loop_count;
                    r.first_poly = o.poly_first;
                    r.poly_count = o.poly_count;
                    r.first_edge = o.edge_first;
                    r.edge_count = o.edge_count;
                    r.active_uv_set = o.active_uv_set;
                    r.render_uv_set = o.render_uv_set;
                    r.visible = o.visible ? 1 : 0;
                    r.locked = o.locked ? 1 : 0;
                    std::memcpy(r.color, o.color.data(), sizeof(r.color));
                    // Set records of all objects lie in one array, and each object stores where
                    // its run begins: objects with 2, 1 and 3 sets get 0, 2 and 3.
                    r.first_uv_set = static_cast<uint32_t>(written_sets);
                    r.uv_set_count = static_cast<uint32_t>(o.uv_sets.size());
                    for (size_t j = 0; j < o.uv_sets.size(); ++j) {
                        // Old and new sets are matched by position, object i and set j, not by
                        // name. set_block rewrites a reused block's contents, so a changed order
                        // costs at most a new allocation.
                        const bool has_old = i < remembered.size() && j < remembered[i].offsets.size();
                        ShmUvSetRecord u{};
                        PutName(u.name, sizeof(u.name), o.uv_sets[j].name);
                        u.uv_offset = set_block(o, j, has_old, has_old ? remembered[i].offsets[j] : 0,
                                                has_old ? remembered[i].loop_count : 0);
                        w.Put(sets_at + (written_sets + j) * 80, &u, sizeof(u));
                    }
                    written_sets += o.uv_sets.size();
                    w.Put(recs_at + i * 208, &r, sizeof(r));
                }
                // The table header is written after the records it points to.
                ShmObjectTableHeader th{};
                th.magic = kPlyraObjectTableMagic;
                th.object_count = static_cast<uint32_t>(N);
                th.offset_object_records = static_cast<uint32_t>(recs_at);
                th.uv_set_count = static_cast<uint32_t>(M);
                th.offset_uv_set_records = static_cast<uint32_t>(sets_at);
                // The plug-in's two words are carried over even into a newly allocated table, as
                // long as the old one could be read.
                th.plugin_word0 = old_valid ? old.plugin_word0 : 0;
                th.plugin_word1 = old_valid ? old.plugin_word1 : 0;
                th.reserved = 0;
                // Only a table whose header was written is published; after a failed write the
                // previous offset remains.
                if (w.Put(table, &th, sizeof(th))) offset_objects = static_cast<uint32_t>(table);
            }
        } else if (h.version == kPlyraLegacyProtocolVersion && S >= sizeof(ShmLegacyObjectTable) && t >= kHeaderBytes &&
                   t <= S - sizeof(ShmLegacyObjectTable)) {
            // The legacy table has a fixed size and place. The new one is built on the heap, so
            // the old one in the mapping stays whole until the single Put after the loop.
            auto table = std::make_unique<ShmLegacyObjectTable>();
            std::memset(table.get(), 0, sizeof(ShmLegacyObjectTable));
            auto old = std::make_unique<ShmLegacyObjectTable>();
            const bool old_valid = w.Get(old.get(), t, sizeof(ShmLegacyObjectTable)) &&
                                   old->magic == kPlyraLegacyTableMagic && old->object_count != 0;
            table->magic = kPlyraLegacyTableMagic;
            // The legacy layout has a fixed number of records, so objects past the limit are left
            // out of the table. Sets per object are limited the same way below.
            table->object_count = static_cast<uint32_t>(std::min<uint64_t>(N, kPlyraLegacyMaxObjects));
            for (uint32_t i = 0; i < table->object_count; ++i) {
                const MeshObjectSlice& o = mesh->objects[i];
                ShmLegacyObjectRecord& r = table->records[i];
                PutName(r.name, sizeof(r.name), o.name);
                PutName(r.material, sizeof(r.material), o.material_name);
                r.first_vertex = o.vert_first;
                r.vertex_count = o.vert_count;
                r.first_loop = o.loop_first;
                r.loop_count = o.loop_count;
                r.first_poly = o.poly_first;
                r.poly_count = o.poly_count;
                r.first_edge = o.edge_first;
                r.edge_count = o.edge_count;
                r.active_uv_set = o.active_uv_set;
                r.render_uv_set = o.render_uv_set;
                r.visible = o.visible ? 1 : 0;
                r.locked = o.locked ? 1 : 0;
                std::memcpy(r.color, o.color.data(), sizeof(r.color));
                r.uv_set_count = static_cast<uint32_t>(std::min<size_t>(o.uv_sets.size(), kPlyraLegacyMaxUvSets));
                // The old count was written by the peer, so it is capped before it is used to
                // index the fixed record array.
                const bool has_old_record = old_valid && i < std::min(old->object_count, kPlyraLegacyMaxObjects);
                for (uint32_t j = 0; j < r.uv_set_count; ++j) {
                    PutName(r.uv_set_names[j], 64, o.uv_sets[j].name);
                    const uint32_t rem = has_old_record ? old->records[i].uv_offsets[j] : 0;
                    // A remembered 0 is never kept for a set with loops.
                    const bool has_old = has_old_record && (rem != 0 || o.loop_count == 0);
                    // With has_old false, set_block ignores the remembered offset and allocates a
                    // block if the set has loops.
                    r.uv_offsets[j] = set_block(o, j, has_old, rem, has_old_record ? old->records[i].loop_count : 0);
                }
            }
            w.Put(t, table.get(), sizeof(ShmLegacyObjectTable));
        }
        // The recorded payload size only grows, and only while it fits its 32-bit field. The next
        // write-back starts its cursor there and so stays clear of the blocks placed now.
        if (w.cursor < (1ull << 32) && w.cursor > h.total_payload_bytes)
            Store32(&PlyraMeshHeader::total_payload_bytes, static_cast<uint32_t>(w.cursor));
    }
    // Tested before the state changes, so the plug-in is not told of a write-back that faulted
    // midway. UVs already copied stay in the mapping.
    if (w.faulted) {
        CrashLogger::Log(LogLevel::Error, "SHM", "WriteUVsBack: the shared memory buffer faulted (shrunk by the peer?)");
        return fail("Shared memory became unreadable during the write-back.");
    }

    // The ignore-UVs flag is dropped and the has-UVs flag set; the other bits are kept from the
    // header copy.
    uint32_t flags = h.flags & ~(kPlyraFlagHasUvs | kPlyraFlagIgnoreUvs);
    flags |= kPlyraFlagHasUvs;
    if (!seams.empty()) flags |= kPlyraFlagSeamsWritten;
    uint64_t host_rev = 0;
    uint32_t new_id = 0;
    // The chain stops at the first store that fails, and the state comes last, so it says "written
    // back" only after the table offset, flags, action and counters have been stored.
    const bool stored = Store32(&PlyraMeshHeader::offset_objects, offset_objects) && Store32(&PlyraMeshHeader::flags, flags) &&
                        Store32(&PlyraMeshHeader::action, action) && Store32(&PlyraMeshHeader::uvs_only, uvs_only) &&
                        Add64(&PlyraMeshHeader::host_rev, 1, host_rev) && Add32(&PlyraMeshHeader::mesh_id, 1, new_id) &&
                        // Zero means "no mesh" to both sides: a wrapped id skips it.
                        (new_id != 0 || Add32(&PlyraMeshHeader::mesh_id, 1, new_id)) &&
                        Store32(&PlyraMeshHeader::state, kPlyraStateWrittenBack);
    if (!stored) {
        CrashLogger::Log(LogLevel::Error, "SHM", "WriteUVsBack: the shared memory header faulted (shrunk by the peer?)");
        return fail("Shared memory became unreadable during the write-back.");
    }
    // The counters are remembered only after the whole chain succeeded, and the event is posted
    // after that, so a woken plug-in finds the new state already stored.
    last_host_rev = host_rev;
    last_mesh_id = new_id;
    uv_ready_event.Post();
    last_sync_status = std::string("Synced -> ") + BridgeHostName(host_kind) + ": " + BridgeActionName(action);
    // Clears the standing problem on a plain success. If an oversized table was replaced, the
    // notice is kept here instead, so a non-empty text does not always mean a failed send.
    writeback_problem = notice.empty() ? std::string() : "Sent to " + std::string(BridgeHostName(host_kind)) + "; " + notice;
    return true;
}

// Returns false without setting an error when the edit is not to be sent; only a refusal inside
// WriteUVsBack leaves a text in last_error.
bool ShmServer::NotifyBridgeActionCommitted(PlyraBridgeActionType action, const SharedMesh& mesh) {
    // A nonzero count blocks every action, the manual sync included.
    if (suppress_count != 0) return false;
    PlyraMeshHeader h{};
    // Automatic actions need auto_sync switched on in the header. A manual sync goes through
    // without it but still needs a valid header.
    if (action != PLYRA_ACTION_MANUAL_SYNC) {
        if (!ReadHeader(h) || !IsValidHeader(h) || h.auto_sync == 0) return false;
    } else if (!header) {
        return false;
    } else if (!ReadHeader(h) || !IsValidHeader(h)) {
        return false;
    }
    const uint32_t L = h.loop_count;
    // The doubling is done in 64 bits so that a large loop count cannot wrap. For 6 loops the mesh
    // must hold at least 12 floats and the header must also say 6.
    if (!mesh.has_uvs || mesh.L == 0 || mesh.uvs.size() < 2ull * mesh.L || L == 0 || h.offset_uvs == 0 || mesh.L != L)
        return false;
    // WriteUVsBack takes its own copy of the header and checks it again, so a change by the
    // plug-in since the copy above is still noticed there.
    return WriteUVsBack(mesh.uvs, mesh.seams, &mesh, action, 1);
}

// Gives direct access to the main UV block, without a copy. The span is usable only while the
// mapping stays in place, and it is empty when there is no valid header or no UV block inside the
// mapping.
std::span<float> ShmServer::GetMappedUVSpan() {
    PlyraMeshHeader h{};
    if (!ReadHeader(h) || !IsValidHeader(h)) return {};
    const uint64_t L = h.loop_count;
    const uint64_t off = h.offset_uvs;
    if (L == 0 || off < kHeaderBytes || !Within(off, 8 * L, mapped_size)) return {};
    // The length counts floats, not bytes or loops: 6 loops give 12 floats, the 48 bytes checked
    // above.
    return {reinterpret_cast<float*>(mapping.base() + off), 2 * L};
}
