// The workspace split tree: presets, places, the layout file section, and
// the splitters and tab strips drawn over the workspace.
#include "app/layout_tree.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "app/duplicate_views.h"

namespace plyra::app {

namespace {

// The GUI library shows only what stands before "###", so panels are compared by that visible
// part: "Name###id" and "Name" count as the same panel.
std::string_view BaseName(std::string_view name) {
    const size_t p = name.find("###");
    return p == std::string_view::npos ? name : name.substr(0, p);
}

int AddLeaf(LayoutTree& t, std::vector<std::string> panels, int active = 0) {
    LayoutNode n;
    n.panels = std::move(panels);
    n.active = active;
    t.nodes.push_back(std::move(n));
    return static_cast<int>(t.nodes.size()) - 1;
}

// A split placed at `at` (already reserved) with its two children.
void SetSplit(LayoutTree& t, int at, bool stacked, float ratio, int first, int second) {
    LayoutNode& n = t.nodes[static_cast<size_t>(at)];
    n.split = true;
    n.stacked = stacked;
    n.ratio = ratio;
    n.first = first;
    n.second = second;
}

// Hands back an index, not a reference: nodes added later may move the vector's storage. Reserving
// a parent before its children is also what puts the root at index 0, where the validity check and
// the placing start.
int Reserve(LayoutTree& t) {
    t.nodes.emplace_back();
    return static_cast<int>(t.nodes.size()) - 1;
}

std::vector<std::string> SidePanels() { return {kPanelShelf, kPanelUVSets, kPanelCustom}; }

}  // namespace

// Builds the tree from the root down: each split is reserved first and filled in by SetSplit once
// the indices of its children are known. Preset 3 has two columns, 4 and 5 put both views in one
// tabbed leaf, 2 puts the 3D view first, and any other number gives the 2D view first.
LayoutTree PresetLayoutTree(int preset) {
    LayoutTree t;
    const int root = Reserve(t);
    if (preset == 3) {
        const int left = AddLeaf(t, {kPanel2D});
        std::vector<std::string> right = {kPanel3D};
        for (std::string& p : SidePanels()) right.push_back(std::move(p));
        const int r = AddLeaf(t, std::move(right));
        SetSplit(t, root, false, 0.52f, left, r);
        return t;
    }
    const int main = Reserve(t);
    const int side = AddLeaf(t, SidePanels());
    SetSplit(t, root, false, 0.74f, main, side);
    if (preset == 4 || preset == 5) {
        // This reference stays good because no node is added between here and the return.
        LayoutNode& n = t.nodes[static_cast<size_t>(main)];
        n.panels = preset == 4 ? std::vector<std::string>{kPanel2D, kPanel3D}
                               : std::vector<std::string>{kPanel3D, kPanel2D};
        n.active = 0;
        return t;
    }
    const bool three_first = preset == 2;
    const int a = AddLeaf(t, {three_first ? kPanel3D : kPanel2D});
    const int b = AddLeaf(t, {three_first ? kPanel2D : kPanel3D});
    // The ratio is a share of the main part, not of the whole area: 0.52 of a main part that takes
    // 0.74 gives the first view about 0.38 of the full width.
    SetSplit(t, main, false, three_first ? 0.46f : 0.52f, a, b);
    return t;
}

// Gives the first leaf that holds the panel, whether or not the panel is its active one or is
// shown; -1 when no leaf has it.
int FindPanelLeaf(const LayoutTree& tree, std::string_view panel) {
    const std::string_view base = BaseName(panel);
    for (size_t i = 0; i < tree.nodes.size(); ++i) {
        const LayoutNode& n = tree.nodes[i];
        if (n.split) continue;
        for (const std::string& p : n.panels)
            if (BaseName(p) == base) return static_cast<int>(i);
    }
    return -1;
}

LayoutPlaces ComputeLayoutPlaces(const LayoutTree& tree, const Rect& area,
                                 const std::function<bool(const std::string&)>& shown) {
    LayoutPlaces out;
    out.nodes.assign(tree.nodes.size(), Rect{});
    out.visible.assign(tree.nodes.size(), false);
    // The two recursions below rely on this check: child indices are used without a bounds test,
    // and a cycle would never end. An invalid tree gives places with every node hidden, still
    // sized so that callers can index them by node.
    if (!LayoutTreeIsValid(tree)) return out;
    // Visibility bottom-up: children have no fixed order, so iterate until
    // stable (a tree of a handful of nodes).
    std::function<bool(int)> visible = [&](int i) -> bool {
        const LayoutNode& n = tree.nodes[static_cast<size_t>(i)];
        bool v = false;
        if (n.split) {
            // Both children are visited before their results are joined. Written as one
            // expression, a visible first child would cut the second call short and leave that
            // whole branch marked hidden.
            const bool a = visible(n.first);
            const bool b = visible(n.second);
            v = a || b;
        } else {
            for (const std::string& p : n.panels) v = v || shown(p);
        }
        out.visible[static_cast<size_t>(i)] = v;
        return v;
    };
    visible(0);
    std::function<void(int, const Rect&)> place = [&](int i, const Rect& r) {
        out.nodes[static_cast<size_t>(i)] = r;
        const LayoutNode& n = tree.nodes[static_cast<size_t>(i)];
        if (!n.split) return;
        const bool a = out.visible[static_cast<size_t>(n.first)], b = out.visible[static_cast<size_t>(n.second)];
        // A split with one visible child passes on its whole rectangle, with no gap for a
        // splitter. The hidden child keeps its empty rectangle.
        if (!a || !b) {
            if (a) place(n.first, r);
            if (b) place(n.second, r);
            return;
        }
        const float half = kSplitterThickness * 0.5f;
        if (n.stacked) {
            // The cut is rounded to a whole coordinate and the splitter's thickness is taken half
            // from each side of it. For y 0, height 1000 and ratio 0.74 the cut is 740. The lower
            // limit of zero keeps sizes from going negative when the area is thinner than the
            // splitter.
            const float cut = std::round(r.y + r.h * n.ratio);
            place(n.first, {r.x, r.y, r.w, std::max(0.0f, cut - half - r.y)});
            place(n.second, {r.x, cut + half, r.w, std::max(0.0f, r.y + r.h - cut - half)});
        } else {
            const float cut = std::round(r.x + r.w * n.ratio);
            place(n.first, {r.x, r.y, std::max(0.0f, cut - half - r.x), r.h});
            place(n.second, {cut + half, r.y, std::max(0.0f, r.x + r.w - cut - half), r.h});
        }
    };
    if (out.visible[0]) place(0, area);
    return out;
}

// The splitter fills the gap that begins where the first child ends. This holds only when both
// children are visible, since otherwise no gap was left between them; DrawLayoutChrome tests that
// before it draws one.
Rect SplitterRect(const LayoutTree& tree, const LayoutPlaces& places, int node) {
    const LayoutNode& n = tree.nodes[static_cast<size_t>(node)];
    const Rect& a = places.nodes[static_cast<size_t>(n.first)];
    const Rect& r = places.nodes[static_cast<size_t>(node)];
    if (n.stacked) return {r.x, a.y + a.h, r.w, kSplitterThickness};
    return {a.x + a.w, r.y, kSplitterThickness, r.h};
}

float DraggedRatio(const LayoutTree& tree, const LayoutPlaces& places, int node, float pointer) {
    const LayoutNode& n = tree.nodes[static_cast<size_t>(node)];
    const Rect& r = places.nodes[static_cast<size_t>(node)];
    const float extent = n.stacked ? r.h : r.w;
    // An area this small gives no usable share and could divide by zero, so the ratio stays as it
    // was.
    if (extent <= 1.0f) return n.ratio;
    const float ratio = (pointer - (n.stacked ? r.y : r.x)) / extent;
    // With a left edge of 100 and a width of 1000, a pointer at 840 gives 0.74. The limits are the
    // ones LayoutTreeIsValid demands, so a drag cannot make a tree that would be refused when
    // saved or loaded.
    return std::clamp(ratio, kMinSplitRatio, kMaxSplitRatio);
}

// ---- The layout file section -------------------------------------------------------

std::string SerializeLayoutTree(const LayoutTree& tree) {
    // Writes one line for each node, such as "Node=0 split h 0.7400 1 2" or "Node=1 leaf 0 A|B".
    // The number is the node's index, which is what the child numbers of a split refer to. Ratios
    // keep four decimals, so a finer dragged value is rounded by a save.
    std::string out;
    char buf[96];
    for (size_t i = 0; i < tree.nodes.size(); ++i) {
        const LayoutNode& n = tree.nodes[i];
        if (n.split) {
            std::snprintf(buf, sizeof buf, "Node=%zu split %c %.4f %d %d\n", i, n.stacked ? 'v' : 'h',
                          static_cast<double>(n.ratio), n.first, n.second);
            out += buf;
            continue;
        }
        // Only the head of the line goes through the fixed buffer; panel names are appended to the
        // string itself, so their length cannot cut the line short.
        std::snprintf(buf, sizeof buf, "Node=%zu leaf %d ", i, n.active);
        out += buf;
        for (size_t p = 0; p < n.panels.size(); ++p) {
            if (p) out += '|';
            out += n.panels[p];
        }
        out += '\n';
    }
    return out;
}

namespace {

// The next space-separated word of `s`, consumed.
std::string_view NextWord(std::string_view& s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    // Without a further space the rest of the text is the word. At the end of the line the word is
    // empty, which ParseNumber refuses, so a line with missing fields is dropped.
    const size_t e = std::min(s.find(' '), s.size());
    const std::string_view w = s.substr(0, e);
    s.remove_prefix(e);
    return w;
}

template <class T>
bool ParseNumber(std::string_view w, T& out) {
    // The whole word has to be used up: "12" is read, while "12x" and an empty word fail.
    const auto r = std::from_chars(w.data(), w.data() + w.size(), out);
    return r.ec == std::errc() && r.ptr == w.data() + w.size();
}

// A layout of more nodes than panels could ever need is not ours.
constexpr size_t kMaxNodes = 64;

}  // namespace

// The node is built apart and stored only after its fields were read, so a line refused halfway
// leaves the tree as it was. Whether the nodes fit together is left to LayoutTreeIsValid, since a
// split may name children whose lines come later.
void ReadLayoutTreeLine(LayoutTree& tree, std::string_view line) {
    if (line.rfind("Node=", 0) != 0) return;
    line.remove_prefix(5);
    size_t index = 0;
    // The bound is tested before the index sizes the vector below; otherwise one line with a huge
    // number would ask for that much memory.
    if (!ParseNumber(NextWord(line), index) || index >= kMaxNodes) return;
    LayoutNode n;
    const std::string_view kind = NextWord(line);
    if (kind == "split") {
        const std::string_view dir = NextWord(line);
        float ratio = 0;
        const std::string_view ratio_text = NextWord(line);
        if (!ParseNumber(ratio_text, ratio)) return;
        if ((dir != "h" && dir != "v") || !ParseNumber(NextWord(line), n.first) ||
            !ParseNumber(NextWord(line), n.second))
            return;
        n.split = true;
        n.stacked = dir == "v";
        n.ratio = ratio;
    } else if (kind == "leaf") {
        if (!ParseNumber(NextWord(line), n.active)) return;
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        // Names are split at '|' and not at spaces, because a panel name may contain spaces. An
        // empty name or one of 256 or more characters is skipped, which can leave the active index
        // past the end; the validity check then refuses the tree.
        while (!line.empty()) {
            const size_t bar = std::min(line.find('|'), line.size());
            if (bar > 0 && bar < 256) n.panels.emplace_back(line.substr(0, bar));
            // The last name has no bar after it, so the step is limited to what is left: removing
            // more than the view holds is undefined.
            line.remove_prefix(std::min(bar + 1, line.size()));
        }
    } else {
        return;
    }
    // Lines may come in any order: a high index first fills the gap with default nodes, which
    // their own lines replace later. When an index comes twice, the later line wins.
    if (tree.nodes.size() <= index) tree.nodes.resize(index + 1);
    tree.nodes[index] = std::move(n);
}

bool LayoutTreeIsValid(const LayoutTree& tree) {
    const size_t count = tree.nodes.size();
    if (count == 0 || count > kMaxNodes) return false;
    std::vector<int> parents(count, 0);
    for (const LayoutNode& n : tree.nodes) {
        if (n.split) {
            // Written as a negated "inside the range" so that a NaN, which the number parser
            // accepts as text, is refused too: every comparison with it is false.
            if (!(n.ratio >= kMinSplitRatio && n.ratio <= kMaxSplitRatio)) return false;
            for (int c : {n.first, n.second}) {
                // Zero is refused along with negative numbers because the root may not be anyone's
                // child.
                if (c <= 0 || static_cast<size_t>(c) >= count) return false;
                ++parents[static_cast<size_t>(c)];
            }
        } else if (n.panels.empty() || n.active < 0 || static_cast<size_t>(n.active) >= n.panels.size()) {
            return false;
        }
    }
    // One parent for every node but the root, none for the root, and every
    // node reachable from it: a tree, with no cycles.
    if (parents[0] != 0) return false;
    for (size_t i = 1; i < count; ++i)
        if (parents[i] != 1) return false;
    // Counting parents is not enough: with a leaf as root and node 1 a split whose children are 1
    // and 2, nodes 1 and 2 have one parent each, yet the walk from the root reaches one node of
    // three.
    std::vector<bool> seen(count, false);
    std::vector<int> stack = {0};
    size_t reached = 0;
    while (!stack.empty()) {
        const int i = stack.back();
        stack.pop_back();
        if (seen[static_cast<size_t>(i)]) return false;
        seen[static_cast<size_t>(i)] = true;
        ++reached;
        const LayoutNode& n = tree.nodes[static_cast<size_t>(i)];
        if (n.split) {
            stack.push_back(n.first);
            stack.push_back(n.second);
        }
    }
    return reached == count;
}

// One layout for the whole process, made at the first call. The settings callbacks reach it
// through here, so it is the same object that a load fills and a save writes.
ShellLayout& CurrentLayout() {
    static ShellLayout layout;
    return layout;
}

namespace {

// A null result makes the library skip the lines of that section. For "Tree" the old nodes are
// cleared first, so the new lines do not mix with a tree built earlier, and a second such section
// replaces the first.
void* LayoutReadOpen(ImGuiContext*, ImGuiSettingsHandler*, const char* name) {
    if (std::string_view(name) != "Tree") return nullptr;
    CurrentLayout().tree = LayoutTree{};
    return &CurrentLayout();
}

void LayoutReadLine(ImGuiContext*, ImGuiSettingsHandler*, void* entry, const char* line) {
    auto* layout = static_cast<ShellLayout*>(entry);
    ReadLayoutTreeLine(layout->tree, line);
}

// The library calls this once after it has read all the text, also for an empty load. Only then
// are all nodes present, so this is the first point at which the tree can be checked as a whole.
void LayoutApplyAll(ImGuiContext*, ImGuiSettingsHandler*) {
    ShellLayout& layout = CurrentLayout();
    // A damaged section counts as none: the default layout is built.
    layout.loaded = LayoutTreeIsValid(layout.tree);
    if (!layout.loaded) layout.tree = LayoutTree{};
}

void LayoutWriteAll(ImGuiContext*, ImGuiSettingsHandler* handler, ImGuiTextBuffer* buf) {
    const ShellLayout& layout = CurrentLayout();
    // An invalid or empty tree writes no section at all, so the next start finds none and does not
    // read a broken one.
    if (!LayoutTreeIsValid(layout.tree)) return;
    buf->appendf("[%s][Tree]\n", handler->TypeName);
    buf->append(SerializeLayoutTree(layout.tree).c_str());
    buf->append("\n");
}

}  // namespace

// Needs a current GUI context and has to run before the settings are loaded: the library skips a
// section that has no handler at that time. A repeated call finds the handler by its hash and adds
// nothing.
void InstallLayoutSettingsHandler() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    const ImGuiID id = ImHashStr("PlyraLayout");
    for (const ImGuiSettingsHandler& h : g.SettingsHandlers)
        if (h.TypeHash == id) return;
    ImGuiSettingsHandler h;
    h.TypeName = "PlyraLayout";
    h.TypeHash = id;
    h.ReadOpenFn = LayoutReadOpen;
    h.ReadLineFn = LayoutReadLine;
    h.ApplyAllFn = LayoutApplyAll;
    h.WriteAllFn = LayoutWriteAll;
    g.SettingsHandlers.push_back(h);
}

