// Hover picking in the 3D view at fixed cameras: the pick radii and ties,
// occlusion with and without X-Ray, the cache keys and size limits, and the
// visibility filter's ray cap, and the seam snap's order.
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/selection/pick_caches.h"
#include "core/selection/selection_shapes.h"
#include "ui/settings/app_settings.h"
#include "ui/theme/theme_manager.h"
#include "tests/editor/viewport3d_frame_rig.h"

using plyra::test::Grid4;
using plyra::test::LinkedViewportRig;
using plyra::test::MakeMesh;
using plyra::test::Viewport3DFrameRig;

TEST(Viewport3DPicking, VertexWithinFifteenPixels) {
    LinkedViewportRig rig(Grid4());
    rig.Sel().element_mode = SelectionElement::Vertex;
    const ImVec2 s = rig.Screen(6);  // an inner vertex of the first island
    struct Case {
        float dx, dy;
        int32_t expected;
    };
    const Case cases[] = {{0.0f, 0.0f, 6}, {3.0f, 2.0f, 6}, {0.0f, 14.9f, -2}, {0.0f, -40.0f, -2}};
    for (const Case& c : cases) {
        const ImVec2 m(s.x + c.dx, s.y + c.dy);
        const int32_t got = rig.view->PickVertexAt(m, nullptr);
        if (c.expected >= 0) {
            EXPECT_EQ(got, c.expected) << c.dx << "," << c.dy;
        } else {
            // Whatever wins lies within 15 px, or nothing does.
            if (got >= 0) {
                const ImVec2 w = rig.Screen(uint32_t(got));
                EXPECT_LE(std::hypot(w.x - m.x, w.y - m.y), 15.0f);
            }
        }
    }
    // Far off the mesh nothing is within reach.
    EXPECT_EQ(rig.view->PickVertexAt(ImVec2(5.0f, 590.0f), nullptr), -1);

    // The hover pass stores it while the image is hovered.
    LinkedViewportRig::Input in;
    in.mouse = s;
    rig.Frame(in);
    EXPECT_TRUE(rig.view->frameHovered) << s.x << "," << s.y << " origin " << rig.view->frameOrigin.x << ","
                                        << rig.view->frameOrigin.y << " " << rig.view->frameWidth << "x"
                                        << rig.view->frameHeight << " mouse " << ImGui::GetIO().MousePos.x;
    EXPECT_EQ(rig.view->hoverVertex, 6);
    EXPECT_EQ(rig.view->hoverEdge, -1);
}

TEST(Viewport3DPicking, EmptyOrMissingInputsPickNothing) {
    Viewport3DFrameRig rig(SharedMesh{});
    rig.Frame();
    EXPECT_EQ(rig.view->PickVertexAt(rig.ImageCenter(), nullptr), -1);
    EXPECT_EQ(rig.view->PickEdgeAt(rig.ImageCenter(), nullptr, true), -1);
    uint32_t v = 0;
    Vec3 p;
    ImVec2 sp;
    bool end = false;
    EXPECT_FALSE(rig.view->PickSeamSnap(rig.ImageCenter(), true, v, p, sp, end));
}

TEST(Viewport3DPicking, EdgeRadiusIsFourteenPixelsInclusive) {
    LinkedViewportRig rig(Grid4());
    rig.Sel().element_mode = SelectionElement::Edge;
    // The first island's bottom boundary edge between vertices 0 and 1; the
    // mouse below it, off the mesh, so only the full scan sees it.
    const ImVec2 a = rig.Screen(0), b = rig.Screen(1);
    ASSERT_GT(std::fabs(b.x - a.x), 20.0f);
    const float midX = 0.5f * (a.x + b.x);
    const float y = 0.5f * (a.y + b.y);
    const int32_t edge = int32_t(rig.Sel().FindEdge(0, 1));
    ASSERT_GE(edge, 0);
    // The screen is y down: the bottom of the grid is at larger y.
    const float below = (rig.Screen(5).y < y) ? 1.0f : -1.0f;
    EXPECT_EQ(rig.view->PickEdgeAt(ImVec2(midX, y + below * 13.99f), nullptr, true), edge);
    EXPECT_EQ(rig.view->PickEdgeAt(ImVec2(midX, y + below * 14.02f), nullptr, true), -1);
    EXPECT_EQ(rig.view->PickEdgeAt(ImVec2(midX, y + below * 10.0f), nullptr, false), -1) << "no scan, no ray hit";
}

