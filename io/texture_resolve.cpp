/*
 * Turns the texture references of imported materials into pixels, in stages. A serial loop
 * resolves each slot to a file or an embedded block and gathers slots with the same source into
 * one job; the jobs are then read and probed in parallel, granted a share of the budget serially,
 * and decoded in parallel. A last serial loop copies the results to the slots through slot_job,
 * which links a slot to its job. A thread writes only to its own job, so materials and messages
 * need no lock. The path search goes from the reference as written to looser guesses and stops at
 * its first hit.
 */
#include "io/texture_resolve.h"

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <unordered_map>

#include "io/image_decode.h"
#include "io/image_probe.h"
#include "io/mapped_file.h"
#include "platform/platform_out_of_memory.h"

namespace fs = std::filesystem;

namespace vesk_uv::io {

namespace {

// These spellings are tried directly, in this order, before a base folder is listed. Others, such
// as "tEx", are picked up afterwards by the listing and kTextureLikeDirs.
const char* const kSubDirs[] = {"textures", "Textures", "TEXTURES", "maps", "Maps",
                                "tex",      "Tex",      "images",   "Images"};
// Compared with lowered folder names, so a new entry must be in lower case. "materials" stands in
// this list alone and is therefore reached later than the names in kSubDirs.
const char* const kTextureLikeDirs[] = {"textures", "maps", "tex", "images", "materials"};

bool IsTextureLikeDir(const std::string& lowered) {
    for (const char* n : kTextureLikeDirs)
        if (lowered == n) return true;
    return false;
}

// Entry type from the listing, or from a status query that follows links
// when the listing cannot tell.
fs::file_type EntryType(const fs::directory_entry& e) {
    std::error_code ec;
    fs::file_status st = e.symlink_status(ec);
    if (ec) return fs::file_type::none;
    // Following the link lets a link to a folder count as a folder in the searches below.
    if (st.type() == fs::file_type::unknown || st.type() == fs::file_type::symlink) {
        st = fs::status(e.path(), ec);
        if (ec) return fs::file_type::none;
    }
    return st.type();
}

// An error, such as a folder that may not be entered, counts as "no"; the error_code overload
// keeps it from throwing and ending the import.
bool IsDir(const fs::path& p) {
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    return !ec && fs::is_directory(st);
}

bool Exists(const fs::path& p) {
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    return !ec && fs::exists(st);
}

// The decoder reads only regular files; other non-folder entries (FIFOs,
// devices) count as "found" for the search but are refused here rather
// than blocking the import.
bool IsPlainFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// `base` followed by the components of `rel`, each matched exactly or else
// in any letter case; ".." climbs, "." and separators are skipped. Empty
// when a component is missing.
fs::path WalkCaseInsensitive(const fs::path& base, const fs::path& rel) {
    fs::path C = base;
    for (const fs::path& comp : rel) {
        const std::string c = PathToUtf8(comp);
        // A trailing slash gives an empty last component, and a rooted path begins with its
        // separator; neither names an entry.
        if (c.empty() || c == "." || c == "/" || c == "\\") continue;
        if (c == "..") {
            // This is done on the text of the path alone: after a link it leads to the folder that
            // holds the link, not to the parent of the link's target.
            C = C.parent_path();
            continue;
        }
        const fs::path next = C / comp;
        // The exact spelling goes first: it saves a listing, and it wins where "Wood" and "wood"
        // both exist.
        if (Exists(next)) {
            C = next;
            continue;
        }
        const std::string want = ToLowerAscii(c);
        std::error_code ec;
        fs::directory_iterator it(C, ec);
        bool found = false;
        if (!ec) {
            for (; it != fs::directory_iterator(); it.increment(ec)) {
                if (ec) break;
                // Of several names that differ only in case, the first in listing order is taken,
                // and that order is up to the file system.
                if (ToLowerAscii(PathToUtf8(it->path().filename())) == want) {
                    C = it->path();
                    found = true;
                    break;
                }
            }
        }
        // There is no way back to an earlier choice: when a component is missing below the folder
        // taken, another folder with the same letters is not tried.
        if (!found) return {};
    }
    // An empty `rel` ends here with `base` itself, so a caller that wants a file has to check what
    // it got.
    return C;
}

// A reference's folder names, without its root, drive, "." or "..".
std::vector<fs::path> NamedFolders(const fs::path& reference) {
    std::vector<fs::path> out;
    for (const fs::path& comp : reference.parent_path().relative_path()) {
        const std::string c = PathToUtf8(comp);
        // Where the platform knows no drives, "D:" arrives as an ordinary component and is dropped
        // for its colon: "D:/work/models/OBJ/wood.jpg" gives work, models, OBJ. The empty test
        // must stay ahead of back(), which is undefined on an empty string.
        if (c.empty() || c == "." || c == ".." || c == "/" || c.back() == ':') continue;
        out.push_back(comp);
    }
    return out;
}

// How many trailing folder names of a reference are tried, and how many
// folders beside the model's are searched: a reference or a folder of
// another machine costs a bounded number of listings.
constexpr size_t kMaxNamedFolders = 8;
constexpr size_t kMaxSiblingFolders = 64;

// The folders beside `folder` (the other folders of its parent), by name.
std::vector<fs::path> SiblingFolders(const fs::path& folder) {
    std::vector<fs::path> out;
    const fs::path parent = folder.parent_path();
    // A single relative name has an empty parent, and a root is its own parent; neither has
    // siblings to offer.
    if (parent.empty() || parent == folder) return out;
    std::error_code ec;
    fs::directory_iterator it(parent, ec);
    if (ec) return out;
    const std::string own = PathToUtf8(folder.filename());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (EntryType(*it) != fs::file_type::directory) continue;
        if (PathToUtf8(it->path().filename()) == own) continue;
        out.push_back(it->path());
    }
    // Sorted before the cut, so that which folders are kept, and which of them is searched first,
    // does not depend on the listing order.
    std::sort(out.begin(), out.end());
    if (out.size() > kMaxSiblingFolders) out.resize(kMaxSiblingFolders);
    return out;
}

// One distinct image on its way through the stages. The serial slot loop fills in the source, the
// parallel loops add the bytes, the probe and the decoded pixels, and serial code reads the
// outcome.
struct DecodeJob {
    uint8_t kind = 0;  // 0 file, 1 embedded data
    fs::path file;
    // Borrowed from the slot, not owned: the block must stay alive until the decoding loop has
    // ended.
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    std::string label;
    // Comes from the first slot that named the image. Later slots of the same job keep their own
    // color space in their texture; this one goes into the decoded record and the message.
    TextureColorSpace color_space = TextureColorSpace::SRGB;
    DecodedTexture decoded;
    bool ok = false;
    // Text here before the budget loop means that the job has already failed, and that loop then
    // passes it over.
    std::string message;
    std::string detail;  // a second line saying why, for a refused image
    int32_t uses = 0;
    // Filled before decoding: the file's bytes (file jobs) and what the
    // probe found in them.
    std::vector<uint8_t> bytes;
    // Separates two failures: false means that no bytes could be had, while true with a failed
    // probe means that the bytes were there but were refused, which adds the detail line.
    bool readable = false;
    render::ImageProbe probe;
};

std::string FailureText(const DecodeJob& job) {
    return job.kind == 0 ? "Warning: Failed to decode texture file: " + PathToUtf8(job.file)
                         : "Warning: Failed to decode embedded texture '" + job.label + "'";
}

// Lets the probe and the budget treat both kinds alike. Once a file job has released its bytes its
// size reads as 0, so take the size before releasing them.
const uint8_t* JobBytes(const DecodeJob& job) { return job.kind == 0 ? job.bytes.data() : job.data; }
uint64_t JobSize(const DecodeJob& job) { return job.kind == 0 ? job.bytes.size() : job.size; }

// Reads the job's bytes and checks them before anything is decoded.
void ProbeJob(DecodeJob& job) {
    if (job.kind == 0) {
        job.readable = IsPlainFile(job.file) && render::ReadImageFile(job.file, job.bytes);
        if (!job.readable) return;
    } else {
        job.readable = job.data != nullptr && job.size != 0;
        if (!job.readable) return;
    }
    job.probe = render::ProbeEncodedImage(JobBytes(job), JobSize(job));
    // Swapping with an empty vector gives the memory back at once, where clear() would keep the
    // capacity. For an embedded job the vector is empty already.
    if (!job.probe.ok) std::vector<uint8_t>().swap(job.bytes);
}

// Decodes one granted job and leaves pixels and message in it, touching nothing shared. An
// exception passes through to the parallel loop, which turns it into a failed job.
void RunJob(DecodeJob& job) {
    const char* cs = TextureColorSpaceName(job.color_space);
    render::DecodedImageRGBA8 img;
    // The decoded image into the job, with its size for the message.
    auto take = [&](bool embedded) {
        // A name supplied by the decoder goes before the label of the first slot.
        job.decoded.name = !img.name.empty() ? img.name : job.label;
        job.decoded.embedded = embedded;
        job.decoded.color_space = job.color_space;
        job.decoded.width = img.width;
        job.decoded.height = img.height;
        // The pixels are moved, not copied. Width and height are plain values that stay readable
        // in `img` for the text returned below.
        job.decoded.rgba8 = std::move(img.pixels);
        job.ok = true;
        return " (" + std::to_string(img.width) + "x" + std::to_string(img.height) + ")";
    };
    if (job.kind == 0) {
        std::string name = PathToUtf8(job.file.filename());
        if (name.empty()) name = "Texture";
        // A decoder that reports success without any pixels is treated as failed, so a job marked
        // ok has pixels.
        const bool ok = render::LoadImageFromMemoryRGBA8(job.bytes.data(), job.bytes.size(), name.c_str(), img) &&
                        !img.pixels.empty();
        // The encoded bytes are of no use after the decoder returns, whatever its result;
        // releasing them here lowers the memory held while other threads still decode.
        std::vector<uint8_t>().swap(job.bytes);
        if (!ok) {
            job.message = FailureText(job);
            return;
        }
        // Set for file jobs only; for embedded images it stays empty.
        job.decoded.resolved_path = PathToUtf8(job.file);
        const std::string size = take(false);
        job.message = std::string("Loaded external ") + cs + " texture: " + job.decoded.resolved_path + size;
    } else {
        const bool ok = render::LoadImageFromMemoryRGBA8(job.data, job.size, job.label.c_str(), img) &&
                        !img.pixels.empty();
        if (!ok) {
            job.message = FailureText(job);
            return;
        }
        const std::string size = take(true);
        job.message = std::string("Decoded embedded compressed ") + cs + " texture: " + job.decoded.name + size;
    }
}

}  // namespace

