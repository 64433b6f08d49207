#pragma once
// The least-squares similarity transform (rotation, uniform scale,
// translation; never a reflection) that lays source points onto target
// points: p maps to target_centroid + scale * rotation * (p - source_centroid).

#include <utility>
#include <vector>

#include <Eigen/Core>
#include <Eigen/LU>

struct RigidAlignment2D {
    Eigen::Vector2d source_centroid{0.0, 0.0};
    Eigen::Vector2d target_centroid{0.0, 0.0};
    Eigen::Matrix2d rotation = Eigen::Matrix2d::Identity();
    double scale = 1.0;
};

// Each pair is (source point, target point). Fewer than two pairs give the
// defaults; a degenerate side gives a pure translation between centroids.
RigidAlignment2D ComputeRigidAlignment2D(const std::vector<std::pair<Eigen::Vector2d, Eigen::Vector2d>>& pairs);
