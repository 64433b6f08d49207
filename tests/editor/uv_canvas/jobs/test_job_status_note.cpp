// The note a solver job's status line carries when islands stay invalid or
// took the last-resort layout.

#include <gtest/gtest.h>

#include <string>

#include "editor/uv_canvas/jobs/job_status_note.h"

namespace {

using vesk_uv::editor_status::ClosedSurfacesNote;
using vesk_uv::editor_status::InvalidLayoutNote;
using vesk_uv::editor_status::WithNote;

TEST(JobStatusNote, NamesWhatStaysInvalidAndSurvivesTheLengthCap) {
    struct Case {
        uint32_t islands, charts, fallbacks;
        const char* note;
    };
    for (const Case& c : {Case{0, 0, 0, ""}, Case{3, 0, 0, " | 3 island(s) remain invalid"},
                          Case{0, 2, 0, " | 2 seam chart(s) not a disc"},
                          Case{1, 4, 0, " | 4 seam chart(s) not a disc | 1 island(s) remain invalid"},
                          Case{0, 0, 2, " | 2 island(s) laid out as a fallback"},
                          Case{1, 0, 1, " | 1 island(s) remain invalid | 1 island(s) laid out as a fallback"}}) {
        EXPECT_EQ(InvalidLayoutNote(c.islands, c.charts, c.fallbacks), c.note);
    }
    // A crushed surface is named above half a percent.
    EXPECT_EQ(InvalidLayoutNote(0, 0, 0, 0.004, 1), "");
    EXPECT_EQ(InvalidLayoutNote(0, 0, 0, 0.023, 3), " | 2.3% of the surface crushed in 3 island(s)");
    // A long line is shortened before the note, never the note itself.
    const std::string longText(300, 'x');
    const std::string note = InvalidLayoutNote(7, 0);
    const std::string line = WithNote(longText, note, 127);
    EXPECT_EQ(line.size(), 127u);
    EXPECT_EQ(line.substr(line.size() - note.size()), note);
    EXPECT_EQ(WithNote("Unwrapped", "", 127), "Unwrapped");
    EXPECT_EQ(WithNote("Unwrapped", note, 127), "Unwrapped" + note);
    EXPECT_EQ(WithNote("Unwrapped", note, 5), note.substr(0, 5));
}

TEST(JobStatusNote, NamesTheClosedSurfacesTheUnwrapCutItself) {
    EXPECT_EQ(ClosedSurfacesNote(0), "");
    EXPECT_EQ(ClosedSurfacesNote(1), " | 1 closed surface(s) cut into charts");
    EXPECT_EQ(ClosedSurfacesNote(12) + InvalidLayoutNote(2, 0), " | 12 closed surface(s) cut into charts | 2 island(s) remain invalid");
}

}  // namespace
