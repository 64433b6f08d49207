/*
 * Each accessor returns one shared function-local hook, empty until assigned.
 */
#include "editor/uv_canvas/jobs/job_checkpoints.h"

JobCheckpointHook& JobCheckpointHookSlot() {
    static JobCheckpointHook hook;
    return hook;
}

ThreadStartHook& ThreadStartHookSlot() {
    static ThreadStartHook hook;
    return hook;
}
