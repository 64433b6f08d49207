// The floating progress bars of the 2D window: one for the compute job, one
// for the background pack. Both read the worker's figures as atomics, so a
// frame never races the thread that writes them.

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/jobs/job_progress.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "ui/theme/hud_draw.h"
#include "ui/theme/theme_manager.h"

namespace {

using vesk_uv::ui::PackRGBA8;

ImVec4 Color(const char* token) { return vesk_uv::ui::ThemeManager::Instance().GetColor(token); }
// Replaces the token's own alpha with the given one instead of scaling it, so the theme's alpha
// has no effect here.
uint32_t RGBAt(const char* token, float alpha) {
    ImVec4 c = Color(token);
    c.w = alpha;
    return PackRGBA8(c);
}
ImVec4 Mix(const ImVec4& a, const ImVec4& b, float t) {
    return ImVec4(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t);
}

}  // namespace

// Sizes the bar from the current ImGui font, so it must run inside a frame with the font the bar
// is drawn in. With a font and text line of 14 pixels s is 1, which gives R = 22, P = 7, M = 12, B
// = 17 and H = 22 + 14 + 3 = 39. The extra 3 is the row of the progress strip at the bottom.
UVCanvas::HudGeometry UVCanvas::ComputeHudGeometry(const ImVec2& canvasPos, const ImVec2& canvasSize) {
    HudGeometry g;
    g.s = std::max(ImGui::GetFontSize() / 14.0f, 0.75f);
    g.L = ImGui::GetTextLineHeight();
    g.R = std::trunc(std::max(g.L + 6.0f, 22.0f * g.s));
    g.P = std::trunc(7.0f * g.s);
    g.M = std::trunc(12.0f * g.s);
    g.r = 4.5f * g.s;
    g.B = std::ceil(2.0f * g.r + 8.0f * g.s);
    g.G = std::trunc(10.0f * g.s);
    g.H = std::floor(g.R + 2.0f * g.P + 3.0f);
    // At s = 1 a canvas 800 wide gives min(776, 520) = 520, and one 400 wide gives 376. The width
    // never falls under 260, since s is at least 0.75 and the upper limit therefore at least 390.
    g.W = std::trunc(std::min(std::max(canvasSize.x - 24.0f, 260.0f), std::trunc(520.0f * g.s)));
    g.x = std::floor(canvasPos.x + (canvasSize.x - g.W) / 2.0f);
    g.y = std::floor(canvasPos.y + canvasSize.y - g.H - 44.0f);
    // The widest digit of the font. Field widths are built from it, so they depend on the number
    // of digits allowed for and not on the digits shown.
    float d = 0.0f;
    for (char c = '0'; c <= '9'; ++c) {
        const char t[2] = {c, 0};
        d = std::max(d, ImGui::CalcTextSize(t).x);
    }
    g.D = std::ceil(d);
    return g;
}

// The UDIM labels along the tile's bottom edge ("1001" inside the tile at
// its left, "1002" right of it) are drawn 19 pixels above the edge: a bar
// over them hides which tile the layout lies in. The bar goes below them
// when the canvas leaves room, else between them along the edge.
UVCanvas::HudGeometry UVCanvas::PlacedHudGeometry(const ImVec2& canvasPos, const ImVec2& canvasSize) const {
    HudGeometry g = ComputeHudGeometry(canvasPos, canvasSize);
    const ImVec2 lo = win_.view.camera.UVToScreen(0.0f, 0.0f, canvasPos), hi = win_.view.camera.UVToScreen(1.0f, 1.0f, canvasPos);
    const float edge = std::max(lo.y, hi.y), left = std::min(lo.x, hi.x), right = std::max(lo.x, hi.x);
    // With a canvas at y = 0, 600 high, and H = 39, the default y is 517. A tile edge at 530 gives
    // a band from 511 to 532, which the bar's rows 517 to 556 overlap.
    const float bandTop = edge - 19.0f, bandBottom = edge + 2.0f;
    auto clear = [&](float y) { return y >= bandBottom || y + g.H <= bandTop; };
    // An edge that is not finite cannot be compared with the band, so the default place stands.
    if (!std::isfinite(edge) || clear(g.y)) return g;
    const float lowest = std::floor(canvasPos.y + canvasSize.y - g.H - 2.0f);
    // For the edge at 530 the bar moves to y = 532, as the lowest place is 559. For an edge at 570
    // the candidate is 559, still inside the band 551 to 572, so the sideways placement below is
    // tried instead.
    if (const float below = std::min(lowest, std::ceil(bandBottom)); below > g.y && clear(below)) {
        g.y = below;
        return g;
    }
    const float from = std::ceil(left + 6.0f + ImGui::CalcTextSize("1001").x + 8.0f);
    const float to = std::floor(std::min(right, canvasPos.x + canvasSize.x - 12.0f));
    // Only x and W change here. When the gap right of the "1001" label is under 260 * s, the
    // default geometry is returned and the bar covers the labels.
    if (to - from >= 260.0f * g.s) {
        g.W = std::trunc(std::min(g.W, to - from));
        g.x = std::floor(from + (to - from - g.W) / 2.0f);
    }
    return g;
}

