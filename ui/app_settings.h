#pragma once
// The user preferences record and its file "plyra_settings.ini" (a comment
// line, then key=value lines). The shell owns one live instance and hands it
// to every component by reference.
//
// This holds the fields the application shell reads so far; the settings
// window and the input bindings add theirs to the same record and file.

#include <string>

namespace vesk_uv {

struct AppSettings {
    // Backends (each clamped to 0..2 when read): 0 automatic, then the API.
    int compute_backend_mode = 0;   // 1 CUDA, 2 OpenGL compute
    int renderer_backend_mode = 0;  // 1 Direct3D 12, 2 OpenGL 4.5 core
    float ui_scale = 1.0f;          // 0.5..3.0
    float font_size = 18.0f;        // 10..30
    bool welcome_completed = false;
    bool auto_save_settings_on_exit = true;
    bool idle_throttle_enabled = true;
    int undo_history_limit = 40;  // 4..200
    bool bridge_auto_sync_enabled = true;
    // Not stored: asks the main loop to rebuild the font atlas once.
    bool font_rebuild_pending = false;

    // Reads the file into this record; keys it does not know are skipped and
    // values out of range are clamped. False (defaults kept) when the file
    // cannot be read.
    bool LoadFromFile(const std::string& path);
    // Writes the whole record; the old file is replaced only once the new
    // one is complete. False when it could not be written.
    bool SaveToFile(const std::string& path) const;
};

}  // namespace vesk_uv