// Makes one form of the many in which exporters write a path, so equal references also compare
// equal as cache keys. With its quotes and a trailing blank, "C:\maps\wood.png" becomes
// C:/maps/wood.png.
std::string NormalizeSlashes(std::string s) {
    for (char& c : s)
        if (c == '\\') c = '/';
    size_t b = 0;
    while (b < s.size() && (s[b] == '\t' || s[b] == ' ' || s[b] == '"' || s[b] == '\'')) ++b;
    size_t e = s.size();
    // The bound e > b stops a text of nothing but quotes and blanks at an empty result instead of
    // running past its start.
    while (e > b && (s[e - 1] == '\t' || s[e - 1] == '\n' || s[e - 1] == '\r' || s[e - 1] == ' ' ||
                     s[e - 1] == '"' || s[e - 1] == '\''))
        --e;
    return s.substr(b, e - b);
}

// Changes A to Z only. The bytes of other letters in UTF-8 lie outside that range and stay intact,
// so names that differ in the case of an accented letter do not match.
std::string ToLowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Wider than its name: whatever exists and is not a folder passes, with links followed.
// IsPlainFile makes the stricter check before a file is read.
bool IsExistingRegularFile(const fs::path& p) {
    if (p.empty()) return false;
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    if (ec || !fs::exists(st)) return false;
    return !fs::is_directory(st);
}

