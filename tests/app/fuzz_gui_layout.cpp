// Fuzz target of the GUI layout file as the shell reads it at start: the
// input is the file, read through the shell's cleaner into a fresh GUI
// context that has the shell's own layout section, then two frames as the
// shell draws them (its layout tree's splitters, tab strips and panels, a
// window for every window section the library kept, and a sortable,
// reorderable table for every table section it kept), then saved. The
// library must survive whatever the cleaner lets through, and what the
// layout tree read is either valid or the default.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/gui_layout_file.h"
#include "app/layout_tree.h"
#include "tests/io/fuzz_scratch.h"

namespace {

namespace app = plyra::app;

// One font atlas for every context: building it is most of a context's cost.
ImFontAtlas& SharedFonts() {
    static ImFontAtlas* atlas = [] {
        auto* a = new ImFontAtlas();
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        a->GetTexDataAsRGBA32(&pixels, &w, &h);
        return a;
    }();
    return *atlas;
}

void Frame(app::ShellLayout& layout, const std::vector<std::string>& windows,
           const std::vector<std::pair<ImGuiID, int>>& tables) {
    ImGui::NewFrame();
    const auto shown = [](const std::string&) { return true; };
    const float tab = ImGui::GetFrameHeight() + 4.0f;
    const app::LayoutPlaces places = app::DrawLayoutChrome(layout, app::Rect{0, 20, 1280, 780}, shown, tab);
    for (const app::LayoutNode& n : layout.tree.nodes) {
        for (const std::string& panel : n.panels) {
            app::Rect r;
            if (!app::PanelPlace(layout, places, panel, shown, tab, r)) continue;
            ImGui::SetNextWindowPos(ImVec2(r.x, r.y));
            ImGui::SetNextWindowSize(ImVec2(r.w, r.h));
            ImGui::Begin(panel.c_str(), nullptr, ImGuiWindowFlags_NoCollapse);
            ImGui::End();
        }
    }
    app::DrawLeafHeaderMenus(layout, shown);
    for (const std::string& name : windows) {
        ImGui::Begin(name.c_str());
        ImGui::End();
    }
    ImGui::Begin("Tables");
    for (const auto& [id, columns] : tables) {
        const ImGuiTableFlags flags = ImGuiTableFlags_Sortable | ImGuiTableFlags_Reorderable |
                                      ImGuiTableFlags_Resizable | ImGuiTableFlags_Hideable |
                                      ImGuiTableFlags_SortMulti;
        if (!ImGui::BeginTableEx("t", id, columns, flags)) continue;
        for (int c = 0; c < columns; ++c) ImGui::TableSetupColumn("c");
        ImGui::TableHeadersRow();
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(columns - 1);
        ImGui::TextUnformatted("x");
        ImGui::EndTable();
    }
    ImGui::End();
    ImGui::Render();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::filesystem::path& root = plyra_fuzz::Scratch::Root();
    const std::filesystem::path file = root / "imgui.ini";
    std::error_code ec;
    std::filesystem::remove(root / "imgui.ini.damaged", ec);
    plyra_fuzz::Scratch::Write(file, data, size);
    ImGuiContext* ctx = ImGui::CreateContext(&SharedFonts());
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 800);
    io.DeltaTime = 1.0f / 60.0f;
    app::InstallLayoutSettingsHandler();
    app::ShellLayout& layout = app::CurrentLayout();
    layout = app::ShellLayout{};
    if (app::LoadGuiLayoutFile(file) != app::GuiLayoutLoad::Loaded) std::abort();
    if (layout.loaded != app::LayoutTreeIsValid(layout.tree) || (!layout.loaded && !layout.tree.empty()))
        std::abort();
    if (!layout.loaded) layout.tree = app::PresetLayoutTree(1);
    ImGuiContext& g = *ctx;
    std::vector<std::string> windows;
    for (ImGuiWindowSettings* s = g.SettingsWindows.begin(); s != nullptr && windows.size() < 64;
         s = g.SettingsWindows.next_chunk(s))
        if (s->ID != 0) windows.emplace_back(s->GetName());
    std::vector<std::pair<ImGuiID, int>> tables;
    for (ImGuiTableSettings* s = g.SettingsTables.begin(); s != nullptr; s = g.SettingsTables.next_chunk(s))
        if (s->ID != 0) tables.emplace_back(s->ID, s->ColumnsCount);
    Frame(layout, windows, tables);
    app::LayoutStartSurvived(file);
    Frame(layout, windows, tables);
    if (!app::SaveGuiLayoutFile(file, true)) std::abort();
    ImGui::DestroyContext(ctx);
    return 0;
}

#ifdef PLYRA_FUZZ_REPLAY
#include "tests/io/fuzz_seeds.h"

// What the shell writes for each preset after a frame with tables, and
// sections of the kinds the cleaner must judge.
std::vector<std::string> FuzzSeeds() {
    std::vector<std::string> seeds;
    for (int preset = 1; preset <= 5; ++preset) {
        ImGuiContext* ctx = ImGui::CreateContext(&SharedFonts());
        ImGui::GetIO().IniFilename = nullptr;
        ImGui::GetIO().DisplaySize = ImVec2(1280, 800);
        app::InstallLayoutSettingsHandler();
        app::CurrentLayout() = app::ShellLayout{};
        app::CurrentLayout().tree = app::PresetLayoutTree(preset);
        std::vector<std::pair<ImGuiID, int>> tables = {{ImHashStr("seed table"), 1 + preset}};
        Frame(app::CurrentLayout(), {"Settings", "Operator Search"}, tables);
        size_t n = 0;
        const char* text = ImGui::SaveIniSettingsToMemory(&n);
        seeds.emplace_back(text, n);
        ImGui::DestroyContext(ctx);
    }
    seeds.push_back(
        "[Window][UV Tool Shelf]\nPos=0,60\nSize=300,700\nCollapsed=1\n\n[Table][0x1A2B3C4D,3]\nRefScale=13\n"
        "Column 0  Sort=0v Weight=1.0000\nColumn 1  Width=40 Visible=0 Order=2\nColumn 7 Weight=2\n"
        "[Table][0x00000001,64]\nColumn 63 Sort=1^\n[PlyraLayout][Tree]\nNode=0 split v 0.3 1 2\n"
        "Node=1 leaf 0 2D UV Viewport|3D Viewport\nNode=2 leaf 5 UV Tool Shelf\n");
    seeds.push_back("[PlyraLayout][Tree]\nNode=0 split h 2 1 1\nNode=1 leaf 0 x\n[Table][0x2,65]\n"
                    "[Window][a]\nPos=-32768,99999\nSize=0,0\n[Docking][Data]\n;comment\n[Table][0x3,2");
    return seeds;
}
#endif
