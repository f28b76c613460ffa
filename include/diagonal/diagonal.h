/* libdiagonal: the Diagonal data set's expected frames and the judgement of
 * a renderer's frame, for a renderer's own tests. C99 and C++.
 *
 * Every function returns a status (DIAGONAL_OK or an error code) and fills
 * what the caller owns; what the library makes (a data set, a verdict) is an
 * opaque handle freed by one call. A failing call leaves its message in the
 * handle it concerns; the library keeps no global state, so threads may work
 * at once on different handles, and any number of threads may judge with one
 * data set, which judging only reads. Nothing is thrown across this
 * interface: running out of memory is DIAGONAL_ERROR_NO_MEMORY. */
#ifndef DIAGONAL_DIAGONAL_H
#define DIAGONAL_DIAGONAL_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define DIAGONAL_API __attribute__((visibility("default")))
#else
#define DIAGONAL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define DIAGONAL_VERSION_MAJOR 1

/* Status codes. */
enum {
    DIAGONAL_OK = 0,
    DIAGONAL_ERROR_ARGUMENT = 1,  /* a null handle or pointer, a size out of range */
    DIAGONAL_ERROR_DATASET = 2,   /* the data set cannot be read or fails its checks */
    DIAGONAL_ERROR_BUFFER = 3,    /* the caller's buffer is too small */
    DIAGONAL_ERROR_NO_MEMORY = 4, /* out of memory */
    DIAGONAL_ERROR_NOT_FOUND = 5, /* no such diagnosis, parameter or difference */
    DIAGONAL_ERROR_INTERNAL = 6   /* anything else the library failed at */
};

/* Forms of a frame: the PNG file bakeframe writes, or the screen's raw bytes
 * in the linear (chained) or planar (unchained) mode. */
typedef enum diagonal_form {
    DIAGONAL_FORM_PNG = 0,
    DIAGONAL_FORM_LINEAR = 1,
    DIAGONAL_FORM_PLANAR = 2,
    /* Not a form: any int is a value of the type in C++ as in C, so a
     * caller's wrong number is refused, not undefined. */
    DIAGONAL_FORM_INT_ = 0x7FFFFFFF
} diagonal_form;

/* How a renderer scales the palette's 6-bit components to 8 bits; UNSCALED
 * shows them as they are (a renderer's mistake); RGB565 is a 16-bit
 * capture's 5, 6 and 5 bits widened back to 8. */
typedef enum diagonal_scaling {
    DIAGONAL_SCALING_ROUNDING = 0,
    DIAGONAL_SCALING_SHIFTING = 1,
    DIAGONAL_SCALING_TIMES_4 = 2,
    DIAGONAL_SCALING_TRUNCATING = 3,
    DIAGONAL_SCALING_UNSCALED = 4,
    DIAGONAL_SCALING_RGB565 = 5,
    DIAGONAL_SCALING_INT_ = 0x7FFFFFFF /* not a scaling: as DIAGONAL_FORM_INT_ */
} diagonal_scaling;

/* A verdict's status, as bakediff's exit status. */
typedef enum diagonal_status {
    DIAGONAL_IDENTICAL = 0,
    DIAGONAL_DIFFERENT = 1,
    DIAGONAL_TROUBLE = 2
} diagonal_status;

/* Judging options, or-ed. */
#define DIAGONAL_BREAKDOWN 1u /* the breakdown even when a mistake is named (bakediff -v) */

typedef struct diagonal_dataset diagonal_dataset;
typedef struct diagonal_verdict diagonal_verdict;

/* The library's version, "1.0.0". */
DIAGONAL_API const char* diagonal_version(void);
/* A fixed text for a status code, for when there is no handle to ask. */
DIAGONAL_API const char* diagonal_code_text(int code);

/* Loading. Both calls make a handle in *out even when the data set is not
 * sound (its message then says why; free it all the same); *out is null
 * only when there is no memory for the handle. */
DIAGONAL_API int diagonal_dataset_load(const char* dir, diagonal_dataset** out);
/* The three files' bytes: tile set (DIAGONAL.TIL), map (Diagonal.MAP),
 * palette (Diagonal.PAL); copied, so the caller may free them at once. */
DIAGONAL_API int diagonal_dataset_load_memory(const uint8_t* tiles, size_t tiles_size,
                                              const uint8_t* map, size_t map_size,
                                              const uint8_t* palette, size_t palette_size,
                                              diagonal_dataset** out);
DIAGONAL_API void diagonal_dataset_free(diagonal_dataset* dataset);
/* The message of the last failed call on the handle ("" when none): every
 * fault of the data set, a line each. Valid until the next call on it. */
DIAGONAL_API const char* diagonal_dataset_error(const diagonal_dataset* dataset);
/* The map position of the header's offset pair 1 or 2. */
DIAGONAL_API int diagonal_dataset_offset(diagonal_dataset* dataset, int pair, int64_t* x,
                                         int64_t* y);

