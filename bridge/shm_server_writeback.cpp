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

constexpr uint64_t kHeaderBytes = sizeof(PlyraMeshHeader);

uint64_t RoundUp16(uint64_t v) { return (v + 15) & ~uint64_t{15}; }

bool Within(uint64_t offset, uint64_t bytes, uint64_t S) {
    return offset >= kHeaderBytes && S >= kHeaderBytes && bytes <= S && offset <= S - bytes;
}

void PutName(char* dst, size_t cap, const std::string& s) {
    std::memset(dst, 0, cap);
    std::memcpy(dst, s.data(), std::min(s.size(), cap - 1));
}

// One write-back's view of the mapping: bounds, guarded writes, the payload
// cursor.
struct Writer {
    plyra::platform::SharedMemoryObject& mapping;
    uint8_t* base;
    uint64_t S;
    uint64_t cursor;
    bool faulted = false;

    bool Put(uint64_t offset, const void* src, uint64_t bytes) {
        if (bytes == 0) return true;
        if (!Within(offset, bytes, S)) return false;
        if (!plyra::platform::GuardedCopy(base + offset, src, bytes, base, S)) {
            faulted = true;
            return false;
        }
        return true;
    }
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
        const uint64_t a = RoundUp16(cursor), m = RoundUp16(n);
        if (a < kHeaderBytes || m > S || a > std::min<uint64_t>(S - m, 0xFFFFFFFFull)) return 0;
        if (!mapping.Reserve(a, m)) return 0;
        cursor = a + m;
        return a;
    }
};

}  // namespace

