#pragma once
// Reservation of big fresh arrays with the large-page hint, so that their
// first writes fault in a few large pages instead of very many small ones
// (importers and solver builds touch hundreds of megabytes of new memory,
// and small-page faults then cost more than their arithmetic).
//
// The first write to a fresh page also makes the kernel clear it. A serial
// fill does all of that clearing on one thread; on arrays of many megabytes
// the clearing costs more than the fill, so a caller that is about to fill a
// table with a team can have the new block's pages touched by the team too.
// Those blocks take small pages instead: faulted from many threads at once,
// large pages clear several times slower here (see TouchPagesWithTeam).

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "platform/platform_file_map.h"

namespace plyra::platform {

// Arrays below this size are left to the allocator as they are.
inline constexpr size_t kLargeBufferBytes = size_t(4) << 20;
// Blocks below this size are not worth waking the team for.
inline constexpr size_t kTeamTouchMinBytes = size_t(8) << 20;

// Who writes the pages of a new block first.
enum class FirstTouch {
    OnUse,  // whoever writes the elements
    Team,   // the OpenMP team, once, right after the reservation
};

// FirstTouch::Team when `team` is set (a caller about to fill with a team).
inline FirstTouch TouchByTeamIf(bool team) { return team ? FirstTouch::Team : FirstTouch::OnUse; }

// Writes one byte in every page of [data, data + bytes) on the OpenMP team,
// asking for small pages first. The bytes written are meant to be
// overwritten: use it on raw storage only.
void TouchPagesWithTeam(void* data, size_t bytes);

// Grows the capacity to `count`, asking for large pages when the new block
// is big enough; an array that already has room is left alone.
template <class T, class A>
void ReserveLarge(std::vector<T, A>& v, size_t count) {
    if (v.capacity() >= count) return;
    v.reserve(count);
    if (count * sizeof(T) >= kLargeBufferBytes) AdviseLargePages(v.data(), count * sizeof(T));
}

// Room for `count` elements whose old contents the caller is about to
// replace (assign or resize right after). When the array must grow, its old
// block is given back first instead of being copied, the new one is reserved
// as above and, with FirstTouch::Team, its pages are first written by the team.
// A caller whose tables of a few megabytes are many and filled by a team
// can lower `teamTouchMinBytes`.
template <class T, class A>
void ReserveFreshLarge(std::vector<T, A>& v, size_t count, FirstTouch touch = FirstTouch::OnUse,
                       size_t teamTouchMinBytes = kTeamTouchMinBytes) {
    static_assert(std::is_trivially_copyable_v<T>, "plain records only");
    if (v.capacity() >= count) return;
    std::vector<T, A>().swap(v);
    ReserveLarge(v, count);
    const size_t bytes = count * sizeof(T);
    if (touch == FirstTouch::Team && bytes >= teamTouchMinBytes) TouchPagesWithTeam(v.data(), bytes);
}

// ReserveFreshLarge for the tables a view or a cache rebuilds for each mesh
// it shows: a block more than twice as large as `count` (and of at least
// kLargeBufferBytes) is let go first, so that the views do not keep a larger
// mesh's storage after it was replaced by a smaller one; the heap it leaves
// free is given back at the next settle point (platform_heap.h). A table
// whose size swings below half and back pays a fresh block each time, from
// the heap's written pages while the give-back has not run.
template <class T, class A>
void ReserveFreshLargeFitted(std::vector<T, A>& v, size_t count, FirstTouch touch = FirstTouch::OnUse) {
    if (v.capacity() / 2 > count && v.capacity() * sizeof(T) >= kLargeBufferBytes) std::vector<T, A>().swap(v);
    ReserveFreshLarge(v, count, touch);
}

// Leaves at least `bytes` of free heap on the calling thread's arena whose
// pages the team has written, for a library about to allocate that much in
// small blocks on this thread (the software rasteriser bins a big draw's
// triangles into blocks of 64 KiB): its first touch of new heap would clear
// the pages on this thread. Blocks of 16 MiB (below the program's mmap
// threshold, so from the heap) are taken, touched by the team and given
// back; the allocator keeps the freed top of its heap as long as its trim
// threshold allows (see kProgramAllocatorTunables).
void WarmHeapWithTeam(size_t bytes);

// WarmHeapWithTeam for the main heap without waiting for the pages: the
// blocks are taken here, from the calling thread's arena, and a thread kept
// for it writes their pages and gives them back meanwhile, so that the
// caller (the UI thread between two frames) waits neither for the clearing
// nor for a team. Until then the caller's own new tables come from
// elsewhere. For at most half the trim threshold (the room the blocks are
// carved from is taken whole first, and freed must stay). False, with
// nothing taken, while the last warming is still under way.
bool WarmHeapBeside(size_t bytes);
// Waits until the last WarmHeapBeside has given its blocks back.
void WaitHeapWarmedBeside();

// Heap that the calling thread's allocator arena keeps written for a
// library which allocates its working memory on that thread in small blocks
// and gives it back after each use (the software rasteriser bins every draw
// into 64 KiB blocks, a hundred megabytes for a big mesh, and frees them once
// the draw is rasterised). A new thread's arena holds no such heap: its first
// draw clears every page on that thread. And an arena past its first heap of
// 64 MiB unmaps a later heap as soon as all of it is free, so that every
// draw clears those pages again. Keep() has the thread take the blocks,
// write them and give them back below one block it keeps, so that the freed
// room is not the top of its heap: the arena neither trims it nor lets that
// heap go, and the library's blocks are carved from written pages. Keep() and
// the destructor run on the thread whose arena is meant (the destructor may
// run on any thread: the kept block is given back to its own arena).
class KeptWarmHeap {
public:
    KeptWarmHeap() = default;
    ~KeptWarmHeap() { Release(); }
    KeptWarmHeap(const KeptWarmHeap&) = delete;
    KeptWarmHeap& operator=(const KeptWarmHeap&) = delete;

