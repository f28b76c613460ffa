// Writes the pixel bytes of an 8-bit PNG to standard output, row after row:
// the raw data that a PNG writer has to deflate, for timing gzip against it.
#include <png.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: png_pixels FILE.png > pixels\n");
        return 2;
    }
    std::FILE* fp = std::fopen(argv[1], "rb");
    if (fp == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        std::fprintf(stderr, "%s: not a readable PNG\n", argv[1]);
        return 1;
    }
    png_init_io(png, fp);
    png_read_info(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    std::vector<png_byte> row(png_get_rowbytes(png, info));
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, row.data(), nullptr);
        std::fwrite(row.data(), 1, row.size(), stdout);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(fp);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
