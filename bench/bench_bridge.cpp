// plyra_bench bridge --quads N [--objects K] [--uv-sets S] [--repeat R]
// The live link end to end: the stand-in plug-in runs as a second process,
// posts an N-quad grid (K objects, S UV sets each) with UVs and seams; this
// process polls until it takes the post (copy, checks, validation), writes
// the UVs back, and the peer reports when it saw the UV-ready signal. The
// reference is a plain copy of the same payload bytes out of the mapping.
// Figures are the best of R rounds; the round trip is also given as the
// median and the worst round, and the first round alone (the host meets the
// mapping's pages for the first time there).
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_registry.h"
#include "bridge/shm_server.h"
#include "platform/platform_child_pipe.h"

namespace {

using Reply = std::map<std::string, std::string>;

Reply Parse(const std::string& line) {
    Reply r;
    std::istringstream in(line);
    std::string tok;
    in >> tok;
    r["status"] = tok;
    while (in >> tok) {
        const size_t eq = tok.find('=');
        if (eq != std::string::npos) r[tok.substr(0, eq)] = tok.substr(eq + 1);
    }
    if (r["status"] != "ok") r["error"] = line;
    return r;
}

int RunBridge(const plyra::bench::BenchArgs& args) {
    using plyra::bench::Out;
    bool ok = true;
    const int64_t quads = args.GetInt("quads", 100000, &ok);
    const int64_t objects = args.GetInt("objects", 1, &ok);
    const int64_t sets = args.GetInt("uv-sets", 1, &ok);
    const int64_t repeat = args.GetInt("repeat", 3, &ok);
    if (!ok || quads < 1 || objects < 1 || sets < 1 || repeat < 1) return plyra::bench::Fail("bad arguments");
#ifndef PLYRA_BENCH_FAKE_PEER
    return plyra::bench::Fail("the stand-in plug-in peer was not built with the tests");
#else
    const std::string suffix = plyra::platform::ProcessUniqueIpcSuffix("bench");
    ShmServer server(suffix);
    if (!server.IsMapped()) return plyra::bench::Fail("bridge not mapped: " + server.last_error);
    plyra::platform::LineChild peer;
    if (!peer.Start({PLYRA_BENCH_FAKE_PEER}, {{kPlyraBridgeSuffixVariable, suffix}}))
        return plyra::bench::Fail("could not start the peer");
    auto cmd = [&](const std::string& line) {
        std::string text;
        if (!peer.WriteLine(line) || !peer.ReadLine(&text, 120000)) return Reply{{"status", "dead"}};
        return Parse(text);
    };
    if (cmd("open")["status"] != "ok") return plyra::bench::Fail("peer could not open the bridge");

    double best_intake = 1e30, best_writeback = 1e30, best_memcpy = 1e30, best_post = 1e30;
    std::vector<double> roundtrips;
    uint64_t payload = 0;
    uint32_t V = 0, L = 0;
    for (int64_t round = 0; round < repeat; ++round) {
        std::ostringstream post;
        post << "post quads=" << quads << " objects=" << objects << " uvsets=" << sets << " kind=1 wait_ms=60000";
        if (!peer.WriteLine(post.str())) return plyra::bench::Fail("peer gone");
        ShmServer::IncomingBridgeUpdate u;
        double intake = 0;
        const double give_up = plyra::bench::NowMs() + 120000;
        for (;;) {
            const double t0 = plyra::bench::NowMs();
            const bool taken = server.PollIncomingUpdate(u);
            const double t1 = plyra::bench::NowMs();
            if (taken) {
                intake = t1 - t0;
                break;
            }
            if (t1 > give_up) return plyra::bench::Fail("post never taken: " + server.last_error);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        SharedMesh& m = u.mesh;
        for (float& f : m.uvs) f = f * 0.5f + 0.25f;
        const double w0 = plyra::bench::NowMs();
        if (!server.WriteUVsBack(m.uvs, m.seams, &m, PLYRA_ACTION_RELAX_FINISHED, 1))
            return plyra::bench::Fail("write-back failed: " + server.last_error);
        const double w1 = plyra::bench::NowMs();
        std::string text;
        if (!peer.ReadLine(&text, 120000)) return plyra::bench::Fail("peer did not answer");
        const Reply r = Parse(text);
        if (r.at("status") != "ok" || r.count("uv_ready") == 0 || r.at("uv_ready") != "1")
            return plyra::bench::Fail("peer did not see the write-back: " + text);
        payload = std::stoull(r.at("payload_bytes")) - 256;
        V = m.V;
        L = m.L;
        // The reference: the same bytes out of the mapping into fresh memory.
        const double c0 = plyra::bench::NowMs();
        std::unique_ptr<uint8_t[]> copy(new uint8_t[payload]);
        std::memcpy(copy.get(), server.mapping.base() + 256, payload);
        const double c1 = plyra::bench::NowMs();
        volatile uint8_t sink = copy[payload / 2];
        (void)sink;
        best_intake = std::min(best_intake, intake);
        best_writeback = std::min(best_writeback, w1 - w0);
        roundtrips.push_back(std::stod(r.at("roundtrip_ms")));
        best_post = std::min(best_post, std::stod(r.at("post_ms")));
        best_memcpy = std::min(best_memcpy, c1 - c0);
    }
    cmd("quit");
    peer.Finish(10000);
    const double first_roundtrip = roundtrips.front();
    std::sort(roundtrips.begin(), roundtrips.end());
    Out("quads", static_cast<int64_t>(quads));
    Out("objects", static_cast<int64_t>(objects));
    Out("uv_sets", static_cast<int64_t>(sets));
    Out("vertices", static_cast<unsigned>(V));
    Out("loops", static_cast<unsigned>(L));
    Out("payload_mb", static_cast<double>(payload) / (1024.0 * 1024.0));
    Out("peer_post_ms", best_post);
    Out("intake_ms", best_intake);
    Out("writeback_ms", best_writeback);
    Out("roundtrip_ms", roundtrips.front());
    Out("roundtrip_median_ms", roundtrips[roundtrips.size() / 2]);
    Out("roundtrip_worst_ms", roundtrips.back());
    Out("roundtrip_first_ms", first_roundtrip);
    Out("memcpy_ms", best_memcpy);
    Out("intake_vs_memcpy", best_memcpy > 0 ? best_intake / best_memcpy : 0.0);
    return 0;
#endif
}

}  // namespace

PLYRA_BENCH_COMMAND("bridge", "--quads N [--objects K] [--uv-sets S] [--repeat R]", RunBridge);
