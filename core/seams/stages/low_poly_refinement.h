#pragma once
// Local smoothing of chart borders on a direct working mesh: a face that
// juts into one neighbouring chart, whose border with it costs clearly more
// than its edges inside its own chart, changes over when both charts stay
// locally well formed around it.

#include "core/seams/auto_seam_config.h"
#include "core/seams/working_mesh/working_mesh.h"

namespace vadura_didaru {

// Up to three passes over the faces in order; returns the number of face
// moves (a face moved in two passes counts twice). Only `featureSnap` of the
// configuration is read: when it is clear nothing changes. Rewrites
// `face_chart` of moved faces and `edge_seam` of their edges.
int RefineLowPolySeams(WorkingMesh& mesh, const AutoSeamConfig& config);

}  // namespace vadura_didaru
