// The program's own choice of how idle OpenMP workers wait and how large
// blocks are backed: made once by a restart before any parallel region,
// never over the user's own setting.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform_process.h"
#include "platform/platform_thread_policy.h"

namespace {

using Env = std::optional<std::string>;

// One row of the table: the five optional values go into the child's environment, the rest is the
// report expected back. starts counts entries into main, so 2 means one restart and 1 means none.
struct EnvCase {
    const char* name;
    Env wait_policy, spin_count, tunables, marker, memory_marker;
    int starts;
    const char* policy;
    const char* spin;
    const char* memory;
};

// An empty string is still set, as a variable with no text; only nullopt removes the name. The
// cases depend on that difference, and the final 1 lets setenv replace a value left by the
// previous case.
void SetOrUnset(const char* name, const Env& v) {
    if (v) setenv(name, v->c_str(), 1);
    else unsetenv(name);
}

const Env kUnset = std::nullopt;

}  // namespace

// The choice takes effect at process start, so each row prepares this process's environment, runs
// the probe as a fresh child and searches its printed report.
TEST(ThreadPolicy, ChosenOnceByARestartAndNeverOverTheUser) {
    const std::string hugePages = plyra::platform::kProgramAllocatorTunables;
    const std::string programMemory = "program (" + hugePages + ")";
    // The rows keep bare pointers, so programMemory must outlive the table.
    const char* program = programMemory.c_str();
    // In the second row the user's wait policy stands and no spin count is added, so spin is
    // expected empty; the allocator setting still needs the restart, hence 2 starts. Only rows
    // where neither setting is left to choose, or where the markers say it was already chosen,
    // expect 1.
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
    // Must equal the number of names in saved, since the loops index both arrays with it.
    constexpr int kSaved = 6;
    Env before[kSaved];
    // The text is copied into a string because the pointer from getenv need not survive the later
    // setenv and unsetenv calls. A name that is absent stays nullopt and is removed again at the
    // end.
    for (int i = 0; i < kSaved; ++i)
        if (const char* v = std::getenv(saved[i])) before[i] = v;

    for (const EnvCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetOrUnset("OMP_WAIT_POLICY", c.wait_policy);
        SetOrUnset("GOMP_SPINCOUNT", c.spin_count);
        SetOrUnset("GLIBC_TUNABLES", c.tunables);
        SetOrUnset("PLYRA_THREAD_POLICY", c.marker);
        SetOrUnset("PLYRA_MEMORY_POLICY", c.memory_marker);
        // The probe adds one to whatever it finds here, so an inherited 3 would make a single
        // restart report 5 instead of 2.
        unsetenv("PROBE_STARTS");
        std::string out;
        // The argument contains a space, so the check for it below also notices an argument split
        // in two by the restart.
        const auto r = plyra::platform::RunChildCapturingOutput({PLYRA_THREAD_POLICY_PROBE, "an argument"}, out);
        ASSERT_TRUE(r.exited) << out;
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_NE(out.find("starts=" + std::to_string(c.starts) + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find(std::string("policy=") + c.policy + "\n"), std::string::npos) << out;
        // The closing newline makes the match reach the end of the value: without it an expected
        // empty spin count would also match "spin=0".
        EXPECT_NE(out.find(std::string("spin=") + c.spin + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find(std::string("memory=") + c.memory + "\n"), std::string::npos) << out;
        // The restart keeps the arguments.
        EXPECT_NE(out.find("arg=an argument\n"), std::string::npos) << out;
        EXPECT_NE(out.find("team_ok=1\n"), std::string::npos) << out;
    }
    for (int i = 0; i < kSaved; ++i) SetOrUnset(saved[i], before[i]);
}

// Programs the program starts for the user (found on PATH, the opener, a
// host's launcher) see the environment the user gave the program: the
// program's own choices and their markers are not passed on, the user's
// own settings are. The program's own helpers (named by path) run with its
// whole environment.
TEST(ThreadPolicy, OtherProgramsGetTheUsersEnvironmentHelpersTheProgramsOwn) {
    const std::string tunables = plyra::platform::kProgramAllocatorTunables;
    // What one kind of child should find in its environment; nullopt stands for a name that must
    // be absent, which the probe prints as <unset>.
    struct Expect {
        Env tunables, spin, wait, marker, memoryMarker;
    };
    // other applies to the three ways of starting a foreign program, helper to the one started by
    // its path.
    struct Case {
        const char* name;
        Env wait, spin, tunables;
        Expect other, helper;
    };
    const Env p = std::string("program");
    // A marker appears in the helper's environment only after a restart. With the user's tunables
    // alone, the wait setting still causes one, so the thread marker is "program" while the memory
    // marker stays unset; with both settings the user's, neither marker exists.
    const Case cases[] = {
        {"the program chose both", kUnset, kUnset, kUnset, {kUnset, kUnset, kUnset, kUnset, kUnset},
         {tunables, std::string("0"), kUnset, p, p}},
        {"the user chose the tunables", kUnset, kUnset, std::string("glibc.malloc.arena_max=2"),
         {std::string("glibc.malloc.arena_max=2"), kUnset, kUnset, kUnset, kUnset},
         {std::string("glibc.malloc.arena_max=2"), std::string("0"), kUnset, p, kUnset}},
        {"the user chose the wait policy", std::string("passive"), kUnset, kUnset,
         {kUnset, kUnset, std::string("passive"), kUnset, kUnset},
         {tunables, kUnset, std::string("passive"), std::string("user"), p}},
        {"the user chose both: nothing of the program's", kUnset, std::string("7"), std::string("glibc.malloc.hugetlb=0"),
         {std::string("glibc.malloc.hugetlb=0"), std::string("7"), kUnset, kUnset, kUnset},
         {std::string("glibc.malloc.hugetlb=0"), std::string("7"), kUnset, kUnset, kUnset}},
    };
    const char* saved[] = {"OMP_WAIT_POLICY", "GOMP_SPINCOUNT",      "GLIBC_TUNABLES", "PLYRA_THREAD_POLICY",
                           "PLYRA_MEMORY_POLICY", "PROBE_STARTS", "PROBE_USER_VAR"};
    constexpr int kSaved = 7;
    Env before[kSaved];
    for (int i = 0; i < kSaved; ++i)
        if (const char* v = std::getenv(saved[i])) before[i] = v;
    // The process id keeps test processes running at the same time out of each other's directory.
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("plyra_child_env_" + std::to_string(getpid()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetOrUnset("OMP_WAIT_POLICY", c.wait);
        SetOrUnset("GOMP_SPINCOUNT", c.spin);
        SetOrUnset("GLIBC_TUNABLES", c.tunables);
        // The markers must be absent for the probe to behave as a first start; left in place, they
        // would present the values as inherited from the program.
        unsetenv("PLYRA_THREAD_POLICY");
        unsetenv("PLYRA_MEMORY_POLICY");
        unsetenv("PROBE_STARTS");
        setenv("PROBE_USER_VAR", "kept", 1);
        // The probe accepts spawned.txt and detached.txt as soon as they hold the end mark, so
        // files from the previous case would be read as this one's results.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        std::string out;
        const auto r =
            plyra::platform::RunChildCapturingOutput({PLYRA_THREAD_POLICY_PROBE, "child-env", root.string()}, out);
        ASSERT_TRUE(r.exited) << out;
        // Builds the whole line to look for, such as "child.spawned.GOMP_SPINCOUNT=<unset>", so a
        // leftover value of any kind fails the match.
        const auto expect = [&out](const char* way, const char* name, const Env& v) {
            const std::string line =
                std::string("child.") + way + "." + name + "=" + (v ? *v : std::string("<unset>")) + "\n";
            EXPECT_NE(out.find(line), std::string::npos) << line << out;
        };
        for (const char* way : {"program_on_path", "spawned", "detached", "own_helper"}) {
            SCOPED_TRACE(way);
            const Expect& e = std::string(way) == "own_helper" ? c.helper : c.other;
            expect(way, "GLIBC_TUNABLES", e.tunables);
            expect(way, "GOMP_SPINCOUNT", e.spin);
            expect(way, "OMP_WAIT_POLICY", e.wait);
            expect(way, "PLYRA_THREAD_POLICY", e.marker);
            expect(way, "PLYRA_MEMORY_POLICY", e.memoryMarker);
            // This also proves that the child reported at all: if its file never arrives, the
            // probe prints every name as <unset>, which would satisfy the checks for absent names
            // but not this one.
            expect(way, "PROBE_USER_VAR", std::string("kept"));
        }
    }
    std::filesystem::remove_all(root);
    for (int i = 0; i < kSaved; ++i) SetOrUnset(saved[i], before[i]);
}
