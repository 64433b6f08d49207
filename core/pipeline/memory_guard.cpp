#include "core/pipeline/memory_guard.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "core/base/width_thread.h"
#include "core/mesh/shared_mesh.h"
#include "platform/platform_heap.h"
#include "platform/platform_memory_room.h"
#include "platform/platform_system.h"

namespace vesk_uv::pipeline {

namespace {

constexpr uint64_t kMiB = uint64_t(1) << 20;
constexpr double kGiB = double(uint64_t(1) << 30);

std::atomic<bool> g_skip_checks{false};

uint64_t ResidentBytes() {
    plyra::platform::ResidentMemory m;
    return plyra::platform::QueryResidentMemory(&m) ? m.current_bytes : 0;
}

plyra::platform::MemoryRoom Room() { return plyra::platform::QueryAllocationRoom(); }

// A work fits when its need and the margin fit the room.
bool Fits(uint64_t need, const plyra::platform::MemoryRoom& room) { return plyra::platform::NeedFits(need, room); }

std::string Count(uint64_t n) {
    char text[32];
    if (n >= 1000000) std::snprintf(text, sizeof text, "%.1fM", double(n) / 1e6);
    else if (n >= 1000) std::snprintf(text, sizeof text, "%.0fk", double(n) / 1e3);
    else std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(n));
    return text;
}

}  // namespace

uint64_t MeshTriangles(const SharedMesh& mesh) {
    const uint64_t corners = mesh.L, polygons = mesh.P;
    return corners > 2 * polygons ? corners - 2 * polygons : 0;
}

uint64_t MeshTriangles(const SharedMesh& mesh, const std::vector<uint32_t>& polygons) {
    if (polygons.empty() || !mesh.poly_sizes) return MeshTriangles(mesh);
    uint64_t n = 0;
    for (uint32_t p : polygons)
        if (p < mesh.poly_sizes->size() && (*mesh.poly_sizes)[p] > 2) n += uint64_t((*mesh.poly_sizes)[p] - 2);
    return n;
}

uint64_t EstimateMemoryNeed(MemoryWork work, uint64_t triangles) {
    // Peak resident memory above the start, per triangle (measured; see the
    // header), and a floor for small meshes whose fixed costs dominate. The
    // unwrap's relax works in batches where the whole mesh's would not fit,
    // so its need is that of the flattening, its largest stage then (880 B
    // at 1M, 810 at 3.8M; the seams 800 and 740), not the whole relax's.
    uint64_t perTriangle = 0;
    switch (work) {
    case MemoryWork::SeamsAndUnwrap: perTriangle = 1000; break;
    case MemoryWork::Seams: perTriangle = 850; break;
    case MemoryWork::Unwrap: perTriangle = 950; break;
    case MemoryWork::Relax: perTriangle = 900; break;
    case MemoryWork::Untangle: perTriangle = 1200; break;
    case MemoryWork::ArapRelax: perTriangle = 900; break;
    }
    return 64 * kMiB + perTriangle * triangles;
}

std::string DescribeMemoryWork(MemoryWork work, uint64_t triangles) {
    const std::string n = Count(triangles) + " triangles";
    switch (work) {
    case MemoryWork::SeamsAndUnwrap: return "cut seams and unwrap " + n;
    case MemoryWork::Seams: return "cut seams on " + n;
    case MemoryWork::Unwrap: return "unwrap " + n;
    case MemoryWork::Relax: return "relax " + n;
    case MemoryWork::Untangle: return "untangle " + n;
    case MemoryWork::ArapRelax: return "relax " + n;
    }
    return n;
}

std::string NotEnoughMemoryText(const std::string& what, const MemoryShortfall& shortfall) {
    char text[256];
    std::snprintf(text, sizeof text, "Not enough memory to %s (needs about %.1f GB, %.1f GB free)", what.c_str(),
                  std::max(0.1, double(shortfall.neededBytes) / kGiB), double(shortfall.freeBytes) / kGiB);
    return text;
}

std::string NotEnoughMemoryNow(MemoryWork work, uint64_t triangles) {
    MemoryShortfall s;
    s.neededBytes = EstimateMemoryNeed(work, triangles);
    s.freeBytes = Room().free_bytes;
    return NotEnoughMemoryText(DescribeMemoryWork(work, triangles), s);
}

