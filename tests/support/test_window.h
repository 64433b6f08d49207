#pragma once
// A small real window for a test that draws on screen: the window system
// started and one window made at the size asked.
#include <string>

#include "platform/platform_window.h"

namespace plyra::test {

// The window, or null with `error` naming why (the window system's own
// message when it could not start).
inline GLFWwindow* OpenTestWindow(const char* title, int width, int height, std::string* error) {
    namespace pf = plyra::platform;
    if (!pf::InitWindowSystem()) {
        *error = pf::LastWindowSystemError();
        return nullptr;
    }
    pf::WindowRequest req;
    req.title = title;
    req.width = width;
    req.height = height;
    return pf::CreateMainWindow(req, error);
}

}  // namespace plyra::test