TEST(Viewport3DPicking, OccludedVertexOnlyWithXRay) {
    // A small quad at z = 0 under a large quad at z = 1, seen from above.
    const std::vector<float> pos = {-0.2f, -0.2f, 0, 0.2f, -0.2f, 0, 0.2f, 0.2f, 0, -0.2f, 0.2f, 0,
                                    -2, -2, 1, 2, -2, 1, 2, 2, 1, -2, 2, 1};
    Viewport3DFrameRig rig(MakeMesh(pos, {{0, 1, 2, 3}, {4, 5, 6, 7}}));
    SelectionState sel;
    sel.BuildTopology(*rig.view->mesh, false);
    sel.element_mode = SelectionElement::Vertex;
    rig.view->selection = &sel;
    rig.view->camera.SetViewPreset(CameraViewPreset::Top);
    rig.view->camera.SetTarget(0.0f, 0.0f, 0.0f);
    rig.view->camera.SetDistance(8.0f);
    rig.MouseFrame(rig.ImageCenter());
    const ImVec2 under = [&] {
        ImVec2 s;
        float d;
        rig.view->ProjectPoint(Vec3{0.2f, 0.2f, 0.0f}, s, d);
        return s;
    }();
    rig.MouseFrame(under);
    EXPECT_NE(rig.view->PickVertexAt(under, nullptr), 2) << "vertex 2 lies under the top quad";
    rig.view->xRay = true;
    rig.MouseFrame(under);
    EXPECT_EQ(rig.view->PickVertexAt(under, nullptr), 2);
    rig.view->selection = nullptr;
}

TEST(Viewport3DPicking, CachesRebuildOnlyWhenTheirKeyChanges) {
    LinkedViewportRig rig(Grid4());
    LinkedViewportRig::Input in;
    in.mouse = rig.Screen(6);
    rig.Frame(in);
    const uint64_t p0 = rig.view->projectionBuilds, o0 = rig.view->occlusionBuilds;
    EXPECT_EQ(rig.view->projectedVerts.size(), rig.view->mesh->V);
    EXPECT_EQ(rig.view->occlusionDepth.size(), 480u * 360u);
    rig.Frame(in);
    rig.Frame(in);
    EXPECT_EQ(rig.view->projectionBuilds, p0);
    EXPECT_EQ(rig.view->occlusionBuilds, o0);
    rig.view->camera.Orbit(5.0f, 0.0f);
    rig.Frame(in);
    EXPECT_EQ(rig.view->projectionBuilds, p0 + 1);
    EXPECT_EQ(rig.view->occlusionBuilds, o0 + 1);
    // X-Ray drops the grid; a hidden polygon changes the masks' key.
    rig.view->xRay = true;
    rig.Frame(in);
    EXPECT_TRUE(rig.view->occlusionDepth.empty());
    rig.view->xRay = false;
    rig.Sel().poly_hidden.assign(rig.view->mesh->P, 0);
    rig.Sel().poly_hidden[0] = 1;
    rig.Sel().hidden_poly_count = 1;
    ++rig.Sel().visibility_revision;
    rig.Frame(in);
    EXPECT_TRUE(rig.view->hiddenMaskActive);
    EXPECT_EQ(rig.view->hiddenPolyMask[0], 1);
    // Away from the image, with no gesture, nothing is rebuilt.
    const uint64_t p1 = rig.view->projectionBuilds;
    rig.view->camera.Orbit(5.0f, 0.0f);
    in.mouse = ImVec2(1100.0f, 850.0f);
    rig.Frame(in);
    EXPECT_EQ(rig.view->projectionBuilds, p1);
}

