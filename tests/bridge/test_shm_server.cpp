// The live link against a stand-in plug-in in a second process: start-up
// (fresh, adopted, left over), taking posts (texts, revision rules, auto-sync,
// axis swap, the version-4 table, textures), write-backs (flags, counters,
// state, signal, tables), torn reads, a peer shrinking the object, loose
// modes, and hostile content.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "core/mesh/mesh_validation.h"
#include "tests/bridge/shm_peer_rig.h"

using plyra::test::PeerRig;
using plyra::test::Reply;

namespace {

// Reply values arrive as text, so numbers are parsed here. Both a key the peer did not send and a
// value without leading digits end in an exception, which fails the test instead of passing as 0.
uint64_t U(const Reply& r, const char* k) { return std::stoull(r.at(k)); }

// Takes the peer's current post through the poll.
bool Take(ShmServer& s, ShmServer::IncomingBridgeUpdate& u) { return s.PollIncomingUpdate(u); }

}  // namespace

// Who touches the object first decides each block. With StartServer before "open" the server
// creates it and the peer reports created=0. With "open" first the peer creates it, reports
// created=1, and the server has to judge the header it finds.
TEST(ShmServerStart, FreshAdoptedAndLeftOver) {
    {  // Fresh: the host creates and initialises.
        PeerRig rig;
        ASSERT_TRUE(rig.started());
        ShmServer& s = rig.StartServer();
        ASSERT_TRUE(s.IsMapped()) << s.last_error;
        EXPECT_EQ(s.mapped_size, kPlyraMappingMaxSize);
        EXPECT_FALSE(s.connected);
        EXPECT_EQ(s.FormatBridgeStatusBarText(), "Bridge: DCC [Auto-Sync ON]");
        EXPECT_EQ(rig.Ok("open")["created"], "0");
        const Reply h = rig.Ok("header");
        EXPECT_EQ(U(h, "magic"), kPlyraHeaderMagic);
        EXPECT_EQ(U(h, "version"), 5u);
        EXPECT_EQ(U(h, "auto_sync"), 1u);
        EXPECT_EQ(U(h, "mesh_id"), 0u);
    }
    {  // A live peer's post is adopted and its application reported at once.
        PeerRig rig;
        EXPECT_EQ(rig.Ok("open")["created"], "1");
        // A peer that created the object must write magic and version itself before the server
        // starts. Without a matching magic the server resets the header, as the last block shows,
        // and the post would be lost.
        rig.Ok("set magic " + std::to_string(kPlyraHeaderMagic));
        rig.Ok("set version 5");
        rig.Ok("set auto_sync 1");
        rig.Ok("post quads=4 host=1");
        ShmServer& s = rig.StartServer();
        // No poll has run yet, so connected and host_kind must come from reading the adopted
        // header during start-up. The post itself is still pending and is taken by the first poll
        // below.
        EXPECT_TRUE(s.connected);
        EXPECT_EQ(s.host_kind, 1u);
        EXPECT_EQ(s.FormatBridgeStatusBarText(), "Bridge: Maya [Auto-Sync ON]");
        EXPECT_NE(rig.Field("mesh_id"), 0u) << "adopted as it is";
        ShmServer::IncomingBridgeUpdate u;
        EXPECT_TRUE(Take(s, u)) << s.last_error;
    }
    {  // A dead peer's header is reset: nobody holds the object any more.
        PeerRig rig;
        rig.Ok("open");
        rig.Ok("set magic " + std::to_string(kPlyraHeaderMagic));
        rig.Ok("set version 5");
        rig.Ok("post quads=4 host=2");
        rig.Cmd("crash");
        // The peer has to be gone before the server starts. With the process still holding the
        // object, this header would look like the live one in the block above and be adopted with
        // its post.
        rig.peer.Finish(5000);
        ShmServer& s = rig.StartServer();
        ASSERT_TRUE(s.IsMapped());
        EXPECT_FALSE(s.connected);
        EXPECT_EQ(s.header->mesh_id, 0u);
        EXPECT_EQ(s.header->state, 0u);
        // The reset does more than clear fields: auto_sync returns to 1, the same default a fresh
        // object gets, while mesh_id and state go to 0. With mesh_id 0 there is no mesh to take,
        // so the poll below finds nothing.
        EXPECT_EQ(s.header->auto_sync, 1u);
        ShmServer::IncomingBridgeUpdate u;
        EXPECT_FALSE(Take(s, u));
    }
    {  // A wrong magic is reset as well, and a version-4 header without a mesh.
        PeerRig rig;
        rig.Ok("open");
        rig.Ok("set magic 1234");
        rig.Ok("set mesh_id 9");
        ShmServer& s = rig.StartServer();
        EXPECT_EQ(s.header->magic, kPlyraHeaderMagic);
        EXPECT_EQ(s.header->mesh_id, 0u);
    }
}

TEST(ShmServerStart, LooseModeAndForeignOwnerAreRefused) {
    PeerRig rig;
    const std::string name = plyra::platform::PerUserIpcName(kPlyraMappingBaseName, rig.suffix);
    // O_EXCL makes the call fail if the name already exists, so a valid descriptor proves that
    // this test made the object and controls its owner and mode. No peer process opens it here.
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 1 << 20), 0);
    // fchmod sets the mode exactly, whereas the mode given to shm_open is filtered by the umask.
    // 0660 adds read and write for the group to the owner's 0600, which is enough for a refusal.
    ASSERT_EQ(fchmod(fd, 0660), 0);
    {
        ShmServer s(rig.suffix);
        EXPECT_FALSE(s.IsMapped());
        EXPECT_NE(s.last_error.find("grants access to other users"), std::string::npos) << s.last_error;
        ShmServer::IncomingBridgeUpdate u;
        // A server without a mapping must still accept calls. The poll and the write-back return
        // false, and the write-back replaces the start-up reason in last_error with its own text,
        // so the start-up reason has to be read first.
        EXPECT_FALSE(s.PollIncomingUpdate(u));
        EXPECT_FALSE(s.WriteUVsBack({}, {}, nullptr, 6, 1));
        EXPECT_EQ(s.last_error, "Shared memory is not mapped.");
    }
    // The mode goes back to 0600 so that the second refusal can only come from the owner check.
    ASSERT_EQ(fchmod(fd, 0600), 0);
    // A group of -1 leaves the group as it is. Changing the owner needs privilege, so an ordinary
    // run closes the descriptor and skips the rest, after the mode check has already been tested.
    if (fchown(fd, geteuid() + 4243, static_cast<gid_t>(-1)) != 0) {
        close(fd);
        GTEST_SKIP() << "the test cannot give the object to another user (not privileged): owner refusal untested here";
    }
    // This point is reached only with privilege, where the kernel may let the open succeed
    // although the object belongs to someone else. The server therefore has to compare the owner
    // itself and cannot rely on a failed open.
    ShmServer s(rig.suffix);
    EXPECT_FALSE(s.IsMapped());
    EXPECT_NE(s.last_error.find("belongs to another user"), std::string::npos) << s.last_error;
    close(fd);
}

