/*
 * Chooses the text an exported material uses to name a texture and, when needed, encodes the
 * pixels as a PNG next to the export. The choice runs in a fixed order: embedded image, source
 * file on disk, imported path text, then pixels held only in memory. Each step that yields nothing
 * falls through to the next. Messages are added only after a PNG was written.
 */
#include "io/export_textures.h"

#include <stb_image_write.h>

#include <system_error>

#include "io/mapped_file.h"
#include "platform/platform_atomic_file.h"

namespace fs = std::filesystem;

namespace vesk_uv::io {

namespace {

std::string ForwardSlashes(std::string s) {
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

std::string SafeForTextFile(std::string s) {
    for (char& c : s)
        if (c == '\r' || c == '\n' || c == '\0') c = '_';
    return s;
}

void AppendBytes(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
}

// Writes the image beside the export; the message names what was done.
bool WriteBeside(const DecodedTexture& image, const fs::path& folder, const std::string& base_name,
                 const char* what, std::vector<std::string>& messages) {
    const fs::path file = folder / (base_name + ".png");
    if (!SaveRGBA8ToPng(file, image)) return false;
    messages.push_back(std::string(what) + PathToUtf8(file));
    return true;
}

}  // namespace

bool IsValidImage(const DecodedTexture& image) {
    // Dividing instead of multiplying width * height * 4 avoids overflow, and surplus bytes are
    // accepted. For 2x2, 16 bytes give 16 / 4 / 2 = 2 rows and pass; 15 give 1 and fail.
    return image.width != 0 && image.height != 0 &&
           image.rgba8.size() / 4 / image.width >= image.height;
}

bool SaveRGBA8ToPng(const fs::path& file, const DecodedTexture& image) {
    if (file.empty() || !IsValidImage(image)) return false;
    // The encoder takes int sizes and an int row stride of width * 4, so the width may be at most
    // 536870911.
    if (image.width > 0x7FFFFFFFu / 4 || image.height > 0x7FFFFFFFu) return false;
    std::error_code ec;
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
    std::string png;
    const int ok = stbi_write_png_to_func(AppendBytes, &png, int(image.width), int(image.height), 4,
                                          image.rgba8.data(), int(image.width * 4));
    if (!ok || png.empty()) return false;
    return plyra::platform::WriteFileAtomically(file.native(), png.data(), png.size(), nullptr);
}

std::string MakeExportTextureRef(const DecodedTexture& image, const std::string& path_text, const fs::path& folder,
                                 const std::string& base_name, bool write_textures,
                                 std::vector<std::string>& messages) {
    const bool can_write = write_textures && IsValidImage(image) && !folder.empty();
    if (image.embedded || (!path_text.empty() && path_text[0] == '*')) {
        if (can_write && WriteBeside(image, folder, base_name, "Extracted embedded texture to: ", messages))
            return base_name + ".png";
    }
    std::error_code ec;
    if (!image.resolved_path.empty() && fs::exists(fs::path(image.resolved_path), ec)) {
        const fs::path resolved(image.resolved_path);
        if (!folder.empty()) {
            // The relative path is empty when the two share no root, such as different Windows
            // drives; the full path is used then.
            const fs::path rel = fs::relative(resolved, folder, ec);
            if (!ec && !rel.empty()) return SafeForTextFile(ForwardSlashes(PathToUtf8(rel)));
        }
        return SafeForTextFile(ForwardSlashes(PathToUtf8(resolved)));
    }
    if (!path_text.empty()) return SafeForTextFile(ForwardSlashes(path_text));
    // Reached only with an empty path text and no source file found on disk.
    if (can_write && WriteBeside(image, folder, base_name, "Saved texture asset to: ", messages))
        return base_name + ".png";
    return std::string();
}

}  // namespace vesk_uv::io