TEST(Viewport3DPicking, LargeMeshLimitSwitchesCachesOff) {
    struct Case {
        uint32_t nx, ny;
        bool cached;
    };
    // 240 x 250 = 60,000 vertices; 29 x 2069 = 60,001.
    const Case cases[] = {{239, 249, true}, {28, 2068, false}};
    for (const Case& c : cases) {
        Viewport3DFrameRig rig(plyra::test::MakeGrid(c.nx, c.ny));
        ASSERT_EQ(rig.view->mesh->V, (c.nx + 1) * (c.ny + 1));
        rig.MouseFrame(rig.ImageCenter());
        EXPECT_EQ(rig.view->projectedVerts.size() == rig.view->mesh->V, c.cached) << rig.view->mesh->V;
        EXPECT_EQ(rig.view->occlusionDepth.size() == 480u * 360u, c.cached) << rig.view->mesh->V;
        // A lasso keeps the projection cache up to 2,000,000 vertices.
        rig.view->lassoSelecting = true;
        rig.MouseFrame(rig.ImageCenter());
        EXPECT_EQ(rig.view->projectedVerts.size(), rig.view->mesh->V);
        rig.view->lassoSelecting = false;
    }
}

TEST(Viewport3DPicking, VisibilityFilterCapsTheExactRays) {
    Viewport3DFrameRig rig(plyra::test::MakeGrid(99, 99));
    SelectionState sel;
    sel.BuildTopology(*rig.view->mesh, false);
    rig.view->selection = &sel;
    rig.view->camera.SetViewPreset(CameraViewPreset::Top);
    rig.MouseFrame(rig.ImageCenter());
    std::vector<uint32_t> visible;
    for (uint32_t v = 0; v < rig.view->mesh->V; ++v) visible.push_back(v);
    std::vector<uint32_t> coarse = visible;
    rig.view->FilterVisibleVertices(coarse, ~uint64_t{0});
    ASSERT_GE(coarse.size(), 10000u) << "a flat grid seen from above is all visible";

    std::vector<uint32_t> ten(coarse.begin(), coarse.begin() + 10000);
    rig.view->FilterVisibleVertices(ten, 8000);
    EXPECT_EQ(rig.view->lastFilterRays, 0u);
    EXPECT_EQ(ten.size(), 10000u);

    std::vector<uint32_t> eight1(coarse.begin(), coarse.begin() + 8000), eight8 = eight1;
    rig.view->FilterVisibleVertices(eight1, 8000, 1);
    EXPECT_EQ(rig.view->lastFilterRays, 8000u);
    rig.view->FilterVisibleVertices(eight8, 8000, 8);
    EXPECT_EQ(eight1, eight8);
    EXPECT_EQ(eight1.size(), 8000u);
    rig.view->selection = nullptr;
}

TEST(Viewport3DPicking, HoveredVertexIsDrawnInTheHoverColour) {
    LinkedViewportRig rig(Grid4());
    rig.Sel().element_mode = SelectionElement::Vertex;
    LinkedViewportRig::Input in;
    in.mouse = rig.Screen(6);
    rig.Frame(in);
    ASSERT_EQ(rig.view->hoverVertex, 6);
    ImVec4 c = vesk_uv::ui::ThemeManager::Instance().GetColor("vp3d_hover");
    c.w = 0.95f;
    const ImU32 want = vesk_uv::ui::PackRGBA8(c);
    bool found = false;
    ImDrawData* dd = ImGui::GetDrawData();
    for (int l = 0; l < dd->CmdListsCount && !found; ++l)
        for (const ImDrawVert& v : dd->CmdLists[l]->VtxBuffer)
            if (v.col == want && std::hypot(v.pos.x - in.mouse.x, v.pos.y - in.mouse.y) < 8.0f) found = true;
    EXPECT_TRUE(found);
}

