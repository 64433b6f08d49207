#pragma once
// The one way tests look inside a UV editor: its part records, for the checks
// that a command or a mark left exactly the state it should. Tests that can
// drive and read the editor through its functions do not include this.

#include "editor/uv_canvas/uv_canvas.h"

struct CanvasProbe {
    static CanvasDocumentState& Doc(UVCanvas& c) { return c.doc_; }
    static const CanvasDocumentState& Doc(const UVCanvas& c) { return c.doc_; }
    static CanvasWindowState& Win(UVCanvas& c) { return c.win_; }
    static const CanvasWindowState& Win(const UVCanvas& c) { return c.win_; }
    static CanvasJobState& Jobs(UVCanvas& c) { return c.jobs_; }
    static const CanvasJobState& Jobs(const UVCanvas& c) { return c.jobs_; }
};

inline CanvasDocumentState& DocOf(UVCanvas& c) { return CanvasProbe::Doc(c); }
inline const CanvasDocumentState& DocOf(const UVCanvas& c) { return CanvasProbe::Doc(c); }
inline CanvasJobState& JobsOf(UVCanvas& c) { return CanvasProbe::Jobs(c); }
inline const CanvasJobState& JobsOf(const UVCanvas& c) { return CanvasProbe::Jobs(c); }
inline CanvasWindowState& WinOf(UVCanvas& c) { return CanvasProbe::Win(c); }
inline const CanvasWindowState& WinOf(const UVCanvas& c) { return CanvasProbe::Win(c); }
