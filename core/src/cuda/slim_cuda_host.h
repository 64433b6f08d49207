#pragma once
// Host-side rules of the GPU library that need no device: strides, radii,
// search keys, smoother packs, parameter clamps and staging layouts. Plain
// C++, shared by the device build and the host launcher, and tested directly.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace slimcuda::host {

// ---- packing canvas --------------------------------------------------------

// Row stride in 32-bit words: whole 256-pixel groups of 64-bit words.
inline int32_t PackRowStrideU32(int32_t side) {
    const int64_t w64 = ((int64_t(side) + 63) / 64 + 3) / 4 * 4;
    return static_cast<int32_t>(w64 * 2);
}

// Dilation radius for a padding in pixels: half of it, at least 1.
inline int32_t PackDilationRadius(int32_t paddingPx) {
    const int32_t r = paddingPx / 2;
    return r >= 2 ? r : 1;
}

// The placement search runs one body per (angle, coarse row, coarse column):
// cells² × angles of them, 2^32 at a 4096 canvas with 256 angles, so the count
// is 64-bit and the search is split into launches of at most
// kPackSearchLaunchLimit bodies, each told where it starts.
constexpr uint64_t kPackSearchLaunchLimit = uint64_t(1) << 30;

inline uint64_t PackSearchBodyCount(uint32_t cellsPerSide, uint32_t angles) {
    return uint64_t(cellsPerSide) * cellsPerSide * angles;
}

struct PackSearchLaunch {
    uint64_t first = 0;
    uint32_t count = 0;
};

inline std::vector<PackSearchLaunch> PackSearchLaunches(uint64_t bodies, uint64_t limit = kPackSearchLaunchLimit) {
    std::vector<PackSearchLaunch> out;
    if (limit == 0 || limit > 0xFFFFFFFFull) limit = kPackSearchLaunchLimit;
    for (uint64_t first = 0; first < bodies; first += limit)
        out.push_back({first, static_cast<uint32_t>(bodies - first < limit ? bodies - first : limit)});
    return out;
}

constexpr unsigned long long kPackSentinel = ~0ull;

inline unsigned long long PackSearchKey(uint32_t score, uint32_t y, uint32_t x, uint32_t angle) {
    return (static_cast<unsigned long long>(score & 0xFFFFFFFu) << 36) |
           (static_cast<unsigned long long>(y & 0xFFFu) << 24) | (static_cast<unsigned long long>(x & 0xFFFu) << 12) |
           static_cast<unsigned long long>(angle & 0xFFFu);
}

struct PackKeyParts {
    int32_t score, y, x, angle;
};
inline PackKeyParts UnpackSearchKey(unsigned long long k) {
    return {static_cast<int32_t>(k >> 36), static_cast<int32_t>((k >> 24) & 0xFFF),
            static_cast<int32_t>((k >> 12) & 0xFFF), static_cast<int32_t>(k & 0xFFF)};
}

inline int32_t PackScore(int32_t x, int32_t y) { return (115 * y) / 100 + x; }

// ---- smoother packs ----------------------------------------------------------

struct TailColorPack {
    uint32_t begin[32];
    uint32_t end[32];
    uint32_t count;
    uint32_t zero_init;
};
static_assert(sizeof(TailColorPack) == 264);

struct HostTailPack {
    TailColorPack pack;
    uint32_t first_color;
};

