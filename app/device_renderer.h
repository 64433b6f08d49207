#pragma once
// The one device renderer of the process and its start-up rule: the
// resolved API first, then the other one once.

#include "render/renderer.h"

struct GLFWwindow;

namespace plyra::app {

// Null before start-up, after a failed start-up and after cleanup.
vesk_uv::render::IRenderer* DeviceRenderer();

// Creates and initialises the device renderer on the window (null: an
// offscreen context) with its framebuffer size (each side at least 1).
bool CreateDeviceRenderer(GLFWwindow* window, vesk_uv::render::RendererBackendMode mode, bool preferOpenGL);
void CleanupDeviceRenderer();

// Whether a renderer mode the user asked for by name (1 Direct3D 12, 2
// OpenGL) is the API that started; the automatic mode always counts as
// started. A mode that did not start is not kept in the settings.
bool RendererModeStarted(int mode, const vesk_uv::render::IRenderer* renderer);

}  // namespace plyra::app
