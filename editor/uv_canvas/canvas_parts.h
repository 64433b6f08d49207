#pragma once
// The functions of the canvas' three parts beside its members, for the
// canvas' own source files.

#include "editor/uv_canvas/document/canvas_document.h"
#include "editor/uv_canvas/jobs/canvas_jobs.h"
#include "editor/uv_canvas/window/canvas_window.h"
