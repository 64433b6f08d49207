#include "editor/uv_canvas/jobs/job_status_note.h"

namespace vesk_uv::editor_status {

std::string InvalidLayoutNote(uint32_t invalidIslands, uint32_t invalidCharts, uint32_t fallbackIslands) {
    std::string note;
    if (invalidCharts > 0) note += " | " + std::to_string(invalidCharts) + " seam chart(s) not a disc";
    if (invalidIslands > 0) note += " | " + std::to_string(invalidIslands) + " island(s) remain invalid";
    if (fallbackIslands > 0) note += " | " + std::to_string(fallbackIslands) + " island(s) laid out as a fallback";
    return note;
}

std::string WithNote(const std::string& text, const std::string& note, size_t limit) {
    if (note.size() >= limit) return note.substr(0, limit);
    std::string s = text.substr(0, limit - note.size());
    return s + note;
}

}  // namespace vesk_uv::editor_status
