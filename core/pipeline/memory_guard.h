#pragma once
// Whether a job fits in the memory the program can still take, and a watch
// that stops it when the machine or the process's limits run short while it
// runs, so that a job too big for the machine ends with a message instead
// of the kernel ending the program.
//
// The need is estimated from the mesh's triangles and the work: the bytes a
// work takes above what the process holds when it starts, per triangle, as
// the peak resident memory of each stage measured on meshes of 1M and 4M
// triangles gave them (plyra_bench pipeline and job-probe print the peaks).
// The room is the least the system leaves (platform_system.h: available
// memory, the address-space and data limits, the control group's limit);
// a work fits when its need and a margin kept for the rest of the program
// and the machine fit the room.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform_out_of_memory.h"

class SharedMesh;

namespace vesk_uv::pipeline {

enum class MemoryWork : uint8_t {
    SeamsAndUnwrap,  // automatic seams, then the unwrap with its relax and draft pack
    Seams,           // automatic seams alone
    Unwrap,          // the unwrap along the mesh's seams, with its relax and draft pack
    Relax,           // a SLIM relax of the layout
    Untangle,        // a planar or bijective start, then the SLIM relax and the repair
    ArapRelax,       // the ARAP-conformal relax in place
};

// Triangles the polygons of `mesh` make (corners less two per polygon), or
// the listed polygons alone when `polygons` is not empty.
uint64_t MeshTriangles(const SharedMesh& mesh);
uint64_t MeshTriangles(const SharedMesh& mesh, const std::vector<uint32_t>& polygons);

// Bytes `work` on `triangles` triangles takes above what the process holds
// before it.
uint64_t EstimateMemoryNeed(MemoryWork work, uint64_t triangles);

// "cut seams and unwrap 3.8M triangles" and the like.
std::string DescribeMemoryWork(MemoryWork work, uint64_t triangles);

struct MemoryShortfall {
    uint64_t neededBytes = 0;  // what the work needs (at least what it took before it was stopped)
    uint64_t freeBytes = 0;    // what the program could take: when a work is refused, as it starts; when
                               // it ran short, once it let go of its tables
};

// "Not enough memory to <what> (needs about N GB, M GB free)".
std::string NotEnoughMemoryText(const std::string& what, const MemoryShortfall& shortfall);
// The same for a work whose allocation failed where no guard watched it:
// its estimate, and the room now.
std::string NotEnoughMemoryNow(MemoryWork work, uint64_t triangles);

// The memory left aside from the room for the rest of the program and the
// machine: a thirty-second of the bound's size, at least 256 MiB.
uint64_t MemoryMargin(uint64_t limitBytes);

// One job's check and watch. Made on the thread that runs the job.
class MemoryGuard {
public:
    // Measures the room and checks the need against it. `stop` is the job's
    // stop flag: the watch and a failed allocation raise it.
    MemoryGuard(MemoryWork work, uint64_t triangles, std::atomic<bool>* stop);
    ~MemoryGuard();
    MemoryGuard(const MemoryGuard&) = delete;
    MemoryGuard& operator=(const MemoryGuard&) = delete;

    // The need fits the room; a caller refuses the job otherwise.
    bool Admitted() const { return admitted_; }
    // Watches from now on, until the guard goes away (an admitted job).
    void Watch();
    // The watch or a failed allocation stopped the job.
    bool RanShort() const { return ranShort_.load(std::memory_order_acquire); }
    // Marks the job as stopped for memory (an allocation failure it caught).
    void MarkShort();
    // For a job that ran short it gives the free heap back and measures the
    // room anew, once: call it when the job's tables are gone. Later calls
    // return the same figures.
    MemoryShortfall Shortfall();
    // The message for a job refused or stopped.
    std::string Message();

    // Tests of the failure paths: every job is admitted and none is
    // watched, so that an allocation limit is met inside the job.
    static void SkipChecksForTesting(bool skip);

private:
    struct Watcher;
    MemoryWork work_;
    uint64_t triangles_ = 0;
    uint64_t need_ = 0;
    uint64_t free_ = 0;
    uint64_t margin_ = 0;  // kept free for the rest of the program at the start
    uint64_t startResident_ = 0;
    std::atomic<uint64_t> grown_{0};
    bool admitted_ = true;
    std::atomic<bool>* stop_;
    std::atomic<bool> ranShort_{false};
    std::optional<MemoryShortfall> measuredShort_;  // the room measured after the job ran short
    plyra::platform::StopOnAllocationFailure onFailure_;
    std::unique_ptr<Watcher> watcher_;
};

}  // namespace vesk_uv::pipeline