    // At least `bytes` kept (never less than before); false when the
    // allocator could not give them all (what it gave is kept).
    bool Keep(size_t bytes);
    void Release();
    size_t Bytes() const { return bytes_; }

private:
    void* kept_ = nullptr;
    size_t bytes_ = 0;
};

// `count` copies of `value`, in a block reserved as ReserveFreshLarge does.
template <class T>
void AssignLarge(std::vector<T>& v, size_t count, const T& value, FirstTouch touch = FirstTouch::OnUse,
                 size_t teamTouchMinBytes = kTeamTouchMinBytes) {
    ReserveFreshLarge(v, count, touch, teamTouchMinBytes);
    v.assign(count, value);
}

// AssignLarge with the block fitted as ReserveFreshLargeFitted does.
template <class T>
void AssignLargeFitted(std::vector<T>& v, size_t count, const T& value, FirstTouch touch = FirstTouch::OnUse) {
    ReserveFreshLargeFitted(v, count, touch);
    v.assign(count, value);
}

// Copies of arrays of many megabytes taken on the UI thread (an undo step,
// the corners a transform moves, a job's snapshot): the copy runs in pieces
// on the team, and a destination that must grow takes a block whose pages
// the team writes first. Faulted in on the calling thread, tens of
// megabytes of fresh pages cost more than the copy itself. The copy is the
// same at any thread count.

// Blocks from this size up get their pages first written by the team, in
// small pages: a fresh block of a few megabytes faulted in large pages on a
// busy machine waits for the kernel to gather each large page.
inline constexpr size_t kCopyTouchMinBytes = size_t(1) << 20;

// The first `count` items of `from` into `to`; `to` keeps its storage when
// it has room (a later copy of the same size faults nothing). A new block
// from `touchMinBytes` up has its pages first written by the team.
template <class T>
void CopyIntoLarge(std::vector<T>& to, const std::vector<T>& from, size_t count,
                   size_t touchMinBytes = kCopyTouchMinBytes) {
    static_assert(std::is_trivially_copyable_v<T>, "plain records only");
    count = std::min(count, from.size());
    const size_t bytes = count * sizeof(T);
    if (to.capacity() < count) {
        std::vector<T>().swap(to);
        ReserveLarge(to, count);
        if (bytes >= touchMinBytes) TouchPagesWithTeam(to.data(), bytes);
    }
    constexpr size_t kPieceBytes = size_t(1) << 20;
    const size_t piece = kPieceBytes / sizeof(T);
    if (count < 4 * piece) {
        to.assign(from.begin(), from.begin() + ptrdiff_t(count));
        return;
    }
    to.resize(count);
    const int64_t pieces = int64_t((count + piece - 1) / piece);
#pragma omp parallel for schedule(static) if (!omp_in_parallel())
    for (int64_t k = 0; k < pieces; ++k) {
        const size_t at = size_t(k) * piece;
        std::memcpy(to.data() + at, from.data() + at, std::min(piece, count - at) * sizeof(T));
    }
}

// All of `from` into `to`.
template <class T>
void CopyIntoLarge(std::vector<T>& to, const std::vector<T>& from) {
    CopyIntoLarge(to, from, from.size());
}

// Hands `used`'s storage, emptied, back to `keep` (the list a later copy
// goes into), unless `keep` already holds as much.
template <class T>
void KeepStorage(std::vector<T>& keep, std::vector<T>& used) {
    if (keep.capacity() >= used.capacity()) return;
    used.clear();
    keep.clear();
    keep.swap(used);
}

}  // namespace plyra::platform