// The bar's frame, spinner, fields and strip; returns whether its button was
// clicked. `second` and `percent` may be empty.
bool DrawProgressHud(UVCanvas& canvas, const char* windowId, const char* title, const char* timeText, const char* second,
                               float secondWidth, const char* percent, float progress, const char* buttonId,
                               const char* buttonLabel, const char* hint, bool disabled, const char* tooltip,
                               const ImVec2& canvasPos, const ImVec2& canvasSize) {
    // The caller's field widths come from ComputeHudGeometry and the place from here; both use the
    // same digit width D because placing changes only x, y and W.
    const UVCanvas::HudGeometry g = canvas.PlacedHudGeometry(canvasPos, canvasSize);
    ImGui::SetNextWindowPos(ImVec2(g.x, g.y));
    ImGui::SetNextWindowSize(ImVec2(g.W, g.H));
    // Three style variables and two colours are pushed before Begin and popped after End, outside
    // the visible branch. A new push needs its pop count raised there.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 4.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImGui::ColorConvertU32ToFloat4(RGBAt("panel_bg", 0.94f)));
    ImGui::PushStyleColor(ImGuiCol_Border, Color("border"));
    bool clicked = false;
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin(windowId, nullptr, flags)) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const float t = float(ImGui::GetTime());
        const ImVec2 C(g.x + g.M + g.r, g.y + g.P + g.R / 2.0f);
        const float T = std::floor(C.y - g.L / 2.0f);
        dl->AddCircle(C, g.r, RGBAt("border", 115.0f / 255.0f), 16, 1.5f);
        // The arc turns at 5.2 radians a second, about 1.2 seconds a round, and spans 2.1 radians,
        // roughly a third of the circle.
        const float a = 5.2f * t;
        dl->PathArcTo(C, g.r, a, a + 2.1f, 12);
        dl->PathStroke(RGBAt("accent_primary", 230.0f / 255.0f), 0, 1.6f);

        const float dot = std::ceil(ImGui::CalcTextSize("\xC2\xB7").x);
        // Room for four digits, as in "999.9s"; the percentage below has room for three, as in
        // "100%".
        const float timeW = std::ceil(4.0f * g.D + ImGui::CalcTextSize(".s").x);
        const float pctW = std::ceil(3.0f * g.D + ImGui::CalcTextSize("%").x);
        const float bw = ButtonWidth(buttonLabel, hint, g.s);
        const float bx = std::floor(g.x + g.W - g.M - bw);
        // The fields are laid out from the button leftwards: e1, e2 and e3 are right edges of
        // text, d1 and d2 the left edges of the dots. With bx = 568, G = 10, timeW = 38, P = 7 and
        // a dot 4 wide, e1 = 558, d1 = 509 and e2 = 502.
        const float e1 = bx - g.G;
        const float d1 = e1 - timeW - g.P - dot;
        const float e2 = d1 - g.P;
        const float d2 = e2 - secondWidth - g.P - dot;
        const float e3 = d2 - g.P;
        const uint32_t sec = PackRGBA8(Color("text_secondary"));
        const float titleX = std::floor(g.x + g.M + g.B);
        // Room for the percentage is kept at e3 even when `second` is empty, so the title's space
        // does not jump when that field appears. The lower limit keeps the clip rectangle from
        // turning inside out on a narrow bar.
        const float titleEnd = std::max(e3 - pctW - g.M, titleX);
        // A title of a job and its stage that does not fit shows the stage:
        // the job's name is on the status line already.
        const char* shown = title;
        // Only the last colon counts, and only with a space and text after it: "UV Compute:
        // Packing" becomes "Packing", while "Job 3:4" stays whole and is clipped.
        if (ImGui::CalcTextSize(title).x > titleEnd - titleX)
            if (const char* colon = std::strrchr(title, ':'); colon && colon[1] == ' ' && colon[2] != '\0')
                shown = colon + 2;
        dl->PushClipRect(ImVec2(titleX, g.y), ImVec2(titleEnd, g.y + g.H - 3.0f), true);
        dl->AddText(ImVec2(titleX, T), PackRGBA8(Color("text_primary")), shown);
        dl->PopClipRect();
        dl->PushClipRect(ImVec2(titleX, g.y), ImVec2(e1 + 1.0f, g.y + g.H - 3.0f), true);
        vesk_uv::ui::DrawTabularTextRightAligned(dl, e1, T, sec, timeText, g.D);
        // Without a percentage only the time is drawn, even if `second` has text. Without `second`
        // the percentage takes its place next to the time.
        if (percent && *percent) {
            dl->AddText(ImVec2(std::floor(d1), T), sec, "\xC2\xB7");
            if (second && *second) {
                vesk_uv::ui::DrawTabularTextRightAligned(dl, e2, T, sec, second, g.D);
                dl->AddText(ImVec2(std::floor(d2), T), sec, "\xC2\xB7");
                vesk_uv::ui::DrawTabularTextRightAligned(dl, e3, T, sec, percent, g.D);
            } else {
                vesk_uv::ui::DrawTabularTextRightAligned(dl, e2, T, sec, percent, g.D);
            }
        }
        dl->PopClipRect();

        // Progress strip.
        const ImVec2 tmin(g.x + 1.0f, g.y + g.H - 3.0f), tmax(g.x + g.W - 1.0f, g.y + g.H - 1.0f);
        dl->AddRectFilled(tmin, tmax, RGBAt("frame_bg", 235.0f / 255.0f), 4.0f, ImDrawFlags_RoundCornersBottom);
        const float tw = std::max(g.W - 2.0f, 1.0f);
        // std::clamp hands a NaN through unchanged, so the finite test has to come first; such a
        // value then shows the sliding block.
        const float p = std::clamp(std::isfinite(progress) ? progress : 0.0f, 0.0f, 1.0f);
        const uint32_t acc = RGBAt("accent_primary", 224.0f / 255.0f);
        // The sliding block says "started, nothing measured yet": from the
        // first report on the strip shows the figure the text shows.
        if (p <= 0.0f) {
            // The block is 0.26 of the strip and travels the other 0.74, so it touches both ends
            // without leaving the strip. One trip there and back takes about 2.2 seconds.
            const float left = tmin.x + (0.5f - 0.5f * std::cos(2.8f * t)) * 0.74f * tw;
            dl->AddRectFilled(ImVec2(left, tmin.y), ImVec2(left + 0.26f * tw, tmax.y), acc, 1.5f);
        } else {
            // A fill of at least 3 pixels keeps a small start visible: 0.002 of 518 pixels would
            // be about 1.
            dl->AddRectFilled(tmin, ImVec2(tmin.x + std::max(tw * p, 3.0f), tmax.y), acc, 4.0f,
                              p >= 0.995f ? ImDrawFlags_RoundCornersBottom : ImDrawFlags_RoundCornersBottomLeft);
        }

        // Button.
        ImGui::SetCursorScreenPos(ImVec2(bx, g.y + g.P));
        if (disabled) ImGui::BeginDisabled();
        clicked = ImGui::InvisibleButton(buttonId, ImVec2(bw, g.R));
        if (disabled) ImGui::EndDisabled();
        // ImGui reports no hover on a disabled item by default; the flag keeps the tooltip working
        // while the button is greyed out.
        const bool hov = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
        const bool held = ImGui::IsItemActive();
        const ImVec4 err = Color("status_error");
        ImVec4 fill = Color("button_bg");
        ImVec4 outline = Color("border");
        if (!disabled && (hov || held)) {
            fill = Mix(fill, err, held ? 0.42f : 0.26f);
            outline = Mix(outline, err, 0.55f);
        } else {
            fill.w = disabled ? 0.45f : 0.9f;
        }
        const ImVec2 bmin(bx, g.y + g.P), bmax(bx + bw, g.y + g.P + g.R);
        dl->AddRectFilled(bmin, bmax, PackRGBA8(fill), 3.0f);
        dl->AddRect(bmin, bmax, PackRGBA8(outline), 3.0f, 0, 1.0f);
        // These insets match ButtonWidth: 7 + 5 + 7 = 19 units with a hint, 8 + 8 = 16 without.
        const float lx = std::floor(bx + (hint ? 7.0f : 8.0f) * g.s);
        dl->AddText(ImVec2(lx, T), hint ? RGBAt("text_primary", (disabled ? 128.0f : 245.0f) / 255.0f)
                                        : PackRGBA8(Color("text_primary")),
                    buttonLabel);
        if (hint)
            dl->AddText(ImVec2(std::floor(lx + ImGui::CalcTextSize(buttonLabel).x + 5.0f * g.s), T),
                        RGBAt("text_disabled", (disabled ? 115.0f : 217.0f) / 255.0f), hint);
        // The text goes through "%s" so that a percent sign in it is not read as a format.
        if (hov && tooltip) ImGui::SetTooltip("%s", tooltip);
        if (disabled) clicked = false;
    }
    // ImGui requires End even when Begin returned false.
    ImGui::End();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
    return clicked;
}

