// The shared library as a plug-in sees it: loaded with dlopen, its five
// functions resolved by name, called from threads pinned to one processor
// and from several host threads at once.

#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "bridge_core/plyra_bridge_core.h"
#include "tests/bridge_core/bridge_core_fixtures.h"

using plyra::bridge_core::testing::MakeQuadGrid;
using plyra::bridge_core::testing::QuadGrid;

namespace {

// Loads the built bridge core library and exercises it through its exported entries alone. Library
// resolves the five entries and closes the handle when it goes out of scope. RunAll drives the
// four workers over one generated mesh, feeds the weld's UVs and ids into the expansion, and
// gathers results and return codes in an Outputs that compares as a whole. The tests set such runs
// against each other: pinned and unpinned, concurrent and alone, first call and repeat. Complete
// must hold before an entry is called, because a failed lookup leaves a null pointer.
struct Library {
    void* handle = nullptr;
    // Taking the types from the header keeps these pointers in step with its declarations.
    // decltype does not evaluate its operand, so this creates no link-time reference to the
    // library.
    decltype(&plyra_bridge_core_abi_version) version = nullptr;
    decltype(&plyra_pack_maya_points) pack = nullptr;
    decltype(&plyra_extract_unique_edges) edges = nullptr;
    decltype(&plyra_weld_uvs) weld = nullptr;
    decltype(&plyra_expand_indexed_uvs) expand = nullptr;

