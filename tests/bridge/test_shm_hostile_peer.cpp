// The live link against a hostile plug-in in a second process: the object
// shrunk under the host at any size, tables whose counts multiply or claim
// more than they hold, a refused post left standing, a post that moves
// between the host's decision and its copy, and a mapping the host must
// refuse. Each case names what the host must say; none may end the process,
// stall it or cost memory out of proportion to what the post holds.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <omp.h>

#include "core/mesh/mesh_validation.h"
#include "core/mesh/quad_split.h"
#include "platform/platform_system.h"
#include "tests/bridge/shm_peer_rig.h"

using plyra::test::PeerRig;
using plyra::test::Reply;

namespace {

namespace pf = plyra::platform;

uint64_t U(const Reply& r, const char* k) { return std::stoull(r.at(k)); }

// Peak resident growth of `f` in bytes (0 when the kernel does not say).
template <class F>
uint64_t PeakGrowth(F&& f) {
    pf::ResidentMemory before{}, after{};
    const bool ok = pf::ResetPeakResident() && pf::QueryResidentMemory(&before);
    f();
    if (!ok || !pf::QueryResidentMemory(&after) || after.peak_bytes == 0) return 0;
    return after.peak_bytes - std::min(after.peak_bytes, before.current_bytes);
}

// Every operation the shell runs on the bridge in a frame, and the ones the
// editor and the panels call, straight after the peer changed the mapping:
// none of them may fault the process.
void EveryOperationOnce(ShmServer& s) {
    (void)s.FormatBridgeStatusBarText();
    (void)s.IsAutoSyncEnabled();
    (void)s.GetDccToHostRevision();
    (void)s.GetHostToDccRevision();
    SharedMesh m;
    (void)s.ReadMeshFromShm(m);
    (void)s.ReadUVsAndSeamsFromShm(m);
    (void)s.PollIncomingTexture(m);
    std::vector<float> uvs(2 * 1600, 0.5f);
    (void)s.WriteUVsBack(uvs, {}, nullptr, PLYRA_ACTION_MANUAL_SYNC, 1);
    (void)s.GetMappedUVSpan();
    bool setting = true;
    (void)s.SyncAutoSyncPreference(setting);
    s.SetAutoSyncEnabled(true);
    s.UpdateHeartbeat();
    ShmServer::IncomingBridgeUpdate u;
    EXPECT_FALSE(s.PollIncomingUpdate(u)) << "a post cut short is never taken";
}

struct HostileCase {
    const char* name;
    // What the host must report (its last error) once it has met the case.
    std::string refusal;
    std::function<void(PeerRig&, ShmServer&, const std::string& refusal)> run;
};

// The peer shrinks the object after a post of 400 quads (about 40 KB): the
// host refuses the post with `refusal`, survives every operation, and takes
// the next post once the peer has grown the object again.
HostileCase Truncated(const char* name, uint64_t bytes, std::string refusal) {
    return {name, std::move(refusal), [bytes](PeerRig& rig, ShmServer& s, const std::string& text) {
                rig.Ok("post quads=400 kind=1");
                rig.Ok("truncate " + std::to_string(bytes));
                EveryOperationOnce(s);
                EXPECT_EQ(s.last_error, text);
                EXPECT_TRUE(s.mapped_size == 0 || s.mapped_size == bytes) << s.mapped_size;
                // The user is told why: in the pill's tooltip.
                EXPECT_NE(s.FormatBridgeProblemText().find(text), std::string::npos) << s.FormatBridgeProblemText();
                rig.Ok("truncate " + std::to_string(kPlyraMappingMaxSize));
                s.UpdateHeartbeat();
                const Reply p = rig.Ok("post quads=16 kind=1");
                ShmServer::IncomingBridgeUpdate u;
                ASSERT_TRUE(s.PollIncomingUpdate(u)) << s.last_error;
                EXPECT_EQ(u.mesh.mesh_id, U(p, "mesh_id"));
                EXPECT_EQ(s.mapped_size, kPlyraMappingMaxSize);
                EXPECT_EQ(s.FormatBridgeProblemText(), "") << "a taken post clears the problem";
            }};
}

// A post whose object table the host must refuse while it takes the mesh:
// one default object instead of what the table claims.
HostileCase RefusedTable(const char* name, std::string post, std::string refusal) {
    return {name, std::move(refusal), [post](PeerRig& rig, ShmServer& s, const std::string& text) {
                rig.Ok(post);
                ShmServer::IncomingBridgeUpdate u;
                uint64_t grown = 0;
                bool taken = false;
                grown = PeakGrowth([&] { taken = s.PollIncomingUpdate(u); });
                ASSERT_TRUE(taken) << s.last_error;
                EXPECT_EQ(s.last_error, text);
                ASSERT_EQ(u.mesh.objects.size(), 1u);
                EXPECT_EQ(u.mesh.objects[0].loop_count, u.mesh.L);
                EXPECT_EQ(u.mesh.objects[0].uv_sets.size(), 1u);
                EXPECT_TRUE(vesk_uv::ValidateMeshTopology(u.mesh).ok);
                EXPECT_LT(grown, 64ull << 20) << "bytes of peak growth for one small post";
                const std::string why = text.substr(text.find(": ") + 2, text.find(';') - text.find(": ") - 2);
                EXPECT_EQ(s.intake_problem,
                          "Post from Blender taken with one default object: its object table was refused (" + why + ").");
            }};
}

// After a taken post the peer's table claims more than it holds; the host's
// write-back reads only what its own objects need.
HostileCase LyingTableAtWriteBack(const char* name, std::vector<std::string> lies, std::string refusal) {
    return {name, std::move(refusal), [lies](PeerRig& rig, ShmServer& s, const std::string& text) {
                rig.Ok("post quads=64 kind=1");
                ShmServer::IncomingBridgeUpdate u;
                ASSERT_TRUE(s.PollIncomingUpdate(u)) << s.last_error;
                for (const std::string& lie : lies) rig.Ok(lie);
                SharedMesh& m = u.mesh;
                for (float& f : m.uvs) f = 0.25f;
                bool written = false;
                const auto t0 = std::chrono::steady_clock::now();
                const uint64_t grown =
                    PeakGrowth([&] { written = s.WriteUVsBack(m.uvs, m.seams, &m, PLYRA_ACTION_TRANSFORM, 1); });
                const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                ASSERT_TRUE(written) << s.last_error;
                EXPECT_LT(grown, 32ull << 20) << "bytes of peak growth for a 64-quad write-back (" << ms << " ms)";
                // The plug-in finds a table that tells the truth.
                const Reply t = rig.Ok("table");
                EXPECT_EQ(t.at("objects"), "1");
                EXPECT_EQ(t.at("uvsets"), "1");
                EXPECT_EQ(rig.Field("state"), 3u);
                EXPECT_EQ(s.writeback_problem, text.empty() ? "" : "Sent to Blender; " + text);
            }};
}

const std::vector<HostileCase>& Cases() {
    static const std::vector<HostileCase> cases = {
        // The object shrunk below one page, inside the header, to one and to
        // two pages.
        Truncated("TruncatedToNothing", 0,
                  "The plug-in shrank the shared memory buffer to 0 bytes, less than its header; the link waits "
                  "until the buffer is sized again."),
        Truncated("TruncatedInsideTheHeader", 100,
                  "The plug-in shrank the shared memory buffer to 100 bytes, less than its header; the link waits "
                  "until the buffer is sized again."),
        Truncated("TruncatedToOnePage", 4096, "Shared memory total_payload_bytes exceeds mapped buffer size."),
        Truncated("TruncatedToTwoPages", 8192, "Shared memory total_payload_bytes exceeds mapped buffer size."),
        // Tables whose counts multiply: objects that share every UV-set
        // record, objects that all claim the whole mesh with sets of their
        // own, and counts past the fixed caps.
        RefusedTable("ObjectsShareUvSetRecords", "post quads=50 objects=50 uvsets=40 kind=1 bad=uv_set_overlap",
                     "Shared memory object table refused: objects share UV-set records; the mesh was taken with "
                     "one default object."),
        RefusedTable("UvSetsOutgrowTheMesh", "post quads=40 objects=10 uvsets=8 kind=1 bad=uv_set_budget",
                     "Shared memory object table refused: its UV sets would hold more than 64 times the mesh's "
                     "UVs; the mesh was taken with one default object."),
        RefusedTable("ObjectsPastTheCap", "post quads=4 kind=1 table_objects=70000",
                     "Shared memory object table refused: 70000 objects, more than 65536; the mesh was taken with "
                     "one default object."),
        RefusedTable("UvSetRecordsPastTheCap", "post quads=4 kind=1 table_sets=2000000",
                     "Shared memory object table refused: 2000000 UV-set records, more than 1048576; the mesh was "
                     "taken with one default object."),
        // The plug-in's old table at write-back claims a million objects, or
        // one object claims a million sets.
        LyingTableAtWriteBack("WriteBackOverAMillionClaimedObjects", {"tset object_count 1000000"},
                              "The plug-in's object table claims 1000000 objects, more than 65536; a new table was "
                              "written."),
        LyingTableAtWriteBack("WriteBackOverAMillionClaimedSets",
                              {"tset object_count 60000", "tset uv_set_count 1000000", "orec 0 uv_set_count 1000000"},
                              ""),
        // A post refused for its content is copied and checked once, not
        // again every frame; the next post is taken.
        {"RefusedPostIsNotCopiedAgain",
         "Shared memory post rejected: Invalid mesh: loop 800 has vertex index 448 outside 0..440.",
         [](PeerRig& rig, ShmServer& s, const std::string& text) {
             rig.Ok("post quads=400 kind=1 bad=loop_index");
             int copies = 0;
             s.copy_stage_hook = [&](int stage) { copies += stage == 1; };
             ShmServer::IncomingBridgeUpdate u;
             for (int frame = 0; frame < 5; ++frame) {
                 s.UpdateHeartbeat();
                 EXPECT_FALSE(s.PollIncomingUpdate(u));
                 EXPECT_EQ(s.last_error, text);
             }
             EXPECT_EQ(copies, 1) << "copied once, then remembered as refused";
             EXPECT_EQ(rig.Field("state"), 1u) << "never acknowledged";
             EXPECT_EQ(s.intake_problem, "Post from Blender refused: " + text.substr(text.find("Invalid mesh")));
             rig.Ok("post quads=400 kind=1");
             EXPECT_TRUE(s.PollIncomingUpdate(u)) << s.last_error;
             EXPECT_EQ(copies, 2);
             EXPECT_EQ(s.intake_problem, "");
         }},
        // The plug-in posts again after the host decided to take its manual
        // send and before the copy: the newer, automatic post must not be
        // taken under the older post's revision and action (auto-sync off).
        {"PostBetweenDecisionAndCopy", "Detected concurrent SHM write during mesh copy (torn read rejected).",
         [](PeerRig& rig, ShmServer& s, const std::string& text) {
             rig.Ok("post quads=4 kind=1 action=6");
             ShmServer::IncomingBridgeUpdate u;
             ASSERT_TRUE(s.PollIncomingUpdate(u));
             s.SetAutoSyncEnabled(false);
             const Reply a = rig.Ok("post quads=9 kind=1 action=6");
             s.copy_stage_hook = [&](int stage) {
                 if (stage == -1) rig.Ok("post quads=16 kind=3 action=0");
             };
             const bool taken = s.PollIncomingUpdate(u);
             s.copy_stage_hook = nullptr;
             if (taken) {
                 EXPECT_EQ(u.mesh.P, 9u) << "the mesh is the post the decision was made on";
                 EXPECT_EQ(u.dcc_rev, U(a, "dcc_rev"));
             } else {
                 EXPECT_EQ(s.last_error, text);
             }
             // The automatic post is skipped for good, with auto-sync off.
             ShmServer::IncomingBridgeUpdate v;
             EXPECT_FALSE(s.PollIncomingUpdate(v));
             EXPECT_EQ(rig.Field("state"), 2u);
             EXPECT_FALSE(s.PollIncomingUpdate(v));
         }},
        // A mapping the host refuses (another process made it readable by
        // others): the host uses nothing and leaves no semaphore behind.
        {"RefusedMappingLeavesNoSemaphores", "grants access to other users; refusing to use it.",
         [](PeerRig& rig, ShmServer&, const std::string& text) {
             const std::string name = pf::PerUserIpcName(kPlyraMappingBaseName, rig.suffix + "x");
             const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(fchmod(fd, 0660), 0);
             auto sem_file = [&](const char* base) {
                 return "/dev/shm/sem." + pf::PerUserIpcName(base, rig.suffix + "x").substr(1);
             };
             {
                 ShmServer loose(rig.suffix + "x");
                 EXPECT_FALSE(loose.IsMapped());
                 EXPECT_NE(loose.last_error.find(text), std::string::npos) << loose.last_error;
             }
             struct stat st{};
             EXPECT_NE(stat(sem_file(kPlyraMeshReadyBaseName).c_str(), &st), 0) << "mesh-ready semaphore left";
             EXPECT_NE(stat(sem_file(kPlyraUvReadyBaseName).c_str(), &st), 0) << "UV-ready semaphore left";
             close(fd);
             pf::UnlinkSharedMemory(name);
             pf::UnlinkSemaphore(pf::PerUserIpcName(kPlyraMeshReadyBaseName, rig.suffix + "x"));
             pf::UnlinkSemaphore(pf::PerUserIpcName(kPlyraUvReadyBaseName, rig.suffix + "x"));
         }},
    };
    return cases;
}

class HostilePeer : public ::testing::TestWithParam<size_t> {};

TEST_P(HostilePeer, IsRefusedWithItsReasonAndLosesNothing) {
    const HostileCase& c = Cases()[GetParam()];
    PeerRig rig;
    ASSERT_TRUE(rig.started());
    ShmServer& s = rig.StartServer();
    ASSERT_TRUE(s.IsMapped()) << s.last_error;
    rig.Ok("open");
    c.run(rig, s, c.refusal);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostilePeer, ::testing::Range<size_t>(0, Cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return std::string(Cases()[info.param].name); });

// Every size from nothing to two pages: the peer's post (about 40 KB) is
// laid into the object again, its revision raised, and the object cut to
// the size; each time the host refuses the post and lives on. The object is
// cut from this process (it may open the peer's object as a plug-in would).
TEST(HostilePeerSweep, TruncationAtEverySizeUpToTwoPagesIsARefusedPost) {
    PeerRig rig;
    ASSERT_TRUE(rig.started());
    ShmServer& s = rig.StartServer();
    ASSERT_TRUE(s.IsMapped()) << s.last_error;
    rig.Ok("open");
    const Reply p = rig.Ok("post quads=400 kind=1");
    const uint64_t payload = U(p, "payload_bytes");
    ASSERT_GT(payload, 2 * 4096u);
    std::vector<uint8_t> image(s.mapping.base(), s.mapping.base() + payload);
    PlyraMeshHeader h{};
    std::memcpy(&h, image.data(), sizeof(h));
    const std::string name = pf::PerUserIpcName(kPlyraMappingBaseName, rig.suffix);
    const int fd = shm_open(name.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    void* mem = mmap(nullptr, payload, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(mem, MAP_FAILED);
    int refused = 0;
    for (uint64_t size = 0; size <= 2 * 4096; ++size) {
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kPlyraMappingMaxSize)), 0);
        h.dcc_rev += 1;
        h.mesh_id += 1;
        h.state = kPlyraStatePosted;
        std::memcpy(mem, image.data(), payload);
        std::memcpy(mem, &h, sizeof(h));
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
        // Before the frame notices the size, and in the frame.
        std::vector<float> uvs(2 * 1600, 0.5f);
        (void)s.WriteUVsBack(uvs, {}, nullptr, PLYRA_ACTION_MANUAL_SYNC, 1);
        (void)s.IsAutoSyncEnabled();
        s.UpdateHeartbeat();
        ShmServer::IncomingBridgeUpdate u;
        const bool taken = s.PollIncomingUpdate(u);
        EXPECT_FALSE(taken) << "size " << size;
        refused += taken ? 0 : 1;
        if (taken) break;
    }
    EXPECT_EQ(refused, 2 * 4096 + 1);
    // Grown again and posted again: taken.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kPlyraMappingMaxSize)), 0);
    h.dcc_rev += 1;
    h.mesh_id += 1;
    std::memcpy(mem, image.data(), payload);
    std::memcpy(mem, &h, sizeof(h));
    s.UpdateHeartbeat();
    ShmServer::IncomingBridgeUpdate u;
    EXPECT_TRUE(s.PollIncomingUpdate(u)) << s.last_error;
    munmap(mem, payload);
    close(fd);
}

