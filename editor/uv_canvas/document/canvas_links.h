#pragma once
// What a UV editor works with besides its own mesh: the selection it edits,
// the 3D view it keeps in step, the settings it reads and the host bridge it
// tells about committed edits. Whoever owns them (the shell's scene, a bench,
// a test rig) links them with UVCanvas::Link and links null before they go;
// any of them may be null.

class LinkedView3D;
class ShmServer;
class SelectionState;
namespace vesk_uv {
struct AppSettings;
}

struct CanvasLinks {
    SelectionState* selection = nullptr;
    LinkedView3D* viewport3d = nullptr;
    vesk_uv::AppSettings* settings = nullptr;
    ShmServer* bridge = nullptr;
};
