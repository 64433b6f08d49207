#pragma once
// The headless modes of the program. Each runs on the calling thread without
// a window, prints its report to standard output (errors to standard error)
// and returns the process exit code.

#include <string>

namespace vesk_uv {

// Unwrap and SLIM timings with layout invariants, on a project file (its
// geometry block) or, with an empty path, on three generated stress meshes.
// 0 all checks passed, 1 a check failed, 2 the project could not be read.
int RunComputeBenchmarks(const std::string& project_path);

// Loads a mesh (any imported format, or a project's geometry block) into the
// UV editor, runs the stage `mode` names ("unwrap", "isl0_unwrap",
// "single_isl0", "autoseam", then four hold-Space relaxes; or one of the
// timed "profile_unwrap", "profile_mesh", "profile_cliff"; anything else only
// the holds) and prints distortion and flips after each step. 0 after a
// completed run, 1 for a usage error or a mesh that cannot be loaded.
int RunUvDiagnosticProbe(const std::string& mesh_path, const std::string& mode);

// Automatic seams on generated meshes with checks on the result; 0 when
// every check passed.
int RunAutoSeamBenchmarks();

// A scene of 128 objects, 16 materials and 16 UV sets through a project
// save and reload, a legacy project load and object isolation, then the
// material-grouped meshlets, the texture-memory caps and a normal-map
// downsample; 0 on pass, 1 with one line on standard error at the first
// failed check.
int RunUnlimitedScalabilitySelfTest();

}  // namespace vesk_uv