TEST(ShmServerIntake, PostIsTakenAcknowledgedAndNamed) {
    PeerRig rig;
    ShmServer& s = rig.StartServer();
    rig.Ok("open");
    const Reply p = rig.Ok("post quads=16 objects=2 uvsets=2 kind=1 action=6 source=77");
    ShmServer::IncomingBridgeUpdate u;
    ASSERT_TRUE(Take(s, u)) << s.last_error;
    // The acknowledgement is read back through the peer, not from the server's memory, so it shows
    // that the state really moved from 1 to 2 in the shared header.
    EXPECT_EQ(rig.Field("state"), 2u);
    EXPECT_EQ(s.last_sync_status, "Synced <- Blender: Manual Send");
    EXPECT_EQ(s.FormatBridgeStatusBarText(), "Synced <- Blender: Manual Send");
    EXPECT_EQ(u.uvs_only, 0u);
    EXPECT_EQ(u.action, 6u);
    EXPECT_EQ(u.update_kind, 1u);
    EXPECT_EQ(u.source_id, 77u);
    EXPECT_EQ(u.dcc_rev, U(p, "dcc_rev"));
    const SharedMesh& m = u.mesh;
    EXPECT_EQ(m.mesh_id, U(p, "mesh_id"));
    EXPECT_EQ(m.V, U(p, "V"));
    EXPECT_EQ(m.L, U(p, "L"));
    EXPECT_EQ(m.E, U(p, "E"));
    EXPECT_TRUE(vesk_uv::ValidateMeshTopology(m).ok);
    ASSERT_EQ(m.objects.size(), 2u);
    EXPECT_EQ(m.objects[1].name, "Grid1");
    EXPECT_EQ(m.objects[1].material_name, "Mat1");
    ASSERT_EQ(m.objects[1].uv_sets.size(), 2u);
    EXPECT_EQ(m.objects[1].uv_sets[1].name, "UVSet1");
    // The second set is the first shifted by one.
    EXPECT_FLOAT_EQ(m.objects[1].uv_sets[1].uvs[0], m.objects[1].uv_sets[0].uvs[0] + 1.0f);
    EXPECT_EQ(m.quad_split->size(), m.P);
    // Nothing new: nothing taken.
    EXPECT_FALSE(Take(s, u));
    // A UV-only post after a full one is read as UVs and seams only.
    rig.Ok("post quads=16 objects=2 uvsets=2 kind=3 uvs_only=1");
    ASSERT_TRUE(Take(s, u)) << s.last_error;
    EXPECT_EQ(u.uvs_only, 1u);
    // The same update object held the full mesh a moment ago, so this also shows that a UV-only
    // take does not leave the old topology in it. A caller has to keep the topology from the
    // earlier full post. L is still filled in, which gives the UV array its size.
    EXPECT_EQ(u.mesh.topology, SharedMesh::EmptyTopology());
    EXPECT_EQ(u.mesh.uvs.size(), 2ull * u.mesh.L);
    EXPECT_EQ(s.last_sync_status, "Synced <- Blender: UV Edit");
}

TEST(ShmServerIntake, HeaderBoundsTexts) {
    PeerRig rig;
    ShmServer& s = rig.StartServer();
    rig.Ok("open");
    struct Case {
        const char* setting;
        const char* text;
    } cases[] = {
        {"total_payload_bytes 4294967295", "Shared memory total_payload_bytes exceeds mapped buffer size."},
        {"loop_count 300000000", "Shared memory loop_count or edge_count exceeds mapped buffer capacity."},
        {"offset_uvs 2147483640", "Shared memory UV buffer out of bounds."},
        {"offset_seams 64", "Shared memory seam buffer out of bounds."},
        {"vertex_count 200000000", "Shared memory geometry element counts exceed mapped buffer capacity."},
        {"poly_count 600000000", "Shared memory geometry element counts exceed mapped buffer capacity."},
        {"offset_verts 2147483600", "Shared memory vertex buffer out of bounds."},
        {"offset_loop_v_idx 100", "Shared memory loop_v_idx buffer out of bounds."},
        {"offset_poly_sizes 2147483646", "Shared memory poly_sizes buffer out of bounds."},
        {"offset_edge_verts 2147483640", "Shared memory edge_verts buffer out of bounds."},
    };
    // Each round starts with a good post and then spoils one field, so a case relies on the post
    // rewriting what the case before it broke. The order matters too: a setting sent before the
    // post would be overwritten. Nine quads have 36 loops, so their UVs need 36 * 2 * 4 = 288
    // bytes, which do not fit behind an offset of 2147483640.
    for (const Case& c : cases) {
        rig.Ok("post quads=9");
        rig.Ok(std::string("set ") + c.setting);
        ShmServer::IncomingBridgeUpdate u;
        EXPECT_FALSE(Take(s, u)) << c.setting;
        EXPECT_EQ(s.last_error, c.text) << c.setting;
        EXPECT_EQ(rig.Field("state"), 1u) << "a failed read is not acknowledged";
    }
    // A too-large total rejects even when every buffer fits; a UV-only read
    // skips the geometry checks.
    PlyraMeshHeader h{};
    // The checks run on a copy of the header. It still holds the last case's offset_edge_verts of
    // 2147483640, and offset_verts becomes 1 as well. Both belong to the geometry, so the call
    // with false passes over them and the call with true fails.
    std::memcpy(&h, s.header, sizeof(h));
    std::string err;
    h.offset_verts = 1;
    EXPECT_TRUE(s.ValidateHeaderBounds(h, false, err));
    EXPECT_FALSE(s.ValidateHeaderBounds(h, true, err));
    // The arguments are an offset and a byte count. Offset 128 passes and 127 does not, so the
    // offsets 64 and 100 in the cases above lie too low. The last call starts 8 bytes before the
    // end of the largest mapping and asks for 16, so it would run 8 bytes over.
    EXPECT_TRUE(s.ValidateSection(128, 16));
    EXPECT_FALSE(s.ValidateSection(127, 16));
    EXPECT_FALSE(s.ValidateSection(kPlyraMappingMaxSize - 8, 16));
}

