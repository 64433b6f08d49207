/*
 * Shows the platform's open and save dialogs and turns their answers into paths. Open calls share
 * OpenDialog, which starts in a folder and returns an empty path when nothing was chosen. Save
 * calls build a full starting file name with StartFile, then loop in SaveDialog until a name is
 * settled, the user cancels or a dialog fails. Both routes clear the error text before showing
 * anything, so text left there afterwards comes from a failure in that same call.
 */
#include "io/file_dialogs.h"

#include <cctype>
#include <system_error>

#include "platform/platform_dialogs.h"

namespace fs = std::filesystem;
using plyra::platform::DialogAnswer;

namespace vesk_uv::io {

namespace {

using Filters = std::vector<std::string>;

// Each list alternates a label with its space-separated patterns, so entries must be added or
// removed in pairs.
const Filters kMeshOpen = {"3D Mesh Files (.fbx .obj)", "*.fbx *.obj", "Autodesk FBX (.fbx)", "*.fbx",
                           "Wavefront OBJ (.obj)", "*.obj", "All Files (*)", "*"};
// Holds the same pairs as the FBX list below, with OBJ moved to the front for OBJ exports.
const Filters kMeshSaveObj = {"Wavefront OBJ (.obj)", "*.obj", "Autodesk FBX (.fbx)", "*.fbx", "All Files (*)", "*"};
const Filters kMeshSaveFbx = {"Autodesk FBX (.fbx)", "*.fbx", "Wavefront OBJ (.obj)", "*.obj", "All Files (*)", "*"};
const Filters kImages = {"Image Files (.png .jpg .jpeg .tga .bmp .psd)",
                         "*.png *.jpg *.jpeg *.tga *.bmp *.psd",
                         "PNG Images (.png)",
                         "*.png",
                         "JPEG Images (.jpg .jpeg)",
                         "*.jpg *.jpeg",
                         "Targa / BMP / PSD (.tga .bmp .psd)",
                         "*.tga *.bmp *.psd",
                         "All Files (*)",
                         "*"};
const Filters kThemes = {"Plyra Theme Template (.ini)", "*.ini", "All Files (*)", "*"};
const Filters kFonts = {"Font Files (*.ttf;*.otf)", "*.ttf *.otf", "TrueType Fonts (*.ttf)", "*.ttf",
                        "OpenType Fonts (*.otf)",   "*.otf",       "All Files (*.*)",        "*"};
const Filters kProjects = {"Plyra Project (.plyra)", "*.plyra", "All Files (*)", "*"};

// Paths are native bytes here: no conversion, so names that are not valid
// UTF-8 pass through unchanged.
std::string ToUtf8String(const fs::path& p) { return p.native(); }
// Cuts the text at the first NUL; without one, find gives npos and substr keeps the whole text.
fs::path FromUtf8String(const std::string& text) { return fs::path(text.substr(0, text.find('\0'))); }

bool IsFolder(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}

void SetError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

fs::path OpenDialog(const char* title, const fs::path& dir, const Filters& filters, std::string* error) {
    SetError(error, "");
    std::string start = FileDialogs::NormalizeDefaultDir(dir);
    // A folder "/home/a" is passed as "/home/a/" and "." as "./"; the root "/" already ends in a
    // slash and stays.
    if (start.empty() || start.back() != '/') start += '/';  // open inside the folder
    const DialogAnswer a = plyra::platform::ShowFileDialog({title, start, filters, false});
    if (a.kind == DialogAnswer::Kind::Failed) SetError(error, a.text);
    // Cancel and failure both end here; only the error text set above can tell them apart.
    if (a.kind != DialogAnswer::Kind::Chosen) return fs::path();
    return FromUtf8String(a.text);
}

// Shows the save dialog until the user settles on a name: `complete` adds
// a missing extension, and a completed name that already exists is asked
// about (the dialog asked only about the name as typed); "No" reopens the
// dialog.
template <class Complete>
std::optional<fs::path> SaveDialog(const char* title, const fs::path& start, const Filters& filters,
                                   Complete complete, std::string* error) {
    SetError(error, "");
    std::string begin = ToUtf8String(start);
    for (;;) {
        const DialogAnswer a = plyra::platform::ShowFileDialog({title, begin, filters, true});
        if (a.kind == DialogAnswer::Kind::Failed) SetError(error, a.text);
        if (a.kind != DialogAnswer::Kind::Chosen) return std::nullopt;
        const fs::path typed = FromUtf8String(a.text);
        const fs::path done = complete(typed);
        std::error_code ec;
        // An unchanged name needs no second question. If exists itself fails, it returns false
        // through ec and the name is accepted without asking.
        if (done == typed || !fs::exists(done, ec)) return done;
        const DialogAnswer q = plyra::platform::AskYesNo(
            title, "A file named \"" + ToUtf8String(done.filename()) + "\" already exists. Do you want to replace it?");
        if (q.kind == DialogAnswer::Kind::Chosen) return done;
        if (q.kind == DialogAnswer::Kind::Failed) {
            SetError(error, q.text);
            return std::nullopt;
        }
        // The completed name is offered next: once "a" became "a.ini", accepting "a.ini" leaves it
        // unchanged and the question above is not repeated.
        begin = ToUtf8String(done);
    }
}

fs::path StartFile(const fs::path& dir, const std::string& name, const std::string& default_name,
                   const std::string& ext) {
    std::error_code ec;
    // If the current directory cannot be read, ec keeps this from throwing and folder is empty,
    // leaving just the file name.
    const fs::path folder = dir.empty() ? fs::current_path(ec) : dir;
    fs::path file = folder / FromUtf8String(name.empty() ? default_name : name);
    // Whatever extension is there counts: with ".ini", "dark" becomes "dark.ini" but "dark.v2"
    // stays as it is.
    if (!file.has_extension()) file += ext;
    return file;
}

std::optional<fs::path> SaveWithExtension(const char* title, const fs::path& dir, const std::string& name,
                                          const char* default_name, const char* ext, const Filters& filters,
                                          std::string* error) {
    return SaveDialog(
        title, StartFile(dir, name, default_name, ext), filters,
        [&](fs::path p) {
            if (!p.has_extension()) p += ext;
            return p;
        },
        error);
}

std::string Lower(std::string s) {
    // The cast is needed because tolower is undefined for negative values other than EOF, and a
    // plain char above 127 can be negative.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::string FileDialogs::NormalizeDefaultDir(const path& dir) {
    if (IsFolder(dir)) return ToUtf8String(dir);
    // Given "tex/wood.png" where only "tex" is a folder, the result is "tex"; a bare "wood.png"
    // has no parent path and gives ".".
    if (dir.has_parent_path() && IsFolder(dir.parent_path())) return ToUtf8String(dir.parent_path());
    return ".";
}

fs::path FileDialogs::OpenMeshDialog(const path& dir, std::string* error) {
    return OpenDialog("Import 3D Mesh (FBX / OBJ)", dir, kMeshOpen, error);
}

fs::path FileDialogs::OpenImageDialog(const path& dir, std::string* error) {
    return OpenDialog("Select Texture Image", dir, kImages, error);
}

fs::path FileDialogs::OpenThemeDialog(const path& dir, std::string* error) {
    return OpenDialog("Import Plyra Theme Template", dir, kThemes, error);
}

fs::path FileDialogs::OpenFontDialog(const path& dir, std::string* error) {
    return OpenDialog("Choose Font File", dir, kFonts, error);
}

fs::path FileDialogs::OpenProjectDialog(const path& dir, std::string* error) {
    return OpenDialog("Open Plyra Project", dir, kProjects, error);
}

std::optional<fs::path> FileDialogs::SaveThemeDialog(const path& dir, const std::string& name, std::string* error) {
    return SaveWithExtension("Export Plyra Theme Template", dir, name, "custom_theme.ini", ".ini", kThemes, error);
}

std::optional<fs::path> FileDialogs::SaveProjectDialog(const path& dir, const std::string& name, std::string* error) {
    return SaveWithExtension("Save Plyra Project", dir, name, "project.plyra", ".plyra", kProjects, error);
}

std::optional<SaveMeshDialogResult> FileDialogs::SaveMeshDialog(const path& dir, const std::string& name,
                                                               MeshExportFormat format, std::string* error) {
    const std::string ext = DefaultExtForFormat(format);
    const fs::path start = StartFile(dir, name, "exported_mesh" + ext, ext);
    // ByExtension names no concrete format, so binary FBX takes its place; the returned format is
    // therefore never ByExtension.
    const MeshExportFormat fallback = format == MeshExportFormat::ByExtension ? MeshExportFormat::FbxBinary : format;
    const std::optional<fs::path> chosen = SaveDialog(
        "Export 3D Mesh (FBX / OBJ)", start, format == MeshExportFormat::Obj ? kMeshSaveObj : kMeshSaveFbx,
        [&](fs::path p) {
            if (!p.has_extension()) p += DefaultExtForFormat(fallback);
            return p;
        },
        error);
    if (!chosen) return std::nullopt;
    SaveMeshDialogResult r;
    r.path = *chosen;
    // The extension the user settled on overrides the requested format: asking for Obj and saving
    // "a.FBX" gives FbxBinary. Lowercasing serves this comparison only; the returned path keeps
    // its case.
    const std::string got = Lower(r.path.extension().string());
    if (got == ".obj") {
        r.format = MeshExportFormat::Obj;
    } else if (got == ".fbx") {
        // The extension cannot tell the two FBX kinds apart, so ASCII is kept only when it was
        // requested.
        r.format = format == MeshExportFormat::FbxAscii ? MeshExportFormat::FbxAscii : MeshExportFormat::FbxBinary;
    } else {
        // Other extensions are left in place: "a.dat" requested as Obj is returned under that name
        // with format Obj.
        r.format = fallback;
    }
    return r;
}

}  // namespace vesk_uv::io