// The plug-in posts again and again, as fast as it can, while the host polls
// with auto-sync off; every other post is a manual send and each post has
// its own mesh id. A post may land between the host's look at the header and
// its copy: whatever the host takes must be the post its recorded revision
// names (the mesh id tells which post the mesh came from), with that post's
// action, and no post is taken twice. The posts are written into the header
// from a thread of this process (it may open the peer's object as a plug-in
// would), so that they come quicker than commands to the peer could.
TEST(HostilePeerRace, EachTakenPostIsTheOneItsRevisionAndActionName) {
    PeerRig rig;
    ASSERT_TRUE(rig.started());
    ShmServer& s = rig.StartServer();
    ASSERT_TRUE(s.IsMapped()) << s.last_error;
    rig.Ok("open");
    rig.Ok("post quads=4 kind=1 action=6");
    {
        ShmServer::IncomingBridgeUpdate first;
        ASSERT_TRUE(s.PollIncomingUpdate(first)) << s.last_error;
    }
    s.SetAutoSyncEnabled(false);
    const std::string name = pf::PerUserIpcName(kPlyraMappingBaseName, rig.suffix);
    const int fd = shm_open(name.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    void* mem = mmap(nullptr, sizeof(PlyraMeshHeader), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(mem, MAP_FAILED);
    PlyraMeshHeader* h = static_cast<PlyraMeshHeader*>(mem);
    auto a32 = [](uint32_t& v) { return std::atomic_ref<uint32_t>(v); };
    const uint64_t rev0 = std::atomic_ref<uint64_t>(h->dcc_rev).load();
    auto id_of = [](uint64_t rev) { return static_cast<uint32_t>(100000 + rev); };
    auto manual = [](uint64_t rev) { return rev % 2 == 1; };
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        uint32_t seed = 12345;
        for (uint64_t rev = rev0 + 1; !stop.load(std::memory_order_relaxed); ++rev) {
            // As a plug-in posts: "writing" first, the counters last.
            a32(h->state).store(kPlyraStateWriting);
            a32(h->action).store(manual(rev) ? PLYRA_ACTION_MANUAL_SYNC : PLYRA_ACTION_UPDATE);
            a32(h->update_kind).store(manual(rev) ? 1u : 3u);
            a32(h->mesh_id).store(id_of(rev));
            std::atomic_ref<uint64_t>(h->dcc_rev).store(rev);
            a32(h->state).store(kPlyraStatePosted);
            // A pause of 0 to 31 microseconds: some posts land inside a
            // poll, and the copy after them often stays whole; every 64th
            // pause is long enough for a slow (sanitizer) build's copy.
            seed = seed * 1664525u + 1013904223u;
            const auto until = Clock::now() + std::chrono::microseconds(rev % 64 == 0 ? 500 : seed >> 27);
            while (Clock::now() < until) {
            }
        }
    });
    int taken = 0, wrong_post = 0, wrong_action = 0, twice = 0;
    std::set<uint32_t> seen;
    // A second of racing at least, and then on until enough manual sends
    // were taken: on a loaded machine the writer and the poller get fewer
    // slices, and a fixed window then catches too few to say anything. The
    // deadline only ends a run whose taking has stopped altogether.
    constexpr int kWanted = 11;
    const auto start = Clock::now();
    const auto least = start + std::chrono::seconds(1), end = start + std::chrono::seconds(60);
    for (auto now = start; (now < least || taken < kWanted) && now < end; now = Clock::now()) {
        ShmServer::IncomingBridgeUpdate u;
        if (!s.PollIncomingUpdate(u)) continue;
        ++taken;
        wrong_post += u.mesh.mesh_id != id_of(u.dcc_rev);
        wrong_action += !manual(u.dcc_rev) || u.action != PLYRA_ACTION_MANUAL_SYNC || u.update_kind != 1;
        twice += !seen.insert(u.mesh.mesh_id).second;
    }
    stop = true;
    writer.join();
    munmap(mem, sizeof(PlyraMeshHeader));
    close(fd);
    EXPECT_GE(taken, kWanted) << "manual sends taken while the plug-in kept posting";
    EXPECT_EQ(wrong_post, 0) << "of " << taken << " taken, meshes of another post than the recorded revision";
    EXPECT_EQ(wrong_action, 0) << "of " << taken << " taken, automatic posts taken under a manual send's action";
    EXPECT_EQ(twice, 0) << "of " << taken << " taken, posts taken a second time";
}