fs::path FindCaseInsensitiveFilenameInDir(const fs::path& folder, const std::string& file_name) {
    if (folder.empty() || file_name.empty() || !IsDir(folder)) return {};
    const fs::path direct = folder / Utf8TextToPath(file_name);
    // The exact name needs no listing and is preferred to another spelling in the same folder.
    if (IsExistingRegularFile(direct)) return direct;
    const std::string want = ToLowerAscii(file_name);
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return {};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return {};
        const fs::file_type t = EntryType(*it);
        if (t == fs::file_type::directory) continue;
        if (ToLowerAscii(PathToUtf8(it->path().filename())) == want) return it->path();
    }
    return {};
}

// Tries, in order: the absolute path, the path below the model's folder, the same in any letter
// case, the bare file name in nearby folders, the folders the reference names, and the sibling
// folders. Later steps match more loosely, so moving one forward can change which of two files
// with the same name is chosen.
fs::path ResolveExternalTexturePath(const fs::path& model_folder, const std::string& reference,
                                    std::vector<std::string>* messages) {
    const std::string R = NormalizeSlashes(reference);
    // Assimp marks an image embedded in the scene with a leading "*", as in "*0"; there is no file
    // to look for.
    if (R.empty() || R[0] == '*') return {};
    const fs::path P = Utf8TextToPath(R);
    // Empty for a reference that ends in a slash, which skips all searches by file name.
    const std::string N = PathToUtf8(P.filename());
    // A Windows drive path such as "C:/x/WOOD.PNG" is relative here; the
    // file-name search below still finds its file. A reference that starts
    // with a slash is absolute here; when it does not exist as written it
    // is looked for below the model folder like the relative forms (on the
    // authoring machine it was relative to the current drive).
    if (P.is_absolute() && IsExistingRegularFile(P)) return P;
    // Without a model folder there is no place to search from, so only an absolute path that
    // exists can succeed.
    if (model_folder.empty()) return {};
    const fs::path rel = P.relative_path();
    // A rooted reference joined to the folder would leave the folder, so only
    // relative references are tried joined as written.
    if (!rel.empty() && !P.has_root_directory()) {
        const fs::path joined = model_folder / rel;
        if (IsExistingRegularFile(joined)) return joined;
    }
    if (IsDir(model_folder)) {
        const fs::path C = WalkCaseInsensitive(model_folder, rel);
        // A reference that is nothing but a root has an empty `rel`, for which the walk returns
        // the model's folder itself.
        if (!C.empty() && !rel.empty() && IsExistingRegularFile(C)) {
            if (messages) messages->push_back("Resolved texture via case-insensitive relative path: " + PathToUtf8(C));
            return C;
        }
    }
    if (!N.empty()) {
        // The model's folder comes first, so a file near the model wins over one with the same
        // name near its parent.
        std::vector<fs::path> bases{model_folder};
        const fs::path parent = model_folder.parent_path();
        if (!parent.empty() && parent != model_folder) bases.push_back(parent);
        for (const fs::path& base : bases) {
            fs::path r = FindCaseInsensitiveFilenameInDir(base, N);
            if (!r.empty()) return r;
            for (const char* sub : kSubDirs) {
                r = FindCaseInsensitiveFilenameInDir(base / sub, N);
                if (!r.empty()) return r;
            }
            std::error_code ec;
            fs::directory_iterator it(base, ec);
            // A base that cannot be listed ends only its own turn; the next base is still
            // searched.
            if (ec) continue;
            for (; it != fs::directory_iterator(); it.increment(ec)) {
                if (ec) break;
                if (EntryType(*it) != fs::file_type::directory) continue;
                if (!IsTextureLikeDir(ToLowerAscii(PathToUtf8(it->path().filename())))) continue;
                r = FindCaseInsensitiveFilenameInDir(it->path(), N);
                if (!r.empty()) return r;
            }
        }
        // A path of another machine ("D:/work/models/OBJ/wood.jpg" for a model
        // now in models/FBX): the folders it names, the longest tail first,
        // below the model's folder and below its parent.
        std::vector<fs::path> named = NamedFolders(P);
        // The names nearest to the file are kept: of ten folders the first two are dropped.
        if (named.size() > kMaxNamedFolders) named.erase(named.begin(), named.end() - kMaxNamedFolders);
        // For work/models/OBJ the tails are work/models/OBJ, then models/OBJ, then OBJ. With the
        // model in /a/models/FBX, the last one matches below the parent, as /a/models/OBJ.
        for (size_t first = 0; first < named.size(); ++first) {
            fs::path tail;
            for (size_t k = first; k < named.size(); ++k) tail /= named[k];
            for (const fs::path& base : bases) {
                const fs::path folder = WalkCaseInsensitive(base, tail);
                if (folder.empty() || !IsDir(folder)) continue;
                fs::path r = FindCaseInsensitiveFilenameInDir(folder, N);
                if (!r.empty()) return r;
            }
        }
        // Last, the folders beside the model's, by the exact name only: one
        // look-up each, however large a folder beside it is.
        for (const fs::path& sibling : SiblingFolders(model_folder)) {
            const fs::path r = sibling / Utf8TextToPath(N);
            if (IsExistingRegularFile(r)) return r;
        }
    }
    return {};
}

