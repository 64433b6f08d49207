#pragma once
// The tail a solver job's status line carries when its result is not
// wholly valid: the islands the unwrap left flipped or self-crossing, and
// the seam charts that stayed no disc, the islands laid out as a fallback.
// The note survives the line's length
// cap: the main text is shortened instead.

#include <cstdint>
#include <string>

namespace vesk_uv::editor_status {

// "" when every count is 0. Islands the unwrap laid out on a circle as its
// last resort are valid but far from their shape: they are named too, and
// so is a surface laid out crushed (a share of its 3D area at a texel
// density ten times off) above half a percent.
std::string InvalidLayoutNote(uint32_t invalidIslands, uint32_t invalidCharts, uint32_t fallbackIslands = 0,
                              double crushedAreaShare = 0.0, uint32_t crushedIslands = 0);

// "" for none, else how many closed surfaces (charts with no border, which
// lie on no plane) the unwrap cut into charts before flattening them.
std::string ClosedSurfacesNote(uint32_t closedCharts);

// `text` cut so that it and `note` together fit in `limit` characters.
std::string WithNote(const std::string& text, const std::string& note, size_t limit);

}  // namespace vesk_uv::editor_status
