#pragma once
// Per-corner UV constraints (hard and soft pins, horizontal and vertical
// slides) that the solvers honour, plus a per-corner "held" mask for one
// operation.
//
// Every change draws a new version from one process-wide counter, so a
// version identifies one constraint state across all managers and copies:
// consumers keep the version they last saw and rebuild derived data when it
// differs. A manager itself carries no lock; the live one belongs to the UI
// thread and background work uses value copies. The counter is the only
// shared state.

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include <Eigen/Core>

class SharedMesh;
class SelectionState;

enum class UVConstraintType : uint8_t {
    None = 0,
    HardPin = 1,          // the corner stays at (u, v)
    SoftPin = 2,          // the corner is pulled toward (u, v)
    HorizontalSlide = 3,  // V is held at v, U is free
    VerticalSlide = 4,    // U is held at u, V is free
};

struct UVVertexConstraint {
    uint32_t loop = 0;
    UVConstraintType type = UVConstraintType::None;
    float u = 0.0f;
    float v = 0.0f;
    float weight = 1.0f;

    bool operator==(const UVVertexConstraint&) const = default;
};

class UVConstraintManager {
public:
    using ConstraintMap = std::unordered_map<uint32_t, UVVertexConstraint>;

    static constexpr float kHardPinWeight = 10000.0f;
    static constexpr float kSoftPinMinWeight = 0.05f;
    static constexpr float kSoftPinMaxWeight = 5000.0f;
    static constexpr float kSlideMinWeight = 10.0f;
    static constexpr float kSlideMaxWeight = 1e6f;

    ConstraintMap constraints;
    std::vector<uint8_t> held_loop_mask;  // one byte per loop while in use
    uint8_t has_held_loops = 0;           // readers ignore the mask while 0
    uint64_t version = 0;                 // drawn at construction

    UVConstraintManager();
    UVConstraintManager(const UVConstraintManager& other);
    UVConstraintManager(UVConstraintManager&& other) noexcept;
    UVConstraintManager& operator=(const UVConstraintManager& other);
    UVConstraintManager& operator=(UVConstraintManager&& other) noexcept;
    ~UVConstraintManager();

    // Next value of the process-wide counter (first value handed out is 2).
    static uint64_t NextVersion();

    // Weight clamps of the setters. A non-finite weight maps to the lower
    // bound: a NaN would otherwise slip through both comparisons and poison
    // the solver's diagonal.
    static float ClampSoftPinWeight(float weight);
    static float ClampSlideWeight(float weight);

    void SetHardPin(uint32_t loop, float u, float v);
    void SetSoftPin(uint32_t loop, float u, float v, float weight);
    void SetHorizontalSlide(uint32_t loop, float v, float weight);
    void SetVerticalSlide(uint32_t loop, float u, float weight);
    void RemoveConstraint(uint32_t loop);
    void Clear();
    // Valid until the manager is next changed; null when the corner has none.
    const UVVertexConstraint* GetLoopConstraint(uint32_t loop) const;

    // Pin commands on the active selection (see CollectActiveSelectionLoops in
    // the implementation: the selected corners plus the corners welded to them
    // in UV space within the same island).
    void PinSelectedHard(SharedMesh& mesh, const SelectionState& sel);
    void PinSelectedSoft(const SharedMesh& mesh, const SelectionState& sel, float weight);
    void UnpinSelected(SharedMesh& mesh, const SelectionState& sel);

    // --- hand-over to an island solver -------------------------------------
    // Solver vertices are welded UV vertices of one island; vertex i owns the
    // corners of row vertex_keys[i] of a compressed-row corner table.
    struct ResolvedIslandConstraint {
        uint32_t vertex = 0;  // solver vertex within the island
        uint32_t loop = 0;    // corner whose constraint was taken
        UVConstraintType type = UVConstraintType::None;
        float u = 0.0f;
        float v = 0.0f;
        float weight = 0.0f;

