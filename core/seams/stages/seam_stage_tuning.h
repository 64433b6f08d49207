#pragma once
// The tuning values the chart stages read from the run's effective
// parameters (the regime and the feature thresholds), as one small value
// record so that a stage can be run and tested on its own.

namespace vadura_didaru {

struct SeamStageTuning {
    bool hard_surface = false;   // hard-surface constant set, else organic
    float crease_cos = 0.7071f;  // below: a feature edge is a hard crease
    float flat_cos = 0.9975f;    // above: an edge counts as flat
    float valley_sharpness = 2.0f;
    float ridge_sharpness = 8.0f;
    float feature_weight = 4.0f;  // weight of the squared feature score in growth
};

}  // namespace vadura_didaru
