// plyra_bench bridge-core --corners N [--threads T]
// The four bridge core workers on a generated quad grid of about N corners,
// at T participants (default: the processors of the affinity mask) and at
// one, beside plain references: a serial loop for packing and expansion,
// sort-and-unique for the edges and a hash-map weld. Per op:
// <op>_ms, <op>_1t_ms, <op>_ref_ms, <op>_speedup (1t / T) and
// <op>_vs_ref (ref / T). Each time is the best of consecutive runs: at
// least 3 and until 200 ms have passed (at most 30), because a phase of a
// fraction of a millisecond is easily held up once by another program.
//
// ceiling_speedup: what the machine gives T threads at that moment on work
// with nothing shared (each thread sorts 4096-key blocks of its own keys,
// as the edge sort does): the best any worker's <op>_speedup can reach.
// memory_ceiling_speedup: the same for streaming through memory (each
// thread reads and writes its share of two 64 MB arrays, larger than the
// caches): the most a worker can reach whose data do not fit in the caches
// and whose work is little more than reading and writing them, as packing
// and expansion on large meshes.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/bench_registry.h"
#include "bridge_core/bridge_core_ops.h"

namespace {

using plyra::bridge_core::Frame;

struct Grid {
    std::vector<int32_t> sizes, corners;
    std::vector<float> uvs;
    std::vector<double> points;
    uint32_t vertexCount = 0;
};

Grid MakeGrid(uint64_t cornersWanted) {
    const uint32_t side = std::max<uint32_t>(2, static_cast<uint32_t>(std::sqrt(static_cast<double>(cornersWanted) / 4.0)));
    Grid g;
    const uint32_t w = side, h = side;
    g.vertexCount = (w + 1) * (h + 1);
    g.points.resize(4ull * g.vertexCount);
    for (uint32_t i = 0; i < g.vertexCount; ++i) {
        g.points[4ull * i] = i % (w + 1);
        g.points[4ull * i + 1] = 0.5 * (i / (w + 1));
        g.points[4ull * i + 2] = std::sin(0.01 * i);
        g.points[4ull * i + 3] = 1.0;
    }
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            g.sizes.push_back(4);
            const uint32_t v0 = y * (w + 1) + x;
            const uint32_t vs[4] = {v0, v0 + 1, v0 + w + 2, v0 + w + 1};
            const uint32_t cx[4] = {x, x + 1, x + 1, x}, cy[4] = {y, y, y + 1, y + 1};
            for (int k = 0; k < 4; ++k) {
                g.corners.push_back(static_cast<int32_t>(vs[k]));
                float u = static_cast<float>(cx[k]) / w;
                if (x % 16 == 0 && k != 1 && k != 2) u += 0.25f;  // a seam every 16 columns
                g.uvs.push_back(u);
                g.uvs.push_back(static_cast<float>(cy[k]) / h);
            }
        }
    }
    return g;
}

double BestOf(const std::function<void()>& fn) {
    double best = 1e300;
    const double start = plyra::bench::NowMs();
    for (int r = 0; r < 30 && (r < 3 || plyra::bench::NowMs() - start < 200.0); ++r) {
        const double t0 = plyra::bench::NowMs();
        fn();
        best = std::min(best, plyra::bench::NowMs() - t0);
    }
    return best;
}

// Starts T - 1 threads before the clock, then runs share(t) on each of the
// T threads (the caller being thread 0); the time from the start signal
// until the last has finished.
double SharesTogetherMs(int T, const std::function<void(int)>& share) {
    std::atomic<bool> go{false};
    std::atomic<int> done{0};
    auto work = [&](int t) {
        while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
        share(t);
        done.fetch_add(1, std::memory_order_release);
    };
    std::vector<std::thread> threads;
    for (int t = 1; t < T; ++t) threads.emplace_back(work, t);
    const double t0 = plyra::bench::NowMs();
    go.store(true, std::memory_order_release);
    work(0);
    while (done.load(std::memory_order_acquire) < T) std::this_thread::yield();
    const double ms = plyra::bench::NowMs() - t0;
    for (auto& th : threads) th.join();
    return ms;
}

