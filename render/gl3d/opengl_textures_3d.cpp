// Albedo, thumbnail, normal map and material base colour of the OpenGL 3D
// renderer. A slot is replaced only after all its new textures exist.
#include "io/image_decode.h"
#include "render/gl3d/opengl_renderer_3d.h"
#include "render/image_downsample.h"
#include "render/opengl_context.h"

namespace vesk_uv::render {

namespace {

// Replaces, clears and describes the renderer's surface textures, with every setter first calling
// FinishImage and marking the picture dirty once its state has changed. Uploads create the new
// texture before deleting the old one, so a failed upload leaves the previous slot as it was. The
// file loaders decode to RGBA8 and pass through the same normal map upload. GL names are touched
// only while the context's alive token reads true.
bool Alive(const OpenGLContext* c) { return c != nullptr && c->AliveToken() && *c->AliveToken(); }

}  // namespace

bool OpenGLRenderer3D::UploadAlbedoRGBA8(const uint8_t* pixels, uint32_t width, uint32_t height, const char* name,
                                         bool srgb) {
    FinishImage();
    if (!Alive(context_) || pixels == nullptr || width == 0 || height == 0) return false;
    GLuint tex = 0, thumb = 0;
    // Nothing in the slot has changed yet, so this return keeps the old albedo with its size and
    // name.
    if (!context_->CreateTexture2DRGBA8(width, height, pixels, srgb, tex)) return false;
    uint32_t tw = 0, th = 0;
    std::vector<uint8_t> small;
    BuildThumbnailRGBA8(pixels, width, height, 128, tw, th, small);
    if (small.empty() || !context_->CreateTexture2DRGBA8(tw, th, small.data(), false, thumb)) {
        // No member holds the new texture yet, so it would leak if it were not deleted here.
        context_->DeleteTextureSafe(tex);
        return false;
    }
    context_->DeleteTextureSafe(albedoTex_);
    context_->DeleteTextureSafe(albedoThumbTex_);
    albedoTex_ = tex;
    albedoThumbTex_ = thumb;
    albedoW_ = width;
    albedoH_ = height;
    albedoSRGB_ = srgb;
    // A null or empty name falls back to a fixed label, so a loaded slot always has a name.
    albedoName_ = name != nullptr && name[0] != '\0' ? name : "Albedo";
    dirty_ = true;
    return true;
}

void OpenGLRenderer3D::ClearAlbedoTexture() {
    FinishImage();
    // With the context gone the names are only dropped, and the fields are reset either way.
    if (Alive(context_)) {
        context_->DeleteTextureSafe(albedoTex_);
        context_->DeleteTextureSafe(albedoThumbTex_);
    }
    albedoTex_ = albedoThumbTex_ = 0;
    albedoW_ = albedoH_ = 0;
    albedoSRGB_ = true;
    albedoName_.clear();
    dirty_ = true;
}

bool OpenGLRenderer3D::UploadNormalMapRGBA8(const uint8_t* pixels, uint32_t width, uint32_t height,
                                            const char* name) {
    FinishImage();
    if (!Alive(context_) || pixels == nullptr || width == 0 || height == 0) return false;
    GLuint tex = 0;
    // Normals are linear data, so sRGB is off: decoding them as colour would bend the vectors.
    if (!context_->CreateTexture2DRGBA8(width, height, pixels, false, tex)) return false;
    context_->DeleteTextureSafe(normalTex_);
    normalTex_ = tex;
    normalW_ = width;
    normalH_ = height;
    normalName_ = name != nullptr && name[0] != '\0' ? name : "Normal Map";
    dirty_ = true;
    return true;
}

bool OpenGLRenderer3D::LoadNormalMapFromPath(const std::filesystem::path& path) {
    FinishImage();
    if (path.empty()) return false;
    DecodedImageRGBA8 img;
    // A decode that yields no pixels counts as a failure and leaves the current normal map in
    // place.
    if (!LoadImageFileRGBA8Path(path, img) || img.pixels.empty()) return false;
    return UploadNormalMapRGBA8(img.pixels.data(), img.width, img.height, img.name.c_str());
}

bool OpenGLRenderer3D::LoadNormalMapFromFileW(const wchar_t* path) {
    FinishImage();
    DecodedImageRGBA8 img;
    if (path == nullptr || !LoadImageFileRGBA8W(path, img) || img.pixels.empty()) return false;
    return UploadNormalMapRGBA8(img.pixels.data(), img.width, img.height, img.name.c_str());
}

void OpenGLRenderer3D::ClearNormalMap() {
    FinishImage();
    if (Alive(context_)) context_->DeleteTextureSafe(normalTex_);
    normalTex_ = 0;
    normalW_ = normalH_ = 0;
    normalName_.clear();
    dirty_ = true;
}

void OpenGLRenderer3D::SetMaterialBaseColor(float r, float g, float b, float a, bool use) {
    FinishImage();
    // Components are stored as given, without clamping, and are kept even when use is false.
    baseColor_[0] = r;
    baseColor_[1] = g;
    baseColor_[2] = b;
    baseColor_[3] = a;
    useBaseColor_ = use;
    dirty_ = true;
}

}  // namespace vesk_uv::render
