// The shell's content flows without a window: mesh import and export with
// their remembered targets, projects, GoZ, dropped files routed by
// extension, textures, the status line and the toast.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/editor/canvas_probe.h"
#include "app/import_report.h"
#include "app/mesh_flows.h"
#include "app/shell_scene.h"
#include "app/window_chrome.h"
#include "diag/user_paths.h"
#include "io/project_file.h"
#include "platform/platform_bounded_child.h"
#include "app/shell_commands.h"
#include "tests/app/shell_fixtures.h"
#include "tests/bridge/goz_test_files.h"
#include "tests/diag/test_support.h"
#include "ui/settings/app_settings.h"

namespace app = plyra::app;
namespace io = vesk_uv::io;
namespace fs = std::filesystem;
using plyra_test::TempDir;

namespace {

// A scene with recording dialogs and a recorded window title.
struct Fixture {
    // Members are destroyed in reverse order, so the scene goes first, then the settings it points
    // to, and the folder its files lie in goes last.
    TempDir tmp;
    vesk_uv::AppSettings settings;
    app::ShellScene scene;
    std::vector<std::string> titles;
    // Counts how often the save dialog was opened, which is how a test tells a quick export from
    // one that asked the user.
    int save_mesh_calls = 0;
    // An empty answer stands for a cancelled dialog.
    std::optional<io::SaveMeshDialogResult> save_mesh_answer;
    // The offered values are those of the latest save dialog; they keep their old content when a
    // flow opens none.
    std::string offered_name;
    fs::path offered_dir;
    io::MeshExportFormat offered_format = io::MeshExportFormat::ByExtension;
    // Both open dialogs return this path, so a test sets it just before the one it calls. An empty
    // path means cancelled.
    fs::path open_answer;
    std::optional<fs::path> save_project_answer;

