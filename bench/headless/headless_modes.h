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

// Loads a mesh (OBJ, FBX or a project's geometry block), runs the stages of
// `mode` ("imported", "unwrap" or "autoseam") and prints distortion and
// flips after each. 0 after a completed run, 1 for a usage error or a mesh
// that cannot be loaded.
int RunUvDiagnosticProbe(const std::string& mesh_path, const std::string& mode);

// Automatic seams on generated meshes with checks on the result; 0 when
// every check passed.
int RunAutoSeamBenchmarks();

// A scene of 128 objects, 16 materials and 16 UV sets through a project
// save and reload, a legacy project load and object isolation; 0 on pass.
int RunUnlimitedScalabilitySelfTest();

}  // namespace vesk_uv