TEST(ShmServerIntake, FirstContactRevisionAndAutoSyncRules) {
    {  // First contact takes a consumed post even with auto-sync off.
        PeerRig rig;
        rig.Ok("open");
        rig.Ok("set magic " + std::to_string(kPlyraHeaderMagic));
        rig.Ok("set version 5");
        rig.Ok("post quads=4 kind=3 state=2");
        rig.Ok("set auto_sync 0");
        ShmServer& s = rig.StartServer();
        ShmServer::IncomingBridgeUpdate u;
        EXPECT_TRUE(Take(s, u)) << s.last_error;
        // Neither a raised revision nor state 1: not taken.
        rig.Ok("post quads=4 kind=3 state=2 bump=0");
        EXPECT_FALSE(Take(s, u));
    }
    {  // State 3 at start: only the revision rule, with auto-sync on.
        PeerRig rig;
        rig.Ok("open");
        rig.Ok("set magic " + std::to_string(kPlyraHeaderMagic));
        rig.Ok("set version 5");
        rig.Ok("post quads=4 kind=3 state=3");
        rig.Ok("set auto_sync 0");
        ShmServer& s = rig.StartServer();
        ShmServer::IncomingBridgeUpdate u;
        // State 3 is what the server's own write-back leaves in the header, so first contact does
        // not take it as it takes state 2 above. With auto-sync off the raised revision does not
        // count either, and the state stays 3 because nothing was acknowledged.
        EXPECT_FALSE(Take(s, u));
        EXPECT_EQ(rig.Field("state"), 3u);
    }
    {
        PeerRig rig;
        rig.Ok("open");
        rig.Ok("set magic " + std::to_string(kPlyraHeaderMagic));
        rig.Ok("set version 5");
        // This is the only setting that differs from the block before. With auto-sync on, the
        // post's raised revision is enough for the same state 3 to be taken.
        rig.Ok("set auto_sync 1");
        rig.Ok("post quads=4 kind=3 state=3");
        ShmServer& s = rig.StartServer();
        ShmServer::IncomingBridgeUpdate u;
        EXPECT_TRUE(Take(s, u)) << s.last_error;
    }
    {  // Auto-sync off: automatic posts are acknowledged and skipped for good;
       // a manual send is always taken.
        PeerRig rig;
        ShmServer& s = rig.StartServer();
        rig.Ok("open");
        rig.Ok("post quads=4 kind=1 action=6");
        ShmServer::IncomingBridgeUpdate u;
        ASSERT_TRUE(Take(s, u));
        s.SetAutoSyncEnabled(false);
        EXPECT_EQ(s.FormatBridgeStatusBarText(), "Bridge: Blender [Auto-Sync OFF - Manual Mode]");
        const Reply p = rig.Ok("post quads=4 kind=3");
        // The poll returns false but still does work: it sets state 2 and stores the post's
        // dcc_rev. Without the stored revision, switching auto-sync on again would make this old
        // post look new and take it over later work.
        EXPECT_FALSE(Take(s, u));
        EXPECT_EQ(rig.Field("state"), 2u);
        EXPECT_EQ(s.last_dcc_rev, U(p, "dcc_rev"));
        s.SetAutoSyncEnabled(true);
        EXPECT_FALSE(Take(s, u)) << "a skipped post is never taken later";
        s.SetAutoSyncEnabled(false);
        // Either mark makes a post manual. Here action=6 lifts an automatic kind=3 over the
        // switched-off auto-sync, and the next post gets through with kind=1 and no action.
        rig.Ok("post quads=4 kind=3 action=6");
        EXPECT_TRUE(Take(s, u));
        rig.Ok("post quads=4 kind=1");
        EXPECT_TRUE(Take(s, u));
        // The suppress counter silences the poll.
        rig.Ok("post quads=4 kind=1");
        // Suppressing differs from skipping. A nonzero count makes the poll leave the post alone,
        // neither acknowledged nor remembered, so the same post is taken as soon as the count is
        // back at 0.
        s.suppress_count = 1;
        EXPECT_FALSE(Take(s, u));
        s.suppress_count = 0;
        EXPECT_TRUE(Take(s, u));
    }
}

