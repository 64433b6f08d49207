// The three-pass keep-in-order scheme of the 2D compute passes: pass 0 marks
// each block's kept elements (64 a block, one bit each, in two words), pass
// 1 turns the marks into each block's first output slot, pass 2 writes the
// kept elements in their order. Needs, declared before it: uBlockCount and
// the Blocks (two words a block) and Offsets (one a block) buffers.

shared uint sScan[64];
shared uint sKeptTotal;

uint KeptInBlock(uint b) { return uint(bitCount(blocks[2u * b]) + bitCount(blocks[2u * b + 1u])); }

// Pass 1, in one group of 64: each invocation sums a run of blocks, the runs'
// sums are scanned in order, then each block gets its first slot. Returns
// the number kept in all blocks (to every invocation of the group).
uint ScanKeptBlocks() {
    uint local = gl_LocalInvocationID.x;
    uint per = (uBlockCount + 63u) / 64u;
    uint s = 0u;
    for (uint b = local * per; b < min(uBlockCount, (local + 1u) * per); ++b) s += KeptInBlock(b);
    sScan[local] = s;
    barrier();
    if (local == 0u) {
        uint run = 0u;
        for (uint k = 0u; k < 64u; ++k) {
            uint c = sScan[k];
            sScan[k] = run;
            run += c;
        }
        sKeptTotal = run;
    }
    barrier();
    uint run = sScan[local];
    for (uint b = local * per; b < min(uBlockCount, (local + 1u) * per); ++b) {
        offsets[b] = run;
        run += KeptInBlock(b);
    }
    return sKeptTotal;
}
