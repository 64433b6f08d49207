#pragma once
// A child process of our own helpers that cannot outgrow its bounds: a limit
// on its memory, a wall-clock limit, and a flag that ends it early. The
// child runs as the leader of a process group of its own; whatever ends it
// (its own exit, a limit, the flag) ends that whole group too, so nothing it
// started can keep its output open and hold the reader. The child is reaped
// on every path, an exception of the consumer included.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform_process.h"

namespace plyra::platform {

struct ChildBounds {
    // The most the child may map for its data (heap, stacks, private
    // mappings), in bytes; 0 for no limit. Past it an allocation of the
    // child fails. A build under a sanitizer applies none: its shadow memory
    // is counted as data and would be refused at the child's start.
    uint64_t memory_bytes = 0;
    // Wall-clock time from the start, in milliseconds; 0 for no limit.
    uint64_t time_limit_ms = 0;
    // Read while the child runs: once true it is ended.
    const std::atomic<bool>* cancel = nullptr;
};

// Whether ChildBounds::memory_bytes takes effect in this build.
bool ChildMemoryLimitApplies();

class ChildOutput;

// Runs argv[0] (a path, not searched on PATH) with argv, standard input from
// the null device, standard error inherited, and hands its standard output
// (a pipe widened to 1 MiB where the system allows) to `consume`. What
// `consume` leaves unread is read and dropped until the child ends. Returns
// once the child is reaped; the outcome says how it ended. The child is a
// helper of this program (its import reader): it runs with the program's
// own environment, its wait and allocator choices included, since it does
// the program's work in its place and ends after it.
ChildOutcome RunBoundedChild(const std::vector<std::string>& argv, const ChildBounds& bounds,
                             const std::function<void(ChildOutput&)>& consume);

// The child's standard output as the consumer reads it. Every read waits
// only within the bounds: at the time limit or when the flag is set the
// child's group is ended and the read fails. Once the child itself has ended,
// the output ends after what it wrote, even if something it started still
// holds the pipe.
class ChildOutput {
public:
    // Up to `len` bytes into `data`: the count read, 0 when the output has
    // ended, -1 when the bounds ended the child or the read failed.
    int64_t Read(void* data, size_t len);
    // The reader gives up on the rest (a damaged output): the child's group
    // is ended now instead of being read to the end. The outcome says
    // `stopped` when the child was still running.
    void Stop();

    ChildOutput(const ChildOutput&) = delete;
    ChildOutput& operator=(const ChildOutput&) = delete;

private:
    friend struct BoundedChildRun;
    ChildOutput() = default;
    struct BoundedChildRun* run_ = nullptr;
};

// For the child side: asks the kernel to end this process when the thread
// that started it goes (its parent died or gave up on it), and ends it now
// when that has already happened.
void EndWithParent();

}  // namespace plyra::platform