// T threads each sort the blocks of their own share of `perThread * T` keys.
double IndependentSortMs(int T, size_t perThread) {
    std::vector<std::vector<uint64_t>> keys(static_cast<size_t>(T));
    for (int t = 0; t < T; ++t) {
        keys[static_cast<size_t>(t)].resize(perThread);
        uint64_t x = 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(t + 1);
        for (uint64_t& k : keys[static_cast<size_t>(t)]) k = (x = x * 6364136223846793005ull + 1442695040888963407ull);
    }
    return SharesTogetherMs(T, [&](int t) {
        auto& k = keys[static_cast<size_t>(t)];
        for (size_t s = 0; s + 4096 <= k.size(); s += 4096) std::sort(k.begin() + s, k.begin() + s + 4096);
    });
}

// T threads each stream their share of b = 2 a + b.
double StreamMs(int T, const std::vector<float>& a, std::vector<float>& b) {
    const size_t n = a.size();
    return SharesTogetherMs(T, [&](int t) {
        const size_t begin = n * static_cast<size_t>(t) / static_cast<size_t>(T);
        const size_t end = n * static_cast<size_t>(t + 1) / static_cast<size_t>(T);
        for (size_t i = begin; i < end; ++i) b[i] = 2.0f * a[i] + b[i];
    });
}

// One thread's streaming time over T threads', best of five each; the
// arrays are far larger than any cache.
double MemoryCeilingSpeedup(int T) {
    std::vector<float> a(size_t(1) << 24, 1.0f), b(size_t(1) << 24, 0.0f);
    double one = 1e300, many = 1e300;
    for (int r = 0; r < 5; ++r) {
        one = std::min(one, StreamMs(1, a, b));
        many = std::min(many, StreamMs(T, a, b));
    }
    return many > 0 ? one / many : 0.0;
}

// One thread's time for the whole work over the time of T threads that
// split it, best of three each.
double CeilingSpeedup(int T) {
    constexpr size_t kKeys = size_t(1) << 21;
    double one = 1e300, many = 1e300;
    for (int r = 0; r < 3; ++r) {
        one = std::min(one, IndependentSortMs(1, kKeys));
        many = std::min(many, IndependentSortMs(T, kKeys / static_cast<size_t>(T)));
    }
    return many > 0 ? one / many : 0.0;
}

void Report(const char* op, double t, double one, double ref) {
    const std::string o(op);
    plyra::bench::Out(o + "_ms", t);
    plyra::bench::Out(o + "_1t_ms", one);
    plyra::bench::Out(o + "_ref_ms", ref);
    plyra::bench::Out(o + "_speedup", t > 0 ? one / t : 0.0);
    plyra::bench::Out(o + "_vs_ref", t > 0 ? ref / t : 0.0);
}