bool ShmServer::WriteUVsBack(std::span<const float> uvs, std::span<const uint8_t> seams, const SharedMesh* mesh,
                             uint32_t action, uint32_t uvs_only) {
    if (!header) {
        last_error = "Shared memory is not mapped.";
        return false;
    }
    if (!HeaderValid()) {
        last_error = "Shared memory header magic or version mismatch.";
        return false;
    }
    // One copy of the header for every decision below.
    PlyraMeshHeader h{};
    if (!plyra::platform::GuardedCopy(&h, mapping.base(), sizeof(h), mapping.base(), mapped_size)) {
        last_error = "Shared memory became unreadable during the write-back.";
        return false;
    }
    const uint64_t L = h.loop_count, E = h.edge_count, S = mapped_size;
    if (L == 0 || h.offset_uvs == 0) {
        last_error = "No active DCC bridge mesh mapped in shared memory.";
        return false;
    }
    if (uvs.size() < 2 * L) {
        last_error = "Provided UV span is smaller than mesh loop_count * 2.";
        return false;
    }
    if (!Within(h.offset_uvs, 8 * L, S)) {
        last_error = "Shared memory offset_uvs exceeds buffer capacity.";
        CrashLogger::Log(LogLevel::Error, "SHM", "WriteUVsBack offset_uvs out of bounds (off=%u loops=%u)", h.offset_uvs,
                         h.loop_count);
        return false;
    }
    // The mapping must still hold the mesh these UVs belong to: a post not
    // taken yet would be overwritten, and with it the plug-in's newer work.
    if (h.state == kPlyraStatePosted || h.state == kPlyraStateWriting || h.dcc_rev > last_dcc_rev) {
        last_error = std::string("A newer mesh from ") + BridgeHostName(host_kind) +
                     " has not been taken yet; the UVs were not written back.";
        CrashLogger::Log(LogLevel::Warn, "SHM", "WriteUVsBack refused: untaken post (state=%u dcc_rev=%llu last=%llu)",
                         h.state, static_cast<unsigned long long>(h.dcc_rev), static_cast<unsigned long long>(last_dcc_rev));
        return false;
    }
    if (external_source) {
        last_error = "The mesh came from the Blender process, not from the shared memory; the UVs were not written back.";
        return false;
    }
    if (action == PLYRA_ACTION_MANUAL_SYNC && mesh && (mesh->L != h.loop_count || mesh->E != h.edge_count)) {
        last_error = std::string("The mesh in ") + BridgeHostName(host_kind) +
                     " no longer matches the edited mesh; the UVs were not written back.";
        return false;
    }
    CrashLogger::RecordBreadcrumb("SHM", "WriteUVsBack -> %s (action=%u, loops=%u)", BridgeHostName(host_kind), action,
                                  h.loop_count);

    Writer w{mapping, mapping.base(), S, RoundUp16(h.total_payload_bytes)};
    {
        const uint64_t to = h.offset_texture;
        if (to >= kHeaderBytes && S >= 256 && to <= S - 256) {
            uint64_t end = to + 256;
            ShmTextureBlockHead head{};
            if (w.Get(&head, to, sizeof(head)) && head.magic == kPlyraTextureMagic && head.width >= 1 &&
                head.width <= kPlyraTextureMaxSide && head.height >= 1 && head.height <= kPlyraTextureMaxSide)
                end += 4ull * head.width * head.height;
            end = RoundUp16(end);
            if (end > w.cursor && end <= S) w.cursor = end;
        }
    }

    float* live_uvs = reinterpret_cast<float*>(mapping.base() + h.offset_uvs);
    if (uvs.data() != live_uvs) w.Put(h.offset_uvs, uvs.data(), 8 * L);
    if (!seams.empty() && h.offset_seams && E) {
        const uint64_t n = std::min<uint64_t>(seams.size(), E);
        if (h.offset_seams >= kHeaderBytes && Within(h.offset_seams, n, S)) w.Put(h.offset_seams, seams.data(), n);
    }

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
                if (remembered >= kHeaderBytes && Within(remembered, 8 * l, S) && l <= remembered_loops)
                    off = remembered;
                else
                    off = static_cast<uint32_t>(w.Allocate(8 * l));
            } else if (has_old && remembered != 0 && remembered == h.offset_uvs) {
                if (N == 1 && j == o.active_uv_set && a == 0)
                    off = remembered;
                else
                    off = l == 0 ? 0 : static_cast<uint32_t>(w.Allocate(8 * l));
            } else {
                off = l == 0 ? 0 : static_cast<uint32_t>(w.Allocate(8 * l));
            }
            if (off == 0 || !Within(off, 8 * l, S)) return off;
            const bool main_range = off == h.offset_uvs && a == 0;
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
            bool old_valid = w.Get(&old, t, sizeof(old)) && old.magic == kPlyraObjectTableMagic && old.object_count != 0 &&
                             Within(old.offset_object_records, uint64_t{old.object_count} * 208, S) &&
                             (old.uv_set_count == 0 || Within(old.offset_uv_set_records, uint64_t{old.uv_set_count} * 80, S));
            struct OldObject {
                std::vector<uint32_t> offsets;
                uint32_t loop_count = 0;
            };
            std::vector<OldObject> remembered;
            if (old_valid) {
                std::vector<ShmObjectRecord> recs(old.object_count);
                std::vector<ShmUvSetRecord> sets(old.uv_set_count);
                old_valid = w.Get(recs.data(), old.offset_object_records, recs.size() * 208) &&
                            (sets.empty() || w.Get(sets.data(), old.offset_uv_set_records, sets.size() * 80));
                if (old_valid) {
                    remembered.resize(recs.size());
                    for (size_t i = 0; i < recs.size(); ++i) {
                        remembered[i].loop_count = recs[i].loop_count;
                        for (uint64_t k = 0; k < recs[i].uv_set_count && uint64_t{recs[i].first_uv_set} + k < sets.size(); ++k)
                            remembered[i].offsets.push_back(sets[recs[i].first_uv_set + k].uv_offset);
                    }
                }
            }
            uint64_t M = 0;
            for (const MeshObjectSlice& o : mesh->objects) M += o.uv_sets.size();
            uint64_t table = 0, recs_at = 0, sets_at = 0;
            if (old_valid && N <= old.object_count && M <= old.uv_set_count) {
                table = t;
                recs_at = old.offset_object_records;
                sets_at = old.offset_uv_set_records;
            } else {
                table = w.Allocate(32);
                recs_at = table ? w.Allocate(N * 208) : 0;
                sets_at = (recs_at && M > 0) ? w.Allocate(M * 80) : 0;
                if (!recs_at || (M > 0 && !sets_at)) table = 0;
            }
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
                    r.first_uv_set = static_cast<uint32_t>(written_sets);
                    r.uv_set_count = static_cast<uint32_t>(o.uv_sets.size());
                    for (size_t j = 0; j < o.uv_sets.size(); ++j) {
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
                ShmObjectTableHeader th{};
                th.magic = kPlyraObjectTableMagic;
                th.object_count = static_cast<uint32_t>(N);
                th.offset_object_records = static_cast<uint32_t>(recs_at);
                th.uv_set_count = static_cast<uint32_t>(M);
                th.offset_uv_set_records = static_cast<uint32_t>(sets_at);
                th.plugin_word0 = old_valid ? old.plugin_word0 : 0;
                th.plugin_word1 = old_valid ? old.plugin_word1 : 0;
                th.reserved = 0;
                if (w.Put(table, &th, sizeof(th))) offset_objects = static_cast<uint32_t>(table);
            }
        } else if (h.version == kPlyraLegacyProtocolVersion && S >= sizeof(ShmLegacyObjectTable) && t >= kHeaderBytes &&
                   t <= S - sizeof(ShmLegacyObjectTable)) {
            auto table = std::make_unique<ShmLegacyObjectTable>();
            std::memset(table.get(), 0, sizeof(ShmLegacyObjectTable));
            auto old = std::make_unique<ShmLegacyObjectTable>();
            const bool old_valid = w.Get(old.get(), t, sizeof(ShmLegacyObjectTable)) &&
                                   old->magic == kPlyraLegacyTableMagic && old->object_count != 0;
            table->magic = kPlyraLegacyTableMagic;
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
                const bool has_old_record = old_valid && i < std::min(old->object_count, kPlyraLegacyMaxObjects);
                for (uint32_t j = 0; j < r.uv_set_count; ++j) {
                    PutName(r.uv_set_names[j], 64, o.uv_sets[j].name);
                    const uint32_t rem = has_old_record ? old->records[i].uv_offsets[j] : 0;
                    // A remembered 0 is never kept for a set with loops.
                    const bool has_old = has_old_record && (rem != 0 || o.loop_count == 0);
                    r.uv_offsets[j] = set_block(o, j, has_old, rem, has_old_record ? old->records[i].loop_count : 0);
                }
            }
            w.Put(t, table.get(), sizeof(ShmLegacyObjectTable));
        }
        if (w.cursor < (1ull << 32) && w.cursor > h.total_payload_bytes)
            std::atomic_ref<uint32_t>(header->total_payload_bytes).store(static_cast<uint32_t>(w.cursor), std::memory_order_relaxed);
    }
    if (w.faulted) {
        last_error = "Shared memory became unreadable during the write-back.";
        CrashLogger::Log(LogLevel::Error, "SHM", "WriteUVsBack: the shared memory buffer faulted (shrunk by the peer?)");
        return false;
    }

    StoreHeader32(&PlyraMeshHeader::offset_objects, offset_objects);
    uint32_t flags = h.flags & ~(kPlyraFlagHasUvs | kPlyraFlagIgnoreUvs);
    flags |= kPlyraFlagHasUvs;
    if (!seams.empty()) flags |= kPlyraFlagSeamsWritten;
    StoreHeader32(&PlyraMeshHeader::flags, flags);
    StoreHeader32(&PlyraMeshHeader::action, action);
    StoreHeader32(&PlyraMeshHeader::uvs_only, uvs_only);
    last_host_rev = std::atomic_ref<uint64_t>(header->host_rev).fetch_add(1, std::memory_order_acq_rel) + 1;
    std::atomic_ref<uint32_t> id(header->mesh_id);
    uint32_t new_id = id.fetch_add(1, std::memory_order_acq_rel) + 1;
    // Zero means "no mesh" to both sides: a wrapped id skips it.
    if (new_id == 0) new_id = id.fetch_add(1, std::memory_order_acq_rel) + 1;
    last_mesh_id = new_id;
    StoreHeader32(&PlyraMeshHeader::state, kPlyraStateWrittenBack);
    uv_ready_event.Post();
    last_sync_status = std::string("Synced -> ") + BridgeHostName(host_kind) + ": " + BridgeActionName(action);
    return true;
}