void ResolveAndDecodeMaterialTextures(const fs::path& model_folder, bool decode,
                                      const std::vector<TextureLoadSlot>& slots,
                                      std::vector<MaterialAsset>& materials,
                                      std::vector<std::string>& messages) {
    ResolveAndDecodeMaterialTextures(model_folder, decode, slots, materials, messages, TextureDecodeBudget{});
}

// Appends to `messages` and resets the texture of each slot whose material index is valid, even
// when `decode` is false. The slots' embedded blocks must stay alive for the whole call.
void ResolveAndDecodeMaterialTextures(const fs::path& model_folder, bool decode,
                                      const std::vector<TextureLoadSlot>& slots,
                                      std::vector<MaterialAsset>& materials,
                                      std::vector<std::string>& messages,
                                      const TextureDecodeBudget& budget) {
    if (slots.empty()) return;
    std::vector<DecodeJob> jobs;
    std::unordered_map<std::string, int32_t> sources;
    // Keyed by the normalized reference, so a path that many materials name is searched for once.
    // A miss is kept too, as an empty path, though its warning is still given per slot.
    std::unordered_map<std::string, fs::path> resolved_cache;
    // -1 marks a slot without a job: a bad material index, an empty reference or a file not found.
    // The last loop skips those.
    std::vector<int32_t> slot_job(slots.size(), -1);

    // Returns an index, not a pointer, because `jobs` may move its elements as it grows. When the
    // key is already known the new job is dropped and the first one serves both slots.
    auto add_job = [&](const std::string& key, DecodeJob&& proto) {
        auto it = sources.find(key);
        int32_t idx;
        if (it == sources.end()) {
            idx = static_cast<int32_t>(jobs.size());
            jobs.push_back(std::move(proto));
            sources.emplace(key, idx);
        } else {
            idx = it->second;
        }
        ++jobs[idx].uses;
        return idx;
    };

    for (size_t si = 0; si < slots.size(); ++si) {
        const TextureLoadSlot& slot = slots[si];
        if (slot.material_index >= materials.size()) continue;
        MaterialAsset& mat = materials[slot.material_index];
        std::string& path_text = slot.is_normal_map ? mat.normal_map_path : mat.albedo_path;
        DecodedTexture& tex = slot.is_normal_map ? mat.normal_map : mat.albedo;
        const std::string R = NormalizeSlashes(slot.path);
        path_text = R;
        // Starting from an empty texture keeps pixels of an earlier load from surviving when this
        // one fails.
        tex = DecodedTexture{};
        tex.source_path = R;
        tex.color_space = slot.color_space;
        // The name falls back step by step: the slot's own, the file name ("maps/wood.png" gives
        // "wood.png"), the whole reference ("maps/" has no file name), and last a fixed word.
        if (!slot.name.empty()) tex.name = slot.name;
        else if (std::string fn = PathToUtf8(Utf8TextToPath(R).filename()); !fn.empty()) tex.name = fn;
        else if (!R.empty()) tex.name = R;
        else tex.name = "Texture";
        // Names, paths and color space are filled in by now, so an import without decoding still
        // knows what its materials refer to.
        if (!decode) continue;

        // Embedded data goes before the path: with both present, the disk is not searched.
        if (slot.embedded_data != nullptr && slot.embedded_size != 0) {
            // Identity is address and size, not content, so equal bytes at two addresses are
            // decoded twice. The prefix keeps these keys apart from those of files.
            const std::string key = "mem:" + std::to_string(reinterpret_cast<uintptr_t>(slot.embedded_data)) +
                                    ":" + std::to_string(slot.embedded_size);
            DecodeJob j;
            j.kind = 1;
            j.data = slot.embedded_data;
            j.size = slot.embedded_size;
            j.label = tex.name;
            j.color_space = slot.color_space;
            slot_job[si] = add_job(key, std::move(j));
        } else if (!R.empty()) {
            fs::path resolved;
            auto it = resolved_cache.find(R);
            if (it != resolved_cache.end()) {
                resolved = it->second;
            } else {
                resolved = ResolveExternalTexturePath(model_folder, R, &messages);
                resolved_cache.emplace(R, resolved);
            }
            if (!resolved.empty()) {
                const std::string key = "file:" + ToLowerAscii(PathToUtf8(resolved));
                DecodeJob j;
                j.kind = 0;
                j.file = resolved;
                j.label = tex.name;
                j.color_space = slot.color_space;
                slot_job[si] = add_job(key, std::move(j));
            } else {
                messages.push_back("Warning: Referenced texture not found on disk: " + R);
            }
        }
    }

    if (!decode || jobs.empty()) return;
    const int64_t nj = static_cast<int64_t>(jobs.size());
    // No exception may leave a parallel region: a failing job is reported
    // as a failed decode.
    auto failed = [](DecodeJob& job, const char* what) {
        job.ok = false;
        // Drops whatever a decode had filled in before it threw, so a failed job holds no
        // half-made image.
        job.decoded = DecodedTexture{};
        std::vector<uint8_t>().swap(job.bytes);
        job.message = FailureText(job);
        if (what) job.message += std::string(" (") + what + ")";
    };
    // Read and probe every image first, so that the budget below is given
    // out in job order whatever the thread count.
    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(dynamic, 1) if (nj >= 2)
    for (int64_t i = 0; i < nj; ++i) outOfMemory.Run([&] {
        DecodeJob& job = jobs[i];
        try {
            ProbeJob(job);
        } catch (const std::exception& e) {
            job.readable = false;
            failed(job, e.what());
        } catch (...) {
            job.readable = false;
            failed(job, nullptr);
        }
    });
    outOfMemory.ThrowIfRanOut();
    // Stays 0 for jobs that failed or were refused; the decoding loop starts only those set to 1.
    std::vector<uint8_t> granted(jobs.size(), 0);
    // Both totals are sums over all granted jobs. Decodes do not all run at once, so the real peak
    // can lie below the sum, but the outcome does not depend on the number of threads.
    uint64_t pixels = 0, peak = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
        DecodeJob& job = jobs[i];
        if (!job.message.empty()) continue;
        if (!job.readable) {
            job.message = FailureText(job);
            continue;
        }
        if (!job.probe.ok) {
            failed(job, nullptr);
            job.detail = "Warning: Texture refused before decoding (" + job.probe.reason + "): " +
                         (job.kind == 0 ? PathToUtf8(job.file) : "'" + job.label + "'");
            continue;
        }
        // The cast comes before the product to keep it in 64 bits: 100000 x 100000 is
        // 10,000,000,000, more than 32 bits hold.
        const uint64_t px = uint64_t(job.probe.width) * job.probe.height;
        const uint64_t bytes = job.probe.peak_bytes + JobSize(job);
        // Reaching a limit exactly is allowed. By pixels alone, the default of 536,870,912 takes
        // eight images of 8192x8192 (67,108,864 each) and refuses a ninth. A refused image adds
        // nothing to the totals, so a smaller one after it may still fit.
        if (pixels + px > budget.pixels || peak + bytes > budget.peak_bytes) {
            std::vector<uint8_t>().swap(job.bytes);
            job.message = "Warning: Texture refused, the decode budget of this import is spent: " +
                          (job.kind == 0 ? PathToUtf8(job.file) : "'" + job.label + "'") + " (" +
                          std::to_string(job.probe.width) + "x" + std::to_string(job.probe.height) + ")";
            continue;
        }
        pixels += px;
        peak += bytes;
        granted[i] = 1;
    }
    plyra::platform::TeamAllocationFailure outOfMemory2;
