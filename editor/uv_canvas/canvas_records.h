#pragma once
// How the parts' free functions (under document/, jobs/ and window/) reach
// their own record of a canvas. Each part's files ask only for their own
// record and reach the others' state through that part's functions
// (scripts/check-layering.sh checks both).

#include "editor/uv_canvas/uv_canvas.h"

struct CanvasRecords {
    static CanvasDocumentState& Doc(UVCanvas& c) { return c.doc_; }
    static const CanvasDocumentState& Doc(const UVCanvas& c) { return c.doc_; }
    static CanvasWindowState& Win(UVCanvas& c) { return c.win_; }
    static const CanvasWindowState& Win(const UVCanvas& c) { return c.win_; }
    static CanvasJobState& Jobs(UVCanvas& c) { return c.jobs_; }
    static const CanvasJobState& Jobs(const UVCanvas& c) { return c.jobs_; }
};
