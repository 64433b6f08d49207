// Main window placement and title.
#include "app/window_chrome.h"

#include <algorithm>

#include "diag/version.h"
#include "platform/platform_window.h"

namespace plyra::app {

namespace {
// Works out the main window's rectangle by plain arithmetic and builds its caption from a base
// string and the build's version. The last caption set stays in this shared string, empty until a
// call with a non-null window.
std::string g_last_title;
}

WindowRect ComputeMainWindowRect(int area_x, int area_y, int area_width, int area_height, bool have_area) {
    if (!have_area) {
        area_x = 0;
        area_y = 0;
        area_width = 1920;
        area_height = 1040;
    }
    WindowRect r;
    r.width = std::max(static_cast<int>(static_cast<float>(area_width) * 0.9f), 960);
    r.height = std::max(static_cast<int>(static_cast<float>(area_height) * 0.9f), 640);
    // Centres what the size limits left: the default area gives 1728 x 936 at (96, 52). An area
    // narrower than 960 gives a negative offset.
    r.x = area_x + (area_width - r.width) / 2;
    r.y = area_y + (area_height - r.height) / 2;
    return r;
}

std::string FormatAppWindowTitle(const std::string& base) {
    return base + "  |  Open Beta \xE2\x80\xA2 v" + plyra::GetVersionShort() + " (b" +
           std::to_string(plyra::GetBuildNumber()) + ")";
}

void ApplyAppWindowTitle(GLFWwindow* window, const std::string& base) {
    if (window == nullptr) return;
    g_last_title = FormatAppWindowTitle(base);
    plyra::platform::SetWindowTitleUtf8(window, g_last_title);
}

const std::string& LastAppWindowTitle() { return g_last_title; }

}  // namespace plyra::app