#pragma omp parallel for schedule(dynamic, 1) if (nj >= 2)
    for (int64_t i = 0; i < nj; ++i) outOfMemory2.Run([&] {
        DecodeJob& job = jobs[i];
        // Leaves the lambda for this index only; the loop goes on with the other jobs.
        if (!granted[size_t(i)]) return;
        try {
            RunJob(job);
        } catch (const std::exception& e) {
            failed(job, e.what());
        } catch (...) {
            failed(job, nullptr);
        }
    });
    outOfMemory2.ThrowIfRanOut();
    // Collected serially in job order, which is the order in which the slots first named the
    // images, so the log reads the same however the threads ran.
    for (const DecodeJob& job : jobs) {
        if (!job.message.empty()) messages.push_back(job.message);
        if (!job.detail.empty()) messages.push_back(job.detail);
    }

    for (size_t si = 0; si < slots.size(); ++si) {
        if (slot_job[si] < 0) continue;
        DecodeJob& job = jobs[slot_job[si]];
        const TextureLoadSlot& slot = slots[si];
        if (!job.ok) {
            if (job.uses > 0) --job.uses;
            // The slot keeps the texture set up in the first loop: name, source path and color
            // space, without pixels.
            continue;
        }
        MaterialAsset& mat = materials[slot.material_index];
        DecodedTexture& tex = slot.is_normal_map ? mat.normal_map : mat.albedo;
        tex.width = job.decoded.width;
        tex.height = job.decoded.height;
        // The name belongs to the job, so slots that share an image end up with the same one, even
        // where they brought names of their own.
        if (!job.decoded.name.empty()) tex.name = job.decoded.name;
        tex.resolved_path = job.decoded.resolved_path;
        tex.embedded = job.decoded.embedded;
        // Every slot of the image shares its one buffer.
        tex.rgba8 = job.decoded.rgba8;
        if (job.uses > 0) --job.uses;
    }
}

}  // namespace vesk_uv::io
