#pragma once
// The UI thread's own allocations that cannot be served. A job runs on a
// thread of its own and ends with a message when memory runs short; what the
// UI thread does itself in a frame (a selection over millions of polygons,
// the views' draw buffers, an edit of the document, a parallel loop it runs)
// can run short as well, and an exception the frame does not catch would end
// the session. So each frame's work is one step that memory running out
// refuses: the GUI frame left open is closed so that the next one starts
// clean, every editor takes the step's edits back (its mesh and its undo
// history stand as before the frame), and the status line says
// "Not enough memory to <what> (N GB free): nothing was changed".

#include <string_view>

namespace plyra::app {

struct ShellScene;

// What the frame is doing, for the message: a command's label ("Select
// All" is said "select all"). Until a command names one, "update the views".
void NameUiStep(std::string_view label);
// The name as the message says it.
const char* UiStepName();

// Before the frame's work, and after it when it went through.
void OpenUiStep(ShellScene& scene);
void KeepUiStep(ShellScene& scene);
// An allocation of the frame's work could not be served (std::bad_alloc
// reached the frame loop).
void RefuseUiStep(ShellScene& scene);

}  // namespace plyra::app
