// The program's own choice of how idle OpenMP workers wait and how large
// blocks are backed: made once by a restart before any parallel region,
// never over the user's own setting.
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform_process.h"
#include "platform/platform_thread_policy.h"

namespace {

using Env = std::optional<std::string>;

struct EnvCase {
    const char* name;
    Env wait_policy, spin_count, tunables, marker, memory_marker;
    int starts;
    const char* policy;
    const char* spin;
    const char* memory;
};

void SetOrUnset(const char* name, const Env& v) {
    if (v) setenv(name, v->c_str(), 1);
    else unsetenv(name);
}

const Env kUnset = std::nullopt;

}  // namespace

TEST(ThreadPolicy, ChosenOnceByARestartAndNeverOverTheUser) {
    const std::string hugePages = plyra::platform::kProgramAllocatorTunables;
    const std::string programMemory = "program (" + hugePages + ")";
    const char* program = programMemory.c_str();
    const EnvCase cases[] = {
        {"nothing set: restart with the program's choices", kUnset, kUnset, kUnset, kUnset, kUnset, 2,
         "program (GOMP_SPINCOUNT=0)", "0", program},
        {"user's wait policy: restart for the allocator alone", std::string("passive"), kUnset, kUnset, kUnset,
         kUnset, 2, "user (OMP_WAIT_POLICY=passive)", "", program},
        {"user's spin count", kUnset, std::string("5"), kUnset, kUnset, kUnset, 2, "user (GOMP_SPINCOUNT=5)", "5",
         program},
        {"user's tunables: restart for the wait setting alone", kUnset, kUnset,
         std::string("glibc.malloc.arena_max=2"), kUnset, kUnset, 2, "program (GOMP_SPINCOUNT=0)", "0",
         "user (glibc.malloc.arena_max=2)"},
        {"both the user's: no restart", std::string("active"), kUnset, std::string("glibc.malloc.hugetlb=0"), kUnset,
         kUnset, 1, "user (OMP_WAIT_POLICY=active)", "", "user (glibc.malloc.hugetlb=0)"},
        {"empty values count as unset", std::string(""), std::string(""), std::string(""), kUnset, kUnset, 2,
         "program (GOMP_SPINCOUNT=0)", "0", program},
        // A child of the program inherits the choices and starts only once.
        {"inherited from the program", kUnset, std::string("0"), hugePages, std::string("program"),
         std::string("program"), 1, "program (GOMP_SPINCOUNT=0)", "0", program},
        {"inherited, the wait setting the user's", std::string("passive"), kUnset, hugePages, std::string("user"),
         std::string("program"), 1, "user (OMP_WAIT_POLICY=passive)", "", program},
    };
    const char* saved[] = {"OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "GLIBC_TUNABLES", "PLYRA_THREAD_POLICY",
                           "PLYRA_MEMORY_POLICY", "PROBE_STARTS"};
    constexpr int kSaved = 6;
    Env before[kSaved];
    for (int i = 0; i < kSaved; ++i)
        if (const char* v = std::getenv(saved[i])) before[i] = v;

    for (const EnvCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetOrUnset("OMP_WAIT_POLICY", c.wait_policy);
        SetOrUnset("GOMP_SPINCOUNT", c.spin_count);
        SetOrUnset("GLIBC_TUNABLES", c.tunables);
        SetOrUnset("PLYRA_THREAD_POLICY", c.marker);
        SetOrUnset("PLYRA_MEMORY_POLICY", c.memory_marker);
        unsetenv("PROBE_STARTS");
        std::string out;
        const auto r = plyra::platform::RunChildCapturingOutput({PLYRA_THREAD_POLICY_PROBE, "an argument"}, out);
        ASSERT_TRUE(r.exited) << out;
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_NE(out.find("starts=" + std::to_string(c.starts) + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find(std::string("policy=") + c.policy + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find(std::string("spin=") + c.spin + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find(std::string("memory=") + c.memory + "\n"), std::string::npos) << out;
        // The restart keeps the arguments.
        EXPECT_NE(out.find("arg=an argument\n"), std::string::npos) << out;
        EXPECT_NE(out.find("team_ok=1\n"), std::string::npos) << out;
    }
    for (int i = 0; i < kSaved; ++i) SetOrUnset(saved[i], before[i]);
}
