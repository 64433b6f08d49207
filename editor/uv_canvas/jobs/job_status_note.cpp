/*
 * Builds the warning tail of a status line and fits it to a length limit. Each note part brings
 * its own leading separator, so parts can be appended to one another or to the main text directly.
 */
#include "editor/uv_canvas/jobs/job_status_note.h"

#include <cstdio>

namespace vesk_uv::editor_status {

std::string InvalidLayoutNote(uint32_t invalidIslands, uint32_t invalidCharts, uint32_t fallbackIslands,
                              double crushedAreaShare, uint32_t crushedIslands) {
    std::string note;
    if (invalidCharts > 0) note += " | " + std::to_string(invalidCharts) + " seam chart(s) not a disc";
    if (invalidIslands > 0) note += " | " + std::to_string(invalidIslands) + " island(s) remain invalid";
    if (fallbackIslands > 0) note += " | " + std::to_string(fallbackIslands) + " island(s) laid out as a fallback";
    // The share is a fraction: 0.0123 prints as 1.2%, while exactly 0.005 adds nothing.
    if (crushedAreaShare > 0.005) {
        char text[96];
        std::snprintf(text, sizeof text, " | %.1f%% of the surface crushed in %u island(s)", 100.0 * crushedAreaShare,
                      crushedIslands);
        note += text;
    }
    return note;
}

std::string ClosedSurfacesNote(uint32_t closedCharts) {
    if (closedCharts == 0) return "";
    return " | " + std::to_string(closedCharts) + " closed surface(s) cut into charts";
}

std::string WithNote(const std::string& text, const std::string& note, size_t limit) {
    // A note that fills the limit displaces the text entirely; returning here also keeps the
    // unsigned subtraction below from wrapping.
    if (note.size() >= limit) return note.substr(0, limit);
    std::string s = text.substr(0, limit - note.size());
    return s + note;
}

}  // namespace vesk_uv::editor_status