TEST(ShmServerIntake, AxisSwapLegacyTableAndTextures) {
    PeerRig rig;
    ShmServer& s = rig.StartServer();
    rig.Ok("open");
    rig.Ok("post quads=4 zup=1 host=2");
    ShmServer::IncomingBridgeUpdate u;
    ASSERT_TRUE(Take(s, u)) << s.last_error;
    EXPECT_EQ(s.host_kind, 2u);
    // The peer sent (x, 0, y): read as (x, -0, ... ) = (x, -y, 0).
    const std::vector<float>& pos = *u.mesh.positions;
    const uint32_t cols = 2;
    // Four quads form a 2 by 2 grid with 3 vertices in a row, so the vertex is number 1 * 3 + 1 =
    // 4 and its floats are 12 to 14. The peer sent (1, 0, 1) for it, which must arrive as (1, -1,
    // 0).
    const size_t v = 1 * (cols + 1) + 1;  // the vertex at (1, 1)
    EXPECT_FLOAT_EQ(pos[3 * v], 1.0f);
    EXPECT_FLOAT_EQ(pos[3 * v + 1], -1.0f);
    EXPECT_FLOAT_EQ(pos[3 * v + 2], 0.0f);

    // The version-4 table where old plug-ins put it, and one warning.
    std::string warning;
    rig.Ok("post quads=8 version=4 legacy_default=1 objects=2 uvsets=12 kind=1");
    ASSERT_TRUE(Take(s, u)) << s.last_error;
    ASSERT_EQ(u.mesh.objects.size(), 2u);
    EXPECT_EQ(u.mesh.objects[0].name, "Legacy0");
    EXPECT_EQ(u.mesh.objects[0].uv_sets.size(), 8u) << "at most 8 sets";
    // Asking for the warning also uses it up. The second version-4 post below is read like the
    // first but does not raise the warning again, so a user is not told on every post.
    EXPECT_TRUE(s.ConsumeOutdatedBridgeWarning(warning));
    EXPECT_EQ(warning,
              "Outdated SHM v4 3ds Max bridge connected (capped at 64 objects / 8 UV sets). Update the bridge plugin to v5.");
    rig.Ok("post quads=8 version=4 legacy_default=1 objects=2 kind=1");
    ASSERT_TRUE(Take(s, u));
    EXPECT_FALSE(s.ConsumeOutdatedBridgeWarning(warning)) << "once per run";

    // Textures: copied with a new revision only; bad sizes are ignored.
    rig.Ok("post quads=4 kind=1 texture=5 tex_w=3 tex_h=2");
    ASSERT_TRUE(Take(s, u));
    EXPECT_EQ(u.mesh.bridge_texture_revision, 5u);
    EXPECT_EQ(u.mesh.bridge_texture_width, 3u);
    EXPECT_EQ(u.mesh.bridge_texture_name, "Albedo");
    // Three by two pixels at 4 bytes each give 24 bytes. The size is asserted before the next line
    // reads byte 1, which would otherwise index an empty array if the texture had not come
    // through.
    ASSERT_EQ(u.mesh.bridge_texture_rgba.size(), 24u);
    EXPECT_EQ(u.mesh.bridge_texture_rgba[1], static_cast<uint8_t>(7 + 5));
    EXPECT_FALSE(s.PollIncomingTexture(u.mesh)) << "same revision";
    rig.Ok("post quads=4 kind=1 texture=6 tex_w=9000 tex_h=2");
    // A separate update is used so that a revision of 0 means no texture was delivered, while
    // u.mesh keeps revision 5 for the call further down. The post itself is still taken: an
    // unusable texture does not cost the user the mesh.
    ShmServer::IncomingBridgeUpdate w;
    ASSERT_TRUE(Take(s, w));
    EXPECT_EQ(w.mesh.bridge_texture_revision, 0u) << "a side above 8192 is ignored";
    rig.Ok("post quads=4 kind=1 texture=7 tex_w=2 tex_h=2");
    // The texture is fetched without taking the post it came with, so the texture poll does not
    // depend on the mesh poll. It also shows that the ignored revision 6 does not block a good one
    // after it.
    EXPECT_TRUE(s.PollIncomingTexture(u.mesh));
    EXPECT_EQ(u.mesh.bridge_texture_revision, 7u);
}

TEST(ShmServerWriteBack, FieldsCountersStateAndSignal) {
    PeerRig rig;
    ShmServer& s = rig.StartServer();
    rig.Ok("open");
    rig.Ok("post quads=4 kind=1 host=1");
    ShmServer::IncomingBridgeUpdate u;
    ASSERT_TRUE(Take(s, u));
    const Reply before = rig.Ok("header");
    // The new bits are added to the flags already there, since "set" replaces the whole field. One
    // added bit must be cleared by the write-back and the other, 0x1000, must come through
    // untouched, so a write-back that simply assigned the flags would fail.
    rig.Ok("set flags " + std::to_string(U(before, "flags") | kPlyraFlagIgnoreUvs | 0x1000));
    SharedMesh& m = u.mesh;
    // Every UV and seam is changed before the write. Otherwise the peer's own data, still in the
    // buffer, would satisfy the readback even if nothing had been written.
    for (float& f : m.uvs) f += 0.5f;
    for (uint8_t& b : m.seams) b = 1;
    ASSERT_TRUE(s.WriteUVsBack(m.uvs, m.seams, &m, PLYRA_ACTION_CUT_SEAMS, 1)) << s.last_error;
    const Reply after = rig.Ok("header");
    const uint64_t flags = U(after, "flags");
    EXPECT_TRUE(flags & kPlyraFlagHasUvs);
    EXPECT_TRUE(flags & kPlyraFlagSeamsWritten);
    EXPECT_FALSE(flags & kPlyraFlagIgnoreUvs);
    EXPECT_TRUE(flags & 0x1000) << "other bits are kept";
    EXPECT_EQ(U(after, "host_rev"), U(before, "host_rev") + 1);
    EXPECT_EQ(U(after, "mesh_id"), U(before, "mesh_id") + 1);
    // The raised id goes into the header and into last_mesh_id together. If only the header moved,
    // the server's record would lag behind its own write.
    EXPECT_EQ(s.last_mesh_id, U(after, "mesh_id"));
    EXPECT_EQ(U(after, "state"), 3u);
    EXPECT_EQ(U(after, "action"), 1u);
    EXPECT_EQ(U(after, "uvs_only"), 1u);
    EXPECT_EQ(rig.Ok("drain_uv")["count"], "1");
    EXPECT_EQ(s.FormatBridgeStatusBarText(), "Synced -> Maya: Cut Seams");
    double expect = 0;
    // The sum is built in double to keep rounding small. The tolerance of 1e-3 covers what is lost
    // when the peer adds up the values and sends the result as text.
    for (float f : m.uvs) expect += f;
    const Reply rb = rig.Ok("readback");
    EXPECT_NEAR(std::stod(rb.at("uv_sum")), expect, 1e-3);
    EXPECT_EQ(U(rb, "seam_count"), m.E);
    // A longer UV span writes exactly 2 L floats; action 9 is named Update.
    std::vector<float> longer(m.uvs.size() + 10, 0.25f);
    // Four quads have 16 loops, so 32 floats are written and the 10 extra ones are ignored: the
    // peer's sum is 32 * 0.25 = 8. The null mesh means no object table is written, and an empty
    // seam span is a request to leave seams alone, not to clear them.
    ASSERT_TRUE(s.WriteUVsBack(longer, {}, nullptr, 9, 1));
    EXPECT_EQ(s.last_sync_status, "Synced -> Maya: Update");
    EXPECT_EQ(rig.Field("action"), 9u);
    EXPECT_NEAR(std::stod(rig.Ok("readback").at("uv_sum")), 0.25 * m.uvs.size(), 1e-3);
    EXPECT_EQ(U(rig.Ok("readback"), "seam_count"), m.E) << "an empty seam span leaves the seams";
    // The mapped UV span covers the plug-in's buffer.
    EXPECT_EQ(s.GetMappedUVSpan().size(), 2ull * m.L);
    // Refusals with their texts.
    EXPECT_FALSE(s.WriteUVsBack(std::span<const float>(m.uvs.data(), 3), {}, nullptr, 0, 1));
    EXPECT_EQ(s.last_error, "Provided UV span is smaller than mesh loop_count * 2.");
    rig.Ok("set offset_uvs 0");
    EXPECT_FALSE(s.WriteUVsBack(m.uvs, {}, nullptr, 0, 1));
    EXPECT_EQ(s.last_error, "No active DCC bridge mesh mapped in shared memory.");
    rig.Ok("set offset_uvs 2147483600");
    EXPECT_FALSE(s.WriteUVsBack(m.uvs, {}, nullptr, 0, 1));
    EXPECT_EQ(s.last_error, "Shared memory offset_uvs exceeds buffer capacity.");
    // The bad offset_uvs from the step before is still in the header, yet the error names the
    // version. Magic and version are therefore checked before any offset is believed, and that
    // order must stay, because offsets mean nothing in an unknown layout.
    rig.Ok("set version 3");
    EXPECT_FALSE(s.WriteUVsBack(m.uvs, {}, nullptr, 0, 1));
    EXPECT_EQ(s.last_error, "Shared memory header magic or version mismatch.");
}