    Library() {
        // RTLD_NOW makes an unresolved function fail here rather than at its first call, and
        // RTLD_LOCAL keeps the library's symbols out of the global lookup scope.
        handle = dlopen(PLYRA_BRIDGE_CORE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        version = reinterpret_cast<decltype(version)>(dlsym(handle, "plyra_bridge_core_abi_version"));
        pack = reinterpret_cast<decltype(pack)>(dlsym(handle, "plyra_pack_maya_points"));
        edges = reinterpret_cast<decltype(edges)>(dlsym(handle, "plyra_extract_unique_edges"));
        weld = reinterpret_cast<decltype(weld)>(dlsym(handle, "plyra_weld_uvs"));
        expand = reinterpret_cast<decltype(expand)>(dlsym(handle, "plyra_expand_indexed_uvs"));
    }
    ~Library() {
        if (handle) dlclose(handle);
    }
    bool Complete() const { return handle && version && pack && edges && weld && expand; }
};

// Everything the four workers give for one mesh, as raw bytes.
struct Outputs {
    std::vector<float> points;
    std::vector<uint32_t> edges;
    std::vector<float> u, v, expanded;
    std::vector<uint32_t> ids;
    std::vector<int32_t> codes;
    bool operator==(const Outputs&) const = default;
};

// Return codes are pushed in call order: pack, edge size query, edge extraction, weld, expansion.
// Tests compare that vector by position, so a new call here changes the expected list.
Outputs RunAll(const Library& lib, const QuadGrid& g) {
    Outputs o;
    const uint32_t n = static_cast<uint32_t>(g.corners.size());
    std::vector<double> pts(4 * static_cast<size_t>(g.vertexCount));
    for (size_t i = 0; i < pts.size(); ++i) pts[i] = static_cast<double>(i % 977) * 0.37 - 50.0;
    o.points.resize(3 * static_cast<size_t>(g.vertexCount));
    o.codes.push_back(lib.pack(pts.data(), g.vertexCount, 4, 1, o.points.data()));
    uint32_t count = 0;
    // With no buffer and capacity 0 this call only reports the edge count, which sizes the buffer
    // for the second call.
    o.codes.push_back(lib.edges(g.sizes.data(), static_cast<uint32_t>(g.sizes.size()), g.corners.data(), n, 1,
                                nullptr, 0, &count));
    o.edges.resize(2 * static_cast<size_t>(count));
    o.codes.push_back(lib.edges(g.sizes.data(), static_cast<uint32_t>(g.sizes.size()), g.corners.data(), n, 1,
                                o.edges.data(), count, &count));
    o.u.resize(n);
    o.v.resize(n);
    o.ids.resize(n);
    uint32_t uvCount = 0;
    o.codes.push_back(lib.weld(g.corners.data(), g.uvs.data(), n, g.vertexCount, 1e-6f, 0, o.u.data(), o.v.data(),
                               &uvCount, o.ids.data()));
    // The weld buffers were sized for the worst case, one UV per corner; only the first uvCount
    // entries hold results.
    o.u.resize(uvCount);
    o.v.resize(uvCount);
    std::vector<int32_t> ids(o.ids.begin(), o.ids.end());
    o.expanded.resize(2 * static_cast<size_t>(n));
    o.codes.push_back(lib.expand(o.u.data(), o.v.data(), uvCount, g.sizes.data(), static_cast<uint32_t>(g.sizes.size()),
                                 ids.data(), n, g.sizes.data(), static_cast<uint32_t>(g.sizes.size()), n,
                                 o.expanded.data()));
    return o;
}

// Runs fn on a thread whose affinity mask holds one processor, as a host
// started under "taskset -c 0" would.
template <class Fn>
void OnOneProcessor(Fn&& fn) {
    std::thread t([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        // The processor is picked from the mask the thread already has, since processor 0 may not
        // be allowed to this process. If the mask can't be read, fn still runs, only unpinned.
        if (sched_getaffinity(0, sizeof(set), &set) == 0) {
            int first = 0;
            while (first < CPU_SETSIZE && !CPU_ISSET(first, &set)) ++first;
            CPU_ZERO(&set);
            CPU_SET(first, &set);
            pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
        }
        fn();
    });
    // Joining before returning keeps fn and the caller's captured locals alive while the thread
    // uses them. The pinning ends with the thread, so the caller's own mask is untouched.
    t.join();
}

}  // namespace

TEST(BridgeCoreLibrary, LoadsAsAPluginWouldAndReportsVersionOne) {
    Library lib;
    ASSERT_TRUE(lib.Complete()) << dlerror();
    EXPECT_EQ(lib.version(), 1);
    EXPECT_EQ(lib.version(), 1);
    // Nothing else of ours is reachable by name.
    EXPECT_EQ(dlsym(lib.handle, "_ZN5plyra11bridge_core9CallFrameEv"), nullptr);
    EXPECT_EQ(dlsym(lib.handle, "_ZN5plyra8platform22AffinityProcessorCountEv"), nullptr);
    // The documented quad through the exported entry.
    const int32_t sizes[1] = {4}, corners[4] = {0, 1, 2, 3};
    uint32_t edges[8], count = 0;
    ASSERT_EQ(lib.edges(sizes, 1, corners, 4, 1, edges, 4, &count), 0);
    EXPECT_EQ(std::vector<uint32_t>(edges, edges + 8), (std::vector<uint32_t>{1, 2, 1, 4, 2, 3, 3, 4}));
}

TEST(BridgeCoreLibrary, OneProcessorAndAllGiveTheSameBytes) {
    Library lib;
    ASSERT_TRUE(lib.Complete());
    // The grids give 1600 and 28800 corners, one small mesh and one large.
    for (const auto& dims : {std::pair{20u, 20u}, std::pair{90u, 80u}}) {
        const QuadGrid g = MakeQuadGrid(dims.first, dims.second);
        const Outputs all = RunAll(lib, g);
        // The size query answers -3 with the count; every other call 0.
        EXPECT_EQ(all.codes, (std::vector<int32_t>{0, PLYRA_BC_OUTPUT_TOO_SMALL, 0, 0, 0}));
        Outputs one;
        OnOneProcessor([&] { one = RunAll(lib, g); });
        EXPECT_TRUE(one == all) << g.corners.size() << " corners";
    }
}

TEST(BridgeCoreLibrary, ConcurrentCallsFromSeveralHostThreadsAreIndependent) {
    Library lib;
    ASSERT_TRUE(lib.Complete());
    const QuadGrid a = MakeQuadGrid(70, 60), b = MakeQuadGrid(33, 41, 3);
    const Outputs refA = RunAll(lib, a), refB = RunAll(lib, b);
    constexpr int kThreads = 4;
    // Each thread adds only to its own int, so no lock is needed; the main thread reads them after
    // the joins.
    std::vector<int> same(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                // Neighbouring threads work on different meshes in the same round: thread 0 runs
                // a, b, a while thread 1 runs b, a, b.
                const bool useA = (t + round) % 2 == 0;
                same[t] += RunAll(lib, useA ? a : b) == (useA ? refA : refB);
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(same[t], 3) << "thread " << t;
}

namespace {
// Linux lists one entry per live thread in this directory; names starting with a dot are the
// directory links. Returns 0 if it can't be opened.
int ThreadsOfThisProcess() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}
}  // namespace

// The helpers are kept between calls for the library's lifetime, and not a
// moment longer: unloading the library ends and joins every one of them.
TEST(BridgeCoreLibrary, HelpersLiveUntilTheLibraryIsUnloaded) {
    const int before = ThreadsOfThisProcess();
    const QuadGrid g = MakeQuadGrid(90, 80);
    {
        Library lib;
        ASSERT_TRUE(lib.Complete());
        const Outputs first = RunAll(lib, g);
        const int during = ThreadsOfThisProcess();
        // With a single processor the library may have no reason to start helpers, so growth is
        // only required beyond that.
        if (std::thread::hardware_concurrency() > 1) {
            EXPECT_GT(during, before);
        }
        // Later calls reuse the helpers and give the same bytes.
        EXPECT_TRUE(RunAll(lib, g) == first);
        EXPECT_EQ(ThreadsOfThisProcess(), during);
    }
    // RTLD_NOLOAD loads nothing and returns a handle only if the library is still resident, so
    // null proves that the scope's end really unloaded it.
    EXPECT_EQ(dlopen(PLYRA_BRIDGE_CORE_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library was unloaded";
    EXPECT_EQ(ThreadsOfThisProcess(), before);
}
