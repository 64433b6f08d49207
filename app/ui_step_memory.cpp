#include "app/ui_step_memory.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cctype>
#include <cstring>
#include <new>

#include "app/shell_scene.h"

namespace plyra::app {

namespace {

constexpr const char* kDefaultStep = "update the views";
// A fixed array: naming a step must not allocate.
char g_step[96] = {};

// A frame ended part-way leaves windows, stacks and scopes open; they are
// closed without a word (the message says what happened).
void IgnoreRecoveryNote(void*, const char*, ...) {}

}  // namespace

void NameUiStep(std::string_view label) {
    size_t n = 0;
    bool word_start = true;
    for (size_t i = 0; i < label.size() && n + 1 < sizeof g_step; ++i) {
        char c = label[i];
        // A capital that starts a word of small letters is said small ("Select All");
        // a word in capitals keeps them ("UV").
        const bool next_small = i + 1 < label.size() && std::islower(static_cast<unsigned char>(label[i + 1]));
        if (word_start && std::isupper(static_cast<unsigned char>(c)) && (next_small || i + 1 == label.size()))
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        word_start = c == ' ';
        g_step[n++] = c;
    }
    g_step[n] = '\0';
}

const char* UiStepName() { return g_step[0] != '\0' ? g_step : kDefaultStep; }

void OpenUiStep(ShellScene& scene) {
    g_step[0] = '\0';
    ForEachEditor(scene, [](UVCanvas& editor, auto*) { editor.OpenRefusableStep(); });
}

void KeepUiStep(ShellScene& scene) {
    ForEachEditor(scene, [](UVCanvas& editor, auto*) { editor.KeepRefusableStep(); });
}

void RefuseUiStep(ShellScene& scene) {
    if (ImGuiContext* g = ImGui::GetCurrentContext(); g != nullptr && g->WithinFrameScope) {
        ImGui::ErrorCheckEndFrameRecover(&IgnoreRecoveryNote, nullptr);
        ImGui::EndFrame();
    }
    const char* what = UiStepName();
    ForEachEditor(scene, [what](UVCanvas& editor, auto*) { editor.RefuseStepForMemory(what); });
}

}  // namespace plyra::app