// The kind of the active panel comes first. DrawLeafMenuBody compares these same texts to choose
// the request, so a changed wording has to be changed there too.
std::vector<std::string> TabStripSpawnEntries(const std::string& active_panel) {
    const bool three = active_panel.find("3D Viewport") != std::string::npos ||
                       active_panel.find("3D View") != std::string::npos;
    if (three) return {"Duplicate 3D Viewport", "Duplicate 2D UV View"};
    return {"Duplicate 2D UV View", "Duplicate 3D Viewport"};
}

// ---- Drawing -------------------------------------------------------------------------

namespace {

// These windows are placed anew whenever they are drawn, so the library must not save their
// positions, and one that appears must not take the focus from the panel in use.
constexpr ImGuiWindowFlags kChromeFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                          ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse |
                                          ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;

// The leaf's panels that are shown, with their indices in the leaf.
std::vector<int> ShownPanels(const LayoutNode& n, const std::function<bool(const std::string&)>& shown) {
    std::vector<int> out;
    for (size_t i = 0; i < n.panels.size(); ++i)
        if (shown(n.panels[i])) out.push_back(static_cast<int>(i));
    return out;
}

void DrawSplitter(ShellLayout& layout, const LayoutPlaces& places, int node) {
    const LayoutNode& n = layout.tree.nodes[static_cast<size_t>(node)];
    const Rect r = SplitterRect(layout.tree, places, node);
    if (r.w <= 0 || r.h <= 0) return;
    char id[32];
    std::snprintf(id, sizeof id, "##layout_split_%d", node);
    ImGui::SetNextWindowPos(ImVec2(r.x, r.y));
    ImGui::SetNextWindowSize(ImVec2(r.w, r.h));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    // The splitter is thinner than the library's usual minimum window size, which would widen it
    // over the panels on its far side.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    if (ImGui::Begin(id, nullptr, kChromeFlags | ImGuiWindowFlags_NoBackground)) {
        // The button stays active while the mouse button is held, even when the pointer leaves the
        // narrow strip, so a fast drag is not lost.
        ImGui::InvisibleButton("##grip", ImVec2(r.w, r.h));
        const bool active = ImGui::IsItemActive();
        if (ImGui::IsItemHovered() || active)
            ImGui::SetMouseCursor(n.stacked ? ImGuiMouseCursor_ResizeNS : ImGuiMouseCursor_ResizeEW);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->AddRectFilled(ImVec2(r.x, r.y), ImVec2(r.x + r.w, r.y + r.h),
                          ImGui::GetColorU32(active                  ? ImGuiCol_SeparatorActive
                                             : ImGui::IsItemHovered() ? ImGuiCol_SeparatorHovered
                                                                      : ImGuiCol_Separator));
        if (active) {
            layout.dragging = node;
            const ImVec2 m = ImGui::GetIO().MousePos;
            const float ratio = DraggedRatio(layout.tree, places, node, n.stacked ? m.y : m.x);
            // Holding the splitter still, or pulling beyond a limit already reached, leaves the
            // ratio unchanged and does not ask for another save.
            if (ratio != n.ratio) {
                layout.tree.nodes[static_cast<size_t>(node)].ratio = ratio;
                ImGui::MarkIniSettingsDirty();
            }
        } else if (layout.dragging == node) {
            // Every idle splitter comes through this branch, so only the one that began the drag
            // may clear the mark.
            layout.dragging = -1;
        }
    }
    // Begin needs its End even when it returned false, and the three style values are popped on
    // that path too.
    ImGui::End();
    ImGui::PopStyleVar(3);
}