TEST(Viewport3DPicking, TheRayHierarchyIsBuiltBeforeThePicksOfAFrame) {
    LinkedViewportRig rig(Grid4());
    rig.Sel().element_mode = SelectionElement::Vertex;
    // Another mesh made the hierarchy stale; the next frame that needs picks
    // rebuilds it during its cache step, not inside a pick.
    auto& cache = plyra_selection_detail::BVHPickCache();
    rig.view->mesh->mesh_id += 1000;
    const uint64_t builds = cache.build_count;
    rig.view->PreparePickingCaches(true);
    EXPECT_EQ(cache.build_count, builds + 1);
    EXPECT_EQ(rig.view->PickVertexAt(rig.Screen(6), nullptr), 6);
    EXPECT_EQ(cache.build_count, builds + 1) << "the pick found the hierarchy built";
    // Unchanged, it stays as it is.
    rig.view->PreparePickingCaches(true);
    EXPECT_EQ(cache.build_count, builds + 1);
}

// The seam snap looks for open seam ends first: a seam end within reach
// wins over a nearer vertex inside the seam; away from every end the
// nearest seam vertex within 13 px is taken.
TEST(Viewport3DPicking, SeamSnapTakesAnOpenSeamEndFirst) {
    LinkedViewportRig rig(Grid4());
    vesk_uv::AppSettings settings;
    settings.snap_to_seams = true;
    rig.view->settings = &settings;
    SelectionState& s = rig.Sel();
    rig.view->mesh->seams[s.FindEdge(6, 7)] = 1;
    rig.view->mesh->seams[s.FindEdge(7, 8)] = 1;
    s.RebuildSeamSnapCache(*rig.view->mesh);
    // Zoom out until one quad side is about 22 px on screen.
    const auto side = [&] {
        const ImVec2 a = rig.Screen(7), b = rig.Screen(8);
        return std::hypot(b.x - a.x, b.y - a.y);
    };
    rig.view->camera.SetDistance(rig.view->camera.distance * side() / 22.0f);
    rig.Frame();
    const float d = side();
    ASSERT_GT(d, 17.0f);
    ASSERT_LT(d, 26.0f);
    const ImVec2 a = rig.Screen(7), b = rig.Screen(8);
    struct Case {
        float t;  // along 7 -> 8
        float off;  // pixels off the seam, across it, away from the island's border
        int64_t vertex;
        bool end;
        bool along;
    };
    for (const Case c : {Case{0.4f, 0.0f, 8, true, false},   // nearer 7, 8 is an end within 16.25 px
                         Case{0.0f, 0.0f, 7, false, false},  // ends over 16.25 px away: the seam vertex
                         Case{0.0f, -12.0f, 7, false, false},  // 12 px from 7, within 13
                         Case{1.0f, -15.5f, 8, true, false},   // the end within 16.25
                         Case{1.0f, -17.0f, -1, false, false}}) {
        SCOPED_TRACE(c.t);
        SCOPED_TRACE(c.off);
        const ImVec2 p(a.x + (b.x - a.x) * c.t, a.y + (b.y - a.y) * c.t + c.off);
        uint32_t v = 0;
        Vec3 wp;
        ImVec2 sp;
        bool end = false;
        const bool hit = rig.view->PickSeamSnap(p, c.along, v, wp, sp, end);
        EXPECT_EQ(hit, c.vertex >= 0);
        if (c.vertex >= 0) {
            EXPECT_EQ(int64_t(v), c.vertex);
            EXPECT_EQ(end, c.end);
        }
    }
    // Without the setting nothing snaps.
    settings.snap_to_seams = false;
    uint32_t v = 0;
    Vec3 wp;
    ImVec2 sp;
    bool end = false;
    EXPECT_FALSE(rig.view->PickSeamSnap(a, false, v, wp, sp, end));
    rig.view->settings = nullptr;
}

