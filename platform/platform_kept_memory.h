#pragma once
// Memory a part keeps for speed rather than for what it holds (the last big
// file's read block, kept so that the next read of its size finds its pages
// written). A large job needs that room more than a later read needs the
// written pages, so a job about to start lets all of it go.

namespace plyra::platform {

using LetGoOfKeptFn = void (*)();

// Adds `letGo` to what LetGoOfKeptMemory calls (a handful at most, from
// static set-up or any thread). False when there is no room left for it.
bool RegisterKeptMemory(LetGoOfKeptFn letGo);

// Calls every registered letGo, in the order registered; any thread.
void LetGoOfKeptMemory();

}  // namespace plyra::platform
