// The program's own choice of how idle OpenMP workers wait: made once by a
// restart before any parallel region, never over the user's own setting.
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform_process.h"

namespace {

struct EnvCase {
    const char* name;
    std::optional<std::string> wait_policy;
    std::optional<std::string> spin_count;
    std::optional<std::string> marker;
    int starts;
    const char* policy;
    const char* spin;
};

void SetOrUnset(const char* name, const std::optional<std::string>& v) {
    if (v) setenv(name, v->c_str(), 1);
    else unsetenv(name);
}

}  // namespace

TEST(ThreadPolicy, ChosenOnceByARestartAndNeverOverTheUser) {
    const EnvCase cases[] = {
        {"nothing set: restart with the program's spin count", std::nullopt, std::nullopt, std::nullopt, 2,
         "program (GOMP_SPINCOUNT=10000)", "10000"},
        {"user's wait policy", std::string("passive"), std::nullopt, std::nullopt, 1,
         "user (OMP_WAIT_POLICY=passive)", ""},
        {"user's spin count", std::nullopt, std::string("5"), std::nullopt, 1, "user (GOMP_SPINCOUNT=5)", "5"},
        {"empty values count as unset", std::string(""), std::string(""), std::nullopt, 2,
         "program (GOMP_SPINCOUNT=10000)", "10000"},
        // A child of the program inherits the choice and starts only once.
        {"inherited from the program", std::nullopt, std::string("10000"), std::string("program"), 1,
         "program (GOMP_SPINCOUNT=10000)", "10000"},
    };
    const char* saved[] = {"OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "PLYRA_THREAD_POLICY", "PROBE_STARTS"};
    std::optional<std::string> before[4];
    for (int i = 0; i < 4; ++i)
        if (const char* v = std::getenv(saved[i])) before[i] = v;

    for (const EnvCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetOrUnset("OMP_WAIT_POLICY", c.wait_policy);
        SetOrUnset("GOMP_SPINCOUNT", c.spin_count);
        SetOrUnset("PLYRA_THREAD_POLICY", c.marker);
        unsetenv("PROBE_STARTS");
        std::string out;
        const auto r = plyra::platform::RunChildCapturingOutput({PLYRA_THREAD_POLICY_PROBE, "an argument"}, out);
        ASSERT_TRUE(r.exited) << out;
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_NE(out.find("starts=" + std::to_string(c.starts) + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find(std::string("policy=") + c.policy + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find(std::string("spin=") + c.spin + "\n"), std::string::npos) << out;
        // The restart keeps the arguments.
        EXPECT_NE(out.find("arg=an argument\n"), std::string::npos) << out;
        EXPECT_NE(out.find("team_ok=1\n"), std::string::npos) << out;
    }
    for (int i = 0; i < 4; ++i) SetOrUnset(saved[i], before[i]);
}
