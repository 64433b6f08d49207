#pragma once
// A large island's faces taken in runs of a fixed length, side by side when
// no team is open yet. Whoever joins the runs' results does so in run order,
// so counts, lists and sums come out the same at any thread count; an island
// of one run is walked in one pass, as it would be without runs.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/base/chunk_gather.h"

namespace vesk_uv {

inline constexpr size_t kFaceRun = 16384;

// One run for islands up to four runs long: below that a team costs more
// than it saves.
inline size_t FaceRuns(size_t faces) { return faces > 4 * kFaceRun ? FixedChunks(faces, kFaceRun) : 1; }

inline std::span<const uint32_t> FaceRun(const std::vector<uint32_t>& faces, size_t runs, size_t r) {
    if (runs == 1) return {faces.data(), faces.size()};
    const size_t from = r * kFaceRun, to = std::min(faces.size(), from + kFaceRun);
    return {faces.data() + from, to - from};
}

// Calls work(r) for every run, side by side when there are several and no
// team is open.
template <class Work>
void EachFaceRun(size_t runs, Work&& work) {
    EachChunk(runs, std::forward<Work>(work));
}

}  // namespace vesk_uv
