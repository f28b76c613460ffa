// Writes a PNG of any colour type as a binary PPM (P6) of its 8-bit RGB, so
// that pictures from different renderers can be compared with cmp. Refuses a
// picture with a pixel that is not fully opaque, whose RGB alone would not be
// what a viewer shows.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <vector>

namespace {

// Plain data only between setjmp and the reads that may jump back.
bool read_rgba(std::FILE* fp, png_uint_32& width, png_uint_32& height,
               std::vector<png_byte>& rgba) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, fp);
    png_read_info(png, info);
    png_set_expand(png); // palette and low-bit grey to 8 bits, tRNS to alpha
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    rgba.resize(std::size_t{width} * height * 4);
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, rgba.data() + std::size_t{y} * width * 4, nullptr);
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: png_rgb FILE.png > FILE.ppm\n");
        return 2;
    }
    std::FILE* fp = std::fopen(argv[1], "rb");
    if (fp == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    png_uint_32 width = 0, height = 0;
    std::vector<png_byte> rgba;
    const bool ok = read_rgba(fp, width, height, rgba);
    std::fclose(fp);
    if (!ok) {
        std::fprintf(stderr, "%s: not a readable PNG\n", argv[1]);
        return 1;
    }
    std::printf("P6\n%u %u\n255\n", static_cast<unsigned>(width), static_cast<unsigned>(height));
    for (std::size_t k = 0; k < rgba.size(); k += 4) {
        if (rgba[k + 3] != 0xFF) {
            std::fprintf(stderr, "%s: pixel (%zu, %zu) has alpha %u, not opaque\n", argv[1],
                         k / 4 % width, k / 4 / width, unsigned{rgba[k + 3]});
            return 1;
        }
        std::fwrite(&rgba[k], 1, 3, stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
