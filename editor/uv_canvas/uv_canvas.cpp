// Construction and teardown of the UV editor.

#include "editor/uv_canvas/uv_canvas.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bridge/shm_server.h"
#include "diag/crash_logger.h"
#include "editor/uv_canvas/document/linked_view_3d.h"
#include "editor/uv_canvas/jobs/flip_measure.h"
#include "editor/uv_canvas/jobs/relax_worker.h"
#include "render/renderer.h"
#include "render/renderer_2d.h"
#include "render/renderer_3d.h"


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
    m_document_revision_seen = m_document_revision_drawn = m_document->Revision();
    m_document_structure_drawn = m_document->StructureRevision();
    m_undo.SetMaxHistory(40);
}

void UVCanvas::Link(const CanvasLinks& links) {
    m_selection = links.selection;
    m_viewport3d = links.viewport3d;
    m_settings = links.settings;
    m_bridge = links.bridge;
}

CanvasLinks UVCanvas::Links() const { return {m_selection, m_viewport3d, m_settings, m_bridge}; }

bool UVCanvas::UVSetsBehind(const SharedMesh& mesh) const {
    return m_uv_set_revision_seen != mesh.uv_set_revision || m_mesh_id_seen != mesh.mesh_id;
}

UVCanvas::~UVCanvas() {
    try {
        CancelAndJoinAsyncCompute();
        FinishIntakeMeasure();
        m_pack_stop.exchange(true);
        if (m_pack_thread.joinable()) m_pack_thread.join();
        m_pack_running.exchange(false);
    } catch (...) {
        // Teardown goes on: a failed join must not leave a destructor by
        // exception.
    }
    FlushPendingSlimInvalidate();
    ForgetSpacebarWarmState();
    if (m_document) m_document->Release(this);
}

bool UVCanvas::HasHiddenGeometry() const { return m_selection && m_selection->hidden_poly_count != 0; }

// A status the user may not have read on screen (a result cut short, one
// replaced a frame later) stays in the session log: a line for each change.
void UVCanvas::SetStatus(const char* fmt, ...) {
    char text[kStatusSize];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    if (std::strcmp(text, m_status_text) != 0)
        vesk_uv::diag::CrashLogger::Log(vesk_uv::diag::LogLevel::Info, "Status", "%s", text);
    std::memcpy(m_status_text, text, sizeof(text));
}

// A status that follows a running interaction (its iteration, its figure
// so far) changes every few frames: shown, not logged.
void UVCanvas::SetLiveStatus(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(m_status_text, sizeof(m_status_text), fmt, args);
    va_end(args);
}
