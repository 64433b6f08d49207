// The word a pixel of the dense selected edges' pass: the sum of
// -log(1 - alpha) of the segments covering it, in 1/kSplatScale. From
// kSplatOpaque on the pixel takes the colour whole (T below 8-bit
// precision), which also keeps the sum far from overflowing.
const float kSplatScale = 2048.0;
const float kSplatMostLog = 8.0;
const uint kSplatOpaque = uint(kSplatMostLog * kSplatScale);

uint SplatWord(float alpha) {
    float l = alpha >= 1.0 ? kSplatMostLog : min(kSplatMostLog, -log(1.0 - alpha));
    return uint(l * kSplatScale + 0.5);
}

// The alpha the segments over a pixel leave, one blended over another.
float SplatAlpha(uint word) {
    if (word >= kSplatOpaque) return 1.0;
    return 1.0 - exp(-float(word) / kSplatScale);
}