// Groups consecutive small colours (at most 256 rows each, at most 32
// colours and 1023 rows in all) into one pack; a larger colour is a pack of
// its own. Empty colours are skipped.
inline std::vector<HostTailPack> BuildTailColorPacks(const std::vector<uint32_t>& offsets) {
    std::vector<HostTailPack> packs;
    if (offsets.size() < 2) return packs;
    const size_t nc = offsets.size() - 1;
    size_t c = 0;
    while (c < nc) {
        const uint32_t rows = offsets[c + 1] - offsets[c];
        if (rows == 0) {
            ++c;
            continue;
        }
        HostTailPack hp{};
        hp.first_color = static_cast<uint32_t>(c);
        if (rows > 256) {
            hp.pack.begin[0] = offsets[c];
            hp.pack.end[0] = offsets[c + 1];
            hp.pack.count = 1;
            packs.push_back(hp);
            ++c;
            continue;
        }
        uint32_t total = 0;
        while (c < nc && hp.pack.count < 32) {
            const uint32_t r = offsets[c + 1] - offsets[c];
            if (r == 0) {
                ++c;
                continue;
            }
            if (r > 256 || total + r > 1023) break;
            hp.pack.begin[hp.pack.count] = offsets[c];
            hp.pack.end[hp.pack.count] = offsets[c + 1];
            ++hp.pack.count;
            total += r;
            ++c;
        }
        packs.push_back(hp);
    }
    return packs;
}

// ---- SLIM parameters ---------------------------------------------------------

inline double ClampStepSize(double s) {
    if (!std::isfinite(s) || s <= 0.0) return 1.0;
    return s < 1e-4 ? 1e-4 : (s > 1.0 ? 1.0 : s);
}

// FCG iterations per step from the environment override (null = none).
inline int FcgIterationsFromEnv(const char* text, int fallback) {
    if (text == nullptr || text[0] == '\0') return fallback;
    const int v = std::atoi(text);
    return v < 1 ? 1 : (v > 24 ? 24 : v);
}

inline bool ProfileSwitchOn(const char* text) {
    return text != nullptr && text[0] != '\0' && !(text[0] == '0' && text[1] == '\0');
}

inline double ScheduledStep(int mode, int offset, int it, double fixedStep) {
    const int k = (offset < 0 ? 0 : offset) + it;
    if (mode == 1) return k == 0 ? 0.35 : (k == 1 ? 0.7 : 1.0);
    if (mode == 2) return k < 4 ? 0.15 : (k < 8 ? 0.25 : (k < 11 ? 0.35 : 0.5));
    return fixedStep;
}

// ---- LSCM / Tutte normalisation ----------------------------------------------

struct PinNormalisation {
    double scale = 1.0;
    double cu = 0.0;
    double cv = 0.0;
    bool active() const { return scale != 1.0 || cu != 0.0 || cv != 0.0; }
};

inline PinNormalisation NormaliseByPins(const uint8_t* pinned, const double* u, const double* v, uint32_t n) {
    PinNormalisation out;
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    uint32_t count = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (pinned[i] == 0 || !std::isfinite(u[i]) || !std::isfinite(v[i])) continue;
        ++count;
        lo[0] = std::fmin(lo[0], u[i]);
        hi[0] = std::fmax(hi[0], u[i]);
        lo[1] = std::fmin(lo[1], v[i]);
        hi[1] = std::fmax(hi[1], v[i]);
    }
    if (count == 0) return out;
    const double w = hi[0] - lo[0], h = hi[1] - lo[1];
    const double ext = std::fmax(w, h);
    if (!(w > 0.0 || h > 0.0) || !(ext > 1e-12)) return out;
    out.scale = 200.0 / ext;
    out.cu = 0.5 * (lo[0] + hi[0]);
    out.cv = 0.5 * (lo[1] + hi[1]);
    return out;
}

// ---- staging layouts -----------------------------------------------------------

// Constraint staging: target u, target v, then the masks at a 16-byte boundary.
inline uint64_t ConstraintMaskOffset(uint64_t n) { return (8 * n + 15) / 16 * 16; }

// ---- shared-buffer loop map ----------------------------------------------------

// A loop map from outside: nw + 1 non-decreasing offsets starting at 0, and
// every loop index below the loop count.
inline bool LoopMapValid(uint32_t nw, uint32_t loopCount, const uint32_t* offsets, const uint32_t* loops) {
    if (offsets[0] != 0) return false;
    for (uint32_t i = 0; i < nw; ++i)
        if (offsets[i] > offsets[i + 1]) return false;
    const uint32_t total = offsets[nw];
    for (uint32_t k = 0; k < total; ++k)
        if (loops[k] >= loopCount) return false;
    return true;
}

}  // namespace slimcuda::host
