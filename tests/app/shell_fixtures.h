#pragma once
// Small generated inputs for the shell's content flows.
#include <memory>
#include <string>

#include "core/mesh/shared_mesh.h"

namespace plyra_test {

// A 2 x 1 quad strip with UVs: 6 vertices, 2 polygons, 7 edges.
inline SharedMesh StripMesh() {
    auto t = std::make_shared<MeshTopology3D>();
    t->positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 0, 2, 1, 0};
    t->loop_verts = {0, 1, 2, 3, 1, 4, 5, 2};
    t->poly_sizes = {4, 4};
    t->edges = {0, 1, 1, 2, 2, 3, 3, 0, 1, 4, 4, 5, 5, 2};
    SharedMesh m;
    m.V = 6;
    m.L = 8;
    m.P = 2;
    m.E = 7;
    m.SetTopology(t);
    m.SealTopology();
    m.uvs = {0, 0, .5f, 0, .5f, 1, 0, 1, .5f, 0, 1, 0, 1, 1, .5f, 1};
    m.seams.assign(7, 0);
    return m;
}

// Two quads side by side with UVs: 6 vertices, 2 polygons, 8 corners.
inline std::string TwoQuadObj() {
    return "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 2 1 0\n"
           "vt 0 0\nvt 0.5 0\nvt 0.5 1\nvt 0 1\nvt 1 0\nvt 1 1\n"
           "f 1/1 2/2 3/3 4/4\nf 2/2 5/5 6/6 3/3\n";
}

// One triangle: 3 vertices, 1 polygon.
inline std::string TriangleObj() { return "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"; }

// A 2 x 2 24-bit BMP (bottom-up rows padded to 4 bytes).
inline std::string TinyBmp() {
    std::string b = "BM";
    auto u32 = [&](unsigned v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto u16 = [&](unsigned v) {
        b.push_back(static_cast<char>(v & 0xFF));
        b.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    const unsigned row = 8, pixels = row * 2;
    u32(54 + pixels); u32(0); u32(54);
    u32(40); u32(2); u32(2); u16(1); u16(24); u32(0); u32(pixels); u32(2835); u32(2835); u32(0); u32(0);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x) { b.push_back('\x10'); b.push_back('\x80'); b.push_back('\xF0'); }
        b.push_back('\0');
        b.push_back('\0');
    }
    return b;
}

}  // namespace plyra_test