// The menu of a leaf: its shown panels, then one more view of either kind.
void DrawLeafMenuBody(LayoutNode& n, const std::vector<int>& shown) {
    for (int i : shown) {
        const std::string name(BaseName(n.panels[static_cast<size_t>(i)]));
        if (ImGui::MenuItem(name.c_str(), nullptr, n.active == i)) {
            n.active = i;
            ImGui::MarkIniSettingsDirty();
        }
    }
    ImGui::Separator();
    // The clamp guards the index, but the leaf must have at least one panel: an empty list would
    // have no valid element. The name is read after the items above, so a panel picked in this
    // frame already decides the order of the entries below.
    const std::string& active = n.panels[static_cast<size_t>(std::clamp(n.active, 0, int(n.panels.size()) - 1))];
    for (const std::string& entry : TabStripSpawnEntries(active)) {
        if (!ImGui::MenuItem(entry.c_str())) continue;
        // Picking an entry only raises a request flag. The tree is not changed here, so the
        // callers can go on walking its nodes.
        if (entry == "Duplicate 2D UV View")
            g_request_spawn_2d = true;
        else
            g_request_spawn_3d = true;
    }
}

void DrawTabStrip(ShellLayout& layout, const Rect& place, int node, const std::vector<int>& shown,
                  float tab_height) {
    LayoutNode& n = layout.tree.nodes[static_cast<size_t>(node)];
    char id[32];
    std::snprintf(id, sizeof id, "##layout_tabs_%d", node);
    ImGui::SetNextWindowPos(ImVec2(place.x, place.y));
    ImGui::SetNextWindowSize(ImVec2(place.w, tab_height));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(4, 2));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    if (ImGui::Begin(id, nullptr, kChromeFlags)) {
        for (size_t k = 0; k < shown.size(); ++k) {
            const int i = shown[k];
            if (k) ImGui::SameLine(0, 2);
            // The part from "##" on is not displayed but counts for the button's ID, so two tabs
            // with the same visible name stay separate.
            const std::string label = std::string(BaseName(n.panels[static_cast<size_t>(i)])) + "##tab" +
                                      std::to_string(i);
            // Taken before the button is drawn: a click changes the active index at once, but this
            // tab keeps its old colour until the next frame.
            const bool on = n.active == i;
            ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(on ? ImGuiCol_TabActive : ImGuiCol_Tab));
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImGui::GetStyleColorVec4(ImGuiCol_TabHovered));
            if (ImGui::Button(label.c_str()) && !on) {
                n.active = i;
                ImGui::MarkIniSettingsDirty();
            }
            ImGui::PopStyleColor(2);
        }
        // The strip's own menu: the leaf's panels, then one more view.
        if (ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
            ImGui::IsMouseReleased(ImGuiMouseButton_Right))
            ImGui::OpenPopup("##tab_strip_menu");
        // Asked in every frame, not just after the click, because an open popup has to be
        // submitted again each time. EndPopup belongs only to a true result.
        if (ImGui::BeginPopup("##tab_strip_menu")) {
            DrawLeafMenuBody(n, shown);
            ImGui::EndPopup();
        }
    }
    ImGui::End();
    ImGui::PopStyleVar(3);
}

}  // namespace