TEST(ShmServerWriteBack, NotifyGateAndMeshIdWrap) {
    PeerRig rig;
    ShmServer& s = rig.StartServer();
    rig.Ok("open");
    rig.Ok("post quads=4 kind=1");
    ShmServer::IncomingBridgeUpdate u;
    ASSERT_TRUE(Take(s, u));
    SharedMesh& m = u.mesh;
    s.SetAutoSyncEnabled(false);
    // With auto-sync off an ordinary action stops before anything is written, which the unchanged
    // host_rev confirms. A manual sync is let through the same gate.
    EXPECT_FALSE(s.NotifyBridgeActionCommitted(PLYRA_ACTION_RELAX_FINISHED, m));
    EXPECT_EQ(rig.Field("host_rev"), 0u);
    EXPECT_TRUE(s.NotifyBridgeActionCommitted(PLYRA_ACTION_MANUAL_SYNC, m));
    s.SetAutoSyncEnabled(true);
    EXPECT_TRUE(s.NotifyBridgeActionCommitted(PLYRA_ACTION_RELAX_FINISHED, m));
    SharedMesh other = m;
    // The copy is shortened to 12 loops and its UV array to 24 floats, so it is consistent in
    // itself. The only reason left to refuse it is that the mesh in shared memory has 16 loops.
    other.L -= 4;
    other.uvs.resize(2ull * other.L);
    EXPECT_FALSE(s.NotifyBridgeActionCommitted(PLYRA_ACTION_TRANSFORM, other)) << "loop count differs";
    // The write-back's increment never leaves the mesh id at 0.
    rig.Ok("set mesh_id 4294967295");
    ASSERT_TRUE(s.NotifyBridgeActionCommitted(PLYRA_ACTION_TRANSFORM, m));
    // Adding 1 to 4294967295 wraps to 0, the value a header without a mesh carries, so the id
    // moves on to 1 instead. A plug-in would otherwise see its mesh vanish.
    EXPECT_EQ(rig.Field("mesh_id"), 1u);
    EXPECT_EQ(s.last_mesh_id, 1u);
    // Only the manual sync, the relax and the last transform are counted. The gated call and the
    // one with the wrong loop count must not move the counter.
    EXPECT_EQ(rig.Field("host_rev"), 3u);
}

TEST(ShmServerWriteBack, TablesInPlaceMovedAndSharedBuffer) {
    PeerRig rig;
    ShmServer& s = rig.StartServer();
    rig.Ok("open");
    rig.Ok("post quads=16 objects=2 uvsets=1 kind=1");
    ShmServer::IncomingBridgeUpdate u;
    ASSERT_TRUE(Take(s, u));
    SharedMesh& m = u.mesh;
    const Reply t0 = rig.Ok("table");
    // Same shape: rewritten in place, blocks reused, payload unchanged.
    for (float& f : m.uvs) f = 0.5f;
    ASSERT_TRUE(s.WriteUVsBack(m.uvs, m.seams, &m, 5, 1));
    const Reply t1 = rig.Ok("table");
    EXPECT_EQ(t1.at("offset_objects"), t0.at("offset_objects"));
    EXPECT_EQ(t1.at("uv_offsets"), t0.at("uv_offsets"));
    EXPECT_EQ(t1.at("total_payload_bytes"), t0.at("total_payload_bytes"));
    // This test never hands these two values to the server, so they can only have survived from
    // the peer's table. An in-place rewrite must keep the words it does not own, and so must the
    // moved table below.
    EXPECT_EQ(t1.at("word0"), std::to_string(0xA1A1A1A1u));
    EXPECT_EQ(t1.at("word1"), std::to_string(0xB2B2B2B2u));
    // The active set's block holds the object's range of the UV span.
    const std::string sums = t1.at("set_sums");
    // Only m.uvs was changed; the copies in uv_sets still hold the old values. The expected sum
    // therefore shows that the active set is written from the UV span. At 0.5 the sum equals the
    // loop count, so 32 loops give exactly 32, and the comparison can be exact because halves add
    // up without rounding.
    EXPECT_DOUBLE_EQ(std::stod(sums.substr(0, sums.find(','))), 0.5 * 2 * m.objects[0].loop_count);
    EXPECT_DOUBLE_EQ(std::stod(sums.substr(sums.find(',') + 1)), 0.5 * 2 * m.objects[1].loop_count);
    // More sets than the plug-in's table: a new table at the payload end,
    // grown once; the next write-back of the same scene does not grow it.
    m.objects[1].uv_sets.push_back(m.objects[1].uv_sets[0]);
    m.objects[1].uv_sets.back().name = "Extra";
    ASSERT_TRUE(s.WriteUVsBack(m.uvs, m.seams, &m, 5, 1));
    const Reply t2 = rig.Ok("table");
    EXPECT_NE(t2.at("offset_objects"), t0.at("offset_objects"));
    EXPECT_GT(U(t2, "total_payload_bytes"), U(t0, "total_payload_bytes"));
    // The new table must start at or after the old payload end, so that it does not run over
    // blocks the plug-in still uses.
    EXPECT_GE(U(t2, "offset_objects"), U(t0, "total_payload_bytes"));
    EXPECT_EQ(t2.at("uvsets"), "3");
    EXPECT_EQ(t2.at("word0"), std::to_string(0xA1A1A1A1u));
    // Nothing changed since the last call, so the moved table has to be found and reused. If each
    // write-back appended another one, the payload would grow with every edit until the mapping
    // was full.
    ASSERT_TRUE(s.WriteUVsBack(m.uvs, m.seams, &m, 5, 1));
    const Reply t3 = rig.Ok("table");
    EXPECT_EQ(t3.at("total_payload_bytes"), t2.at("total_payload_bytes"));
    EXPECT_EQ(t3.at("offset_objects"), t2.at("offset_objects"));

    // One object whose only set shares the main buffer keeps sharing it.
    rig.Ok("post quads=4 objects=1 uvsets=2 shared_uvs=1 kind=1");
    ShmServer::IncomingBridgeUpdate v;
    ASSERT_TRUE(Take(s, v));
    const Reply before = rig.Ok("table");
    // The post brought two sets, and dropping one leaves a single object with a single set, the
    // case in which that set may live in the main UV buffer. Its recorded offset must then equal
    // offset_uvs, with no second copy and no payload growth.
    v.mesh.objects[0].uv_sets.resize(1);
    const uint64_t off_uvs = rig.Field("offset_uvs");
    ASSERT_TRUE(s.WriteUVsBack(v.mesh.uvs, v.mesh.seams, &v.mesh, 5, 1));
    const Reply after = rig.Ok("table");
    EXPECT_EQ(after.at("uv_offsets"), std::to_string(off_uvs));
    EXPECT_EQ(after.at("total_payload_bytes"), before.at("total_payload_bytes"));
}

