// Fuzz target of the live link's intake: the input is a small control block
// and a mapping image (header, arrays, object and UV-set tables, texture
// block) laid into a private 1 MiB object. A fresh host takes it over a few
// frames as the shell does (heartbeat, poll, write-back of a taken post),
// while the control block plays the peer's hostile moves: the object cut to
// any size after the post, a second header written between the host's
// decision and its copy, one word of the mapping rewritten between intake and
// write-back, and a mapping the host must refuse. Nothing may crash, hang or
// allocate out of proportion to the image, every mesh the host accepts
// passes the shared validator with finite positions and UVs, its objects
// share no UV-set record of the table, and a refused mapping leaves no
// semaphore behind.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bridge/shm_server.h"
#include "core/mesh/mesh_validation.h"
#include "platform/platform_fault_guard.h"

namespace {

constexpr size_t kMapBytes = 1 << 20;

// The input's first bytes: what the peer does around its post.
struct Control {
    uint32_t cut;         // bit 31: cut the object to the low 20 bits' size once posted
    uint32_t poke_at;     // non-zero: after a taken post, this offset of the mapping ...
    uint32_t poke_value;  // ... is rewritten with this word before the write-back
    uint8_t frames;       // frames the host runs: 1 + frames % 4
    uint8_t flags;        // kRace: a second header follows; kLoose: open a mapping to refuse
    uint8_t reserved[2];
};
static_assert(sizeof(Control) == 16);
constexpr uint8_t kRace = 1, kLoose = 2;

// The plug-in's side: the object, its liveness lock and a view to write.
struct Peer {
    std::string suffix = ".fuzz" + std::to_string(getpid());
    std::string name = plyra::platform::PerUserIpcName(kPlyraMappingBaseName, suffix);
    int fd = -1;
    uint8_t* view = nullptr;
    Peer() {
        shm_unlink(name.c_str());
        fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0 || flock(fd, LOCK_SH) != 0 || ftruncate(fd, kMapBytes) != 0) std::abort();
        void* p = mmap(nullptr, kMapBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) std::abort();
        view = static_cast<uint8_t*>(p);
    }
    ~Peer() {
        munmap(view, kMapBytes);
        close(fd);
        plyra::platform::UnlinkSharedMemory(name);
        plyra::platform::UnlinkSemaphore(plyra::platform::PerUserIpcName(kPlyraMeshReadyBaseName, suffix));
        plyra::platform::UnlinkSemaphore(plyra::platform::PerUserIpcName(kPlyraUvReadyBaseName, suffix));
    }
    // Writes into the peer's own view; the object may be cut below it.
    void Put(size_t at, const void* src, size_t n) {
        if (at < kMapBytes && n <= kMapBytes - at) plyra::platform::GuardedCopy(view + at, src, n, view, kMapBytes);
    }
};

bool Finite(const std::vector<float>& v) {
    for (float f : v)
        if (!std::isfinite(f)) return false;
    return true;
}

// `table_sets`: the UV-set records the post's version-5 table holds (or
// none is known): objects own disjoint runs of them, so all objects together
// hold at most that many sets from the table, plus one default set each.
void CheckTaken(const ShmServer::IncomingBridgeUpdate& u, uint64_t table_sets) {
    const SharedMesh& m = u.mesh;
    if (u.uvs_only == 0) {
        if (!vesk_uv::ValidateMeshTopology(m).ok) std::abort();
        if (!Finite(*m.positions)) std::abort();
    }
    if (!Finite(m.uvs) || m.uvs.size() != 2ull * m.L) std::abort();
    // The tables build at most what the caps allow.
    uint64_t sets = 0, uv_floats = 0;
    for (const MeshObjectSlice& o : m.objects) {
        for (const UVChannelData& set : o.uv_sets) {
            if (!Finite(set.uvs)) std::abort();
            uv_floats += set.uvs.size();
        }
        sets += o.uv_sets.size();
    }
    if (m.objects.size() > kPlyraMaxObjects || sets > kPlyraMaxUvSetRecords + m.objects.size()) std::abort();
    if (table_sets != UINT64_MAX && sets > table_sets + m.objects.size()) std::abort();
    if (uv_floats > 2ull * m.L * kPlyraMaxUvSetsPerLoop) std::abort();
}