// Posts big enough that the host copies and scans them in slices on its
// team: the same post twice gives the same mesh, bit for bit, with the
// derived arrays the single-threaded rules give; faults planted past the
// first slices, in the last object's set and deep in the loops are refused
// with their texts after a large post was taken; the intact post is taken
// again afterwards.
TEST(HostilePeerLarge, SlicedCopiesGiveTheSameMeshAndRefuseLateFaults) {
    PeerRig rig;
    ASSERT_TRUE(rig.started());
    ShmServer& s = rig.StartServer();
    ASSERT_TRUE(s.IsMapped()) << s.last_error;
    rig.Ok("open");
    const std::string post = "post quads=400000 objects=40 kind=1";
    auto take = [&](const std::string& line) {
        rig.Ok(line);
        ShmServer::IncomingBridgeUpdate u;
        s.UpdateHeartbeat();
        const bool taken = s.PollIncomingUpdate(u);
        return std::make_pair(taken, std::move(u.mesh));
    };
    auto [first_taken, a] = take(post);
    ASSERT_TRUE(first_taken) << s.last_error;
    ASSERT_GE(a.L, 1600000u) << "UVs of several slices";
    ASSERT_EQ(a.objects.size(), 40u);
    const vesk_uv::MeshValidationResult v = vesk_uv::ValidateMeshTopology(a);
    EXPECT_TRUE(v.ok) << v.error;
    // The derived arrays, against the rules applied on one thread.
    std::vector<uint8_t> splits;
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    vesk_uv::ComputeCanonicalQuadSplits(*a.positions, *a.loop_verts, *a.poly_sizes, *a.edges, splits);
    omp_set_num_threads(threads);
    EXPECT_EQ(*a.quad_split, splits);
    ASSERT_EQ(a.poly_first_loop->size(), size_t(a.P) + 1);
    EXPECT_EQ(a.poly_first_loop->back(), a.L);
    // The objects' sets are their ranges of the peer's set blocks (the
    // first set is the mesh's UVs over the object's loops).
    for (const MeshObjectSlice& o : a.objects) {
        ASSERT_EQ(o.uv_sets.size(), 1u) << o.name;
        ASSERT_EQ(o.uv_sets[0].uvs.size(), 2ull * o.loop_count) << o.name;
        EXPECT_TRUE(std::equal(o.uv_sets[0].uvs.begin(), o.uv_sets[0].uvs.end(), a.uvs.begin() + 2ull * o.loop_first))
            << o.name;
    }
    ASSERT_TRUE(s.WriteUVsBack(a.uvs, a.seams, &a, PLYRA_ACTION_RELAX_FINISHED, 1)) << s.last_error;

    auto same = [](const SharedMesh& x, const SharedMesh& y) {
        EXPECT_EQ(x.V, y.V);
        EXPECT_EQ(x.L, y.L);
        EXPECT_EQ(*x.positions, *y.positions);
        EXPECT_EQ(*x.loop_verts, *y.loop_verts);
        EXPECT_EQ(*x.poly_sizes, *y.poly_sizes);
        EXPECT_EQ(*x.edges, *y.edges);
        EXPECT_EQ(*x.quad_split, *y.quad_split);
        EXPECT_EQ(*x.poly_first_loop, *y.poly_first_loop);
        EXPECT_EQ(0, std::memcmp(x.uvs.data(), y.uvs.data(), 4 * std::min(x.uvs.size(), y.uvs.size())));
        EXPECT_EQ(x.seams, y.seams);
        ASSERT_EQ(x.objects.size(), y.objects.size());
        for (size_t i = 0; i < x.objects.size(); ++i) {
            EXPECT_EQ(x.objects[i].name, y.objects[i].name);
            EXPECT_EQ(x.objects[i].loop_first, y.objects[i].loop_first);
            ASSERT_EQ(x.objects[i].uv_sets.size(), y.objects[i].uv_sets.size());
            for (size_t k = 0; k < x.objects[i].uv_sets.size(); ++k)
                EXPECT_EQ(x.objects[i].uv_sets[k].uvs, y.objects[i].uv_sets[k].uvs) << i << " " << k;
        }
    };
    {
        auto [taken, b] = take(post);
        ASSERT_TRUE(taken) << s.last_error;
        same(a, b);
    }
    const std::string V = std::to_string(a.V), L = std::to_string(a.L);
    const struct {
        std::string fault, refusal;
    } faults[] = {
        {" bad=inf_uv bad_at=" + std::to_string(2ull * a.L - 1), "Invalid mesh: non-finite UV coordinates."},
        {" bad=nan_position bad_at=" + std::to_string(3ull * a.V - 2), "Invalid mesh: non-finite vertex positions."},
        {" bad=inf_set_uv", "Invalid mesh: non-finite UV coordinates."},
        {" bad=loop_index",
         "Invalid mesh: loop " + std::to_string(a.L / 2) + " has vertex index " + std::to_string(a.V + 7) +
             " outside 0.." + std::to_string(a.V - 1) + "."},
    };
    for (const auto& f : faults) {
        auto [taken, m] = take(post + f.fault);
        EXPECT_FALSE(taken) << f.fault;
        EXPECT_EQ(s.last_error, "Shared memory post rejected: " + f.refusal) << f.fault;
        EXPECT_EQ(s.intake_problem, "Post from Blender refused: " + f.refusal) << f.fault;
    }
    auto [again, c] = take(post);
    ASSERT_TRUE(again) << s.last_error;
    same(a, c);
}

}  // namespace
