// Stack groups and island locks.

#include "editor/uv_canvas.h"

// Resetting the isolated group to -1 keeps it from naming a group that was just cleared.
void UVCanvas::ClearStackGroupsAndLocks() {
    m_stack_groups.clear();
    m_locked_islands.clear();
    m_baked_offsets.clear();
    m_isolated_stack_group = -1;
}

void UVCanvas::RederiveIslandKeyedState() {}

void UVCanvas::PropagateLockedStackSelection() {}