// A mapping made readable by others: refused, and no semaphore of the
// refused link outlives the host.
void RefusedMappingLeavesNothing(const std::string& suffix) {
    namespace pf = plyra::platform;
    const std::string s = suffix + "x";
    const std::string name = pf::PerUserIpcName(kPlyraMappingBaseName, s);
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 || fchmod(fd, 0660) != 0) std::abort();
    {
        ShmServer loose(s);
        if (loose.IsMapped()) std::abort();
    }
    struct stat st{};
    for (const char* base : {kPlyraMeshReadyBaseName, kPlyraUvReadyBaseName})
        if (stat(("/dev/shm/sem." + pf::PerUserIpcName(base, s).substr(1)).c_str(), &st) == 0) std::abort();
    close(fd);
    shm_unlink(name.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Peer peer;
    Control c{};
    std::memcpy(&c, data, std::min(size, sizeof(c)));
    size_t at = std::min(size, sizeof(c));
    PlyraMeshHeader race{};
    const bool racing = (c.flags & kRace) && size - at >= sizeof(race);
    if (racing) {
        std::memcpy(&race, data + at, sizeof(race));
        at += sizeof(race);
    }
    if (c.flags & kLoose) RefusedMappingLeavesNothing(peer.suffix);

    // The post, laid into the whole object; then a host that meets it fresh.
    // (Cutting the object to nothing and back drops its pages: all zero.)
    if (ftruncate(peer.fd, 0) != 0 || ftruncate(peer.fd, kMapBytes) != 0) std::abort();
    std::memcpy(peer.view, data + at, std::min(size - at, kMapBytes));
    uint64_t table_sets = UINT64_MAX;
    if (size - at >= sizeof(PlyraMeshHeader)) {
        PlyraMeshHeader h{};
        std::memcpy(&h, data + at, sizeof(h));
        ShmObjectTableHeader th{};
        if (h.version == kPlyraProtocolVersion && h.offset_objects != 0 && h.offset_objects <= size - at - sizeof(th)) {
            std::memcpy(&th, data + at + h.offset_objects, sizeof(th));
            if (th.magic == kPlyraObjectTableMagic) table_sets = th.uv_set_count;
        }
    }
    ShmServer s(peer.suffix);
    if (!s.IsMapped() || s.mapped_size != kMapBytes) std::abort();
    // The fresh host's start-up reset of an invalid header is undone: the
    // peer posted after it.
    peer.Put(0, data + at, std::min<size_t>(size - at, sizeof(PlyraMeshHeader)));
    if (c.cut & 0x80000000u) {
        if (ftruncate(peer.fd, c.cut & 0xFFFFFu) != 0) std::abort();
        // Before the frame notices the size: every access is guarded.
        SharedMesh m;
        s.PollIncomingTexture(m);
        s.ReadMeshFromShm(m);
        (void)s.IsAutoSyncEnabled();
    }
    // A post is copied once unless taken (or torn by the racing header):
    // one refused is not copied again frame after frame.
    int copies_untaken = 0;
    s.copy_stage_hook = [&](int stage) {
        if (stage == -1 && racing) peer.Put(0, &race, sizeof(race));
        if (stage == 1) ++copies_untaken;
    };
    const int frames = 1 + c.frames % 4;
    for (int f = 0; f < frames; ++f) {
        s.UpdateHeartbeat();
        ShmServer::IncomingBridgeUpdate u;
        if (s.PollIncomingUpdate(u)) {
            CheckTaken(u, table_sets);
            copies_untaken = 0;
            // Taken under the revision of the header the mesh came from.
            if (racing && (u.mesh.mesh_id == race.mesh_id) != (u.dcc_rev == race.dcc_rev)) std::abort();
            if (c.poke_at != 0) peer.Put(c.poke_at, &c.poke_value, sizeof(c.poke_value));
            s.WriteUVsBack(u.mesh.uvs, u.mesh.seams, &u.mesh, PLYRA_ACTION_MANUAL_SYNC, 1);
        }
        SharedMesh t;
        if (s.PollIncomingTexture(t) &&
            t.bridge_texture_rgba.size() != 4ull * t.bridge_texture_width * t.bridge_texture_height)
            std::abort();
        (void)s.FormatBridgeProblemText();
    }
    if (copies_untaken > 1 && !racing) std::abort();
    return 0;
}

#ifdef PLYRA_FUZZ_REPLAY
#include "tests/io/fuzz_seeds.h"