    // The callbacks capture this, so a Fixture must stay where it was built: a copy or a move
    // would leave them writing to the old object.
    Fixture() {
        scene.settings = &settings;
        scene.LinkViews();
        scene.set_window_title = [this](const std::string& t) { titles.push_back(t); };
        scene.dialogs.open_mesh = [this](const fs::path&) { return open_answer; };
        scene.dialogs.open_project = [this](const fs::path&) { return open_answer; };
        // The arguments are recorded before the answer is returned, so a test can check what was
        // offered even if the export is then refused.
        scene.dialogs.save_mesh = [this](const fs::path& dir, const std::string& name, io::MeshExportFormat f) {
            ++save_mesh_calls;
            offered_dir = dir;
            offered_name = name;
            offered_format = f;
            return save_mesh_answer;
        };
        scene.dialogs.save_project = [this](const fs::path&, const std::string&) { return save_project_answer; };
    }
    // Returns the full path for passing straight to an import. The name may contain subfolders, as
    // in the GoZ object list test, which creates them first.
    std::string Write(const std::string& name, const std::string& text) {
        const std::string p = tmp / name;
        plyra_test::WriteFile(p, text);
        return p;
    }
};

TEST(ShellFlows, LowerExtensionTitleAndDropKindTables) {
    // Only the last suffix of the file name counts, in lower case: "x.tar.GZ" gives ".gz". A dot
    // in a folder name or at the start of a name begins no extension, while a trailing dot counts
    // as the extension ".".
    const struct {
        const char* path;
        const char* ext;
    } ext_rows[] = {
        {"/a/crate.FBX", ".fbx"}, {"mesh.Obj", ".obj"}, {"noext", ""},         {"/x/.hidden", ""},
        {".", ""},                {"..", ""},           {"x.tar.GZ", ".gz"},   {"dir.d/file", ""},
        {"trailing.", "."},
    };
    for (const auto& r : ext_rows) EXPECT_EQ(app::GetLowerExtension(r.path), r.ext) << r.path;

    // With no path the title falls back to the standalone one; otherwise the folder is dropped and
    // the file name keeps its upper and lower case.
    EXPECT_EQ(app::MeshWindowTitle(""), app::kStandaloneTitle);
    EXPECT_EQ(app::MeshWindowTitle("/models/crate.FBX"), "Plyra - crate.FBX");

    using K = app::DropKind;
    // Case does not matter and only the last extension decides, so "x.obj.bak" is ignored although
    // it contains ".obj".
    const struct {
        const char* path;
        K kind;
    } drop_rows[] = {
        {"a.goz", K::GoZ},         {"B.GOZ", K::GoZ},         {"m.fbx", K::Mesh},      {"M.OBJ", K::Mesh},
        {"t.png", K::Texture},     {"T.JPG", K::Texture},     {"t.jpeg", K::Texture},  {"t.tga", K::Texture},
        {"t.BMP", K::Texture},     {"layers.PSD", K::Texture}, {"p.plyra", K::Project}, {"p.VKUV", K::Project},
        {"p.vxu", K::Project},     {"readme.txt", K::Ignored}, {"noext", K::Ignored},   {"x.obj.bak", K::Ignored},
    };
    for (const auto& r : drop_rows) EXPECT_EQ(app::ClassifyDroppedFile(r.path), r.kind) << r.path;

    // The marker words match in either case. For ".png" the whole name is the stem and holds no
    // marker, so it is not a normal map.
    const struct {
        const char* path;
        bool normal;
    } nm_rows[] = {
        {"Rock_Normal.png", true},   {"rock_nrm.tga", true},       {"rock_nor.jpg", true},
        {"brick_BUMP.bmp", true},    {"Rock_Albedo.png", false},   {"wood_diffuse.png", false},
        {"normal_maps/wood.png", false},  // the stem only, never the folder
        {".png", false},
    };
    for (const auto& r : nm_rows) EXPECT_EQ(app::IsNormalMapName(r.path), r.normal) << r.path;
}

TEST(ShellFlows, StatusLineAndToast) {
    // A bare scene is enough here: the status line and the toast work without settings, dialogs or
    // a title callback.
    app::ShellScene scene;
    scene.SetStatus("");
    EXPECT_EQ(scene.Status(), "Ready");
    // A longer text is cut, not refused: of 300 characters, kStatusSize - 1 remain.
    scene.SetStatus(std::string(300, 'x'));
    EXPECT_EQ(scene.Status().size(), UVCanvas::kStatusSize - 1);
    scene.ShowToast("Hello", true, 4.5f);
    EXPECT_EQ(scene.toast.text, "Hello");
    EXPECT_TRUE(scene.toast.error);
    EXPECT_FLOAT_EQ(scene.toast.remaining, 4.5f);
    // Showing a toast also writes its text to the status line, so the message can still be read
    // there once the toast has gone.
    EXPECT_EQ(scene.Status(), "Hello");
}

TEST(ShellFlows, ImportReplacesTheSceneAndAFailureKeepsIt) {
    Fixture f;
    app::ImportMeshFile(f.scene, "");
    EXPECT_EQ(f.scene.Status(), "Ready") << "an empty path does nothing";
    EXPECT_TRUE(f.titles.empty());

    const std::string crate = f.Write("crate.OBJ", plyra_test::TwoQuadObj());
    // A target left from an earlier model. The import has to clear it, or the next quick export
    // would overwrite that model's file without asking.
    f.scene.last_export_path = "/somewhere/old.fbx";
    app::ImportMeshFile(f.scene, crate);
    // This reference is taken after the import and used only until the next one, which may replace
    // the mesh.
    const SharedMesh& m = *f.scene.live_mesh;
    ASSERT_EQ(m.P, 2u) << f.scene.Status();
    // Two quads that share an edge: 4 + 4 corners less the 2 shared ones make 6 vertices.
    EXPECT_EQ(m.V, 6u);
    // The channel and material counts come from the result itself, so this pins the wording and
    // the polygon count but not what the importer makes of a file without materials.
    EXPECT_EQ(f.scene.Status(), "Imported 'crate.OBJ' (2 polys, " + std::to_string(m.uv_channels.size()) +
                                  " UV ch, " + std::to_string(f.scene.current_asset.materials.size()) + " mat)");
    ASSERT_EQ(f.titles.size(), 1u);
    EXPECT_EQ(f.titles.back(), "Plyra - crate.OBJ");
    EXPECT_EQ(f.scene.last_folder, fs::path(crate).parent_path());
    EXPECT_TRUE(f.scene.last_export_path.empty());
    EXPECT_EQ(f.scene.current_asset.mesh.V, 0u) << "the mesh exists once, in the live record";
    EXPECT_EQ(f.scene.current_asset.source_path, fs::path(crate));
    // The selection holds one entry per polygon, so its size shows that the caches were rebuilt
    // for the new mesh and not left at the old size.
    EXPECT_EQ(f.scene.selection.poly_selected.size(), 2u) << "topology caches rebuilt";
    // The revision goes up when the scene is replaced; an equal value later proves that nothing
    // was taken in between.
    const uint64_t revision = f.scene.scene_revision;

    // A failure leaves mesh, title and folder as they were.
    f.scene.last_folder = "/kept";
    // The missing file would lie in the folder the crate came from, so only the marker path set
    // above can tell a kept folder from one written again.
    app::ImportMeshFile(f.scene, f.tmp / "missing.obj");
    EXPECT_EQ(f.scene.live_mesh->P, 2u);
    EXPECT_EQ(f.scene.scene_revision, revision);
    EXPECT_EQ(f.titles.size(), 1u);
    EXPECT_EQ(f.scene.last_folder, fs::path("/kept"));
    EXPECT_EQ(f.scene.Status().rfind("Import failed: ", 0), 0u) << f.scene.Status();
    // The asset record does change on a failure: it holds the error, while the live mesh beside it
    // stays.
    EXPECT_FALSE(f.scene.current_asset.error.empty());

    // The dialog form: cancelled does nothing, chosen imports.
    f.open_answer.clear();
    f.scene.SetStatus("before");
    app::ImportMeshDialog(f.scene);
    // The marker text is still there, so a cancelled dialog does not even touch the status line.
    EXPECT_EQ(f.scene.Status(), "before");
    f.open_answer = f.Write("tri.obj", plyra_test::TriangleObj());
    app::ImportMeshDialog(f.scene);
    EXPECT_EQ(f.scene.live_mesh->P, 1u);
}

// Textures a model names but that are not on disk are named to the user,
// and every importer message reaches the session log; the real FBX of the
// test models, whose textures are named by another machine's absolute
// paths, finds them all in the folder beside its own.
TEST(ShellFlows, AnImportNamesTheTexturesItCouldNotFind) {
    Fixture f;
    // Three materials name two different files, since a and c share one. The paths use both kinds
    // of slash, and the note has to reduce each to its bare file name.
    f.Write("parts.mtl", "newmtl a\nmap_Kd D:\\art\\gone_wood.png\nnewmtl b\nmap_Kd C:/x/y/lost.jpg\n"
                         "newmtl c\nmap_Kd D:\\art\\gone_wood.png\n");
    // The added faces reuse the vertices and UVs of the two-quad file, whose numbering starts at
    // 1, so they must come after its text.
    const std::string obj = f.Write("parts.obj", "mtllib parts.mtl\n" + plyra_test::TwoQuadObj() +
                                                     "usemtl a\nf 1/1 2/2 3/3\nusemtl b\nf 1/1 3/3 4/4\n");
    app::ImportMeshFile(f.scene, obj);
    ASSERT_GT(f.scene.live_mesh->P, 0u) << f.scene.Status();
    // The count is of distinct files: three references, of which two are to gone_wood.png, are
    // reported as 2.
    EXPECT_NE(f.scene.Status().find("2 textures not found: gone_wood.png, lost.jpg"), std::string::npos)
        << f.scene.Status();
    EXPECT_NE(f.scene.toast.text.find("Imported 'parts.obj'"), std::string::npos) << f.scene.toast.text;
    EXPECT_NE(f.scene.toast.text.find("2 textures not found: gone_wood.png, lost.jpg"), std::string::npos);
    EXPECT_FALSE(f.scene.toast.error) << "the mesh itself came in";
    EXPECT_GT(f.scene.toast.remaining, 0.0f);
    // At most three names are listed. Four warnings give the first three and "and 1 more" (4 - 3);
    // the line about a loaded texture is not counted.
    EXPECT_EQ(app::MissingTexturesNote({"Warning: Referenced texture not found on disk: a/1.png",
                                        "Warning: Referenced texture not found on disk: b\\2.png",
                                        "Loaded external sRGB texture: /t/3.png (1x1)",
                                        "Warning: Referenced texture not found on disk: 4.png",
                                        "Warning: Referenced texture not found on disk: c/5.png"}),
              "4 textures not found: 1.png, 2.png, 4.png and 1 more");
    // With no missing texture the note is empty, so a caller can test for that instead of showing
    // "0 textures".
    EXPECT_TRUE(app::MissingTexturesNote({"Native OBJ loaded 'x'"}).empty());

    const fs::path spider = "/usr/share/assimp/models/FBX/spider.fbx";
    // The skip returns from here and marks the whole test as skipped, though the checks above have
    // already run and a failure among them still counts.
    if (!fs::exists(spider)) GTEST_SKIP() << "assimp-testmodels is not installed";
    app::ImportMeshFile(f.scene, spider);
    ASSERT_GT(f.scene.live_mesh->P, 1000u) << f.scene.Status();
    EXPECT_EQ(f.scene.Status().find("not found"), std::string::npos) << f.scene.Status();
    // Counts the materials that name a texture. Without the lower bound after the loop, an import
    // that lost every path would skip each pass and still succeed.
    size_t textured = 0;
    for (const io::MaterialAsset& m : f.scene.current_asset.materials) {
        if (m.albedo_path.empty()) continue;
        EXPECT_GT(m.albedo.width, 0u) << m.albedo_path;
        // The files lie in the OBJ folder beside the FBX one, so this shows that the search went
        // to the sibling folder and did not rely on the path stored in the model.
        EXPECT_NE(m.albedo.resolved_path.find("/models/OBJ/"), std::string::npos) << m.albedo.resolved_path;
        ++textured;
    }
    EXPECT_GE(textured, 3u);
}

TEST(ShellFlows, ExportRefusalsRememberedTargetAndFormat) {
    Fixture f;
    // No mesh: both forms refuse, and the dialog is not opened.
    app::ExportMeshToPath(f.scene, f.tmp / "x.obj", io::MeshExportFormat::Obj);
    EXPECT_EQ(f.scene.Status(), "Nothing to export: no mesh loaded.");
    // Puts the line back to "Ready", so that the same refusal text below must have been written by
    // the second call.
    f.scene.SetStatus("");
    app::ExportMeshWithDialog(f.scene);
    EXPECT_EQ(f.scene.Status(), "Nothing to export: no mesh loaded.");
    // The check for a mesh comes before the dialog: the user is not asked for a name that could
    // not be used.
    EXPECT_EQ(f.save_mesh_calls, 0);

    const std::string crate = f.Write("crate.fbx.obj", plyra_test::TwoQuadObj());
    app::ImportMeshFile(f.scene, crate);
    ASSERT_EQ(f.scene.live_mesh->P, 2u);
    // Only the last extension is removed: "crate.fbx.obj" becomes "crate.fbx", then "_uv" and the
    // extension of the chosen format are added. With no format chosen yet, that is ".fbx".
    EXPECT_EQ(app::DefaultExportFileName(f.scene), "crate.fbx_uv.fbx");

    // A running job refuses the export; the chosen format is still remembered.
    JobsOf(*f.scene.canvas).job.job_running = true;
    // The dialog opens before the running job is noticed, so it needs an answer here; this is the
    // first counted call.
    f.save_mesh_answer = io::SaveMeshDialogResult{f.tmp / "busy.obj", io::MeshExportFormat::Obj};
    app::ExportMeshWithDialog(f.scene);
    EXPECT_EQ(f.scene.Status(), "Cannot export while UV compute is running.");
    EXPECT_FALSE(fs::exists(f.tmp / "busy.obj"));
    EXPECT_EQ(f.scene.export_options.format, io::MeshExportFormat::Obj);
    // This was recorded when the dialog opened, before its answer replaced the format, so it still
    // shows the default of that moment.
    EXPECT_EQ(f.offered_format, io::MeshExportFormat::FbxBinary) << "by-extension is offered as binary FBX";
    // The suggested extension follows the remembered format, though nothing has been written yet.
    EXPECT_EQ(app::DefaultExportFileName(f.scene), "crate.fbx_uv.obj");
    JobsOf(*f.scene.canvas).job.job_running = false;

    // A chosen target is remembered: the quick export writes there again
    // without a dialog.
    f.save_mesh_answer = io::SaveMeshDialogResult{f.tmp / "out.obj", io::MeshExportFormat::Obj};
    // The import cleared the target and the refused export set none, so this quick export has to
    // ask: the second counted call.
    app::ExportMesh(f.scene);
    EXPECT_EQ(f.save_mesh_calls, 2);
    ASSERT_TRUE(fs::exists(f.tmp / "out.obj")) << f.scene.Status();
    EXPECT_EQ(f.scene.Status(), "Exported 'out.obj'");
    EXPECT_EQ(f.scene.last_export_path, fs::path(f.tmp / "out.obj"));
    // Removing the file makes its later existence prove a new write, not a leftover of the first
    // export.
    fs::remove(f.tmp / "out.obj");
    app::ExportMesh(f.scene);
    EXPECT_EQ(f.save_mesh_calls, 2);
    EXPECT_TRUE(fs::exists(f.tmp / "out.obj"));
    // Once there is a target its own file name is suggested, without the "_uv" that is added to a
    // source name.
    EXPECT_EQ(app::DefaultExportFileName(f.scene), "out.obj");
    EXPECT_EQ(f.offered_dir, fs::path(crate).parent_path());

    // A failed export keeps the earlier target.
    std::filesystem::create_directories(f.tmp / "a_folder.obj");
    // A folder already has this name, so the file cannot be opened for writing.
    app::ExportMeshToPath(f.scene, f.tmp / "a_folder.obj", io::MeshExportFormat::Obj);
    EXPECT_EQ(f.scene.Status().rfind("Export failed: ", 0), 0u) << f.scene.Status();
    EXPECT_EQ(f.scene.last_export_path, fs::path(f.tmp / "out.obj"));

    // Without an import's source path and a last target.
    app::ShellScene bare;
    // With neither a source nor a target the name is a fixed one, and by-extension again counts as
    // FBX.
    bare.export_options.format = io::MeshExportFormat::Obj;
    EXPECT_EQ(app::DefaultExportFileName(bare), "exported_mesh.obj");
    bare.export_options.format = io::MeshExportFormat::ByExtension;
    EXPECT_EQ(app::DefaultExportFileName(bare), "exported_mesh.fbx");
}

// A project of a model whose one object uses several materials keeps every
// material's name: opened again and exported, its library declares them
// all, as the export of the model itself does.
TEST(ShellFlows, AProjectKeepsTheModelsMaterialNames) {
    const fs::path spider = "/usr/share/assimp/models/OBJ/spider.obj";
    if (!fs::exists(spider)) GTEST_SKIP() << "assimp-testmodels is not installed";
    Fixture f;
    app::ImportMeshFile(f.scene, spider.string());
    ASSERT_EQ(f.scene.current_asset.materials.size(), 5u) << f.scene.Status();
    // The names are copied now because the import of the triangle below replaces the asset that
    // holds them.
    std::vector<std::string> names;
    for (const io::MaterialAsset& m : f.scene.current_asset.materials) names.push_back(m.name);
    f.save_project_answer = fs::path(f.tmp / "spider.plyra");
    app::SaveProjectDialog(f.scene);
    ASSERT_TRUE(fs::exists(f.tmp / "spider.plyra")) << f.scene.Status();
    // Replaces the model before the project is opened, so the names found at the end can only have
    // come from the project file.
    app::ImportMeshFile(f.scene, f.Write("tri.obj", plyra_test::TriangleObj()));
    f.open_answer = f.tmp / "spider.plyra";
    app::OpenProjectDialog(f.scene);
    app::ExportMeshToPath(f.scene, f.tmp / "again.obj", io::MeshExportFormat::Obj);
    // The OBJ export writes its material library beside the mesh under the same stem.
    const std::string mtl = plyra_test::ReadFile(f.tmp / "again.mtl");
    // The line break is part of the search, so a name that only begins another material's name
    // does not count as found.
    for (const std::string& n : names) EXPECT_NE(mtl.find("newmtl " + n + "\n"), std::string::npos) << n << "\n" << mtl;
    EXPECT_EQ(mtl.find("DefaultMaterial"), std::string::npos) << mtl;
}

TEST(ShellFlows, ProjectsSaveLoadDropAndDamage) {
    Fixture f;
    app::ImportMeshFile(f.scene, f.Write("crate.obj", plyra_test::TwoQuadObj()));
    ASSERT_EQ(f.scene.live_mesh->P, 2u);

    // Saving where nothing can be written says so.
    f.save_project_answer = fs::path(f.tmp / "no/such/dir/p.plyra");
    // The parent folders do not exist, and the failure shows that saving does not create them.
    app::SaveProjectDialog(f.scene);
    EXPECT_EQ(f.scene.Status().rfind("Failed to save project file", 0), 0u) << f.scene.Status();

    f.save_project_answer = fs::path(f.tmp / "two.plyra");
    app::SaveProjectDialog(f.scene);
    ASSERT_TRUE(fs::exists(f.tmp / "two.plyra")) << f.scene.Status();
    // From here the polygon count tells the two projects apart: two.plyra holds 2 and one.vkuv
    // holds 1.
    app::ImportMeshFile(f.scene, f.Write("tri.obj", plyra_test::TriangleObj()));
    f.save_project_answer = fs::path(f.tmp / "one.vkuv");
    app::SaveProjectDialog(f.scene);
    ASSERT_TRUE(fs::exists(f.tmp / "one.vkuv"));

    // Two projects in one drop load in order: the second replaces the first.
    f.scene.last_export_path = f.tmp / "out.fbx";
    // The queue is passed by reference and the files that were handled are taken out of it, so an
    // empty queue means that all were dealt with.
    std::vector<fs::path> queue = {f.tmp / "two.plyra", f.tmp / "one.vkuv"};
    const size_t titles_before = f.titles.size();
    app::HandleDroppedFiles(f.scene, queue);
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(f.scene.live_mesh->P, 1u);
    // Two more titles prove that both projects were loaded; the final mesh alone would look the
    // same if the first had been skipped.
    EXPECT_EQ(f.titles.size(), titles_before + 2);
    EXPECT_EQ(f.titles.back(), "Plyra - one.vkuv");
    EXPECT_TRUE(f.scene.last_export_path.empty());
    // After a project load there is no source model, so the next suggested export name cannot come
    // from the crate or the triangle.
    EXPECT_TRUE(f.scene.current_asset.source_path.empty());

    // The menu's open keeps the title.
    f.open_answer = f.tmp / "two.plyra";
    app::OpenProjectDialog(f.scene);
    EXPECT_EQ(f.scene.live_mesh->P, 2u);
    EXPECT_EQ(f.titles.back(), "Plyra - one.vkuv");

    // A damaged project leaves the scene alone.
    std::string bytes = plyra_test::ReadFile(f.tmp / "two.plyra");
    // Half of the bytes keep the start of the file but lose its end, so the load fails in the
    // content and not on a missing file.
    const std::string cut = f.Write("cut.plyra", bytes.substr(0, bytes.size() / 2));
    const uint64_t revision = f.scene.scene_revision;
    queue = {cut};
    app::HandleDroppedFiles(f.scene, queue);
    EXPECT_EQ(f.scene.Status(), "Failed to load project file (corrupt or truncated file)");
    EXPECT_EQ(f.scene.scene_revision, revision);
    EXPECT_EQ(f.scene.live_mesh->P, 2u);
}

TEST(ShellFlows, DroppedTexturesGoZAndUnknownFilesReportTruthfully) {
    Fixture f;
    const std::string bmp = f.Write("wood_diffuse.bmp", plyra_test::TinyBmp());
    const std::string bad = f.Write("broken.png", "not an image");
    const std::string nrm = f.Write("rock_nrm.bmp", plyra_test::TinyBmp());
    const std::string txt = f.Write("notes.txt", "hello");
    // Set to a known value, so that a switch to the loaded image would show as a change.
    f.settings.texture_display_mode = 1;

    std::vector<fs::path> queue = {bad};
    app::HandleDroppedFiles(f.scene, queue);
    // Decoding comes before the upload, so a file that is no image gives this message and not the
    // upload one.
    EXPECT_EQ(f.scene.Status(), "Error: Failed to decode dropped image");
    // Decodable, but no view renderer takes it: no success is claimed and
    // the display settings stay.
    queue = {bmp};
    app::HandleDroppedFiles(f.scene, queue);
    EXPECT_EQ(f.scene.Status(), "Error: Failed to upload dropped image");
    EXPECT_EQ(f.settings.texture_display_mode, 1);
    // Without a 3D renderer a normal map is shown as a texture, which no
    // renderer takes either.
    queue = {nrm};
    app::HandleDroppedFiles(f.scene, queue);
    EXPECT_EQ(f.scene.Status(), "Error: Failed to upload dropped image");
    // The path is stored only for a normal map that was really taken; a stored one would name a
    // map that is not on show.
    EXPECT_TRUE(f.settings.normal_map_path.empty());

    f.scene.SetStatus("unchanged");
    queue = {txt};
    app::HandleDroppedFiles(f.scene, queue);
    // An ignored file leaves the queue without a message.
    EXPECT_EQ(f.scene.Status(), "unchanged");

    // A damaged GoZ file: an error toast for 4.5 s, the scene untouched.
    app::ImportMeshFile(f.scene, f.Write("crate.obj", plyra_test::TwoQuadObj()));
    const std::string goz = f.Write("tool.GoZ", "GoZb 1.0 ZBrush GoZ Binary but then nothing");
    queue = {goz};
    const size_t titles = f.titles.size();
    // The extension alone sends the file to the GoZ reader, so the damage is found there and
    // reported as a GoZ failure.
    app::HandleDroppedFiles(f.scene, queue);
    EXPECT_TRUE(f.scene.toast.error);
    EXPECT_FLOAT_EQ(f.scene.toast.remaining, 4.5f);
    EXPECT_EQ(f.scene.toast.text.rfind("ZBrush GoZ Import failed: ", 0), 0u) << f.scene.toast.text;
    // The toast keeps the whole text, while the status line holds its first 127 characters.
    EXPECT_EQ(f.scene.Status(), f.scene.toast.text.substr(0, 127));
    EXPECT_EQ(f.scene.live_mesh->P, 2u);
    EXPECT_EQ(f.titles.size(), titles);

    // No files named and no GoZ folder: nothing to read.
    unsetenv("PLYRA_GOZ_ROOT");
    // The variable belongs to the whole process, so it is removed first: a value from the user's
    // environment would name a real folder.
    app::ImportGoZFiles(f.scene, {});
    EXPECT_EQ(f.scene.toast.text, "ZBrush GoZ Import failed: ZBrush GoZ folder not available.");

    // Nothing imported from GoZ: nothing to send back.
    app::SendUVsToZBrush(f.scene);
    EXPECT_EQ(f.scene.Status().rfind("Send to ZBrush failed: ", 0), 0u) << f.scene.Status();
}

TEST(ShellFlows, GoZImportReplacesTheSceneAndSendWritesBack) {
    Fixture f;
    app::ImportMeshFile(f.scene, f.Write("crate.obj", plyra_test::TwoQuadObj()));
    f.scene.last_export_path = f.tmp / "old.fbx";
    const fs::path a = f.tmp / "PartA.GoZ", b = f.tmp / "PartB.GoZ";
    goz_test::WriteFile(a, goz_test::QuadAndTriangle(true, "PartA"));
    goz_test::WriteFile(b, goz_test::QuadAndTriangle(true, "PartB"));
    // The command depends on the GoZ records, not on a mesh being loaded: the crate is there and
    // sending is still disabled.
    EXPECT_FALSE(app::IsCommandEnabled(f.scene, "goz_send"));

    // One file dropped: one SubTool.
    std::vector<fs::path> queue = {a};
    app::HandleDroppedFiles(f.scene, queue);
    EXPECT_EQ(f.scene.toast.text, "Loaded 1 SubTool from ZBrush (GoZ)");
    EXPECT_FALSE(f.scene.toast.error);
    EXPECT_FLOAT_EQ(f.scene.toast.remaining, 3.5f);

    // The files replace the earlier GoZ import and do not add to it: PartA is read again, and
    // there are 2 records, not 3.
    app::ImportGoZFiles(f.scene, {a, b});
    EXPECT_EQ(f.scene.toast.text, "Loaded 2 SubTools from ZBrush (GoZ)");
    EXPECT_EQ(f.scene.Status(), f.scene.toast.text);
    EXPECT_EQ(f.scene.live_mesh->objects.size(), 2u);
    EXPECT_EQ(f.scene.goz.records().size(), 2u);
    EXPECT_EQ(f.titles.back(), "Plyra - [ZBrush GoZ Bridge]");
    EXPECT_TRUE(f.scene.last_export_path.empty());
    EXPECT_TRUE(f.scene.current_asset.source_path.empty()) << "the asset of the file import is gone";
    EXPECT_TRUE(app::IsCommandEnabled(f.scene, "goz_send"));

    // The files are written back; without a ZBrush GoZ folder to hand
    // them over through, the send says so.
    unsetenv("PLYRA_GOZ_ROOT");
    app::SendUVsToZBrush(f.scene);
    // The prefix is that of a failure, but the text tells the user that the files themselves were
    // already updated; only the hand-over did not happen.
    EXPECT_EQ(f.scene.Status().rfind("Send to ZBrush failed: GoZ files updated", 0), 0u) << f.scene.Status();

    // A failed import keeps the SubTools of the scene still shown.
    app::ImportGoZFiles(f.scene, {f.tmp / "missing.GoZ"});
    EXPECT_TRUE(f.scene.toast.error);
    // The records must match the mesh on show. Were they dropped on a failed import, its UVs could
    // no longer be sent back.
    EXPECT_EQ(f.scene.goz.records().size(), 2u);
    // A file import ends the GoZ session.
    app::ImportMeshFile(f.scene, f.Write("tri.obj", plyra_test::TriangleObj()));
    // Were the records kept here, a send would write the triangle's UVs into files of another
    // mesh.
    EXPECT_TRUE(f.scene.goz.records().empty());
    EXPECT_FALSE(app::IsCommandEnabled(f.scene, "goz_send"));
}

// With no files named, the import reads ZBrush's object list; Install
// writes the registration.
TEST(ShellFlows, GoZImportFromTheObjectListAndInstall) {
    Fixture f;
    // The path is used in the environment variable and in the object list, so it must not depend
    // on the current folder.
    const fs::path root = fs::absolute(fs::path(f.tmp / "Pixologic"));
    fs::create_directories(root / "GoZBrush");
    fs::create_directories(root / "GoZProjects");
    goz_test::WriteFile(root / "GoZProjects/Tool.GoZ", goz_test::QuadAndTriangle());
    // The list names the tool without its ".GoZ" extension, which the import has to add to find
    // the file written above.
    f.Write("Pixologic/GoZBrush/GoZ_ObjectList.txt", (root / "GoZProjects/Tool").string() + "\n");
    setenv("PLYRA_GOZ_ROOT", root.c_str(), 1);
    app::ImportGoZFiles(f.scene, {});
    EXPECT_FALSE(f.scene.toast.error) << f.scene.toast.text;
    EXPECT_EQ(f.scene.live_mesh->P, 2u);
    ASSERT_EQ(f.scene.goz.records().size(), 1u);
    EXPECT_TRUE(f.scene.goz.has_baseline());  // the post just imported is handled
    // One SubTool sent back: no plural, a success toast also in the status line.
    // (ZBrush's hand-over program: a script that does nothing.)
    f.Write("Pixologic/GoZBrush/GoZBrushFromApp.exe", "#!/bin/sh\nexit 0\n");
    // A newly written file is normally not executable. The system starts the script by its first
    // line, so the ".exe" in its name does not matter.
    fs::permissions(root / "GoZBrush/GoZBrushFromApp.exe", fs::perms::owner_all);
    app::SendUVsToZBrush(f.scene);
    EXPECT_EQ(f.scene.toast.text, "Sent 1 SubTool back to ZBrush");
    EXPECT_FALSE(f.scene.toast.error);
    EXPECT_FLOAT_EQ(f.scene.toast.remaining, 3.5f);
    EXPECT_EQ(f.scene.Status(), f.scene.toast.text);
    app::InstallGoZBridge(f.scene);
    EXPECT_EQ(f.scene.toast.text,
              "Installed ZBrush GoZ Bridge (GoZApps\\Plyra). Select Plyra in ZBrush Preferences -> GoZ.");
    EXPECT_FALSE(f.scene.toast.error);
    EXPECT_FLOAT_EQ(f.scene.toast.remaining, 4.5f);
    EXPECT_TRUE(fs::exists(root / "GoZApps/Plyra/GoZ_Config.txt"));
    // Ends the use of the folder for later tests too and sets up the last check: the same install
    // must now fail.
    unsetenv("PLYRA_GOZ_ROOT");
    app::InstallGoZBridge(f.scene);
    EXPECT_EQ(f.scene.Status(), "Install ZBrush Bridge failed: ZBrush GoZ folder not available.");
}

}  // namespace

