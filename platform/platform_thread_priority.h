#pragma once
// The calling thread's place among this program's own threads when the
// cores are short.
//
// Work that may wait a little (a solver's team while the user watches it)
// can step below the program's other threads, so that the threads a frame
// waits for (the UI thread, its team, a rasteriser's threads) take a core
// first whenever they want one, and the stepped-down work takes every core
// they leave. Where the kernel shares the machine between sessions or
// control groups first, and only then between the threads of one by their
// priority (Linux with autogroups, a desktop's per-application groups), this
// takes nothing from other programs' threads and gives them nothing.
//
// The step has no way back without privilege: it lasts for the thread's
// life, and threads it starts afterwards inherit it.

namespace plyra::platform {

// Lowers the calling thread's priority by `steps` (1 to 19; the kernel's
// nice steps, each about a quarter less share against a thread of the
// priority before). False, nothing changed, where the system refuses or
// `steps` is out of range.
bool LowerCallingThreadPriority(int steps);

// How many steps the calling thread is below the program's start (0 for a
// thread that never stepped down).
int CallingThreadPriorityStepsBelow();

}  // namespace plyra::platform