/* Frames. A view is width x height pixels (1 to 4096 a side) whose top left
 * pixel shows map pixel (x, y), any integers, taken modulo the wrapped map.
 * *written (may be null) is set to the bytes the frame takes; when size is
 * smaller, DIAGONAL_ERROR_BUFFER, and *written says how much is needed (for
 * the PNG form: a bound). Linear: one index a pixel, row after row; planar:
 * width a multiple of 4, plane p holding the pixels with u mod 4 == p. */
DIAGONAL_API int diagonal_frame(diagonal_dataset* dataset, uint32_t width, uint32_t height,
                                int64_t x, int64_t y, diagonal_form form, uint8_t* buffer,
                                size_t size, size_t* written);
/* The frame as 8-bit red, green, blue under a scaling, row v at
 * buffer + v * stride (stride at least 3 * width; the last row needs only
 * 3 * width bytes). */
DIAGONAL_API int diagonal_frame_rgb(diagonal_dataset* dataset, uint32_t width, uint32_t height,
                                    int64_t x, int64_t y, diagonal_scaling scaling, uint8_t* buffer,
                                    size_t stride, size_t size);

/* Judging a renderer's frame of the view width x height at (x, y). Each
 * makes a verdict in *out (null only without memory for it); a refused
 * frame gives a DIAGONAL_TROUBLE verdict holding the message, and the
 * code. Indexed frames: size bytes in the linear or planar form (exactly
 * width x height). RGB frames: 3 bytes a pixel, row v at rgb + v * stride,
 * judged by the colour each pixel shows under the scaling that fits. */
DIAGONAL_API int diagonal_judge_indexed(const diagonal_dataset* dataset, const uint8_t* pixels,
                                        size_t size, diagonal_form form, uint32_t width,
                                        uint32_t height, int64_t x, int64_t y, unsigned flags,
                                        diagonal_verdict** out);
DIAGONAL_API int diagonal_judge_rgb(const diagonal_dataset* dataset, const uint8_t* rgb,
                                    size_t stride, uint32_t width, uint32_t height, int64_t x,
                                    int64_t y, unsigned flags, diagonal_verdict** out);
DIAGONAL_API void diagonal_verdict_free(diagonal_verdict* verdict);

/* The verdict. */
DIAGONAL_API diagonal_status diagonal_verdict_status(const diagonal_verdict* verdict);
/* Trouble's message, or the last failed call's on the verdict; "" when none. */
DIAGONAL_API const char* diagonal_verdict_error(const diagonal_verdict* verdict);
/* Differing pixels and all pixels of the view. */
DIAGONAL_API uint64_t diagonal_verdict_differing(const diagonal_verdict* verdict);
DIAGONAL_API uint64_t diagonal_verdict_pixels(const diagonal_verdict* verdict);
/* The view judged: its size and its position, reduced into the wrapped map. */
DIAGONAL_API int diagonal_verdict_view(const diagonal_verdict* verdict, uint32_t* width,
                                       uint32_t* height, int64_t* x, int64_t* y);
/* The first differing pixel in reading order (any pointer may be null):
 * view pixel (u, v), the map pixel it shows, the expected index and the
 * shown one (-1: no palette colour, or a scaled block of several colours).
 * DIAGONAL_ERROR_NOT_FOUND when nothing differs. */
DIAGONAL_API int diagonal_verdict_first_difference(const diagonal_verdict* verdict, uint32_t* u,
                                                   uint32_t* v, int64_t* map_x, int64_t* map_y,
                                                   int* expected, int* shown);
/* The named causes, in the fault table's order; a differing frame no mistake
 * explains has one, "unknown". */
DIAGONAL_API size_t diagonal_verdict_diagnosis_count(const diagonal_verdict* verdict);
/* The fault table's name of diagnosis i (null when there is no such). */
DIAGONAL_API const char* diagonal_verdict_diagnosis_fault(const diagonal_verdict* verdict,
                                                          size_t i);
/* What the renderer does wrong, as bakediff says it (null when no such). */
DIAGONAL_API const char* diagonal_verdict_diagnosis_text(const diagonal_verdict* verdict, size_t i);
/* A parameter of diagnosis i by the name the JSON document gives it: the
 * fault row's ("bytes": the header length the renderer takes), and for
 * "offset" "dx", "dy" and "positions" (how many positions show the same
 * frame). DIAGONAL_ERROR_NOT_FOUND when it has none of that name. */
DIAGONAL_API int diagonal_verdict_diagnosis_parameter(const diagonal_verdict* verdict, size_t i,
                                                      const char* name, int64_t* value);

/* Writers: bakediff's report or its JSON document of the shot called name,
 * with a terminating NUL. *length (may be null) is set to the text's length
 * without the NUL; when size is not more than that, DIAGONAL_ERROR_BUFFER
 * and nothing is written (buffer may be null with size 0 to ask). */
DIAGONAL_API int diagonal_verdict_text(diagonal_verdict* verdict, const char* name, char* buffer,
                                       size_t size, size_t* length);
DIAGONAL_API int diagonal_verdict_json(diagonal_verdict* verdict, const char* name, char* buffer,
                                       size_t size, size_t* length);

#ifdef __cplusplus
}
#endif

#endif