LayoutPlaces DrawLayoutChrome(ShellLayout& layout, const Rect& area,
                              const std::function<bool(const std::string&)>& shown, float tab_height) {
    // This first pass decides which chrome is drawn and where; the pass at the end gives the
    // panels their places. The shown test runs many times in a frame, so it has to give the same
    // answer throughout and change nothing.
    LayoutPlaces places = ComputeLayoutPlaces(layout.tree, area, shown);
    for (size_t i = 0; i < layout.tree.nodes.size(); ++i) {
        if (!places.visible[i]) continue;
        LayoutNode& n = layout.tree.nodes[i];
        if (n.split) {
            // With one side hidden the other fills the whole rectangle, so there is no seam to
            // drag.
            if (places.visible[static_cast<size_t>(n.first)] && places.visible[static_cast<size_t>(n.second)])
                DrawSplitter(layout, places, static_cast<int>(i));
            continue;
        }
        const std::vector<int> on = ShownPanels(n, shown);
        // The shown panel is one that is open: a hidden active one hands over.
        if (!on.empty() && std::find(on.begin(), on.end(), n.active) == on.end()) n.active = on.front();
        // A leaf with a single shown panel gets no strip. PanelPlace uses the same "more than one"
        // test to leave room for it, so the two conditions have to change together.
        if (on.size() > 1) DrawTabStrip(layout, places.nodes[i], static_cast<int>(i), on, tab_height);
    }
    // A drag moves the places within this frame.
    return ComputeLayoutPlaces(layout.tree, area, shown);
}

