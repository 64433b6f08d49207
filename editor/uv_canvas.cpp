// Construction and teardown of the UV editor.

#include "editor/uv_canvas.h"

#include <cstdarg>
#include <cstdio>

#include "bridge/shm_server.h"
#include "editor/viewport3d.h"
#include "render/renderer.h"
#include "render/renderer_2d.h"
#include "render/renderer_3d.h"

namespace {

// Warm-start state of hold-Space relax per canvas address (UI thread only).
struct SpacebarWarmState {
    uint64_t canvas_revision = 0;
    uint64_t constraints_version = 0;
};

std::unordered_map<const UVCanvas*, SpacebarWarmState>& SpacebarWarmFast() {
    static std::unordered_map<const UVCanvas*, SpacebarWarmState> s_spacebar_warm_fast = [] {
        std::unordered_map<const UVCanvas*, SpacebarWarmState> m(1);
        m.max_load_factor(1.0f);
        return m;
    }();
    return s_spacebar_warm_fast;
}

// Built before the program's entry point, so that no canvas races its first
// use.
[[maybe_unused]] const bool s_spacebar_warm_fast_ready = (SpacebarWarmFast(), true);

}  // namespace

UVCanvas::UVCanvas(std::shared_ptr<SharedMesh> mesh) {
    if (mesh) {
        m_mesh = std::move(mesh);
    } else {
        // A default mesh lies over the one shared empty topology, has UVs and
        // counts every object as visible and ordered.
        m_mesh = std::make_shared<SharedMesh>();
    }
    m_mesh_ptr = m_mesh.get();
    m_document = AcquireEditDocument(m_mesh);
    m_document_revision_seen = m_document->Revision();
    m_undo.SetMaxHistory(40);
}

UVCanvas::~UVCanvas() {
    try {
        CancelAndJoinAsyncCompute();
        m_pack_stop.exchange(true);
        if (m_pack_thread.joinable()) m_pack_thread.join();
        m_pack_running.exchange(false);
    } catch (...) {
        // Teardown goes on: a failed join must not leave a destructor by
        // exception.
    }
    FlushPendingSlimInvalidate();
    SpacebarWarmFast().erase(this);
    if (m_document) m_document->Release(this);
}

void UVCanvas::ForgetSpacebarWarmState() { SpacebarWarmFast().erase(this); }

bool UVCanvas::HasHiddenGeometry() const { return m_selection && m_selection->hidden_poly_count != 0; }

void UVCanvas::SetStatus(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(m_status_text, sizeof(m_status_text), fmt, args);
    va_end(args);
}
