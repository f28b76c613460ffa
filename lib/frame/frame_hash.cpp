/*
 * Finds candidate positions of a frame with a rolling hash in two dimensions. A window's hash is
 * the sum of (pixel + 1) * base_u^u * base_v^v modulo a prime. The constructor hashes the shot,
 * then slides a window of the same size over the wrapped map, first along rows and then down
 * columns, and sets one bit for each position whose hash agrees. A set bit means only a possible
 * match.
 */
#include "frame/frame_hash.hpp"

#include "frame/render.hpp"

namespace diagonal {

namespace {

// Arithmetic modulo the Mersenne prime 2^61 - 1.
constexpr std::uint64_t prime = (std::uint64_t{1} << 61) - 1;

__extension__ using Wide = unsigned __int128; // both compilers have it

// Since 2^61 is 1 modulo the prime, the bits above 61 are added to the low ones. With both factors
// below the prime the sum stays under twice the prime, so one subtraction reduces it.
std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
    const Wide p = static_cast<Wide>(a) * b;
    std::uint64_t r = static_cast<std::uint64_t>(p & prime) + static_cast<std::uint64_t>(p >> 61);
    return r >= prime ? r - prime : r;
}
std::uint64_t add(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t r = a + b;
    return r >= prime ? r - prime : r;
}
// Adds the prime first when the result would fall below zero, as the numbers are unsigned.
std::uint64_t sub(std::uint64_t a, std::uint64_t b) {
    return a >= b ? a - b : a + prime - b;
}
// Square and multiply: exponent 5, binary 101, takes the factors b and b^4.
std::uint64_t power(std::uint64_t b, std::uint64_t e) {
    std::uint64_t r = 1;
    for (; e != 0; e >>= 1, b = mul(b, b)) {
        if ((e & 1) != 0) {
            r = mul(r, b);
        }
    }
    return r;
}

// The bases of the columns and the rows: fixed, since the inputs are files,
// not an adversary who sees the program run.
constexpr std::uint64_t base_u = 0x1F3D5B79A2C4E6ull % prime;
constexpr std::uint64_t base_v = 0x2E4C6A8B1D3F57ull % prime;

} // namespace

// Width, height and both wrap sizes must be at least 1, and shot must hold width * height bytes.
FrameHashes::FrameHashes(const DataSet& data, const Bytes& tiles, const Bytes& shot,
                         std::uint32_t width, std::uint32_t height) {
    const std::size_t mw = static_cast<std::size_t>(wrapped_width(data));
    const std::size_t mh = static_cast<std::size_t>(wrapped_height(data));
    mw_ = mw;
    marks_.assign((mw * mh + 63) / 64, 0);
    // By Fermat's little theorem b^(prime - 2) is the inverse of b, which lets a slide divide by
    // the base.
    const std::uint64_t inv_u = power(base_u, prime - 2);
    const std::uint64_t inv_v = power(base_v, prime - 2);
    const std::uint64_t top_u = power(base_u, width - 1);
    const std::uint64_t top_v = power(base_v, height - 1);

    std::uint64_t target = 0;
    for (std::uint32_t v = height; v-- > 0;) {
        std::uint64_t row = 0;
        // Running backwards gives the first pixel power 0, the one a slide can subtract directly.
        for (std::uint32_t u = width; u-- > 0;) {
            row = add(mul(row, base_u), shot[std::size_t{v} * width + u] + 1u);
        }
        target = add(mul(target, base_v), row);
    }

    Bytes pixels(mw);
    // The hash of the width pixels from each x of map row y, wrapping.
    const auto row_hashes = [&](std::size_t y, std::vector<std::uint64_t>& out) {
        const std::uint8_t* cells = &data.map[header_bytes + y / 16 * data.header.width];
        for (std::size_t x = 0; x < mw; ++x) {
            pixels[x] = tiles[cells[x / 16] * tile_bytes + (y % 16) * 16 + x % 16];
        }
        std::uint64_t h = 0;
        for (std::uint32_t u = width; u-- > 0;) {
            h = add(mul(h, base_u), pixels[u % mw] + 1u);
        }
        for (std::size_t x = 0; x < mw; ++x) {
            out[x] = h;
            // With width 3, p0 + p1 b + p2 b^2 becomes p1 + p2 b + p3 b^2.
            h = add(mul(sub(h, pixels[x] + 1u), inv_u), mul(pixels[(x + width) % mw] + 1u, top_u));
        }
    };
    std::vector<std::uint64_t> column(mw, 0);
    std::vector<std::uint64_t> leaving(mw);
    std::vector<std::uint64_t> entering(mw);
    for (std::uint32_t v = height; v-- > 0;) {
        row_hashes(v % mh, entering);
        for (std::size_t x = 0; x < mw; ++x) {
            column[x] = add(mul(column[x], base_v), entering[x]);
        }
    }
    for (std::size_t y = 0; y < mh; ++y) {
        for (std::size_t x = 0; x < mw; ++x) {
            if (column[x] == target) {
                const std::size_t i = y * mw + x;
                marks_[i / 64] |= std::uint64_t{1} << (i % 64);
            }
        }
        if (y + 1 == mh) {
            break;
        }
        // The window moves from y to y + 1: row y leaves, the exponents drop by one, and row y +
        // height enters at the top power.
        row_hashes(y, leaving);
        row_hashes((y + height) % mh, entering);
        for (std::size_t x = 0; x < mw; ++x) {
            column[x] = add(mul(sub(column[x], leaving[x]), inv_v), mul(entering[x], top_v));
        }
    }
}

} // namespace diagonal
