#pragma once
// How long the kernel lets this program's threads run before it may hand
// their core to another program's.
//
// Beside other busy programs, every core is shared: a thread of ours that
// the kernel takes off its core waits a whole slice of the other program's
// before it runs again, and a team waiting at the end of a loop waits with
// it. A short slice (the kernel's fair scheduler takes one per thread since
// Linux 6.12) brings a waiting thread back sooner and lets a thread that
// wakes for the next loop run at once. It takes no share of the machine
// from anyone: the scheduler stays fair, our threads just run in shorter
// turns. On a quiet machine nothing is taken off its core and it changes
// nothing.
//
// The slice is a property of each thread, inherited by the threads it
// starts, so it is set once on the main thread before any other starts.
// Processes the program starts (dialogs, the file opener, the FBX reader,
// the benchmark's busy processes, which stand for other programs) get the
// system's slice back.

#include <string>

namespace plyra::platform {

// The program's choice, in microseconds.
inline constexpr int kProgramTimeSliceUs = 300;
// The user's: a number of microseconds (the kernel takes 100 to 100,000),
// or 0 for the system's own slice.
inline constexpr const char* kTimeSliceVariable = "PLYRA_TIME_SLICE_US";

struct TimeSliceChoice {
    enum class Source {
        kProgram,  // the program's slice is in force
        kUser,     // the user's variable
        kSystem,   // the system's slice: the kernel takes none per thread, or the policy is not the fair one
    };
    Source source = Source::kSystem;
    int slice_us = 0;  // 0 for the system's slice
};

// Call once in main before any thread starts; every thread started later
// inherits the choice.
TimeSliceChoice ApplyProgramTimeSlice();

// "program (300 us)", "user (1000 us)", "user (system slice)", "system (...)".
std::string DescribeTimeSlice(const TimeSliceChoice& choice);

// The slice the calling thread runs with, in microseconds: its own or the
// system's (the kernel reports either alike; 0 where it reports none).
int CurrentThreadTimeSliceUs();

// While alive, the calling thread runs with the system's slice, so that a
// process it starts begins with it.
class SystemTimeSliceScope {
public:
    SystemTimeSliceScope();
    ~SystemTimeSliceScope();
    SystemTimeSliceScope(const SystemTimeSliceScope&) = delete;
    SystemTimeSliceScope& operator=(const SystemTimeSliceScope&) = delete;

private:
    int saved_us_ = 0;
};

// In a freshly forked child (async-signal-safe): the system's slice.
void UseSystemTimeSliceAfterFork();

}  // namespace plyra::platform
