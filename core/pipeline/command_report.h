#pragma once
// What the automatic commands share: the caller's objects they work with,
// the hooks through which a caller follows and stops them, and the report
// of what happened. A command runs on the caller's thread and words no
// message: the report's counts and its error kind are for the caller to
// put into words.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "core/pipeline/memory_guard.h"
#include "core/seams/auto_seam_config.h"
#include "core/solvers/foldover/foldover_repair.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"

class SlimOptimizer;
class UVConstraintManager;

namespace vesk_uv::pipeline {

// Why a command did not run to its end.
enum class CommandError : uint8_t {
    None = 0,          // it ran to its end
    Cancelled,         // the cancel flag (or a refused progress report) stopped it
    UnwrapFailed,      // the Unwrap command flattened no island: nothing to flatten, or a degenerate mesh
    SeamUnwrapFailed,  // the unwrap after the automatic seams flattened no island
    NotEnoughMemory,   // refused before it started, or stopped, for memory (the report's `memory`)
};

// The text the program shows for an error kind ("" for None).
const char* CommandErrorText(CommandError error);

// The caller's own objects a command works with; each may be null.
struct CommandLinks {
    // Pins and slides the relax keeps; a rectify adds its corner pins here.
    UVConstraintManager* constraints = nullptr;
    // The solver that relaxes and holds the GPU session (the editor's own);
    // null: the command makes one for the call.
    SlimOptimizer* optimizer = nullptr;
};

// How a caller follows and stops a command; every member may be empty.
struct CommandHooks {
    // Raised by the caller to stop; read at every check point and inside the
    // solvers. A stopped command leaves the mesh as far as it got. The
    // command raises it itself when the memory runs short (its report then
    // says NotEnoughMemory).
    std::atomic<bool>* cancel = nullptr;
    // The command's progress bar, moved forward from where it stands to 1.
    std::atomic<float>* bar = nullptr;
    // A solver's step report: step `step` of `count` (never below 1), with
    // the distortion it measured (0 when none). Any thread the command runs on.
    std::function<void(int step, int count, float value)> step;
    // The stage the command enters: "Seams", "Flattening", "Relaxing",
    // "Checking", "Packing".
    std::function<void(const char* stage)> stage;
    // Told of every named point where the command looks at the cancel
    // ("progress" for a solver's report), before it reads the flag.
    std::function<void(const char* where)> checkpoint;
};

// Wall-clock milliseconds of a command's stages (0 for a stage not run).
struct CommandStageTimes {
    double seamsMs = 0.0;       // the automatic seams
    double openChartsMs = 0.0;  // charts with no flat layout cut open before the unwrap
    double unwrapMs = 0.0;      // the unwrap as a whole (its phases in UnwrapReport)
    double rectifyMs = 0.0;     // the rectify of the listed polygons
    double draftPackMs = 0.0;   // the draft pack of a part after automatic seams
    double evaluateMs = 0.0;    // the closing distortion and flip count
    double totalMs = 0.0;       // the command from its start to its return
};

// What a command did. Fields are counts the caller may show or compare;
// a field a command has no stage for stays at its default.
struct CommandReport {
    CommandError error = CommandError::None;
    bool usedGpu = false;       // a GPU backend flattened or relaxed part of the mesh
    uint32_t chartsOpened = 0;  // seam flags set to open charts with no flat layout
    uint32_t closedChartsCut = 0;  // charts with no border at all, cut into charts as the automatic seams cut
    AutoSeamResult seams;       // the automatic seams' counts
    bool unwrapped = false;     // the unwrap ran and flattened at least one island
    UnwrapReport unwrap;        // the unwrap's mends, cuts, fallbacks and phase times
    bool packedPart = false;    // the draft pack of a part ran
    uint32_t islands = 0;       // islands of the selection at the end
    bool evaluated = false;     // `evaluation` holds the closing measure
    FoldoverRepairResult evaluation;  // distortion, flips and flipped polygons of the whole mesh
    CommandStageTimes ms;
    // The work as the memory check saw it, and for NotEnoughMemory the
    // memory it needed and the memory there was.
    MemoryWork memoryWork = MemoryWork::Unwrap;
    uint64_t memoryTriangles = 0;
    MemoryShortfall memory;
};

// The text for the report's error: CommandErrorText, or for NotEnoughMemory
// "Not enough memory to ... (needs about N GB, M GB free)".
std::string CommandErrorMessage(const CommandReport& report);

}  // namespace vesk_uv::pipeline
