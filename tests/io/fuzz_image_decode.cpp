// Fuzz target of the image probe and the decoder behind it: any bytes are
// either refused (with a reason, by the probe, or by the decoder) or decoded
// to exactly the size the probe read, within the side limit; the decoder is
// only ever given what the probe passed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "io/image_decode.h"
#include "io/image_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vesk_uv::render;
    const ImageProbe probe = ProbeEncodedImage(data, size);
    if (probe.ok != probe.reason.empty()) std::abort();
    if (probe.ok && (probe.width == 0 || probe.height == 0 || probe.width > kMaxImageSide ||
                     probe.height > kMaxImageSide || probe.peak_bytes < uint64_t(probe.width) * probe.height * 8))
        std::abort();
    DecodedImageRGBA8 img;
    if (!LoadImageFromMemoryRGBA8(data, size, nullptr, img)) {
        if (img.width != 0 || img.height != 0 || !img.pixels.empty()) std::abort();
        return 0;
    }
    if (!probe.ok || img.width != probe.width || img.height != probe.height) std::abort();
    if (img.pixels.size() != size_t(img.width) * img.height * 4 || img.name != "Texture") std::abort();
    return 0;
}

#ifdef PLYRA_FUZZ_REPLAY
#include <string>
#include <vector>

#include "tests/io/fuzz_seeds.h"
#include "tests/io/image_reproducers.h"
#include "tests/io/image_test_files.h"

// A valid file of every format, one of each kind of table the probe checks
// in a progressive JPEG, the JPEG scans the fuzzer found ending at a marker,
// and a PSD whose colours lie below the white matte of its alpha.
std::vector<std::string> FuzzSeeds() {
    std::vector<std::string> seeds;
    for (const plyra_images::ValidImage& v : plyra_images::ValidImageFiles()) seeds.push_back(v.bytes);
    const plyra_images::ProgressiveJpeg j;
    seeds.push_back(j.soi + j.dqt + j.sof + j.dc_scan + plyra_images::ProgressiveJpeg::Dht('\x11') +
                    plyra_images::ProgressiveJpeg::Sos('\x01', '\x01', '\x3F') + j.eoi);
    seeds.push_back(plyra_images::JpegScanEndingAtMarkerShift32());
    seeds.push_back(plyra_images::JpegScanEndingAtMarkerShift33());
    seeds.push_back(plyra_images::PsdHeader(2, 1, 4, 0) + std::string("\x00\x10\x20\x30\x40\x50\x80\xC0", 8));
    return seeds;
}
#endif