// The label and hint must be measured in the font they are drawn in. At s = 1 a label 40 wide with
// a hint 22 wide gives 19 + 62 = 81.
float ButtonWidth(const char* label, const char* hint, float s) {
    if (hint) return std::ceil(14.0f * s + 5.0f * s + ImGui::CalcTextSize(label).x + ImGui::CalcTextSize(hint).x);
    return std::ceil(16.0f * s + ImGui::CalcTextSize(label).x);
}

// Cancelling wins over running, so the job's label disappears as soon as a cancel is under way.
std::string UVCanvas::ComputeHudTitle() const {
    std::string title;
    if (JobCancelling(*this))
        title = "Cancelling";
    else if (JobRunning() && !JobRecord().label.empty())
        title = JobRecord().label[0] == '\0' ? "Running UV Compute" : JobRecord().label;
    else
        title = "UV Compute";
    // The cut comes before the trim, so a space or dot left at the cut goes too. The stage is
    // added last and is never shortened: "Unwrapping..." in stage "Pack" reads "Unwrapping: Pack".
    if (title.size() > 95) title.resize(95);
    while (!title.empty() && (title.back() == ' ' || title.back() == '.')) title.pop_back();
    // A job of several stages names the one it is in.
    if (const char* stage = JobStage(*this);
        stage && JobRunning() && !JobCancelling(*this))
        title = title + ": " + stage;
    return title;
}

