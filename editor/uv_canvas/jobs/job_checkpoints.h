#pragma once
// A test seam of the editor's background jobs: called on a job's worker at
// each point where it looks for a cancel, with the point's name ("progress"
// for a solver's progress report). Tests record the points and raise the
// cancel at one of them. Empty in the program. Set it before a launch and
// clear it after the job was taken back: the worker reads it unguarded.

#include <functional>

class UVCanvas;

using JobCheckpointHook = std::function<void(UVCanvas&, const char*)>;

JobCheckpointHook& JobCheckpointHookSlot();

// Another seam: called on the UI thread just before a canvas starts its job
// ("job") or pack ("pack") thread. A test throws from it to stand for a
// thread that cannot be started. Empty in the program.
using ThreadStartHook = std::function<void(const char* which)>;

ThreadStartHook& ThreadStartHookSlot();
