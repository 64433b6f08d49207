#pragma once
// The modal "About Plyra" window: product name, release badge and version,
// the running configuration (graphics, compute, bridge), three tabs (about,
// licence, third-party notices) and a footer that copies the build
// information. The licence and notices come from text files beside the
// executable when present, else from built-in texts.

#include <string>

namespace vesk_uv::ui {

enum class AboutTab : int { About = 0, License = 1, ThirdParty = 2 };

struct AboutRuntimeInfo {
    const char* graphics_backend = nullptr;  // null or empty: "Unknown"
    const char* compute_backend = nullptr;   // null or empty: "CPU"
    bool cuda_available = false;
    const char* bridge_mode = nullptr;       // null or empty: "Standalone / SHM v5"
};

class AboutDialog {
public:
    static void Open(AboutTab tab);
    static void Close();
    static bool IsOpen();
    // Draws the dialog for this frame while it is open (inside a GUI frame).
    static void Render(const AboutRuntimeInfo& info);
    // Releases what the dialog holds of the GUI; before the GUI context goes.
    static void Shutdown();
};

// The seven lines "Copy Build Info" puts on the clipboard (at most 511
// bytes).
std::string FormatAboutBuildInfo(const AboutRuntimeInfo& info);

}  // namespace vesk_uv::ui
