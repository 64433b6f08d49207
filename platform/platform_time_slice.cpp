#include "platform/platform_time_slice.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace plyra::platform {

namespace {

// The kernel's sched_attr (the C library of this system has no wrapper).
struct sched_attr {
    uint32_t size;
    uint32_t sched_policy;
    uint64_t sched_flags;
    int32_t sched_nice;
    uint32_t sched_priority;
    uint64_t sched_runtime;
    uint64_t sched_deadline;
    uint64_t sched_period;
    uint32_t sched_util_min;
    uint32_t sched_util_max;
};

constexpr int kMinSliceUs = 100;
constexpr int kMaxSliceUs = 100000;

bool ReadAttr(sched_attr& attr) {
    std::memset(&attr, 0, sizeof attr);
    return syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) == 0;
}

bool FairPolicy(const sched_attr& attr) { return attr.sched_policy == SCHED_OTHER || attr.sched_policy == SCHED_BATCH; }

// Sets the calling thread's slice, keeping its policy and nice value; 0 is
// the system's slice.
bool WriteSlice(sched_attr attr, int slice_us) {
    attr.size = sizeof attr;
    attr.sched_flags = 0;
    attr.sched_runtime = uint64_t(slice_us) * 1000u;
    return syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

int SliceUsOf(const sched_attr& attr) { return int(attr.sched_runtime / 1000u); }

// The user's variable: nullopt-like -1 when unset or not a usable number.
int UserSliceUs() {
    const char* v = std::getenv(kTimeSliceVariable);
    if (v == nullptr || *v == '\0') return -1;
    int us = -1;
    const char* end = v + std::strlen(v);
    const auto r = std::from_chars(v, end, us);
    if (r.ec != std::errc() || r.ptr != end) return -1;
    if (us == 0) return 0;
    return us >= kMinSliceUs && us <= kMaxSliceUs ? us : -1;
}

}  // namespace

TimeSliceChoice ApplyProgramTimeSlice() {
    TimeSliceChoice choice;
    sched_attr attr;
    if (!ReadAttr(attr) || !FairPolicy(attr)) return choice;
    const int user = UserSliceUs();
    const int want = user >= 0 ? user : kProgramTimeSliceUs;
    if (want == 0) {
        WriteSlice(attr, 0);
        choice.source = TimeSliceChoice::Source::kUser;
        return choice;
    }
    // A kernel without per-thread slices takes the call and keeps none.
    if (!WriteSlice(attr, want) || !ReadAttr(attr) || SliceUsOf(attr) != want) {
        if (ReadAttr(attr)) WriteSlice(attr, 0);
        return choice;
    }
    choice.source = user >= 0 ? TimeSliceChoice::Source::kUser : TimeSliceChoice::Source::kProgram;
    choice.slice_us = want;
    return choice;
}

std::string DescribeTimeSlice(const TimeSliceChoice& choice) {
    const std::string slice = choice.slice_us > 0 ? std::to_string(choice.slice_us) + " us" : "system slice";
    switch (choice.source) {
        case TimeSliceChoice::Source::kProgram: return "program (" + slice + ")";
        case TimeSliceChoice::Source::kUser: return "user (" + slice + ")";
        case TimeSliceChoice::Source::kSystem: return "system";
    }
    return "unknown";
}

int CurrentThreadTimeSliceUs() {
    sched_attr attr;
    return ReadAttr(attr) && FairPolicy(attr) ? SliceUsOf(attr) : 0;
}

SystemTimeSliceScope::SystemTimeSliceScope() {
    sched_attr attr;
    if (!ReadAttr(attr) || !FairPolicy(attr)) return;
    const int own = SliceUsOf(attr);
    // The kernel reports the slice in force whether it is the thread's own
    // or the system's: only a change tells them apart.
    if (!WriteSlice(attr, 0) || !ReadAttr(attr)) return;
    if (SliceUsOf(attr) != own) saved_us_ = own;
}

SystemTimeSliceScope::~SystemTimeSliceScope() {
    if (saved_us_ == 0) return;
    sched_attr attr;
    if (ReadAttr(attr) && FairPolicy(attr)) WriteSlice(attr, saved_us_);
}

void UseSystemTimeSliceAfterFork() {
    // The child of a threaded process may run nothing that takes a lock;
    // reading and writing the attributes are plain system calls.
    sched_attr attr;
    if (ReadAttr(attr) && FairPolicy(attr)) WriteSlice(attr, 0);
}

}  // namespace plyra::platform