TEST(ShmServerWriteBack, LegacyTableRecordsAtMost64Objects) {
    PeerRig rig;
    ShmServer& s = rig.StartServer();
    rig.Ok("open");
    rig.Ok("post quads=70 objects=70 uvsets=1 version=4 kind=1");
    ShmServer::IncomingBridgeUpdate u;
    ASSERT_TRUE(Take(s, u));
    ASSERT_EQ(u.mesh.objects.size(), 64u) << "the legacy table holds 64";
    // Seventy objects in the editor (a split): the table records 64, and a
    // set beyond the eighth is not written.
    SharedMesh& m = u.mesh;
    while (m.objects.size() < 70) m.objects.push_back(m.objects.back());
    // One set plus ten copies makes 11, of which 8 are recorded. The write-back still returns
    // true: what the old table cannot hold is left out and is not treated as an error.
    for (int k = 0; k < 10; ++k) m.objects[0].uv_sets.push_back(m.objects[0].uv_sets[0]);
    ASSERT_TRUE(s.WriteUVsBack(m.uvs, m.seams, &m, 4, 1)) << s.last_error;
    ShmLegacyObjectTable t;
    // The table is copied out of the mapping at the offset the header names now, after the
    // write-back, because a write-back may have moved it.
    std::memcpy(&t, s.mapping.base() + s.header->offset_objects, sizeof(t));
    EXPECT_EQ(t.magic, kPlyraLegacyTableMagic);
    EXPECT_EQ(t.object_count, 64u);
    EXPECT_EQ(t.records[0].uv_set_count, 8u);
}

TEST(ShmServerConcurrency, TornReadsAreRejectedAndTakenLater) {
    PeerRig rig;
    ShmServer& s = rig.StartServer();
    rig.Ok("open");
    // The first command is sent in the middle of the copy and the second after the rejected poll.
    // A null second command means the header is already settled and the next poll may succeed at
    // once.
    struct Case {
        const char* staged;
        const char* then;
    } cases[] = {
        {"set mesh_id 424242", nullptr},
        // A plug-in starting its next post mid-copy, before its counters move.
        {"set state 4", "set state 1"},
    };
    for (const Case& c : cases) {
        rig.Ok("post quads=9 kind=1");
        // The hook runs inside the poll and waits for the peer's reply, so the change is in shared
        // memory before the copy goes on. That makes the race happen at the same point on every
        // run, without any timing.
        s.copy_stage_hook = [&](int stage) {
            if (stage == 1) rig.Ok(c.staged);
        };
        ShmServer::IncomingBridgeUpdate u;
        EXPECT_FALSE(Take(s, u)) << c.staged;
        EXPECT_EQ(s.last_error, "Detected concurrent SHM write during mesh copy (torn read rejected).") << c.staged;
        // The hook has to be removed before the next poll, or it would disturb that copy too and
        // the post could never be taken.
        s.copy_stage_hook = nullptr;
        if (c.then) {
            EXPECT_FALSE(Take(s, u)) << "not while the plug-in writes";
            rig.Ok(c.then);
        }
        EXPECT_TRUE(Take(s, u)) << c.staged << ": " << s.last_error;
    }
}

TEST(ShmServerConcurrency, PeerShrinkingTheObjectMidCopyFailsThePost) {
    PeerRig rig;
    ShmServer& s = rig.StartServer();
    rig.Ok("open");
    // The size matters: 20000 quads have 80000 loops, and their UVs alone take 640000 bytes. After
    // the cut to 4096 bytes almost everything the copy wants lies beyond the end of the object,
    // where a plain read would kill the process with SIGBUS.
    rig.Ok("post quads=20000 kind=1");
    s.copy_stage_hook = [&](int stage) {
        if (stage == 0) rig.Ok("truncate 4096");
    };
    ShmServer::IncomingBridgeUpdate u;
    EXPECT_FALSE(Take(s, u));
    EXPECT_NE(s.last_error.find("unreadable"), std::string::npos) << s.last_error;
    s.copy_stage_hook = nullptr;
    // The application lives on: the header page is still there, the rest of
    // the writes fail cleanly.
    s.UpdateHeartbeat();
    EXPECT_FALSE(Take(s, u));
    // The span has the full 160000 floats the header's loop count asks for, so the refusal cannot
    // be blamed on a span that is too short.
    std::vector<float> uvs(2ull * 80000, 0.0f);
    EXPECT_FALSE(s.WriteUVsBack(uvs, {}, nullptr, 6, 1));
}

