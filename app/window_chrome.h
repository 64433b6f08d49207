#pragma once
// The main window's placement and title.

#include <string>

struct GLFWwindow;

namespace plyra::app {

inline constexpr const char* kStandaloneTitle = "Plyra - [Standalone / Blender Bridge]";

struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// 90 % of the work area (single-precision products, truncated), at least
// 960 x 640, centred (divisions truncate toward zero). Without a work area
// (`have_area` false) the area is (0, 0)-(1920, 1040).
WindowRect ComputeMainWindowRect(int area_x, int area_y, int area_width, int area_height, bool have_area);

// base + "  |  Open Beta • v" + short version + " (b" + build number + ")".
std::string FormatAppWindowTitle(const std::string& base);

// Sets the window caption to FormatAppWindowTitle(base); nothing for a null
// window. The last title set is kept for LastAppWindowTitle.
void ApplyAppWindowTitle(GLFWwindow* window, const std::string& base);
const std::string& LastAppWindowTitle();

}  // namespace plyra::app
