/*
 * Turns material library text into material records and a list of textures still to be loaded. The
 * file is mapped and walked line by line: a newmtl line picks or adds the current material, and
 * later statements change that one until the next newmtl. Texture statements have their options
 * stripped, set flags on the material and leave a slot with the file name; no image is opened. The
 * name map, slot list and normal-slot index belong to the caller and carry over between libraries,
 * so their stored indices must keep matching the materials and slots.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "io/mapped_file.h"
#include "io/mtl_reader.h"
#include "io/text_util.h"

namespace vesk_uv::io {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// An albedo map is read as sRGB, a normal or bump map as linear data.
TextureLoadSlot TextureSlot(uint64_t material, bool normal_map, const std::string& file_name) {
    TextureLoadSlot s;
    s.material_index = material;
    s.is_normal_map = normal_map;
    s.path = file_name;
    s.color_space = normal_map ? TextureColorSpace::Linear : TextureColorSpace::SRGB;
    return s;
}

size_t FindBlank(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i)
        if (IsBlank(s[i])) return i;
    return std::string_view::npos;
}

// The number of words after a texture option. The match is exact, letter case included, and -1
// tells an unknown name from a known one.
int OptionValueCount(std::string_view opt) {
    struct Opt {
        const char* name;
        int values;
    };
    static const Opt kOpts[] = {{"-bm", 1},     {"-cc", 1},     {"-mm", 2},      {"-boost", 1},
                                {"-clamp", 1},  {"-texres", 1}, {"-blendu", 1},  {"-blendv", 1},
                                {"-imfchan", 1}, {"-o", 3},      {"-s", 3},       {"-t", 3}};
    for (const Opt& o : kOpts)
        if (opt == o.name) return o.values;
    return -1;
}

// Removes the texture options in front of the file name. A "-bm" strength
// is applied to *strength (when given) only if a file name follows.
std::string ExtractTextureFile(std::string_view value, float* strength) {
    std::string_view v = TrimSv(value);
    // Each pass peels one option with its values off the front: "-bm 0.5 -clamp on my wall.png"
    // becomes "-clamp on my wall.png", then "my wall.png". What is left is returned whole, so a
    // file name may hold blanks.
    while (!v.empty() && v[0] == '-') {
        const size_t sp = FindBlank(v);
        // A single word with nothing behind it is taken as the file name, even with a leading
        // dash.
        if (sp == std::string_view::npos) return std::string(v);
        const std::string_view opt = v.substr(0, sp);
        std::string_view rest = TrimSv(v.substr(sp));
        const int nvals = OptionValueCount(opt);
        if (nvals < 0) return std::string(rest);  // unknown option: dropped alone
        bool have_pending = false;
        float pending = 0.0f;
        for (int i = 0; i < nvals; ++i) {
            // The values ran out before a file name came; the callers take the empty result as no
            // texture.
            if (rest.empty()) return std::string();
            size_t we = FindBlank(rest);
            if (we == std::string_view::npos) we = rest.size();
            const std::string_view word = rest.substr(0, we);
            if (i == 0 && strength != nullptr && opt == "-bm") {
                float f = 0.0f;
                // A zero, negative or non-finite strength is stepped over like any other value and
                // leaves *strength alone.
                if (ParseFloatFast(word.data(), word.data() + word.size(), f) && std::isfinite(f) && f > 0.0f) {
                    have_pending = true;
                    pending = f;
                }
            }
            rest = TrimSv(rest.substr(we));
        }
        if (rest.empty()) return std::string();
        if (have_pending) *strength = pending;
        v = rest;
    }
    return std::string(v);
}

float Clamp01KeepNan(float v, float old) {
    // Needed ahead of the clamp: comparisons with NaN are false, so std::clamp would hand the NaN
    // through.
    if (std::isnan(v)) return old;  // an unreadable value keeps what was there
    return std::clamp(v, 0.0f, 1.0f);
}

}  // namespace

void ParseMtlFile(const std::filesystem::path& path, std::vector<MaterialAsset>& materials,
                  std::unordered_map<std::string, uint32_t>& name_to_index,
                  std::vector<TextureLoadSlot>& slots) {
    NormalMapSlots normal_slots;
    // emplace keeps the first entry, so a material with several normal slots is indexed by its
    // earliest one.
    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i].is_normal_map) normal_slots.emplace(slots[i].material_index, i);
    ParseMtlFile(path, materials, name_to_index, slots, normal_slots);
}

void ParseMtlFile(const std::filesystem::path& path, std::vector<MaterialAsset>& materials,
                  std::unordered_map<std::string, uint32_t>& name_to_index,
                  std::vector<TextureLoadSlot>& slots, NormalMapSlots& normal_slots) {
    ScopedMappedFile file;
    // Gives no message; the OBJ reader probes for unreadable and empty libraries beforehand and
    // words the warnings itself.
    if (!file.Open(path, nullptr) || file.data == nullptr || file.size == 0) return;
    const char* p = reinterpret_cast<const char*>(file.data);
    const char* end = p + file.size;
    int64_t current = -1;
    while (p < end) {
        // A line ends at LF or at a lone CR (files from old Mac tools).
        const char* le = p;
        while (le < end && *le != '\n' && *le != '\r') ++le;
        std::string_view line = TrimSv(std::string_view(p, static_cast<size_t>(le - p)));
        // CR LF leaves an empty line between the two characters, which the next test skips.
        p = le < end ? le + 1 : end;
        if (line.empty() || line[0] == '#') continue;
        const size_t sp = FindBlank(line);
        if (sp == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, sp);
        const std::string_view val = TrimSv(line.substr(sp));
        if (val.empty()) continue;
        if (key == "newmtl") {
            const std::string name(val);
            auto it = name_to_index.find(name);
            // A repeated name reopens the existing material, also when an earlier library defined
            // it.
            if (it != name_to_index.end()) {
                current = it->second;
            } else {
                MaterialAsset m;
                m.name = name;
                current = static_cast<int64_t>(materials.size());
                name_to_index.emplace(name, static_cast<uint32_t>(current));
                materials.push_back(std::move(m));
            }
            continue;
        }
        if (current < 0) continue;
        // This reference holds for the current line only: a later newmtl may grow the vector and
        // move its elements.
        MaterialAsset& mat = materials[static_cast<size_t>(current)];
        const char* vb = val.data();
        const char* ve = val.data() + val.size();
        if (key == "Kd") {
            float c[3];
            const char* q = vb;
            bool ok = true;
            // The three numbers are read before one is stored, so a line with two readable values
            // leaves the colour unchanged.
            for (float& x : c) {
                q = ParseFloatFast(q, ve, x);
                if (!q) {
                    ok = false;
                    break;
                }
            }
            if (ok)
                for (int i = 0; i < 3; ++i) mat.base_color[i] = Clamp01KeepNan(c[i], mat.base_color[i]);
        } else if (key == "Pr" || key == "Pm") {
            float x = 0.0f;
            if (ParseFloatFast(vb, ve, x)) {
                float& dst = key == "Pr" ? mat.roughness : mat.metallic;
                dst = Clamp01KeepNan(x, dst);
            }
        } else if (key == "map_Kd") {
            const std::string file_name = ExtractTextureFile(val, nullptr);
            // The first albedo map of a material wins; later ones are ignored.
            if (!file_name.empty() && mat.has_albedo_map == 0) {
                mat.has_albedo_map = 1;
                slots.push_back(TextureSlot(static_cast<uint64_t>(current), false, file_name));
            }
        } else if (key == "map_Kn" || key == "map_kn" || key == "norm") {
            // Starts from the present scale, so a statement without "-bm" keeps it.
            float strength = mat.normal_scale;
            const std::string file_name = ExtractTextureFile(val, &strength);
            if (file_name.empty()) continue;
            mat.has_normal_map = 1;
            mat.normal_map_is_bump = 0;
            mat.normal_scale = std::clamp(strength, 0.0f, 5.0f);
            // slots.size() is the index the new slot is about to get. If the material already has
            // slot 7, from a bump map or an earlier normal map, slot 7 gets the new path and no
            // second slot appears.
            const auto [at, added] = normal_slots.try_emplace(static_cast<uint64_t>(current), slots.size());
            if (added) slots.push_back(TextureSlot(static_cast<uint64_t>(current), true, file_name));
            else slots[at->second].path = file_name;
        } else if (key == "bump" || key == "map_Bump" || key == "map_bump") {
            float strength = mat.normal_scale;
            const std::string file_name = ExtractTextureFile(val, &strength);
            // A bump map yields to a normal map already set, while the branch above replaces a
            // bump map, so the normal map wins in either order.
            if (file_name.empty() || mat.has_normal_map != 0) continue;
            mat.has_normal_map = 1;
            mat.normal_map_is_bump = 1;
            mat.normal_scale = std::clamp(strength, 0.0f, 5.0f);
            normal_slots.try_emplace(static_cast<uint64_t>(current), slots.size());
            slots.push_back(TextureSlot(static_cast<uint64_t>(current), true, file_name));
        }
    }
}

}  // namespace vesk_uv::io