// A lattice of slanted slivers seen face-on: the nearest vertex to the
// mouse often lies several rows away from the polygon under it (as on a
// dense mesh near its rim). The hover must still find the nearest visible
// vertex within 15 px, on the projection cache and on the large-mesh path.
TEST(Viewport3DPicking, HoverFindsTheNearestVertexBeyondThePolygonUnderTheMouse) {
    struct Case {
        uint32_t nx, ny;
        bool large;
    };
    // 31 x 201 vertices; 61 x 1001 = 61,061, above the large-mesh limit.
    const Case cases[] = {{30, 200, false}, {60, 1000, true}};
    for (const Case& c : cases) {
        SharedMesh grid = plyra::test::MakeGrid(c.nx, c.ny);
        MeshTopology3D* t = grid.EditTopology();
        // Columns 20 units apart; each row 0.5 up and 3 to the right.
        for (size_t i = 0; i + 2 < t->positions.size(); i += 3) {
            const float x = t->positions[i], y = t->positions[i + 1];
            t->positions[i] = 20.0f * x + 3.0f * y;
            t->positions[i + 1] = 0.5f * y;
        }
        Viewport3DFrameRig rig(std::move(grid));
        SelectionState sel;
        sel.BuildTopology(*rig.view->mesh, false);
        sel.element_mode = SelectionElement::Vertex;
        rig.view->selection = &sel;
        rig.view->camera.SetViewPreset(CameraViewPreset::Top);
        rig.view->FrameAll();
        rig.MouseFrame(rig.ImageCenter());
        ASSERT_EQ(rig.view->mesh->V > Viewport3D::kLargeMeshVerts, c.large);
        const uint32_t V = rig.view->mesh->V;
        std::vector<ImVec2> screen(V);
        for (uint32_t v = 0; v < V; ++v) {
            Vec3 p;
            float d = 0.0f;
            ASSERT_TRUE(rig.view->VertexPosition(v, p) && rig.view->ProjectPoint(p, screen[v], d));
        }
        const auto d2 = [&](uint32_t v, ImVec2 m) {
            return (screen[v].x - m.x) * (screen[v].x - m.x) + (screen[v].y - m.y) * (screen[v].y - m.y);
        };
        int mismatches = 0, picks = 0;
        uint32_t seed = 12345u;
        const auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
        for (int i = 0; i < 300; ++i) {
            // Points a few pixels from vertices inside the image.
            const ImVec2 s = screen[next() % V];
            const ImVec2 m(s.x + float(int(next() % 13u) - 6), s.y + float(int(next() % 13u) - 6));
            if (m.x < rig.view->frameOrigin.x + 20.0f || m.y < rig.view->frameOrigin.y + 20.0f ||
                m.x > rig.view->frameOrigin.x + float(rig.view->frameWidth) - 20.0f ||
                m.y > rig.view->frameOrigin.y + float(rig.view->frameHeight) - 20.0f)
                continue;
            float best = 225.0f;
            int32_t want = -1;
            for (uint32_t v = 0; v < V; ++v)
                if (d2(v, m) <= best) {
                    best = d2(v, m);
                    want = int32_t(v);
                }
            const int32_t got = rig.view->PickVertexAt(m, nullptr);
            picks += got >= 0 ? 1 : 0;
            // Squared distances within 4 of each other are a tie the view
            // breaks by depth.
            if ((got < 0) != (want < 0) || (got >= 0 && got != want && d2(uint32_t(got), m) > best + 4.0f)) {
                if (++mismatches <= 5)
                    ADD_FAILURE() << (c.large ? "large" : "cached") << " at " << m.x << "," << m.y << ": view " << got
                              << " " << (got >= 0 ? std::sqrt(d2(uint32_t(got), m)) : -1.0f) << " px, nearest "
                              << want << " " << std::sqrt(best) << " px";
            }
        }
        EXPECT_EQ(mismatches, 0) << (c.large ? "large" : "cached");
        EXPECT_GT(picks, 200) << "the points lie over the mesh";
        rig.view->selection = nullptr;
    }
}
