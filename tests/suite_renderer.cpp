// A small renderer for bakesuite's tests, written from the file layouts alone
// (no view/ code): it draws the frame at X,Y of the data set in the current
// directory, soundly or with one mistake, as a PNG or raw bytes.
//
//   suite_renderer MISTAKE X Y W H png|linear|planar SHOT
//
// MISTAKE: sound, plane-unrotated, wrap-at-size, no-wrap, tile-off-by-one,
// int32 (keeps the position in a signed 32-bit number before reducing it),
// reads-on (past the x wrap reads on into the next map row, as a renderer
// that does not wrap the cell address does), flaky (at random, one run in
// two, one pixel wrong);
// or, for trouble: crash (aborts on maps whose wraps are smaller than their
// size), hang (when X mod 4 is 1), nothing (writes no shot when Y mod 16 is 0),
// noisy (fails with markup, a control byte and bytes that are no UTF-8 in its
// message), c-modulo (reduces with C's %, which leaves a negative position
// negative, and so reads before the map's cells).
#include "png_support.hpp"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string slurp(const char* name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::int64_t modulo(std::int64_t v, std::int64_t m) {
    return (v % m + m) % m;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr, "usage: suite_renderer MISTAKE X Y W H FORM SHOT\n");
        return 2;
    }
    const std::string mistake = argv[1];
    const std::string form = argv[6];
    const std::string tiles = slurp("DIAGONAL.TIL");
    const std::string map = slurp("Diagonal.MAP");
    if (tiles.empty() || map.size() < 32) {
        std::fprintf(stderr, "suite_renderer: no data set here\n");
        return 1;
    }
    const auto byte = [](const std::string& s, std::size_t at) {
        return static_cast<std::uint8_t>(s[at]);
    };
    const auto field = [&](std::size_t at) { return byte(map, at) | byte(map, at + 1) << 8; };
    const std::int64_t width = field(12);
    const std::int64_t height = field(14);
    const std::int64_t mw = 16 * std::int64_t{field(26)};
    const std::int64_t mh = 16 * std::int64_t{field(28)};
    const int count = static_cast<int>(tiles.size() / 256);
    std::int64_t given_x = std::strtoll(argv[2], nullptr, 10);
    std::int64_t given_y = std::strtoll(argv[3], nullptr, 10);
    if (mistake == "int32") {
        // The low 32 bits as a two's complement number.
        given_x = static_cast<std::int32_t>(static_cast<std::uint32_t>(given_x));
        given_y = static_cast<std::int32_t>(static_cast<std::uint32_t>(given_y));
    }
    if (mistake == "c-modulo" && (given_x % mw < 0 || given_y % mh < 0)) {
        // What reading a cell before the map's first does to a real renderer.
        std::fprintf(stderr, "suite_renderer: cell index below 0\n");
        // The default action, not a sanitizer's report and abort, so that a
        // sanitized build dies of the same signal.
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
    }
    const std::int64_t x = modulo(given_x, mw);
    const std::int64_t y = modulo(given_y, mh);
    const auto w = static_cast<std::uint32_t>(std::atoi(argv[4]));
    const auto h = static_cast<std::uint32_t>(std::atoi(argv[5]));

    if (mistake == "crash" && mw < 16 * width) {
        std::fprintf(stderr, "suite_renderer: wraps smaller than the map\n");
        std::abort();
    }
    if (mistake == "hang" && x % 4 == 1) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
    if (mistake == "noisy") {
        std::fprintf(stderr, "first line\nsuite_renderer: <&\"]]> \x01\xff\xc3\xa9 fails\n\n");
        return 3;
    }
    if (mistake == "nothing" && y % 16 == 0) {
        std::fprintf(stderr, "suite_renderer: nothing to draw today\n");
        return 0;
    }

    std::vector<std::uint8_t> frame(std::size_t{w} * h);
    for (std::uint32_t v = 0; v < h; ++v) {
        for (std::uint32_t u = 0; u < w; ++u) {
            std::int64_t px = x + u;
            std::int64_t py = y + v;
            if (mistake == "wrap-at-size") {
                px %= 16 * width;
                py %= 16 * height;
            } else if (mistake == "no-wrap" && (px >= mw || py >= mh)) {
                continue; // index 0
            } else {
                px %= mw;
                py %= mh;
            }
            std::int64_t cell = py / 16 * width + px / 16;
            if (mistake == "reads-on") {
                cell = (py / 16 * width + (x + u) / 16) % (width * height);
            }
            int tile = byte(map, static_cast<std::size_t>(32 + cell));
            if (mistake == "tile-off-by-one") {
                tile = (tile + count - 1) % count;
            }
            std::int64_t tx = px % 16;
            const std::int64_t ty = py % 16;
            if (mistake == "plane-unrotated") {
                tx = 4 * (tx / 4) + u % 4; // the screen plane's record plane
            }
            frame[std::size_t{v} * w + u] =
                byte(tiles, static_cast<std::size_t>(256 * tile + 64 * (tx % 4) + 4 * ty + tx / 4));
        }
    }
    if (mistake == "flaky" && std::random_device{}() % 2 == 0) {
        frame[0] = static_cast<std::uint8_t>(frame[0] + 1);
    }
    std::string out;
    if (form == "png") {
        // A renderer's screenshot shows colours: the palette scaled to 8 bits.
        const std::string pal = slurp("Diagonal.PAL");
        std::vector<png_color> plte(256);
        for (std::size_t k = 0; k < 256 && 3 * k + 2 < pal.size(); ++k) {
            const auto scaled = [&](std::size_t at) {
                return static_cast<png_byte>((byte(pal, at) * 255 + 31) / 63);
            };
            plte[k] = {scaled(3 * k), scaled(3 * k + 1), scaled(3 * k + 2)};
        }
        out = png_support::indexed_png(frame, w, h, plte);
    } else if (form == "planar") {
        for (std::uint32_t p = 0; p < 4; ++p) {
            for (std::uint32_t v = 0; v < h; ++v) {
                for (std::uint32_t u = p; u < w; u += 4) {
                    out += static_cast<char>(frame[std::size_t{v} * w + u]);
                }
            }
        }
    } else {
        out.assign(frame.begin(), frame.end());
    }
    std::FILE* fp = std::fopen(argv[7], "wb");
    if (fp == nullptr || std::fwrite(out.data(), 1, out.size(), fp) != out.size() ||
        std::fclose(fp) != 0) {
        std::fprintf(stderr, "suite_renderer: cannot write %s\n", argv[7]);
        return 1;
    }
    return 0;
}
