#pragma once
// Shared between the settings file's reader and writer.

#include <imgui.h>

#include <span>
#include <string>

namespace vesk_uv {

struct AppSettings;

struct SettingsColourKey {
    const char* key;
    ImVec4 AppSettings::*member;
};

// The 28 colour keys in the order the writer emits them.
std::span<const SettingsColourKey> SettingsColourKeys();

// The whole file text of a record.
std::string SettingsFileText(const AppSettings& s);

// Replaces the file at `path_utf8` with `bytes` through a temporary file in
// the same folder. False on any error, the old file then untouched.
bool WriteSettingsBytes(const std::string& path_utf8, const std::string& bytes);

}  // namespace vesk_uv