bool ShmServer::NotifyBridgeActionCommitted(PlyraBridgeActionType action, const SharedMesh& mesh) {
    if (suppress_count != 0) return false;
    if (action != PLYRA_ACTION_MANUAL_SYNC) {
        if (!HeaderValid() || LoadHeader32(&PlyraMeshHeader::auto_sync) == 0) return false;
    } else if (!header) {
        return false;
    }
    if (!HeaderValid()) return false;
    const uint32_t L = LoadHeader32(&PlyraMeshHeader::loop_count);
    if (!mesh.has_uvs || mesh.L == 0 || mesh.uvs.size() < 2ull * mesh.L || L == 0 ||
        LoadHeader32(&PlyraMeshHeader::offset_uvs) == 0 || mesh.L != L)
        return false;
    return WriteUVsBack(mesh.uvs, mesh.seams, &mesh, action, 1);
}

std::span<float> ShmServer::GetMappedUVSpan() {
    if (!HeaderValid()) return {};
    const uint64_t L = LoadHeader32(&PlyraMeshHeader::loop_count);
    const uint64_t off = LoadHeader32(&PlyraMeshHeader::offset_uvs);
    if (L == 0 || off < kHeaderBytes || !Within(off, 8 * L, mapped_size)) return {};
    return {reinterpret_cast<float*>(mapping.base() + off), 2 * L};
}
