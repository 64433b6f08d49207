// Fuzz target of texture resolution: the input is a list of texture
// references, one per line, as readers hand them over (a line starting with
// '!' is a normal map; a line "@" makes the rest of the input the embedded
// bytes of the next slot), resolved against a model folder laid out as
// files from other machines meet it: names in other letter case, texture
// sub-folders, the parent and sibling folders, a named pipe, a folder and
// links where an image is looked for. Nothing may block, throw or crash;
// every texture decoded is a file that exists (or embedded bytes) and its
// pixels fill its size; a small budget is never overspent.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "io/texture_resolve.h"
#include "tests/io/fuzz_obj_files.h"
#include "tests/io/fuzz_scratch.h"

namespace {

namespace fs = std::filesystem;
using plyra_fuzz::Scratch;
using plyra_fuzz::SmallImage;

void LayOut(const fs::path& root) {
    const fs::path model = root / "models" / "car";
    Scratch::Write(model / "Wood.png", SmallImage(false, 4, 3));
    Scratch::Write(model / "textures" / "Bump.PNG", SmallImage(false, 2, 2));
    Scratch::Write(model / "Maps" / "metal.jpg", SmallImage(true, 8, 8));
    Scratch::Write(model / "sub dir" / "x.png", SmallImage(false, 1, 1));
    Scratch::Write(model / "broken.png", "\x89PNG\r\n\x1a\n not an image");
    Scratch::Write(root / "models" / "parent.png", SmallImage(false, 3, 1));
    Scratch::Write(root / "models" / "textures" / "ptex.png", SmallImage(false, 1, 3));
    Scratch::Write(root / "models" / "sibling" / "side.png", SmallImage(false, 2, 1));
    Scratch::Write(root / "models" / "OBJ" / "maps" / "deep.png", SmallImage(false, 1, 2));
    fs::create_directories(model / "folder.png");
    if (mkfifo((model / "pipe.png").c_str(), 0600) != 0) std::abort();
    fs::create_symlink(model / "Wood.png", model / "link.png");
    fs::create_symlink(model / "gone.png", model / "dead.png");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vesk_uv::io;
    const fs::path& root = Scratch::Root(LayOut);
    const fs::path model = root / "models" / "car";
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<TextureLoadSlot> slots;
    size_t at = 0;
    while (at < text.size() && slots.size() < 64) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        TextureLoadSlot s;
        s.material_index = slots.size() % 5;  // 4 materials: index 4 names none
        if (line == "@" && at < text.size()) {
            s.embedded_data = data + at;
            s.embedded_size = size - at;
            s.name = "embedded";
            at = text.size();
        } else if (!line.empty() && line[0] == '!') {
            s.is_normal_map = true;
            s.color_space = TextureColorSpace::Linear;
            line.remove_prefix(1);
        }
        s.path = std::string(line);
        slots.push_back(std::move(s));
    }
    std::vector<MaterialAsset> materials(4);
    std::vector<std::string> messages;
    TextureDecodeBudget budget;
    const bool small = size > 0 && (data[0] & 1);
    if (small) budget = TextureDecodeBudget{40, uint64_t(1) << 16};
    ResolveAndDecodeMaterialTextures(model, true, slots, materials, messages, budget);
    uint64_t pixels = 0;
    for (const MaterialAsset& m : materials) {
        for (const DecodedTexture* t : {&m.albedo, &m.normal_map}) {
            if (t->rgba8.empty()) continue;
            if (t->rgba8.size() != size_t(t->width) * t->height * 4) std::abort();
            if (!t->embedded && (t->resolved_path.empty() || !IsExistingRegularFile(t->resolved_path))) std::abort();
            pixels += uint64_t(t->width) * t->height;
        }
    }
    // Textures sharing an image count it once per use here, so only a
    // budget of a few pixels is a firm bound on this sum.
    if (small && pixels > 40 * 8) std::abort();
    return 0;
}

#ifdef PLYRA_FUZZ_REPLAY
#include "tests/io/fuzz_seeds.h"

std::vector<std::string> FuzzSeeds() {
    return {
        "Wood.png\n!textures/bump.png\nC:\\work\\car\\MAPS\\METAL.JPG\n/textures/Bump.PNG\n\"wood.png\"\r\n",
        "parent.png\nptex.png\nside.png\nD:/work/models/OBJ/maps/deep.png\n../parent.png\nsub dir/x.png\n*0\n",
        "pipe.png\nfolder.png\nlink.png\ndead.png\nbroken.png\n\nmissing.png\nmissing.png\n../../../nowhere.png\n",
        "wood.png\nWOOD.PNG\n@\n" + SmallImage(false, 2, 2),
        std::string("\x01") + "wood.png\nMaps/metal.jpg\n!Maps/metal.jpg\nlink.png\n",
    };
}
#endif
