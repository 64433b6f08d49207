#pragma once
// The program's open and save dialogs: mesh import and export, texture
// images, theme templates and project files. Each fixes the title, the
// filters and the starting point, blocks until the user closes the dialog,
// and gives back the path, or nothing when the user cancelled. Save dialogs
// complete a missing extension (and ask before that completed name replaces
// a file). When no dialog can be shown, the result is empty too and *error
// (when given) holds the reason to show the user.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "io/export_options.h"

namespace vesk_uv::io {

struct SaveMeshDialogResult {
    std::filesystem::path path;
    MeshExportFormat format = MeshExportFormat::ByExtension;
};

class FileDialogs {
public:
    using path = std::filesystem::path;

    static path OpenMeshDialog(const path& dir, std::string* error = nullptr);
    static std::optional<SaveMeshDialogResult> SaveMeshDialog(const path& dir, const std::string& name,
                                                              MeshExportFormat format, std::string* error = nullptr);
    static path OpenImageDialog(const path& dir, std::string* error = nullptr);
    static path OpenThemeDialog(const path& dir, std::string* error = nullptr);
    static std::optional<path> SaveThemeDialog(const path& dir, const std::string& name, std::string* error = nullptr);
    static path OpenFontDialog(const path& dir, std::string* error = nullptr);
    static path OpenProjectDialog(const path& dir, std::string* error = nullptr);
    static std::optional<path> SaveProjectDialog(const path& dir, const std::string& name,
                                                 std::string* error = nullptr);

    // The folder a dialog starts in: the path when it is a folder, else its
    // parent when that is one, else ".".
    static std::string NormalizeDefaultDir(const path& dir);
};

}  // namespace vesk_uv::io
