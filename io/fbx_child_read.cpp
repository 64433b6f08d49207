/*
 * Reads an FBX by running a helper program under memory and time limits and rebuilding a MeshAsset
 * from the record it writes back. Options go out as command-line text, and the record is decoded
 * while the child runs. How the child ended is then turned into one error text or an accepted
 * asset. A mesh reaches the caller's asset only after the record has been read whole, and it stays
 * there only if its topology validates.
 */
#include "io/fbx_child_read.h"

#include <cstdio>
#include <vector>

#include "core/mesh/mesh_validation.h"
#include "diag/user_paths.h"
#include "io/asset_transfer.h"
#include "io/fbx_reader.h"
#include "io/mapped_file.h"
#include "platform/platform_bounded_child.h"
#include "platform/platform_system.h"

namespace fs = std::filesystem;

namespace vesk_uv::io {

namespace {

constexpr uint64_t kGiB = uint64_t(1) << 30;

}  // namespace

uint64_t DefaultFbxReaderMemoryLimit() {
    plyra::platform::MemoryStatus mem;
    // Below 2 GiB, half the memory would round down to 0 in the next step, so the floor of 1 GiB
    // is returned, as it is when the query fails.
    if (!plyra::platform::QueryMemoryStatus(&mem) || mem.total_bytes < 2 * kGiB) return kGiB;
    // Integer division drops the fraction: 15.5 GiB halves to 7.75 and gives 7 GiB.
    return mem.total_bytes / 2 / kGiB * kGiB;
}

std::string FormatGigabytes(uint64_t bytes) {
    char text[32];
    // Only exact multiples print without a decimal; one byte over 4 GiB prints "4.0 GB".
    if (bytes % kGiB == 0)
        std::snprintf(text, sizeof(text), "%llu GB", static_cast<unsigned long long>(bytes / kGiB));
    else
        std::snprintf(text, sizeof(text), "%.1f GB", static_cast<double>(bytes) / static_cast<double>(kGiB));
    return text;
}

bool LoadFbxInChildProcess(const fs::path& path, const ImportOptions& options, MeshAsset& asset, uint32_t id,
                           const FbxReaderBounds& bounds) {
    const fs::path helper = bounds.helper.empty() ? plyra::GetExecutableDir() / "plyra_fbx_child" : bounds.helper;
    const std::string helper_text = PathToUtf8(helper);
    if (!plyra::platform::IsExecutableFile(helper_text)) {
        // An installation without the helper still imports, unprotected.
        const bool ok = LoadFbxWithAssimp(path, options, asset, id);
        asset.messages.push_back("Warning: FBX read inside the application (import helper missing: " + helper_text +
                                 ")");
        return ok;
    }
    char scale[32];
    // Nine significant digits are enough for a float to survive the trip through text unchanged.
    std::snprintf(scale, sizeof(scale), "%.9g", static_cast<double>(options.scale));
    // Arguments carry no names, so the helper must read them in exactly this order; a new option
    // has to be added on both sides.
    const std::vector<std::string> argv = {
        helper_text, PathToUtf8(path), std::to_string(options.apply_node_transforms),
        std::to_string(options.convert_to_z_up), std::to_string(options.apply_unit_scale), scale,
        std::to_string(options.load_textures), std::to_string(options.always_compute_tangents),
        std::to_string(options.keep_polygons), std::to_string(options.max_uv_sets), std::to_string(id)};
    plyra::platform::ChildBounds limits;
    limits.memory_bytes = bounds.memory_limit_bytes != 0 ? bounds.memory_limit_bytes : DefaultFbxReaderMemoryLimit();
    const uint32_t seconds = bounds.time_limit_s != 0 ? bounds.time_limit_s : kDefaultFbxReaderTimeLimitS;
    // Widened before multiplying, because from 4294968 s on the product no longer fits 32 bits.
    limits.time_limit_ms = uint64_t(seconds) * 1000;
    limits.cancel = bounds.cancel;
    // The record is read as the child writes it, each array straight into
    // the received asset. The child holds the whole asset before it writes
    // it, so no true record is longer than the child's memory.
    bool ok = false, complete = false;
    std::string refused;
    // Kept apart from the caller's asset, so a failed run changes nothing there but the error.
    MeshAsset received;
    const plyra::platform::ChildOutcome child =
        plyra::platform::RunBoundedChild(argv, limits, [&](plyra::platform::ChildOutput& out) {
            const ByteReader read_some = [&out](void* data, size_t len) { return out.Read(data, len); };
            complete = ReadMeshAsset(read_some, limits.memory_bytes, ok, received, &refused);
            // Nothing after a refused record is worth reading.
            if (!complete) out.Stop();
        });
    const std::string where = " while reading " + PathToUtf8(path);
    // The order of these tests picks the message: causes imposed from this side, such as a cancel
    // or the time limit, come before the signal or exit code they may also leave behind.
    if (!child.started) {
        asset.error = "The FBX import helper could not be started (" + helper_text + ")";
        return false;
    }
    if (child.cancelled) {
        asset.error = kFbxReadCancelled;
        return false;
    }
    if (child.timed_out) {
        asset.error = "The FBX reader did not finish within " + std::to_string(seconds) + " s" + where;
        return false;
    }
    if (child.exited && child.exit_code == kFbxChildOutOfMemoryExit) {
        asset.error = child.memory_limited
                          ? "The FBX reader ran out of its " + FormatGigabytes(limits.memory_bytes) + " memory limit" +
                                where
                          : "The FBX reader ran out of memory" + where;
        return false;
    }
    const std::string refused_text = "The FBX reader's result was refused (" + refused + ")" + where;
    if (child.stopped) {
        asset.error = refused_text;
        return false;
    }
    if (child.signaled) {
        asset.error = "The FBX reader was ended by " + plyra::platform::DescribeSignal(child.signal) + where;
        return false;
    }
    if (!child.exited || child.exit_code != 0) {
        asset.error = "The FBX reader stopped with exit code " + std::to_string(child.exit_code) + where;
        return false;
    }
    // A clean exit alone is not success: the record must also have been read to its end.
    if (!complete) {
        asset.error = refused_text;
        return false;
    }
    // The move below replaces every field, so the two the caller set are carried over first.
    received.source_path = asset.source_path;
    received.format = asset.format;
    asset = std::move(received);
    // The record crossed a process boundary: its mesh passes the shared
    // topology check again before anyone else sees it.
    if (ok) {
        const vesk_uv::MeshValidationResult valid = vesk_uv::ValidateMeshTopology(asset.mesh);
        if (!valid.ok) {
            asset.error = valid.error + " (" + PathToUtf8(path) + ")";
            // The rejected mesh is already in the caller's asset, so it is emptied here.
            asset.mesh = SharedMesh();
            return false;
        }
    }
    // False here means a whole record arrived but reported a failed import; its mesh was not
    // validated.
    return ok;
}

}  // namespace vesk_uv::io
