#pragma once
// The live bridge in the frame loop: the per-iteration housekeeping and poll
// (heartbeat, auto-sync shared with the plug-in, the incoming update kept as
// pending), and, in the drawn frame, the pending update taken into the live
// scene and the bridge texture. UI thread only.

#include <cstdint>
#include <string>

#include "bridge/shm_server.h"

namespace plyra::app {

struct ShellScene;

struct BridgeLoopState {
    bool pending = false;
    ShmServer::IncomingBridgeUpdate update;
    uint32_t previous_kind = 0;
    uint64_t previous_host_rev = 0;
    uint64_t last_applied_source_id = 0;
    std::string shown_problem;  // the bridge problem the status line was given last
};

struct BridgePollResult {
    bool activity = false;      // something changed on the bridge
    bool raise_window = false;  // a manual send, or the first mesh of an empty scene
};

// Heartbeat, auto-sync synchronisation (the settings are saved when the
// plug-in switched it) and the poll; a new problem of the link (a refused
// post, a failed send, the plug-in gone) goes to the status line once. Never
// blocks.
BridgePollResult PollBridge(ShellScene& scene, BridgeLoopState& st);
// Takes the pending update into the live scene (UVs and seams, or a whole
// new mesh) and clears it.
void ApplyPendingBridgeUpdate(ShellScene& scene, BridgeLoopState& st);
// A new texture posted through the bridge.
void PollBridgeTexture(ShellScene& scene);

}  // namespace plyra::app