namespace {

// A small post: two quads per object, K objects with S UV sets each in
// their own blocks, a texture, as a plug-in lays it out.
std::string SeedImage(uint32_t version, uint32_t K, uint32_t S, bool texture, uint32_t flags) {
    std::string img(65536, '\0');
    auto put = [&](size_t at, const void* p, size_t n) { std::memcpy(&img[at], p, n); };
    auto u32 = [&](size_t at, uint32_t v) { put(at, &v, 4); };
    const uint32_t V = 6 * K, L = 8 * K, P = 2 * K, E = 7 * K;
    size_t at = 256;
    auto take = [&](size_t n) {
        const size_t a = (at + 15) & ~size_t{15};
        at = a + n;
        return static_cast<uint32_t>(a);
    };
    const uint32_t ov = take(12 * V), ol = take(4 * L), op = take(4 * P), ou = take(8 * L), os = take(E), oe = take(8 * E);
    for (uint32_t k = 0; k < K; ++k) {
        for (uint32_t i = 0; i < 6; ++i) {
            const float p[3] = {float(i % 3) + 4.0f * float(k), float(i / 3), 0.0f};
            put(ov + 12 * (6 * k + i), p, 12);
        }
        const uint32_t loops[8] = {0, 1, 4, 3, 1, 2, 5, 4};
        for (uint32_t i = 0; i < 8; ++i) {
            u32(ol + 4 * (8 * k + i), 6 * k + loops[i]);
            const float uv[2] = {float(loops[i] % 3) * 0.5f, float(loops[i] / 3)};
            put(ou + 8 * (8 * k + i), uv, 8);
        }
        u32(op + 8 * k, 4);
        u32(op + 8 * k + 4, 4);
        const uint32_t edges[14] = {0, 1, 1, 2, 3, 4, 4, 5, 0, 3, 1, 4, 2, 5};
        for (uint32_t i = 0; i < 14; ++i) u32(oe + 4 * (14 * k + i), 6 * k + edges[i]);
        img[os + 7 * k + 5] = 1;
    }
    uint32_t oo = 0;
    if (version == 5) {
        oo = take(32);
        const uint32_t recs = take(208 * K), sets = take(80 * K * S);
        u32(oo, kPlyraObjectTableMagic);
        u32(oo + 4, K);
        u32(oo + 8, recs);
        u32(oo + 12, K * S);
        u32(oo + 16, sets);
        for (uint32_t k = 0; k < K; ++k) {
            const size_t r = recs + 208 * k;
            img[r] = 'O';
            img[r + 1] = char('0' + k);
            const uint32_t ranges[8] = {6 * k, 6, 8 * k, 8, 2 * k, 2, 7 * k, 7};
            for (int i = 0; i < 8; ++i) u32(r + 128 + 4 * i, ranges[i]);
            u32(r + 168, 1);
            u32(r + 192, k * S);
            u32(r + 196, S);
            for (uint32_t j = 0; j < S; ++j) {
                const uint32_t blk = take(64);
                put(blk, &img[ou + 64 * k], 64);
                u32(sets + 80 * (k * S + j) + 64, blk);
                img[sets + 80 * (k * S + j)] = 'U';
            }
        }
    }
    uint32_t ot = 0;
    if (texture) {
        ot = take(256 + 16);
        u32(ot, kPlyraTextureMagic);
        u32(ot + 4, 3);
        u32(ot + 8, 2);
        u32(ot + 12, 2);
    }
    PlyraMeshHeader h{};
    h.magic = kPlyraHeaderMagic;
    h.version = version;
    h.mesh_id = 11;
    h.state = kPlyraStatePosted;
    h.vertex_count = V;
    h.loop_count = L;
    h.poly_count = P;
    h.edge_count = E;
    h.offset_verts = ov;
    h.offset_loop_v_idx = ol;
    h.offset_poly_sizes = op;
    h.offset_uvs = ou;
    h.offset_seams = os;
    h.offset_edge_verts = oe;
    h.total_payload_bytes = static_cast<uint32_t>(at);
    h.flags = flags;
    h.offset_objects = oo;
    h.offset_texture = ot;
    h.auto_sync = 1;
    h.dcc_rev = 1;
    h.update_kind = 1;
    put(0, &h, sizeof(h));
    img.resize(at);
    return img;
}

// The input: control block, the racing header when asked for, the image.
std::string Input(const Control& c, const std::string& image, const PlyraMeshHeader* race = nullptr) {
    std::string in(reinterpret_cast<const char*>(&c), sizeof(c));
    if (race) in.append(reinterpret_cast<const char*>(race), sizeof(*race));
    return in + image;
}

template <class T>
T Get(const std::string& img, size_t at) {
    T v{};
    std::memcpy(&v, img.data() + at, sizeof(v));
    return v;
}

template <class T>
void Set(std::string& img, size_t at, T v) {
    std::memcpy(&img[at], &v, sizeof(v));
}

// Rewrites every object record of a version-5 image.
template <class F>
std::string EachRecord(std::string img, F&& f) {
    const PlyraMeshHeader h = Get<PlyraMeshHeader>(img, 0);
    const ShmObjectTableHeader th = Get<ShmObjectTableHeader>(img, h.offset_objects);
    for (uint32_t k = 0; k < th.object_count; ++k) {
        const size_t at = th.offset_object_records + k * sizeof(ShmObjectRecord);
        ShmObjectRecord r = Get<ShmObjectRecord>(img, at);
        f(r, h, th);
        Set(img, at, r);
    }
    return img;
}

}  // namespace

