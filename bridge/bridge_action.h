#pragma once
// The action code sent to the host application with every UV write-back; the
// host shows its name and decides from it what to refresh.

#include <cstdint>

enum PlyraBridgeActionType : uint32_t {
    PLYRA_ACTION_UPDATE = 0,
    PLYRA_ACTION_CUT_SEAMS = 1,
    PLYRA_ACTION_WELD_SEAMS = 2,
    PLYRA_ACTION_RELAX_FINISHED = 3,
    PLYRA_ACTION_PACK_FINISHED = 4,
    PLYRA_ACTION_TRANSFORM = 5,
    PLYRA_ACTION_MANUAL_SYNC = 6,
};

// "Update" for 0 and for every value above 6.
const char* BridgeActionName(uint32_t action);
