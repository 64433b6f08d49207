// Construction and teardown of the UV editor.

#include "editor/uv_canvas/uv_canvas.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bridge/shm_server.h"
#include "diag/crash_logger.h"
#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/document/linked_view_3d.h"
#include "editor/uv_canvas/jobs/flip_measure.h"
#include "editor/uv_canvas/jobs/relax_worker.h"
#include "render/renderer.h"
#include "render/renderer_2d.h"
#include "render/renderer_3d.h"


UVCanvas::UVCanvas(std::shared_ptr<SharedMesh> mesh) {
    if (mesh) {
        doc_.mesh = std::move(mesh);
    } else {
        // A default mesh lies over the one shared empty topology, has UVs and
        // counts every object as visible and ordered.
        doc_.mesh = std::make_shared<SharedMesh>();
    }
    doc_.mesh_ptr = doc_.mesh.get();
    doc_.document = AcquireEditDocument(doc_.mesh);
    doc_.seen.document_revision_seen = doc_.seen.document_revision_drawn = doc_.document->Revision();
    doc_.seen.document_structure_drawn = doc_.document->StructureRevision();
    doc_.undo.SetMaxHistory(40);
}

void UVCanvas::Link(const CanvasLinks& links) {
    doc_.links.selection = links.selection;
    doc_.links.viewport3d = links.viewport3d;
    doc_.links.settings = links.settings;
    doc_.links.bridge = links.bridge;
}

CanvasLinks UVCanvas::Links() const { return {doc_.links.selection, doc_.links.viewport3d, doc_.links.settings, doc_.links.bridge}; }

bool UVCanvas::UVSetsBehind(const SharedMesh& mesh) const {
    return doc_.seen.uv_set_revision_seen != mesh.uv_set_revision || doc_.seen.mesh_id_seen != mesh.mesh_id;
}

UVCanvas::~UVCanvas() {
    try {
        CancelAndJoinAsyncCompute();
        FinishIntakeMeasure();
        jobs_.pack.pack_stop.exchange(true);
        if (jobs_.pack.pack_thread.joinable()) jobs_.pack.pack_thread.join();
        jobs_.pack.pack_running.exchange(false);
    } catch (...) {
        // Teardown goes on: a failed join must not leave a destructor by
        // exception.
    }
    FlushPendingSlimInvalidate();
    ForgetSpacebarWarmState(*this);
    if (doc_.document) doc_.document->Release(this);
}

bool UVCanvas::HasHiddenGeometry() const { return doc_.links.selection && doc_.links.selection->hidden_poly_count != 0; }

// A status the user may not have read on screen (a result cut short, one
// replaced a frame later) stays in the session log: a line for each change.
void UVCanvas::SetStatus(const char* fmt, ...) {
    char text[kStatusSize];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    if (std::strcmp(text, doc_.status_text) != 0)
        vesk_uv::diag::CrashLogger::Log(vesk_uv::diag::LogLevel::Info, "Status", "%s", text);
    std::memcpy(doc_.status_text, text, sizeof(text));
}

// A status that follows a running interaction (its iteration, its figure
// so far) changes every few frames: shown, not logged.
void UVCanvas::SetLiveStatus(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(doc_.status_text, sizeof(doc_.status_text), fmt, args);
    va_end(args);
}
