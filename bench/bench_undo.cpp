// plyra_bench undo --loops N [--cycles C]
// One push/undo/redo cycle of the undo history on a quad grid of about N
// loops with UVs, seams, pins and constraints: push_ms (capture and push of a
// full state), undo_ms and redo_ms (each includes the island rebuild of the
// applied state), peak_rss_mb. With --cycles C the times are the mean of C
// cycles. With --fill the history is first filled to its size cap, so that
// peak_rss_mb shows a full history of that mesh.

#include <cmath>
#include <cstdint>

#include "bench/bench_registry.h"
#include "core/history/undo_manager.h"
#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_state.h"

namespace {

// w x h quads; UVs follow the positions, one seam row across the middle.
void BuildGrid(SharedMesh& m, uint32_t w, uint32_t h) {
    const uint32_t vw = w + 1;
    MeshTopology3D* t = m.EditTopology();
    t->positions.resize(3ull * vw * (h + 1));
    for (uint32_t y = 0; y <= h; ++y)
        for (uint32_t x = 0; x <= w; ++x) {
            const size_t i = 3ull * (y * vw + x);
            t->positions[i] = static_cast<float>(x);
            t->positions[i + 1] = static_cast<float>(y);
            t->positions[i + 2] = 0.0f;
        }
    const uint64_t P = static_cast<uint64_t>(w) * h;
    t->poly_sizes.assign(P, 4);
    t->loop_verts.resize(4 * P);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const size_t q = 4ull * (static_cast<uint64_t>(y) * w + x);
            const int32_t v0 = static_cast<int32_t>(y * vw + x);
            t->loop_verts[q] = v0;
            t->loop_verts[q + 1] = v0 + 1;
            t->loop_verts[q + 2] = v0 + 1 + static_cast<int32_t>(vw);
            t->loop_verts[q + 3] = v0 + static_cast<int32_t>(vw);
        }
    // Horizontal edges, then vertical edges.
    t->edges.clear();
    t->edges.reserve(2ull * (static_cast<uint64_t>(w) * (h + 1) + static_cast<uint64_t>(vw) * h));
    for (uint32_t y = 0; y <= h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            t->edges.push_back(static_cast<int32_t>(y * vw + x));
            t->edges.push_back(static_cast<int32_t>(y * vw + x + 1));
        }
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x <= w; ++x) {
            t->edges.push_back(static_cast<int32_t>(y * vw + x));
            t->edges.push_back(static_cast<int32_t>((y + 1) * vw + x));
        }
    m.V = vw * (h + 1);
    m.P = static_cast<uint32_t>(P);
    m.L = static_cast<uint32_t>(4 * P);
    m.E = static_cast<uint32_t>(t->edges.size() / 2);
    m.SealTopology();
    m.mesh_id = 1000;
    m.uvs.resize(2ull * m.L);
    for (uint64_t l = 0; l < m.L; ++l) {
        const int32_t v = (*m.loop_verts)[l];
        m.uvs[2 * l] = static_cast<float>(v % vw) / static_cast<float>(w);
        m.uvs[2 * l + 1] = static_cast<float>(v / vw) / static_cast<float>(h);
    }
    m.seams.assign(m.E, 0);
    const uint32_t mid = h / 2;
    for (uint32_t x = 0; x < w; ++x) m.seams[static_cast<uint64_t>(mid) * w + x] = 1;
    m.pins.assign(m.L, 0);
    m.EnsureDefaultObjectInitialized();
}

int RunUndo(const plyra::bench::BenchArgs& args) {
    bool ok = true;
    const int64_t loops = args.GetInt("loops", 600000, &ok);
    const int64_t cycles = args.GetInt("cycles", 1, &ok);
    if (!ok || loops < 4 || loops > 400000000 || cycles < 1)
        return plyra::bench::Fail("--loops must be 4..400000000 and --cycles at least 1");
    if (!plyra::bench::ApplyThreadsOption(args)) return plyra::bench::Fail("bad --threads");

    const uint64_t quads = static_cast<uint64_t>(loops + 3) / 4;
    const uint32_t w = static_cast<uint32_t>(std::ceil(std::sqrt(static_cast<double>(quads))));
    const uint32_t h = static_cast<uint32_t>((quads + w - 1) / w);

    double t0 = plyra::bench::NowMs();
    SharedMesh mesh;
    BuildGrid(mesh, w, h);
    SelectionState sel;
    sel.BuildTopology(mesh, false);
    UVConstraintManager constraints;
    for (uint32_t l = 0; l < mesh.L; l += 997) constraints.SetHardPin(l, mesh.uvs[2ull * l], mesh.uvs[2ull * l + 1]);
    for (uint32_t l = 0; l < mesh.L; l += 4093) mesh.pins[l] = 1;
    const double setup_ms = plyra::bench::NowMs() - t0;

    UndoManager history;
    const size_t cap = UndoManager::EffectiveCap(history.max_history, mesh.L);
    if (args.Has("fill"))
        for (size_t i = 0; i + 1 < cap; ++i) history.Push(mesh, sel, &constraints, false);
    double state_mb = 0.0;
    double push_ms = 0.0, undo_ms = 0.0, redo_ms = 0.0;
    bool all_ok = true;
    for (int64_t c = 0; c < cycles; ++c) {
        t0 = plyra::bench::NowMs();
        history.Push(mesh, sel, &constraints, false);
        push_ms += plyra::bench::NowMs() - t0;
        const UndoState& st = history.undo_states.back();
        state_mb = static_cast<double>(st.uvs.size() * sizeof(float) + st.seams.size() +
                                       st.pins.size()) / (1024.0 * 1024.0);

        // The edit being undone: move every UV a little and add a constraint.
        for (float& f : mesh.uvs) f += 0.001f;
        constraints.SetSoftPin(1, 0.5f, 0.5f, 1.0f);

        bool sel_only = false;
        t0 = plyra::bench::NowMs();
        all_ok &= history.Undo(mesh, sel, &constraints, &sel_only);
        undo_ms += plyra::bench::NowMs() - t0;

        t0 = plyra::bench::NowMs();
        all_ok &= history.Redo(mesh, sel, &constraints, &sel_only);
        redo_ms += plyra::bench::NowMs() - t0;
    }
    if (!all_ok) return plyra::bench::Fail("undo or redo reported nothing to do");

    const double n = static_cast<double>(cycles);
    plyra::bench::Out("loops", static_cast<uint64_t>(mesh.L));
    plyra::bench::Out("edges", static_cast<uint64_t>(mesh.E));
    plyra::bench::Out("cycles", cycles);
    plyra::bench::Out("full_state_cap", static_cast<uint64_t>(cap));
    plyra::bench::Out("full_states_kept", static_cast<uint64_t>(history.undo_states.size()));
    plyra::bench::Out("state_mb", state_mb);
    plyra::bench::Out("setup_ms", setup_ms);
    plyra::bench::Out("push_ms", push_ms / n);
    plyra::bench::Out("undo_ms", undo_ms / n);
    plyra::bench::Out("redo_ms", redo_ms / n);
    plyra::bench::Out("peak_rss_mb", plyra::bench::PeakRssMb());
    return 0;
}

}  // namespace

PLYRA_BENCH_COMMAND("undo", "--loops N [--cycles C] [--fill] [--threads T]: push/undo/redo cycle of the undo history",
                    RunUndo);
