/*
 * Turns the size arguments into a header and writes it, followed by the striped cells, to an open
 * file. The header drives the rest: write_map takes the grid size from it alone, so the stored
 * sizes and the number of cells written agree. Sides must be at least 1 before make_header runs,
 * because it takes remainders by them.
 */
#include "mapfile.hpp"

#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

void say(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

std::int16_t side_length(const char* arg) {
    // strtol saturates at the long range; clamping then saturates at 16 bits,
    // so a huge size never wraps into a small or negative one.
    const long value = std::strtol(arg, nullptr, 10);
    // Negative values pass through, so the caller must still refuse sides below 1.
    if (value < INT16_MIN) {
        return INT16_MIN;
    }
    if (value > max_side) {
        return max_side;
    }
    return static_cast<std::int16_t>(value);
}

MAPHEADER make_header(const char* name, std::int16_t width, std::int16_t height) {
    MAPHEADER mh;
    // Leaves the last two name bytes at 0xFF, as nothing below sets them.
    std::memset(&mh, 0xFF, sizeof mh);
    std::memcpy(mh.name, name, std::strlen(name) + 1);
    mh.name[8] = 0x00;
    mh.name[9] = 0x1A;
    mh.width = static_cast<WORD>(width);
    mh.height = static_cast<WORD>(height);
    // Up to 255 * 255 = 65025: fits a WORD, not a 16-bit signed product.
    mh.extent = static_cast<WORD>(int{width} * int{height});
    mh.off_x1 = 0;
    mh.off_y1 = 0;
    mh.off_x2 = static_cast<WORD>(21 % width);
    // The remainders keep the second offset inside small maps: at 10 x 10, column 21 becomes 1 and
    // row 14 becomes 4, stored as byte offset 40.
    mh.off_y2 = static_cast<WORD>((14 % height) * width);
    mh.x_wrap = static_cast<WORD>(width);
    mh.y_wrap = static_cast<WORD>(height);
    mh.magic = map_magic;
    return mh;
}

void encode_header(const MAPHEADER& mh, BYTE out[32]) {
    std::memcpy(out, mh.name, sizeof mh.name);
    const WORD fields[] = {mh.width,  mh.height, mh.extent, mh.off_x1, mh.off_y1,
                           mh.off_x2, mh.off_y2, mh.x_wrap, mh.y_wrap, mh.magic};
    BYTE* p = out + sizeof mh.name;
    for (const WORD w : fields) {
        *p++ = static_cast<BYTE>(w & 0xFF);
        *p++ = static_cast<BYTE>(w >> 8);
    }
}

void fill_row(ROW r, std::int16_t i, std::int16_t width) {
    int b = i % width;
    for (int j = 0; j < width; ++j) {
        r[j] = static_cast<BYTE>(b);
        b = (b + 1) % width;
    }
    // Overwrites the stripe's own value: row 3 at width 5 is 3 4 0 1 2, stored as 1 4 0 1 2.
    r[0] = i == 0 ? 0 : 1;
}

bool write_map(std::FILE* fp, const MAPHEADER& mh) {
    static BYTE head[32];
    static ROW r;
    encode_header(mh, head);
    if (std::fwrite(head, 1, sizeof head, fp) != sizeof head) {
        return false;
    }
    const auto width = static_cast<std::int16_t>(mh.width);
    const auto height = static_cast<std::int16_t>(mh.height);
    for (std::int16_t i = 0; i < height; ++i) {
        fill_row(r, i, width);
        // The row is one item, so a partly written row counts as failure.
        if (std::fwrite(r, static_cast<std::size_t>(width), 1, fp) != 1) {
            return false;
        }
        say("Map row %d\r", i);
    }
    return true;
}
