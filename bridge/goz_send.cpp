// Send to ZBrush: the UVs go back into the SubTool files, the files are
// posted through the object list with us as the sender, and ZBrush's
// launcher is started on its own, never waited for.
#include "bridge/goz_atomic_writer.h"
#include "bridge/goz_bridge.h"
#include "platform/platform_process.h"

namespace vesk_uv::io {

bool GoZBridge::SendToZBrush(const SharedMesh& mesh, std::string* error) {
    if (!ExportToFiles(mesh, error)) return false;
    const GoZStatus status = QueryStatus();
    if (status.pixologic_root.empty()) {
        if (error) *error = "GoZ files updated, but no ZBrush GoZ folder exists (" + std::string(kGoZFolderMissing) + ").";
        return false;
    }
    if (!status.gozbrush_found) {
        if (error) *error = "GoZ files updated, but GoZBrushFromApp.exe was not found at " + PathText(status.gozbrush_exe);
        return false;
    }
    std::string list;
    for (const GoZSubToolRecord& r : records_) {
        std::string line = r.path.string();
        if (EndsWithGoZExt(line)) line.resize(line.size() - 4);
        for (char& c : line) {
            if (c == '\\') c = '/';
            // One path per line: a name holding a line break would post
            // another file.
            if (c == '\r' || c == '\n' || c == '\0') {
                if (error) *error = "GoZ files updated, but a SubTool path cannot be listed: " + PathText(r.path);
                return false;
            }
        }
        list += line + "\r\n";
    }
    if (!WriteTextFileUtf8(status.object_list_path, list, error)) return false;
    if (!WriteTextFileUtf8(status.application_path, "Plyra\r\n", error)) return false;
    SyncWatcherBaseline();
    int code = 0;
    if (!plyra::platform::StartDetachedProcess({status.gozbrush_exe.string()}, &code)) {
        if (error) *error = "Failed to launch GoZBrushFromApp.exe (error " + std::to_string(code) + ").";
        return false;
    }
    return true;
}

}  // namespace vesk_uv::io
