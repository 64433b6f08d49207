#pragma once
// Image decoding to RGBA8 for the whole program (texture files of imported
// models, dropped images, background images): the formats the probe accepts
// (image_probe.h), JPEG through libjpeg-turbo, PSD through the program's own
// reader, the others through its copy of stb; at most 16384 pixels a side.
// Safe to call from several threads.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vesk_uv::render {

struct DecodedImageRGBA8 {
    uint32_t width = 0;
    uint32_t height = 0;
    std::string name;
    std::vector<uint8_t> pixels;  // width * height * 4, rows from the top
};

inline constexpr uint32_t kMaxImageSide = 16384;

// Decodes `size` encoded bytes. The file is probed first (image_probe.h):
// only a supported format whose header is consistent with its bytes is
// decoded, so a tiny file claiming a huge image is rejected cheaply. `name` may be null; the image is then called "Texture".
bool LoadImageFromMemoryRGBA8(const uint8_t* data, uint64_t size, const char* name,
                              DecodedImageRGBA8& out);

// Reads a whole regular file of 1 byte to 512 MiB into `bytes`; false (and
// `bytes` empty) for anything else (missing, a folder, a FIFO or device, an
// unreadable or over-size file).
bool ReadImageFile(const std::filesystem::path& path, std::vector<uint8_t>& bytes);

// Reads a whole regular file (at most 512 MiB) and decodes it; the image is
// named after the file-name part of the path.
bool LoadImageFileRGBA8Path(const std::filesystem::path& path, DecodedImageRGBA8& out);

// The same for a wide-character path and for UTF-8 text. Null or empty text
// fails; text that is not valid UTF-8 (or not a valid wide string) fails
// too, without throwing.
bool LoadImageFileRGBA8W(const wchar_t* path, DecodedImageRGBA8& out);
bool LoadImageFileRGBA8Utf8(const char* path, DecodedImageRGBA8& out);

}  // namespace vesk_uv::render