        bool operator==(const ResolvedIslandConstraint&) const = default;
    };

    using Positions = std::vector<Eigen::Vector2d>;

    // Resolves, per solver vertex, the first constrained corner of its row (a
    // held corner or the solver's own pin makes it a pinned vertex instead).
    // Every solver vertex ends up in at most one of the two outputs.
    void CollectIslandConstraintsCSR(std::span<const uint32_t> vertex_keys,
                                     std::span<const uint32_t> key_offsets,
                                     std::span<const uint32_t> key_loops,
                                     const std::vector<bool>& pinned,
                                     std::vector<ResolvedIslandConstraint>& resolved,
                                     std::vector<uint32_t>& pinned_vertices) const;

    // Turns a resolved list into penalty terms of the U and V systems. Reads no
    // member of the manager. Terms whose vertex lies outside the system (the
    // diagonal, the positions or the right-hand side of that system) are
    // skipped.
    void InjectResolvedConstraints(std::span<const ResolvedIslandConstraint> resolved,
                                   std::span<const uint32_t> pinned_vertices,
                                   uint64_t vertex_count, const Positions& positions,
                                   double base_weight, double pin_weight,
                                   std::vector<double>& diag_u, std::vector<double>& diag_v,
                                   Eigen::VectorXd& rhs_u, Eigen::VectorXd& rhs_v,
                                   int& count_u, int& count_v, double stiffness_floor,
                                   const double* vertex_stiffness) const;

    // Resolution and injection in one step, for callers that do not cache; the
    // held-corner mask is not consulted.
    void InjectIntoIslandSystem(const std::vector<uint32_t>& vertex_keys,
                                const std::vector<std::vector<uint32_t>>& key_corner_lists,
                                const Positions& positions, const std::vector<bool>& pinned,
                                double base_weight, double pin_weight,
                                std::vector<double>& diag_u, std::vector<double>& diag_v,
                                Eigen::VectorXd& rhs_u, Eigen::VectorXd& rhs_v, int& count_u,
                                int& count_v, double stiffness_floor,
                                const double* vertex_stiffness) const;
    void InjectIntoIslandSystemCSR(std::span<const uint32_t> vertex_keys,
                                   std::span<const uint32_t> key_offsets,
                                   std::span<const uint32_t> key_loops,
                                   const Positions& positions, const std::vector<bool>& pinned,
                                   double base_weight, double pin_weight,
                                   std::vector<double>& diag_u, std::vector<double>& diag_v,
                                   Eigen::VectorXd& rhs_u, Eigen::VectorXd& rhs_v,
                                   int& count_u, int& count_v, double stiffness_floor,
                                   const double* vertex_stiffness) const;

    // --- chain tools --------------------------------------------------------
    // Lays every selected edge chain on one horizontal (axis 1) or vertical
    // (axis 2) line, or each by its own shape (axis 0), and holds it there with
    // slides. Returns the number of chains; *out_loops gets the number of
    // corner constraints written.
    uint64_t AlignSelectedChains(SharedMesh& mesh, const SelectionState& sel, int axis,
                                 uint64_t* out_loops);
    uint64_t AlignSelectedVertical(SharedMesh& mesh, const SelectionState& sel);
    uint64_t AlignSelectedHorizontal(SharedMesh& mesh, const SelectionState& sel);

    // Turns chains of slides through a right angle (horizontal <-> vertical),
    // rotating their corners about the chain's mean. Returns the chain count.
    uint64_t FlipConstraintsOrientation(SharedMesh& mesh, const SelectionState& sel);

private:
    void Touch() { version = NextVersion(); }
};

// True when every selected edge (edge mode only) is a seam or is held at both
// ends of some side by constraints.
bool AllSelectedEdgesConstrainedOrSeams(const SharedMesh& mesh, const SelectionState& sel,
                                        const UVConstraintManager& constraints);
