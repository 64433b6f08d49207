/*
 * Keeps at most one constraint per loop in a map, along with a mask of held loops, and gives each
 * change a new version number. The numbers come from one counter shared by all managers, so two
 * managers do not come to share one by being copied, moved or assigned. Code that edits the map
 * directly has to renew the version itself, as UndoManager::ApplyState does.
 */
#include "core/history/uv_constraint_manager.h"

#include <atomic>
#include <cmath>

namespace {

// The one process-wide source of constraint versions. Constant-initialised,
// so managers constructed during static initialisation see it ready.
std::atomic<uint64_t> s_version_counter{1};

float ClampWeightTo(float weight, float lo, float hi) {
    // NaN would pass both comparisons below unchanged, so it is caught first. Infinity takes the
    // same path and gives lo, not hi.
    if (!std::isfinite(weight)) return lo;
    if (weight < lo) weight = lo;
    if (weight > hi) weight = hi;
    return weight;
}

}  // namespace

UVConstraintManager::UVConstraintManager() : version(NextVersion()) {}

UVConstraintManager::UVConstraintManager(const UVConstraintManager& other)
    : constraints(other.constraints),
      held_loop_mask(other.held_loop_mask),
      has_held_loops(other.has_held_loops),
      version(NextVersion()) {}

UVConstraintManager::UVConstraintManager(UVConstraintManager&& other) noexcept
    : constraints(std::move(other.constraints)),
      held_loop_mask(std::move(other.held_loop_mask)),
      has_held_loops(other.has_held_loops),
      version(NextVersion()) {
    // A moved-from container is only guaranteed to be valid, not empty, and the flag was merely
    // copied. Clearing all three leaves the source consistently empty.
    other.constraints.clear();
    other.held_loop_mask.clear();
    other.has_held_loops = 0;
}

UVConstraintManager& UVConstraintManager::operator=(const UVConstraintManager& other) {
    if (this == &other) return *this;
    constraints = other.constraints;
    held_loop_mask = other.held_loop_mask;
    has_held_loops = other.has_held_loops;
    Touch();
    return *this;
}

UVConstraintManager& UVConstraintManager::operator=(UVConstraintManager&& other) noexcept {
    // Without this test, a self-move would reach the clears below and empty the manager.
    if (this == &other) return *this;
    constraints = std::move(other.constraints);
    held_loop_mask = std::move(other.held_loop_mask);
    has_held_loops = other.has_held_loops;
    other.constraints.clear();
    other.held_loop_mask.clear();
    other.has_held_loops = 0;
    Touch();
    return *this;
}

UVConstraintManager::~UVConstraintManager() = default;

uint64_t UVConstraintManager::NextVersion() {
    // fetch_add returns the value before the addition, so the first call gives 2 and the next 3.
    return s_version_counter.fetch_add(1, std::memory_order_seq_cst) + 1;
}

float UVConstraintManager::ClampSoftPinWeight(float weight) {
    return ClampWeightTo(weight, kSoftPinMinWeight, kSoftPinMaxWeight);
}

float UVConstraintManager::ClampSlideWeight(float weight) {
    return ClampWeightTo(weight, kSlideMinWeight, kSlideMaxWeight);
}

void UVConstraintManager::SetHardPin(uint32_t loop, float u, float v) {
    // Assigning through the loop's key replaces whatever constraint it had, of any type.
    constraints[loop] = UVVertexConstraint{loop, UVConstraintType::HardPin, u, v, kHardPinWeight};
    Touch();
}

void UVConstraintManager::SetSoftPin(uint32_t loop, float u, float v, float weight) {
    constraints[loop] =
        UVVertexConstraint{loop, UVConstraintType::SoftPin, u, v, ClampSoftPinWeight(weight)};
    Touch();
}

void UVConstraintManager::SetHorizontalSlide(uint32_t loop, float v, float weight) {
    // Only v is given for this type, so u is stored as 0.
    constraints[loop] = UVVertexConstraint{loop, UVConstraintType::HorizontalSlide, 0.0f, v,
                                           ClampSlideWeight(weight)};
    Touch();
}

void UVConstraintManager::SetVerticalSlide(uint32_t loop, float u, float weight) {
    constraints[loop] = UVVertexConstraint{loop, UVConstraintType::VerticalSlide, u, 0.0f,
                                           ClampSlideWeight(weight)};
    Touch();
}

void UVConstraintManager::RemoveConstraint(uint32_t loop) {
    // Removing a loop that has no constraint keeps the version, so nothing looks changed.
    if (constraints.erase(loop) != 0) Touch();
}

void UVConstraintManager::Clear() {
    constraints.clear();
    held_loop_mask.clear();
    has_held_loops = 0;
    Touch();
}

const UVVertexConstraint* UVConstraintManager::GetLoopConstraint(uint32_t loop) const {
    // The result points into the map, so it must not be held across a change to the constraints. A
    // loop without one gives null.
    auto it = constraints.find(loop);
    return it == constraints.end() ? nullptr : &it->second;
}
