// File dialogs through a stub "zenity" first on PATH: it records each call's
// arguments and answers from prepared files (a path, a cancel, an error).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "io/file_dialogs.h"
#include "io_test_util.h"
#include "platform/platform_dialogs.h"

using namespace vesk_uv::io;
namespace fs = std::filesystem;

namespace {

// Each run reads the count file, where a missing one counts as 0, so calls are numbered from 1. It
// writes one argument per line to args.N, then prints out.N if there is one. With no code.N it
// exits 1, which is how zenity reports a cancel, so a call nobody prepared is a cancelled dialog.
const char* kStub = R"SH(#!/bin/sh
n=$(cat "$STUB_DIR/count" 2>/dev/null || echo 0)
n=$((n + 1))
echo "$n" > "$STUB_DIR/count"
for a in "$@"; do printf '%s\n' "$a" >> "$STUB_DIR/args.$n"; done
[ -f "$STUB_DIR/out.$n" ] && cat "$STUB_DIR/out.$n"
exit "$(cat "$STUB_DIR/code.$n" 2>/dev/null || echo 1)"
)SH";

// Puts the stub in place for its own lifetime. PATH and STUB_DIR belong to the whole process, so
// tests using it must not overlap.
class Stub {
public:
    Stub() {
        fs::create_directories(dir_.path() / "bin");
        const fs::path exe = dir_.path() / "bin" / "zenity";
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before it is made executable and run.
        std::ofstream(exe) << kStub;
        chmod(exe.c_str(), 0755);
        // Copied into a string before setenv runs, because changing the variable can invalidate
        // the pointer getenv returned.
        old_path_ = getenv("PATH") ? getenv("PATH") : "";
        // The stub's folder comes first and hides an installed zenity. The system folders stay
        // because the script itself calls cat.
        setenv("PATH", ((dir_.path() / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
        setenv("STUB_DIR", dir_.path().c_str(), 1);
    }
    ~Stub() { setenv("PATH", old_path_.c_str(), 1); }
    // Call n (from 1) prints `out` and exits with `code`.
    void Answer(int n, const std::string& out, int code) {
        // The text is written exactly as given, so a test adds the newline itself. The answer must
        // be in place before call n happens, and n counts over the whole life of the stub.
        std::ofstream(dir_.path() / ("out." + std::to_string(n)), std::ios::binary) << out;
        std::ofstream(dir_.path() / ("code." + std::to_string(n))) << code;
    }
    // Gives one element per recorded argument, without the program name. The result is empty if
    // call n never happened, so indexing into it relies on that call.
    std::vector<std::string> Args(int n) const {
        std::vector<std::string> out;
        std::ifstream in(dir_.path() / ("args." + std::to_string(n)));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // With no call made the count file is missing, the read fails and n stays 0.
    int Calls() const {
        std::ifstream in(dir_.path() / "count");
        int n = 0;
        in >> n;
        return n;
    }
    const fs::path& root() const { return dir_.path(); }
    // No zenity anywhere on PATH.
    void HideProgram() {
        // Removing the stub is not enough, since /usr/bin may hold a real zenity. PATH is
        // therefore cut down to the folder that is now empty.
        fs::remove(dir_.path() / "bin" / "zenity");
        setenv("PATH", (dir_.path() / "bin").c_str(), 1);
    }

private:
    io_test::TempDir dir_;
    std::string old_path_;
};

}  // namespace

TEST(FileDialogs, ArgumentVectorsOfTheSevenDialogs) {
    Stub stub;
    const fs::path here = stub.root();
    const std::string d = here.string();
    using V = std::vector<std::string>;
    // `show` opens one dialog, and `args` is the exact argument list it must produce, order
    // included.
    struct Case {
        std::function<void()> show;
        V args;
    };
    // The trailing slash in --filename marks a folder to start in rather than a preselected name.
    // Saving lists the requested format's filter first and fills in a default name when none is
    // given. A folder that does not exist, with a missing parent too, falls back to "./".
    const std::vector<Case> cases = {
        {[&] { FileDialogs::OpenMeshDialog(here / "a.obj"); },
         V{"--file-selection", "--title=Import 3D Mesh (FBX / OBJ)", "--filename=" + d + "/",
           "--file-filter=3D Mesh Files (.fbx .obj) | *.fbx *.obj", "--file-filter=Autodesk FBX (.fbx) | *.fbx",
           "--file-filter=Wavefront OBJ (.obj) | *.obj", "--file-filter=All Files (*) | *"}},
        {[&] { FileDialogs::SaveMeshDialog(here, "", MeshExportFormat::Obj); },
         V{"--file-selection", "--save", "--confirm-overwrite", "--title=Export 3D Mesh (FBX / OBJ)",
           "--filename=" + d + "/exported_mesh.obj", "--file-filter=Wavefront OBJ (.obj) | *.obj",
           "--file-filter=Autodesk FBX (.fbx) | *.fbx", "--file-filter=All Files (*) | *"}},
        {[&] { FileDialogs::SaveMeshDialog(here, "thing", MeshExportFormat::FbxAscii); },
         V{"--file-selection", "--save", "--confirm-overwrite", "--title=Export 3D Mesh (FBX / OBJ)",
           "--filename=" + d + "/thing.fbx", "--file-filter=Autodesk FBX (.fbx) | *.fbx",
           "--file-filter=Wavefront OBJ (.obj) | *.obj", "--file-filter=All Files (*) | *"}},
        {[&] { FileDialogs::OpenImageDialog(""); },
         V{"--file-selection", "--title=Select Texture Image", "--filename=./",
           "--file-filter=Image Files (.png .jpg .jpeg .tga .bmp .psd) | *.png *.jpg *.jpeg *.tga *.bmp *.psd",
           "--file-filter=PNG Images (.png) | *.png", "--file-filter=JPEG Images (.jpg .jpeg) | *.jpg *.jpeg",
           "--file-filter=Targa / BMP / PSD (.tga .bmp .psd) | *.tga *.bmp *.psd",
           "--file-filter=All Files (*) | *"}},
        {[&] { FileDialogs::OpenThemeDialog(here); },
         V{"--file-selection", "--title=Import Plyra Theme Template", "--filename=" + d + "/",
           "--file-filter=Plyra Theme Template (.ini) | *.ini", "--file-filter=All Files (*) | *"}},
        {[&] { FileDialogs::SaveThemeDialog(here, ""); },
         V{"--file-selection", "--save", "--confirm-overwrite", "--title=Export Plyra Theme Template",
           "--filename=" + d + "/custom_theme.ini", "--file-filter=Plyra Theme Template (.ini) | *.ini",
           "--file-filter=All Files (*) | *"}},
        {[&] { FileDialogs::OpenProjectDialog(here / "missing" / "deeper"); },
         V{"--file-selection", "--title=Open Plyra Project", "--filename=./",
           "--file-filter=Plyra Project (.plyra) | *.plyra", "--file-filter=All Files (*) | *"}},
        {[&] { FileDialogs::SaveProjectDialog(here, "mine"); },
         V{"--file-selection", "--save", "--confirm-overwrite", "--title=Save Plyra Project",
           "--filename=" + d + "/mine.plyra", "--file-filter=Plyra Project (.plyra) | *.plyra",
           "--file-filter=All Files (*) | *"}},
    };
    // Row i is answered by call i + 1. This holds because a cancelled dialog runs the program once
    // and asks nothing further.
    for (size_t i = 0; i < cases.size(); ++i) {
        cases[i].show();  // every call cancels (no answer prepared)
        // The stub records "$@", everything after the program name.
        EXPECT_EQ(stub.Args(int(i) + 1), cases[i].args) << i;
    }
}

// An existing folder is used as it is, otherwise the parent if that exists, otherwise ".".
TEST(FileDialogs, StartingFolders) {
    io_test::TempDir dir;
    io_test::WriteFile(dir / "sub" / "file.obj", "x");
    EXPECT_EQ(FileDialogs::NormalizeDefaultDir(dir / "sub"), (dir / "sub").string());
    EXPECT_EQ(FileDialogs::NormalizeDefaultDir(dir / "sub" / "file.obj"), (dir / "sub").string());
    EXPECT_EQ(FileDialogs::NormalizeDefaultDir(dir / "sub" / "nothing.obj"), (dir / "sub").string());
    // Only one level is climbed: "no" is missing as well, so the result is "." and not the
    // temporary folder above it.
    EXPECT_EQ(FileDialogs::NormalizeDefaultDir(dir / "no" / "nothing.obj"), ".");
    EXPECT_EQ(FileDialogs::NormalizeDefaultDir(""), ".");
}

// A typed .fbx or .obj, in any case, overrules the requested format, so Obj with "b.FBX" gives
// binary FBX. A request for ASCII FBX survives ".FBX". A name without extension gets the one of
// the requested format, and an unknown one such as ".dae" is kept.
TEST(FileDialogs, SaveMeshFormatTable) {
    Stub stub;
    struct Case {
        MeshExportFormat requested;
        std::string typed;
        std::string path;
        MeshExportFormat format;
    };
    const std::string d = stub.root().string();
    const std::vector<Case> cases = {
        {MeshExportFormat::ByExtension, d + "/plain", d + "/plain.fbx", MeshExportFormat::FbxBinary},
        {MeshExportFormat::FbxAscii, d + "/a.FBX", d + "/a.FBX", MeshExportFormat::FbxAscii},
        {MeshExportFormat::Obj, d + "/b.FBX", d + "/b.FBX", MeshExportFormat::FbxBinary},
        {MeshExportFormat::FbxBinary, d + "/c.obj", d + "/c.obj", MeshExportFormat::Obj},
        {MeshExportFormat::Obj, d + "/noext", d + "/noext.obj", MeshExportFormat::Obj},
        {MeshExportFormat::ByExtension, d + "/other.dae", d + "/other.dae", MeshExportFormat::FbxBinary},
        {MeshExportFormat::FbxAscii, d + "/other.dae", d + "/other.dae", MeshExportFormat::FbxAscii},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // The newline ends the printed path and must be stripped from the result. None of the
        // resulting files exists, so no overwrite question uses up a call and row i stays at call
        // i + 1.
        stub.Answer(int(i) + 1, cases[i].typed + "\n", 0);
        std::string error;
        const auto r = FileDialogs::SaveMeshDialog("", "", cases[i].requested, &error);
        ASSERT_TRUE(r) << i << " " << error;
        EXPECT_EQ(r->path.string(), cases[i].path) << i;
        EXPECT_EQ(r->format, cases[i].format) << i;
    }
}

// One stub serves the whole sequence, so the call numbers run on: 1 and 2 cancel, 3 fails, 4
// returns the odd name, 5 to 8 are the overwrite exchange.
TEST(FileDialogs, CancelErrorsNamesAndOverwriteQuestion) {
    Stub stub;
    std::string error;
    // Cancel: exit 1, no error.
    EXPECT_TRUE(FileDialogs::OpenThemeDialog("", &error).empty());
    // A cancel and a failure both return an empty path, so the error text is what tells them
    // apart.
    EXPECT_TRUE(error.empty());
    EXPECT_FALSE(FileDialogs::SaveThemeDialog("", "", &error));
    EXPECT_TRUE(error.empty());
    // Another exit code is an error for the user, not a cancel.
    stub.Answer(3, "", 5);
    EXPECT_TRUE(FileDialogs::OpenMeshDialog("", &error).empty());
    EXPECT_NE(error.find("exit code 5"), std::string::npos) << error;
    // A name that is not UTF-8 comes back byte for byte.
    const std::string odd = stub.root().string() + "/caf\xe9\xff.obj";
    stub.Answer(4, odd + "\n", 0);
    EXPECT_EQ(FileDialogs::OpenMeshDialog("", &error).native(), odd);
    // Call 3 left a message in this string, so this also shows that a successful call clears it.
    EXPECT_TRUE(error.empty());
    // A typed name completed to an existing file: asked; "No" reopens the
    // dialog at the completed name, "Yes" takes it.
    io_test::WriteFile(stub.root() / "proj.plyra", "old");
    // The program only sees "proj", so its own --confirm-overwrite cannot notice that "proj.plyra"
    // exists. The question has to be asked in a separate call after the extension is added.
    stub.Answer(5, (stub.root() / "proj").string() + "\n", 0);
    stub.Answer(6, "", 1);  // No
    stub.Answer(7, (stub.root() / "proj").string() + "\n", 0);
    stub.Answer(8, "", 0);  // Yes
    const auto saved = FileDialogs::SaveProjectDialog(stub.root(), "", &error);
    ASSERT_TRUE(saved) << error;
    EXPECT_EQ(*saved, stub.root() / "proj.plyra");
    EXPECT_EQ(stub.Calls(), 8);
    EXPECT_EQ(stub.Args(6)[0], "--question");
    // Element 4 follows --file-selection, --save, --confirm-overwrite and the title.
    EXPECT_EQ(stub.Args(7)[4], "--filename=" + (stub.root() / "proj.plyra").string());
    // No program at all.
    stub.HideProgram();
    EXPECT_TRUE(FileDialogs::OpenProjectDialog("", &error).empty());
    EXPECT_NE(error.find("could not be started"), std::string::npos) << error;
    EXPECT_FALSE(FileDialogs::SaveMeshDialog("", "", MeshExportFormat::Obj, &error));
    EXPECT_FALSE(error.empty());
}