void UVCanvas::RenderComputeProgressHUD(const ImVec2& canvasPos, const ImVec2& canvasSize) {
    const bool cancelling = JobCancelling(*this);
    const bool running = JobRunning();
    const float progress = JobProgress();
    const int32_t step = JobStep(*this);
    const int32_t total = JobStepCount(*this);
    const std::string title = ComputeHudTitle();
    char timeText[32], counter[32] = "", pct[16] = "";
    std::snprintf(timeText, sizeof(timeText), "%.1fs", running ? double(GetComputeElapsed()) : 0.0);
    const float D = ComputeHudGeometry(canvasPos, canvasSize).D;
    // Room for six digits and the slash, as in "123/456".
    const float counterW = std::ceil(6.0f * D + ImGui::CalcTextSize("/").x);
    // During a cancel both texts stay empty, which leaves only the time on the bar beside the
    // disabled button. A job without a step count shows no counter, and a negative step reads as
    // 0.
    if (!cancelling) {
        std::snprintf(pct, sizeof(pct), "%s", FormatJobPercent(progress).c_str());
        if (total >= 1) std::snprintf(counter, sizeof(counter), "%d/%d", std::max(step, 0), total);
    }
    win_.view.hud_compute_counter = counter;
    win_.view.hud_compute_percent = pct;
    const bool clicked = DrawProgressHud(*this, 
        "##AsyncComputeHUD", title.c_str(), timeText, counter, counterW, pct, progress, "##async_cancel", "Cancel",
        "Esc", cancelling, "Abort the active UV solver cleanly and discard partial changes (Esc).", canvasPos,
        canvasSize);
    // The running state is asked again because the job can end between the first reading and the
    // click.
    if (clicked && JobRunning()) CancelAsyncCompute();
}

void UVCanvas::RenderPackProgressHUD(const ImVec2& canvasPos, const ImVec2& canvasSize) {
    const float progress = std::clamp(PackProgress(), 0.0f, 1.0f);
    const uint32_t iters = PackIterations(*this);
    char timeText[32], cov[32] = "", pct[16];
    std::snprintf(timeText, sizeof(timeText), "%.1fs", double(PackElapsedSeconds(*this)));
    std::snprintf(pct, sizeof(pct), "%s", FormatJobPercent(progress).c_str());
    // Before the first iteration there is no fill to show; the empty text lets the percentage move
    // up beside the time. A fill of 0.873 reads "87.3% cov".
    if (iters > 0)
        std::snprintf(cov, sizeof(cov), "%.1f%% cov", double(PackBestFill(*this)) * 100.0);
    const float D = ComputeHudGeometry(canvasPos, canvasSize).D;
    const float covW = std::ceil(4.0f * D + ImGui::CalcTextSize(".% cov").x);
    char tip[128];
    std::snprintf(tip, sizeof(tip),
                  "Immediately terminates the search and applies the best layout found so far (%u iters).",
                  unsigned(iters));
    const bool clicked = DrawProgressHud(*this, "##PackHUD", "Packing UVs", timeText, cov, covW, pct, progress,
                                         "##pack_stop_accept", "Stop & Accept", nullptr, false, tip, canvasPos,
                                         canvasSize);
    if (clicked) StopBackgroundPack();
}
