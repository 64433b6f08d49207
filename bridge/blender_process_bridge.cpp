#include "bridge/blender_process_bridge.h"

namespace vesk_uv::memory_bridge {

MemoryBridgeError BlenderProcessBridge::AttachToProcess(uint32_t pid, bool, bool) {
    Detach();
    if (pid == 0) return MemoryBridgeError::InvalidArgument;
    return MemoryBridgeError::OpenFailedOrMalformed;
}

MemoryBridgeError BlenderProcessBridge::OpenOrAttachDnaAnchor(bool) { return MemoryBridgeError::AnchorFailed; }

void BlenderProcessBridge::Detach() {
    process_id = 0;
    layout = MeshDnaLayout{};
}

}  // namespace vesk_uv::memory_bridge
