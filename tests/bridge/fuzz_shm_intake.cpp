// Fuzz target of the live link's intake: the input is a mapping image
// (header, arrays, object and UV-set tables, texture block) laid into a
// private 1 MiB mapping; a fresh host polls it and writes UVs back. Nothing
// may crash, hang or allocate without bound, and every mesh the host accepts
// passes the shared validator with finite positions and UVs.
#include <fcntl.h>
#include <sys/mman.h>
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

namespace {

constexpr size_t kMapBytes = 1 << 20;

struct Host {
    std::string suffix = ".fuzz" + std::to_string(getpid());
    std::unique_ptr<ShmServer> server;
    Host() {
        // A mapping created smaller than the default is used at its size.
        const std::string name = plyra::platform::PerUserIpcName(kPlyraMappingBaseName, suffix);
        shm_unlink(name.c_str());
        const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0 || ftruncate(fd, kMapBytes) != 0) std::abort();
        server = std::make_unique<ShmServer>(suffix);
        close(fd);
        if (!server->IsMapped() || server->mapped_size != kMapBytes) std::abort();
    }
    ~Host() {
        server.reset();
        plyra::platform::UnlinkSharedMemory(plyra::platform::PerUserIpcName(kPlyraMappingBaseName, suffix));
        plyra::platform::UnlinkSemaphore(plyra::platform::PerUserIpcName(kPlyraMeshReadyBaseName, suffix));
        plyra::platform::UnlinkSemaphore(plyra::platform::PerUserIpcName(kPlyraUvReadyBaseName, suffix));
    }
};

bool Finite(const std::vector<float>& v) {
    for (float f : v)
        if (!std::isfinite(f)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Host host;
    ShmServer& s = *host.server;
    uint8_t* base = s.mapping.base();
    std::memset(base, 0, kMapBytes);
    std::memcpy(base, data, std::min(size, kMapBytes));
    s.last_mesh_id = 0;
    s.last_dcc_rev = 0;
    s.last_source_id = 0;
    s.external_source = false;
    ShmServer::IncomingBridgeUpdate u;
    if (s.PollIncomingUpdate(u)) {
        const SharedMesh& m = u.mesh;
        if (u.uvs_only == 0) {
            if (!vesk_uv::ValidateMeshTopology(m).ok) std::abort();
            if (!Finite(*m.positions)) std::abort();
        }
        if (!Finite(m.uvs) || m.uvs.size() != 2ull * m.L) std::abort();
        for (const MeshObjectSlice& o : m.objects)
            for (const UVChannelData& set : o.uv_sets)
                if (!Finite(set.uvs)) std::abort();
        s.WriteUVsBack(m.uvs, m.seams, &m, PLYRA_ACTION_MANUAL_SYNC, 1);
    }
    SharedMesh t;
    if (s.PollIncomingTexture(t) && t.bridge_texture_rgba.size() != 4ull * t.bridge_texture_width * t.bridge_texture_height)
        std::abort();
    return 0;
}

#ifdef PLYRA_FUZZ_REPLAY
#include "tests/io/fuzz_seeds.h"

namespace {

// A small post: two quads per object, K objects with S UV sets each in
// their own blocks, a texture, as a plug-in lays it out.
std::string SeedImage(uint32_t version, uint32_t K, uint32_t S, bool texture, uint32_t flags) {
    std::string img(8192, '\0');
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

}  // namespace

std::vector<std::string> FuzzSeeds() {
    return {SeedImage(5, 2, 2, true, kPlyraFlagHasUvs), SeedImage(5, 1, 1, false, kPlyraFlagHasUvs | kPlyraFlagZUp),
            SeedImage(4, 1, 1, true, kPlyraFlagHasUvs | 0x10), SeedImage(5, 3, 1, false, 0)};
}
#endif