// ---- FBX files read in the background, as the window reads them -----------

namespace {

// The helper beside the test program, behind a stand-in that first runs
// `before` (a delay, a sleep that never ends).
fs::path HelperAfter(const Fixture& f, const std::string& before) {
    const fs::path p = f.tmp / "slow_fbx_child";
    // The last line uses exec, so the real helper takes the place of the shell and keeps its
    // process id: ending the child ends the helper itself. "$@" passes the arguments on unchanged,
    // and the single quotes allow spaces in the path.
    plyra_test::WriteFile(p, "#!/bin/sh\n" + before + "\nexec '" +
                                 (plyra::GetExecutableDir() / "plyra_fbx_child").string() + "' \"$@\"\n");
    fs::permissions(p, fs::perms::owner_all);
    return p;
}

// Polls as the frame loop does until the read has been taken.
bool PollUntilTaken(app::ShellScene& scene, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The result enters the scene only through the poll, on the calling thread, so waiting alone
    // would not finish a read. False is returned if the time runs out first.
    while (app::MeshReadRunning(scene) && std::chrono::steady_clock::now() < end) {
        app::PollMeshRead(scene);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !app::MeshReadRunning(scene);
}

}  // namespace

TEST(ShellFlows, AnFbxReadInTheBackgroundLandsLaterAndTheFilesDroppedAfterItWait) {
    const fs::path box = "/usr/share/assimp/models/FBX/box.fbx";
    if (!fs::exists(box)) GTEST_SKIP() << "assimp-testmodels is not installed";
    Fixture f;
    f.scene.mesh_reads_in_background = true;
    app::ImportMeshFile(f.scene, f.Write("tri.obj", plyra_test::TriangleObj()));
    ASSERT_EQ(f.scene.live_mesh->P, 1u) << "an OBJ file is still read by the call";
    // Taken after the OBJ import, so that the one step to revision + 1 below belongs to the FBX
    // alone.
    const uint64_t revision = f.scene.scene_revision;
    // The delay keeps the read running long enough for the checks on the unchanged scene that
    // follow.
    f.scene.fbx_reader_helper = HelperAfter(f, "sleep 0.4");
    const std::string crate = f.Write("crate.obj", plyra_test::TwoQuadObj());
    std::vector<fs::path> drops = {box, crate};
    // Files are handled from the front until a background read starts. The FBX leaves the queue
    // and the OBJ stays, because importing it now would give up the read.
    app::HandleDroppedFiles(f.scene, drops);
    ASSERT_TRUE(app::MeshReadRunning(f.scene));
    EXPECT_EQ(drops, std::vector<fs::path>{crate}) << "the file dropped after the FBX waits for it";
    EXPECT_EQ(f.scene.live_mesh->P, 1u);
    EXPECT_EQ(f.scene.scene_revision, revision) << "the scene is the old one while the file is read";
    EXPECT_EQ(f.scene.Status().rfind("Reading 'box.fbx'... ", 0), 0u) << f.scene.Status();
    EXPECT_NE(f.scene.Status().find("(Esc cancels)"), std::string::npos);
    // While the read runs a further call takes nothing out, so the frame loop can call it on every
    // frame.
    app::HandleDroppedFiles(f.scene, drops);
    EXPECT_EQ(drops.size(), 1u) << "still waiting";
    ASSERT_TRUE(PollUntilTaken(f.scene, 30));
    EXPECT_EQ(f.scene.scene_revision, revision + 1);
    // A box has 6 faces; the lower bound also admits a mesh cut into triangles.
    EXPECT_GE(f.scene.live_mesh->P, 6u) << f.scene.Status();
    EXPECT_EQ(f.titles.back(), "Plyra - box.fbx");
    EXPECT_EQ(f.scene.current_asset.source_path, box);
    // With the read finished the same call goes on with the rest of the queue, which keeps the
    // order of the drop.
    app::HandleDroppedFiles(f.scene, drops);
    EXPECT_TRUE(drops.empty());
    EXPECT_EQ(f.scene.live_mesh->P, 2u) << "then the file dropped after it";
}

// Cancelled, given up for newer content, or failed at the reader's memory
// limit: the scene (mesh, revision, title, asset) stays as it was.
TEST(ShellFlows, ACancelledOrFailedBackgroundReadChangesNothing) {
    Fixture f;
    f.scene.mesh_reads_in_background = true;
    app::ImportMeshFile(f.scene, f.Write("tri.obj", plyra_test::TriangleObj()));
    const uint64_t revision = f.scene.scene_revision;
    const size_t titles = f.titles.size();
    const std::string fbx = f.Write("stuck.fbx", "read by a stand-in that never ends");
    // The exec matters: sleep replaces the shell, so ending the child leaves no sleeping process
    // behind. The line that starts the real helper is never reached.
    f.scene.fbx_reader_helper = HelperAfter(f, "exec sleep 60");

    app::ImportMeshFile(f.scene, fbx);
    ASSERT_TRUE(app::MeshReadRunning(f.scene));
    const auto t0 = std::chrono::steady_clock::now();
    // The call does not wait for the worker: the read stops being the current one at once and is
    // kept in cancelled_reads until later polls have cleared it away.
    app::CancelMeshRead(f.scene, true);
    EXPECT_FALSE(app::MeshReadRunning(f.scene));
    EXPECT_EQ(f.scene.Status(), "Import of 'stuck.fbx' cancelled");
    while (!f.scene.cancelled_reads.empty() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5)) {
        app::PollMeshRead(f.scene);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(f.scene.cancelled_reads.empty()) << "the reader's child ended at once and its worker was joined";
    EXPECT_EQ(f.scene.live_mesh->P, 1u);
    EXPECT_EQ(f.scene.scene_revision, revision);
    EXPECT_EQ(f.titles.size(), titles);

    // Another file's import gives up the read still running.
    app::ImportMeshFile(f.scene, fbx);
    ASSERT_TRUE(app::MeshReadRunning(f.scene));
    // Newer content wins: the import gives up the running read first, so its late result could not
    // replace the crate.
    app::ImportMeshFile(f.scene, f.Write("crate.obj", plyra_test::TwoQuadObj()));
    EXPECT_FALSE(app::MeshReadRunning(f.scene));
    EXPECT_EQ(f.scene.live_mesh->P, 2u);
    const uint64_t after_crate = f.scene.scene_revision;
    PollUntilTaken(f.scene, 1);
    EXPECT_EQ(f.scene.scene_revision, after_crate);

    // A file that makes the reader grow without end fails at its limit.
    const fs::path spider = "/usr/share/assimp/models/FBX/spider.fbx";
    // A plain return, not a skip: the checks above are complete, and the test passes on them where
    // the model or the memory limit is not available.
    if (!fs::exists(spider) || !plyra::platform::ChildMemoryLimitApplies()) return;
    std::string bytes = plyra_test::ReadFile(spider);
    // The name is followed by the type letter i and then the array's length in 4 bytes, lowest
    // first. Offset 3 past the key is therefore the highest byte: 0x25 is 37, and 37 * 16,777,216
    // = 620,756,992 entries. At 4 bytes each that is about 2.5 GB, well over the 1 GB set below.
    const std::string key = "PolygonVertexIndexi";
    size_t at = bytes.find(key);
    ASSERT_NE(at, std::string::npos);
    bytes[at + key.size() + 3] = '\x25';  // the array claims 620 million corners
    const std::string huge = f.Write("huge.fbx", bytes);
    f.settings.fbx_reader_memory_limit_gb = 1;
    f.scene.fbx_reader_helper.clear();
    app::ImportMeshFile(f.scene, huge);
    ASSERT_TRUE(PollUntilTaken(f.scene, 30));
    // The message gives the limit from the settings and the full path, so the user can see which
    // value to raise for which file.
    EXPECT_EQ(f.scene.toast.text, "Import failed: The FBX reader ran out of its 1 GB memory limit while reading " + huge);
    EXPECT_EQ(f.scene.live_mesh->P, 2u);
    EXPECT_EQ(f.scene.scene_revision, after_crate);
}