TEST(ShmServerContent, HostileContentIsRefusedOnce) {
    PeerRig rig;
    ShmServer& s = rig.StartServer();
    rig.Ok("open");
    struct Case {
        const char* bad;
        const char* needle;
    } cases[] = {
        {"loop_index", "vertex index"},
        {"poly_size", "corners"},
        {"edge_index", "edge"},
        {"nan_position", "non-finite vertex positions"},
        {"inf_uv", "non-finite UV"},
    };
    for (const Case& c : cases) {
        rig.Ok(std::string("post quads=9 kind=1 bad=") + c.bad);
        ShmServer::IncomingBridgeUpdate u;
        EXPECT_FALSE(Take(s, u)) << c.bad;
        // Searching backwards from position 0 can only match at the very start, so this tests for
        // a prefix.
        EXPECT_EQ(s.last_error.rfind("Shared memory post rejected: ", 0), 0u) << s.last_error;
        EXPECT_NE(s.last_error.find(c.needle), std::string::npos) << s.last_error;
        EXPECT_EQ(rig.Field("state"), 1u);
        // The state is still 1, so the header alone would offer the post again. The refusal must
        // be remembered in the server, otherwise a bad post would be copied and checked on every
        // frame. A new post is looked at afresh, as the next round of the loop shows.
        EXPECT_FALSE(Take(s, u)) << "remembered as refused, not taken on a later frame";
    }
    // Arrays shorter than their counts: a count without its offset.
    rig.Ok("post quads=9 kind=1");
    // An offset of 0 means the array is absent, while the header still counts 36 loops. The bounds
    // check has nothing to measure in that case, so the missing data must be noticed by comparing
    // array sizes with the counts.
    rig.Ok("set offset_loop_v_idx 0");
    ShmServer::IncomingBridgeUpdate u;
    EXPECT_FALSE(Take(s, u));
    EXPECT_NE(s.last_error.find("loop vertices"), std::string::npos) << s.last_error;
    // Without edges, the edges of the polygons are built.
    const Reply p = rig.Ok("post quads=9 kind=1 edges=0");
    ASSERT_TRUE(Take(s, u)) << s.last_error;
    EXPECT_EQ(u.mesh.E, U(p, "E"));
    // Seams are stored one per edge, so when the edges are built here the seam array has to be
    // sized to the built count, not to what the post carried.
    EXPECT_EQ(u.mesh.seams.size(), u.mesh.E);
    EXPECT_TRUE(vesk_uv::ValidateMeshTopology(u.mesh).ok);
}

TEST(ShmServerContent, RacingPeerNeverWidensACopy) {
    // A plug-in rewriting the texture head and the UV-set records while the
    // host reads them: each is read once, so whatever the host accepts is
    // consistent with itself.
    PeerRig rig;
    ShmServer& s = rig.StartServer();
    rig.Ok("open");
    rig.Ok("post quads=16 objects=2 uvsets=2 kind=1 texture=3 tex_w=2 tex_h=2");
    ShmServer::IncomingBridgeUpdate u;
    ASSERT_TRUE(Take(s, u));
    // The offsets are read once, before the second thread starts, so it writes to fixed places
    // however the content changes later.
    const uint32_t tex = s.header->offset_texture;
    ShmObjectTableHeader th;
    std::memcpy(&th, s.mapping.base() + s.header->offset_objects, sizeof(th));
    uint8_t* base = s.mapping.base();
    std::atomic<bool> stop{false};
    // The second writer is a thread using the server's own mapping, which changes fields far
    // faster than commands to the peer could. Relaxed atomic stores are enough: each word must
    // change as a whole, and a random order between words is wanted.
    std::thread racer([&] {
        uint32_t k = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            ++k;
            // Both values are acceptable sizes, which is the point. With a height of 2, a width of
            // 2 needs 16 bytes and 8192 needs 65536. Reading the width once to allocate and again
            // to copy could write the large amount into the small buffer.
            std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base + tex + 8)).store(k & 1 ? 8192 : 2, std::memory_order_relaxed);
            // This word changes on every turn because a texture with an already seen revision is
            // not copied, and the loop below would then have nothing to check.
            std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base + tex + 4)).store(10 + k, std::memory_order_relaxed);
            // The step of 208 leads past the first object record, and 80 * 3 below leads to the
            // fourth set record. These byte positions are written out by hand, so a change of the
            // record layout must be followed here.
            auto* rec = reinterpret_cast<uint32_t*>(base + th.offset_object_records + 208 + 192);
            std::atomic_ref<uint32_t>(rec[1]).store(k & 1 ? 0xFFFFFFF0u : 2, std::memory_order_relaxed);
            auto* set = reinterpret_cast<uint32_t*>(base + th.offset_uv_set_records + 80 * 3 + 64);
            std::atomic_ref<uint32_t>(*set).store(k & 1 ? 0x7FFFFFF0u : 4096, std::memory_order_relaxed);
        }
    });
    for (int i = 0; i < 300; ++i) {
        SharedMesh m;
        if (s.PollIncomingTexture(m)) {
            ASSERT_EQ(m.bridge_texture_rgba.size(), 4ull * m.bridge_texture_width * m.bridge_texture_height);
        }
        // The counts and UVs come from the mesh taken before the race started, so only the object
        // and set records being read are in motion.
        SharedMesh objects;
        objects.V = u.mesh.V;
        objects.L = u.mesh.L;
        objects.P = u.mesh.P;
        objects.E = u.mesh.E;
        objects.uvs = u.mesh.uvs;
        PlyraMeshHeader h;
        std::memcpy(&h, s.header, sizeof(h));
        s.ReadObjectsAndSetsFromShm(h, base, objects);
        // A set that could not be read may be empty, but a filled one must have two floats for
        // each loop of its own object. Which outcome a round gives depends on timing, so either is
        // accepted and only a mismatch fails.
        for (const MeshObjectSlice& o : objects.objects)
            for (const UVChannelData& set : o.uv_sets) ASSERT_TRUE(set.uvs.empty() || set.uvs.size() == 2ull * o.loop_count);
    }
    // The flag must be set before the join, since the thread leaves its loop only when it sees it.
    stop = true;
    racer.join();
}

