/*
 * Parses the two magic bytes and three numbers from a buffer with one position that the lambdas
 * move forward, and returns with ok still false at the first number that does not parse.
 */
#include "io/pnm_header.h"

namespace vesk_uv::render {

PnmHeader ReadPnmHeader(const uint8_t* d, size_t n) {
    PnmHeader r;
    if (d == nullptr || n < 2 || d[0] != 'P' || (d[1] != '5' && d[1] != '6')) return r;
    r.channels = d[1] == '5' ? 1 : 3;
    size_t pos = 2;
    auto isSpace = [&](size_t at) {
        const uint8_t c = d[at];
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    auto isDigit = [&](size_t at) { return at < n && d[at] >= '0' && d[at] <= '9'; };
    auto skipSpace = [&] {
        for (;;) {
            while (pos < n && isSpace(pos)) ++pos;
            if (pos < n && d[pos] == '#') {
                while (pos < n && d[pos] != '\n' && d[pos] != '\r') ++pos;
                continue;
            }
            return;
        }
    };
    auto number = [&](uint64_t& out) {
        skipSpace();
        const size_t start = pos;
        while (isDigit(pos) && d[pos] == '0') ++pos;
        const size_t significant = pos;
        uint64_t v = 0;
        while (isDigit(pos) && pos - significant < 9) v = v * 10 + uint64_t(d[pos++] - '0');
        out = v;
        // A tenth significant digit is still unread here and refuses the number, while a lone 0
        // passes because pos has moved.
        return pos > start && !isDigit(pos);
    };
    if (!number(r.width) || !number(r.height) || !number(r.max_value)) return r;
    // Only one byte is stepped over, since sample data may itself begin with bytes that look like
    // blanks.
    r.data_offset = pos + 1;
    r.ok = true;
    return r;
}

}  // namespace vesk_uv::render
