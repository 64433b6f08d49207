#pragma once
// Free heap, its pages written beside the UI thread, that the UI thread
// keeps for the mesh the views show (platform_large_buffer.h, WarmHeapBeside).
// The tables a first Select All, box or commit makes at a million
// triangles (selection lists, gizmo targets, the pick grid's refresh) are
// then carved from written pages. Without it each of them grows the heap
// inside that frame, and the new heap's first write faults in a large page
// for which the kernel, on a machine whose memory is full of file pages,
// first compacts memory: 10-15 ms of the frame, on the UI thread.
// It is warmed where memory has settled: once an import's mesh is shown
// and the give-back after it has run, and after each later give-back check
// (a job handed back, a mesh replaced), which may have returned those pages;
// and again once the room was used up (the main heap grew past where the
// last warming left it: each committed move's undo step keeps a copy of the
// UVs, and after a few the press of Space, whose snapshot of them is the
// next big table, grew the heap inside its frame), in a frame in which no
// view drew, so that the warming does not add to a busy frame.

#include <cstdint>

namespace plyra::app {

// The room kept for a mesh of `polys` polygons: none for a small mesh (its
// tables grow the heap by little), at most half the allocator's trim
// threshold, so that a block freed beside the room does not give it back.
uint64_t UiWarmHeapBytes(uint64_t polys);

class UiWarmHeap {
public:
    // Once a frame, after the give-back check, on the UI thread: `polys` of
    // the mesh shown, `waiting` while an import or a give-back is still to
    // come, `gave_back_checked` when the check ran in this frame. Returns
    // the room to warm now (0: nothing to do in this frame).
    // `heap_end` is the main heap's end after the frame
    // (platform::MainHeapEnd), `quiet` when no view drew in it.
    uint64_t AfterFrame(uint64_t polys, bool waiting, bool gave_back_checked, uint64_t heap_end = 0,
                        bool quiet = false);
    // The main heap's end once the room asked for was warmed.
    void Warmed(uint64_t heap_end) { end_ = heap_end; }
    // The room asked for could not be warmed yet (the last warming still
    // writes its pages): asked again after the next frame.
    void Missed() { due_ = true; }

private:
    uint64_t polys_ = 0, end_ = 0;
    bool due_ = false, grew_ = false;
};

}  // namespace plyra::app
