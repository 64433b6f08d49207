// The Plyra program: the shell library does all the work.
#include <string>
#include <vector>

#include "app/shell.h"
#include "platform/platform_out_of_memory.h"
#include "platform/platform_thread_policy.h"
#include "platform/platform_time_slice.h"

int main(int argc, char** argv) {
    // Before anything can start an OpenMP team.
    plyra::platform::ApplyProgramThreadPolicy(argv);
    // Before any thread starts: every thread inherits it.
    plyra::platform::ApplyProgramTimeSlice();
    // An allocation that fails stops the running jobs instead of the program.
    plyra::platform::InstallAllocationFailureHandler();
    std::vector<std::string> args;
    args.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    return plyra::app::RunShell(args);
}
