// The range holding element n of a list cut into ranges, each record
// saying at which element (counted over the ranges one after another) it
// starts: a binary search over the starts. Needs, declared before it:
// uRangeCount and an array `ranges` of records with a `start`.
uint RangeOf(uint n) {
    uint lo = 0u, hi = uRangeCount;
    while (hi - lo > 1u) {
        uint mid = (lo + hi) / 2u;
        if (ranges[mid].start <= n) lo = mid;
        else hi = mid;
    }
    return lo;
}