uint64_t MemoryMargin(uint64_t limitBytes) { return plyra::platform::MemoryMarginFor(limitBytes); }

// Polls the room a few times a second; raises the job's stop flag once the
// room falls below the margin.
struct MemoryGuard::Watcher {
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::thread thread;
};

MemoryGuard::MemoryGuard(MemoryWork work, uint64_t triangles, std::atomic<bool>* stop)
    : work_(work), triangles_(triangles), stop_(stop), onFailure_(stop, &ranShort_) {
    need_ = EstimateMemoryNeed(work, triangles);
    // The job's helper threads start only where their teams fit.
    vesk_uv::SetThreadRoomCheck(&plyra::platform::ThreadStacksFit);
    // The job's team is made now, before the room is measured: its threads'
    // stacks count against an address-space limit, and a thread the runtime
    // cannot make later, once the job has taken the room, ends the process.
#pragma omp parallel
    {
    }
    startResident_ = ResidentBytes();
    // What the last job left free goes back first: it would count against
    // the machine's memory as the program's own.
    plyra::platform::GiveBackFreeHeap();
    const plyra::platform::MemoryRoom room = Room();
    free_ = room.free_bytes;
    margin_ = MemoryMargin(room.limit_bytes);
    if (g_skip_checks.load()) return;
    admitted_ = Fits(need_, room);
}

MemoryGuard::~MemoryGuard() {
    if (watcher_) {
        {
            std::lock_guard<std::mutex> lock(watcher_->mutex);
            watcher_->done = true;
        }
        watcher_->wake.notify_all();
        watcher_->thread.join();
    }
    // A reserve given back to a failed allocation is taken again for the
    // next job.
    plyra::platform::RestoreAllocationReserve();
}

void MemoryGuard::Watch() {
    if (watcher_ || g_skip_checks.load()) return;
    watcher_ = std::make_unique<Watcher>();
    watcher_->thread = std::thread([this] {
        Watcher& w = *watcher_;
        std::unique_lock<std::mutex> lock(w.mutex);
        while (!w.done) {
            w.wake.wait_for(lock, std::chrono::milliseconds(100));
            if (w.done) break;
            const plyra::platform::MemoryRoom room = Room();
            if (room.physical_bytes == 0) continue;
            const uint64_t now = ResidentBytes();
            if (now > startResident_) grown_.store(std::max(grown_.load(), now - startResident_));
            if (room.free_bytes < MemoryMargin(room.limit_bytes)) {
                ranShort_.store(true, std::memory_order_release);
                if (stop_) stop_->store(true);
                break;
            }
        }
    });
}

void MemoryGuard::MarkShort() {
    ranShort_.store(true, std::memory_order_release);
    const uint64_t now = ResidentBytes();
    if (now > startResident_) grown_.store(std::max(grown_.load(), now - startResident_));
}

MemoryShortfall MemoryGuard::Shortfall() {
    MemoryShortfall s;
    s.neededBytes = std::max(need_, grown_.load());
    s.freeBytes = free_;
    // Refused at the start, the job needed its estimate and the margin kept
    // for the rest of the program: the estimate alone can lie below what is
    // free (at 3.8M triangles under a 5.6 GiB limit it read "needs about
    // 3.6 GB, 3.7 GB free").
    if (!admitted_) s.neededBytes = std::max(s.neededBytes, need_ + margin_);
    if (!ranShort_.load(std::memory_order_acquire)) return s;
    if (measuredShort_) return *measuredShort_;
    // The room the job started with says nothing of a job that ran short
    // later: a limit set on the process, or other programs, took it since.
    // It is measured again now, the job's tables let go and given back.
    plyra::platform::GiveBackFreeHeap();
    s.freeBytes = Room().free_bytes;
    // The job needed more than the room it had: the estimate and its
    // resident growth (which leaves out the address space its threads and
    // heaps reserve) can both fall below that. The two figures, shown to a
    // tenth of a gigabyte, stay apart.
    s.neededBytes = std::max(s.neededBytes, s.freeBytes + std::max(s.freeBytes >> 3, 128 * kMiB));
    measuredShort_ = s;
    return s;
}

std::string MemoryGuard::Message() { return NotEnoughMemoryText(DescribeMemoryWork(work_, triangles_), Shortfall()); }

void MemoryGuard::SkipChecksForTesting(bool skip) { g_skip_checks.store(skip); }

}  // namespace vesk_uv::pipeline