// Has to run after the panels were submitted in this frame, since it adds to windows that already
// exist and are active.
void DrawLeafHeaderMenus(ShellLayout& layout, const std::function<bool(const std::string&)>& shown) {
    for (LayoutNode& n : layout.tree.nodes) {
        if (n.split || n.panels.empty()) continue;
        const std::vector<int> on = ShownPanels(n, shown);
        // A leaf whose active panel is hidden is left out; DrawLayoutChrome is what moves the
        // active index to a shown panel.
        if (on.empty() || std::find(on.begin(), on.end(), n.active) == on.end()) continue;
        const std::string& name = n.panels[static_cast<size_t>(n.active)];
        // Only a panel drawn this frame has a header to click: appending to
        // its window keeps the menu in the panel's own ID scope.
        ImGuiWindow* w = ImGui::FindWindowByName(name.c_str());
        if (w == nullptr || !w->Active || (w->Flags & ImGuiWindowFlags_NoTitleBar) != 0) continue;
        ImGui::Begin(name.c_str());
        const ImVec2 m = ImGui::GetIO().MousePos;
        // The title bar test keeps right clicks in the panel's body for the panel itself.
        if (ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
            ImGui::IsMouseReleased(ImGuiMouseButton_Right) && w->TitleBarRect().Contains(m))
            ImGui::OpenPopup("##leaf_header_menu");
        if (ImGui::BeginPopup("##leaf_header_menu")) {
            DrawLeafMenuBody(n, on);
            ImGui::EndPopup();
        }
        ImGui::End();
    }
}

// On false the output rectangle is left untouched. Needs a valid tree, because the active index is
// used without a bounds test.
bool PanelPlace(const ShellLayout& layout, const LayoutPlaces& places, const std::string& panel,
                const std::function<bool(const std::string&)>& shown, float tab_height, Rect& out) {
    const int leaf = FindPanelLeaf(layout.tree, panel);
    if (leaf < 0 || static_cast<size_t>(leaf) >= places.nodes.size() || !places.visible[static_cast<size_t>(leaf)])
        return false;
    const LayoutNode& n = layout.tree.nodes[static_cast<size_t>(leaf)];
    // Only the leaf's active panel has a place; one behind another tab gets false, though its leaf
    // is visible.
    if (BaseName(n.panels[static_cast<size_t>(n.active)]) != BaseName(panel)) return false;
    out = places.nodes[static_cast<size_t>(leaf)];
    if (ShownPanels(n, shown).size() > 1) {
        // The strip lies over the top of the leaf: with y 30, height 600 and tabs of 24, the panel
        // gets y 54 and height 576. A leaf lower than the strip gives height 0.
        out.y += tab_height;
        out.h = std::max(0.0f, out.h - tab_height);
    }
    return true;
}

}  // namespace plyra::app
