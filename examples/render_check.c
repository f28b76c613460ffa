/* A renderer's own check, in C: it draws the frame of the Diagonal data set
 * in DIR at the header's first offset pair itself, from the files' bytes, and
 * asks libdiagonal for the verdict. With --mirrored it draws every tile left
 * to right reversed, a mistake the verdict names.
 *
 * Build: cc render_check.c $(pkg-config --cflags --libs diagonal)
 * Usage: render_check [--mirrored] DIR; exit status 0 identical, 1 different,
 * 2 trouble. */
#include <diagonal/diagonal.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { width = 320, height = 200 };

/* The whole of file DIR/NAME into *bytes; 0 when it cannot be read. */
static int read_whole(const char* dir, const char* name, unsigned char** bytes, size_t* size) {
    char path[4096];
    FILE* fp;
    long n;
    snprintf(path, sizeof path, "%s/%s", dir, name);
    fp = fopen(path, "rb");
    if (fp == NULL) {
        perror(path);
        return 0;
    }
    if (fseek(fp, 0, SEEK_END) != 0 || (n = ftell(fp)) < 0 || fseek(fp, 0, SEEK_SET) != 0 ||
        (*bytes = malloc((size_t)n + 1)) == NULL || fread(*bytes, 1, (size_t)n, fp) != (size_t)n) {
        fprintf(stderr, "%s: cannot be read\n", path);
        fclose(fp);
        return 0;
    }
    *size = (size_t)n;
    fclose(fp);
    return 1;
}

static unsigned field(const unsigned char* map, int at) {
    return (unsigned)map[at] | (unsigned)map[at + 1] << 8; /* little-endian */
}

/* The renderer: view pixel (u, v) at map pixel (x, y) shows pixel (tx, ty)
 * of the tile its cell names; a tile record is four planes of 64 bytes. */
static void render(const unsigned char* tiles, const unsigned char* map, long long x, long long y,
                   int mirrored, unsigned char* frame) {
    const long long map_width = field(map, 12);
    const long long wrap_x = 16 * (long long)field(map, 26);
    const long long wrap_y = 16 * (long long)field(map, 28);
    int u, v;
    for (v = 0; v < height; ++v) {
        for (u = 0; u < width; ++u) {
            const long long px = ((x + u) % wrap_x + wrap_x) % wrap_x;
            const long long py = ((y + v) % wrap_y + wrap_y) % wrap_y;
            const unsigned tile = map[32 + (py / 16) * map_width + px / 16];
            const int tx = mirrored ? 15 - (int)(px % 16) : (int)(px % 16);
            const int ty = (int)(py % 16);
            frame[v * width + u] = tiles[256 * tile + 64 * (tx % 4) + 4 * ty + tx / 4];
        }
    }
}

int main(int argc, char** argv) {
    int mirrored = argc > 1 && strcmp(argv[1], "--mirrored") == 0;
    const char* dir = argc > 1 + mirrored ? argv[1 + mirrored] : ".";
    unsigned char *tiles = NULL, *map = NULL, *palette = NULL;
    size_t tiles_size = 0, map_size = 0, palette_size = 0;
    static unsigned char frame[width * height];
    diagonal_dataset* dataset = NULL;
    diagonal_verdict* verdict = NULL;
    int64_t x = 0, y = 0;
    char* text = NULL;
    size_t length = 0;
    int status = 2;

    if (!read_whole(dir, "DIAGONAL.TIL", &tiles, &tiles_size) ||
        !read_whole(dir, "Diagonal.MAP", &map, &map_size) ||
        !read_whole(dir, "Diagonal.PAL", &palette, &palette_size)) {
        goto done;
    }
    /* The library checks the bytes first, so the renderer reads sound ones. */
    if (diagonal_dataset_load_memory(tiles, tiles_size, map, map_size, palette, palette_size,
                                     &dataset) != DIAGONAL_OK ||
        diagonal_dataset_offset(dataset, 1, &x, &y) != DIAGONAL_OK) {
        fprintf(stderr, "render_check: %s\n",
                dataset != NULL ? diagonal_dataset_error(dataset) : "out of memory");
        goto done;
    }
    render(tiles, map, x, y, mirrored, frame);
    if (diagonal_judge_indexed(dataset, frame, sizeof frame, DIAGONAL_FORM_LINEAR, width, height, x,
                               y, 0, &verdict) != DIAGONAL_OK) {
        fprintf(stderr, "render_check: %s\n",
                verdict != NULL ? diagonal_verdict_error(verdict) : "out of memory");
        goto done;
    }
    /* Asked for the length first, then written. */
    diagonal_verdict_text(verdict, "frame", NULL, 0, &length);
    text = malloc(length + 1);
    if (text == NULL || diagonal_verdict_text(verdict, "frame", text, length + 1, NULL) != 0) {
        fprintf(stderr, "render_check: %s\n", diagonal_verdict_error(verdict));
        goto done;
    }
    fputs(text, stdout);
    status = (int)diagonal_verdict_status(verdict);
done:
    free(text);
    diagonal_verdict_free(verdict);
    diagonal_dataset_free(dataset);
    free(tiles);
    free(map);
    free(palette);
    return status;
}