std::vector<std::string> FuzzSeeds() {
    const Control plain{};
    const std::string two = SeedImage(5, 2, 2, true, kPlyraFlagHasUvs);
    std::vector<std::string> seeds = {
        Input(plain, two), Input(plain, SeedImage(5, 1, 1, false, kPlyraFlagHasUvs | kPlyraFlagZUp)),
        Input(plain, SeedImage(4, 1, 1, true, kPlyraFlagHasUvs | 0x10)), Input(plain, SeedImage(5, 3, 1, false, 0))};
    // The object cut after the post: to nothing, inside the header, to one
    // page, and just short of the payload's end.
    for (uint32_t cut : {0u, 100u, 4096u, static_cast<uint32_t>(two.size() - 1)}) {
        Control c{};
        c.cut = 0x80000000u | cut;
        c.frames = 2;
        seeds.push_back(Input(c, two));
    }
    // Objects that share every UV-set record; objects that each claim the
    // whole mesh with eight sets of their own.
    seeds.push_back(Input(plain, EachRecord(SeedImage(5, 3, 2, false, kPlyraFlagHasUvs),
                                            [](ShmObjectRecord& r, const PlyraMeshHeader&, const ShmObjectTableHeader& th) {
                                                r.first_uv_set = 0;
                                                r.uv_set_count = th.uv_set_count;
                                            })));
    seeds.push_back(Input(plain, EachRecord(SeedImage(5, 9, 8, false, kPlyraFlagHasUvs),
                                            [](ShmObjectRecord& r, const PlyraMeshHeader& h, const ShmObjectTableHeader&) {
                                                r.first_vertex = r.first_loop = r.first_poly = r.first_edge = 0;
                                                r.vertex_count = h.vertex_count;
                                                r.loop_count = h.loop_count;
                                                r.poly_count = h.poly_count;
                                                r.edge_count = h.edge_count;
                                            })));
    // Between intake and write-back the table claims 5000 objects (all the
    // mapping's records could hold), then one object 100000 sets.
    {
        const PlyraMeshHeader h = Get<PlyraMeshHeader>(two, 0);
        Control c{};
        c.poke_at = h.offset_objects + offsetof(ShmObjectTableHeader, object_count);
        c.poke_value = 5000;
        seeds.push_back(Input(c, two));
        const ShmObjectTableHeader th = Get<ShmObjectTableHeader>(two, h.offset_objects);
        c.poke_at = th.offset_object_records + offsetof(ShmObjectRecord, uv_set_count);
        c.poke_value = 100000;
        seeds.push_back(Input(c, two));
    }
    // A post with a bad loop index, over four frames (refused once).
    {
        std::string bad = two;
        const PlyraMeshHeader h = Get<PlyraMeshHeader>(bad, 0);
        Set<uint32_t>(bad, h.offset_loop_v_idx + 4, 999);
        Control c{};
        c.frames = 3;
        seeds.push_back(Input(c, bad));
    }
    // The plug-in posts again between the host's decision and its copy.
    {
        PlyraMeshHeader race = Get<PlyraMeshHeader>(two, 0);
        race.dcc_rev += 1;
        race.mesh_id += 1;
        race.action = 0;
        race.update_kind = 3;
        Control c{};
        c.flags = kRace;
        c.frames = 1;
        seeds.push_back(Input(c, two, &race));
    }
    // A mapping to refuse, beside a plain post.
    {
        Control c{};
        c.flags = kLoose;
        seeds.push_back(Input(c, two));
    }
    return seeds;
}
#endif