int Run(const plyra::bench::BenchArgs& args) {
    bool ok = true;
    const int64_t n = args.GetInt("corners", 1000000, &ok);
    const int64_t threads = args.GetInt("threads", 0, &ok);
    if (!ok || n < 16 || n > 200000000) return plyra::bench::Fail("--corners must be 16..200000000");
    const Frame many = threads > 0 ? plyra::bridge_core::MakeFrame(static_cast<int>(threads))
                                   : plyra::bridge_core::CallFrame();
    const Frame one = plyra::bridge_core::MakeFrame(1);
    const Grid g = MakeGrid(static_cast<uint64_t>(n));
    const uint32_t C = static_cast<uint32_t>(g.corners.size()), P = static_cast<uint32_t>(g.sizes.size());
    plyra::bench::Out("corners", static_cast<uint64_t>(C));
    plyra::bench::Out("threads", many.participants);

    // Point packing.
    std::vector<float> xyz(3ull * g.vertexCount);
    auto pack = [&](const Frame& f) { plyra::bridge_core::PackPoints(f, g.points.data(), g.vertexCount, 4, 1, xyz.data()); };
    const double packT = BestOf([&] { pack(many); }), pack1 = BestOf([&] { pack(one); });
    const double packRef = BestOf([&] {
        for (uint32_t i = 0; i < g.vertexCount; ++i) {
            xyz[3ull * i] = static_cast<float>(g.points[4ull * i]);
            xyz[3ull * i + 1] = -static_cast<float>(g.points[4ull * i + 2]);
            xyz[3ull * i + 2] = static_cast<float>(g.points[4ull * i + 1]);
        }
    });
    Report("pack", packT, pack1, packRef);

    // Unique edges.
    std::vector<uint32_t> edges(2ull * C);
    uint32_t edgeCount = 0;
    auto ext = [&](const Frame& f) {
        plyra::bridge_core::ExtractUniqueEdges(f, g.sizes.data(), P, g.corners.data(), C, 0, edges.data(), C, &edgeCount);
    };
    const double edgesT = BestOf([&] { ext(many); }), edges1 = BestOf([&] { ext(one); });
    uint64_t refEdges = 0;
    const double edgesRef = BestOf([&] {
        std::vector<uint64_t> keys;
        keys.reserve(C);
        for (uint32_t p = 0, s = 0; p < P; s += g.sizes[p], ++p) {
            for (int k = 0; k < g.sizes[p]; ++k) {
                const uint32_t a = g.corners[s + k], b = g.corners[s + (k + 1) % g.sizes[p]];
                keys.push_back((static_cast<uint64_t>(std::min(a, b)) << 32) | std::max(a, b));
            }
        }
        std::sort(keys.begin(), keys.end());
        refEdges = std::unique(keys.begin(), keys.end()) - keys.begin();
    });
    Report("edges", edgesT, edges1, edgesRef);
    plyra::bench::Out("edges_count", static_cast<uint64_t>(edgeCount));
    plyra::bench::Out("edges_ref_count", refEdges);

    // UV weld.
    std::vector<float> u(C), v(C), expanded(2ull * C);
    std::vector<uint32_t> ids(C);
    uint32_t uvCount = 0;
    auto weld = [&](const Frame& f) {
        plyra::bridge_core::WeldUVs(f, g.corners.data(), g.uvs.data(), C, g.vertexCount, 1e-6f, 0, u.data(), v.data(),
                                    &uvCount, ids.data());
    };
    const double weldT = BestOf([&] { weld(many); }), weld1 = BestOf([&] { weld(one); });
    uint64_t refUVs = 0;
    const double weldRef = BestOf([&] {
        struct KeyHash {
            size_t operator()(const std::pair<uint64_t, uint64_t>& k) const {
                return std::hash<uint64_t>()(k.first * 0x9E3779B97F4A7C15ull ^ k.second);
            }
        };
        std::unordered_map<std::pair<uint64_t, uint64_t>, uint32_t, KeyHash> map;
        map.reserve(C);
        std::vector<uint32_t> refIds(C);
        for (uint32_t c = 0; c < C; ++c) {
            const int64_t qu = std::llround(g.uvs[2ull * c] * 1e6), qv = std::llround(g.uvs[2ull * c + 1] * 1e6);
            const auto key = std::make_pair(static_cast<uint64_t>(g.corners[c]),
                                            (static_cast<uint64_t>(qu) << 32) ^ static_cast<uint64_t>(qv));
            refIds[c] = map.emplace(key, static_cast<uint32_t>(map.size())).first->second;
        }
        refUVs = map.size();
    });
    Report("weld", weldT, weld1, weldRef);
    plyra::bench::Out("weld_uv_count", static_cast<uint64_t>(uvCount));
    plyra::bench::Out("weld_ref_uv_count", refUVs);

    // UV expansion (direct path: every polygon fully mapped).
    std::vector<int32_t> sids(ids.begin(), ids.end());
    auto expand = [&](const Frame& f) {
        plyra::bridge_core::ExpandIndexedUVs(f, u.data(), v.data(), uvCount, g.sizes.data(), P, sids.data(), C,
                                             g.sizes.data(), P, C, expanded.data());
    };
    const double expT = BestOf([&] { expand(many); }), exp1 = BestOf([&] { expand(one); });
    const double expRef = BestOf([&] {
        for (uint32_t c = 0; c < C; ++c) {
            const int32_t k = sids[c];
            const bool in = k >= 0 && static_cast<uint32_t>(k) < uvCount;
            expanded[2ull * c] = in ? u[k] : 0.0f;
            expanded[2ull * c + 1] = in ? v[k] : 0.0f;
        }
    });
    Report("expand", expT, exp1, expRef);
    plyra::bench::Out("ceiling_speedup", CeilingSpeedup(many.participants));
    plyra::bench::Out("memory_ceiling_speedup", MemoryCeilingSpeedup(many.participants));
    return 0;
}

}  // namespace

PLYRA_BENCH_COMMAND("bridge-core", "--corners N [--threads T]", Run);