TEST(ShmServerWriteBack, NewerUntakenPostIsNotOverwritten) {
    PeerRig rig;
    ShmServer& s = rig.StartServer();
    rig.Ok("open");
    rig.Ok("post quads=4 kind=1");
    ShmServer::IncomingBridgeUpdate u;
    ASSERT_TRUE(Take(s, u));
    rig.Ok("post quads=4 kind=3");  // the plug-in's newer work, not taken yet
    const std::string before = rig.Ok("readback").at("uv_sum");
    // The value 9 is chosen to shift the sum clearly, so an unchanged readback shows that the
    // refusal came before the first UV was written, not halfway through.
    std::vector<float> uvs(u.mesh.uvs.size(), 9.0f);
    EXPECT_FALSE(s.WriteUVsBack(uvs, u.mesh.seams, &u.mesh, 3, 1));
    EXPECT_NE(s.last_error.find("has not been taken yet"), std::string::npos) << s.last_error;
    EXPECT_EQ(rig.Ok("readback").at("uv_sum"), before);
    EXPECT_EQ(rig.Field("host_rev"), 0u);
    // Taken: the write-back goes through. A manual send to a mesh of other
    // counts is refused.
    ASSERT_TRUE(Take(s, u));
    EXPECT_TRUE(s.WriteUVsBack(uvs, u.mesh.seams, &u.mesh, 3, 1)) << s.last_error;
    SharedMesh other = u.mesh;
    // One extra edge is enough for a mismatch even though the loop count and the UV span still
    // fit. Being a manual send, action 6, does not lift this check.
    other.E += 1;
    EXPECT_FALSE(s.WriteUVsBack(uvs, other.seams, &other, 6, 1));
    EXPECT_NE(s.last_error.find("no longer matches"), std::string::npos) << s.last_error;
}

TEST(ShmServerWriteBack, GrownObjectGetsANewBlock) {
    PeerRig rig;
    ShmServer& s = rig.StartServer();
    rig.Ok("open");
    rig.Ok("post quads=8 objects=2 uvsets=1 kind=1");
    ShmServer::IncomingBridgeUpdate u;
    ASSERT_TRUE(Take(s, u));
    const Reply t0 = rig.Ok("table");
    const std::string offsets0 = t0.at("uv_offsets");
    const std::string first0 = offsets0.substr(0, offsets0.find(','));
    const std::string second0 = offsets0.substr(offsets0.find(',') + 1);
    // Object 0 grows by one quad at object 1's cost: its old block, made for
    // fewer loops, is too small and must not be written past its end.
    SharedMesh& m = u.mesh;
    // The three changes move the border between the objects by 4 loops and keep the total, so the
    // mesh still matches the header. With 16 loops each, object 0 would go to 20 and need 160
    // bytes where its block has 128, while object 1 would go to 12 and still fit.
    m.objects[0].loop_count += 4;
    m.objects[1].loop_first += 4;
    m.objects[1].loop_count -= 4;
    ASSERT_TRUE(s.WriteUVsBack(m.uvs, m.seams, &m, 5, 1)) << s.last_error;
    const std::string offsets1 = rig.Ok("table").at("uv_offsets");
    EXPECT_NE(offsets1.substr(0, offsets1.find(',')), first0) << "a new block for the grown set";
    EXPECT_EQ(offsets1.substr(offsets1.find(',') + 1), second0) << "the shrunk set keeps its block";
}

TEST(ShmServerLifecycle, HeartbeatAutoSyncPreferenceAndStatus) {
    PeerRig rig;
    ShmServer& s = rig.StartServer();
    rig.Ok("open");
    s.UpdateHeartbeat();
    s.UpdateHeartbeat();
    s.UpdateHeartbeat();
    EXPECT_EQ(rig.Field("heartbeat"), 3u);
    // The first host publishes the user's preference; later hosts adopt it.
    EXPECT_FALSE(s.InitializeAutoSyncPreference(false));
    EXPECT_EQ(rig.Field("auto_sync"), 0u);
    // Bit 0 records that a preference has been published. It is needed because auto_sync 0 is a
    // valid choice and could not otherwise be told from a value nobody has set.
    EXPECT_EQ(rig.Field("pref_flags") & 1u, 1u);
    {
        // The same suffix leads to the same shared object, so this server finds the preference
        // already published. It asks for true and gets the stored false.
        ShmServer second(rig.suffix);
        EXPECT_FALSE(second.InitializeAutoSyncPreference(true)) << "the header's value, even 0";
    }
    // A plug-in switching auto-sync changes the user's setting in one frame.
    rig.Ok("set auto_sync 1");
    bool setting = false;
    EXPECT_TRUE(s.SyncAutoSyncPreference(setting));
    EXPECT_TRUE(setting);
    // The call above already copied the header's value into the setting, so the two agree and no
    // change is reported. The result can thus be used as a signal to save the setting once.
    EXPECT_FALSE(s.SyncAutoSyncPreference(setting));
    rig.Ok("set auto_sync 0");
    EXPECT_TRUE(s.SyncAutoSyncPreference(setting));
    EXPECT_FALSE(setting);
    // A kind of 7 counts as Blender.
    rig.Ok("set mesh_id 5");
    // 112 is 7 * 16, which puts the kind 7 in the bits above the lowest four. No host has that
    // number, so it falls back to 0.
    rig.Ok("set flags 112");
    // The heartbeat also refreshes connected and host_kind from the header. No post is made in
    // this test; the nonzero mesh_id set by hand is enough to count as a connection.
    s.UpdateHeartbeat();
    EXPECT_TRUE(s.connected);
    EXPECT_EQ(s.host_kind, 0u);
    EXPECT_EQ(s.FormatBridgeStatusBarText(), "Bridge: Blender [Auto-Sync OFF - Manual Mode]");
    s.SetAutoSyncEnabled(true);
    EXPECT_EQ(s.FormatBridgeStatusBarText(), "Bridge: Blender [Auto-Sync ON]");
    // Setting mesh_id by hand is not a post, so the plug-in's revision has not moved from 0.
    EXPECT_EQ(s.GetDccToHostRevision(), 0u);
    // The Blender process path finds nothing here, with a plain reason.
    SharedMesh m;
    EXPECT_FALSE(s.PollExternalBlenderProcess(m, 0x100000, ""));
    EXPECT_EQ(s.last_error, "Blender process memory reading is not available on this platform");
}
